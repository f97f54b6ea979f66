// Test helpers.
#include "tests/support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>
#include <stdexcept>

#include <zlib.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kivo::test {

void BitWriter::Bits(std::uint32_t value, int count)
{
    for (int i = 0; i < count; ++i) {
        pending_ |= ((value >> i) & 1u) << pending_bits_;
        if (++pending_bits_ == 8) {
            bytes_.push_back(static_cast<std::uint8_t>(pending_));
            pending_ = 0;
            pending_bits_ = 0;
        }
    }
}

void BitWriter::Huffman(std::uint32_t code, int length)
{
    for (int i = length - 1; i >= 0; --i)
        Bits((code >> i) & 1u, 1);
}

void BitWriter::AlignToByte()
{
    if (pending_bits_ != 0)
        Bits(0, 8 - pending_bits_);
}

void BitWriter::Byte(std::uint8_t value)
{
    Bits(value, 8);
}

void BitWriter::StoredBlock(bool final, const Bytes& data)
{
    Bits(final ? 1 : 0, 1);  // BFINAL
    Bits(0, 2);              // BTYPE 00: stored
    AlignToByte();
    const auto len = static_cast<std::uint16_t>(data.size());
    Bits(len, 16);                              // LEN
    Bits(static_cast<std::uint16_t>(~len), 16); // NLEN, its complement
    for (const std::uint8_t b : data)
        Byte(b);
}

void BitWriter::FixedLiteral(int symbol)
{
    // RFC 1951 3.2.6: 0-143 are 8-bit codes from 0x30, 144-255 9-bit from
    // 0x190, 256-279 7-bit from 0, 280-287 8-bit from 0xC0.
    if (symbol < 144)
        Huffman(0x30 + symbol, 8);
    else if (symbol < 256)
        Huffman(0x190 + (symbol - 144), 9);
    else if (symbol < 280)
        Huffman(symbol - 256, 7);
    else
        Huffman(0xC0 + (symbol - 280), 8);
}

Bytes BitWriter::Take()
{
    AlignToByte();
    return std::move(bytes_);
}

int RecordingSink::Write(const std::uint8_t* data, std::size_t size)
{
    if (fail)
        return EIO;
    bytes.insert(bytes.end(), data, data + size);
    writes.push_back(size);
    return 0;
}

TempDir::TempDir()
{
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("kivo-test-" + std::to_string(rd()));
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The piece refers only to the byte before and starts with a literal, so it
// may follow itself any number of times.
Bytes ByteRunStream(std::size_t mebibytes, std::uint8_t value)
{
    const Bytes piece = writer::DeflateRaw(Bytes(1 << 20, value), {9, Z_RLE, false});
    Bytes stream;
    stream.reserve(piece.size() * mebibytes + 2);
    for (std::size_t i = 0; i < mebibytes; ++i)
        stream.insert(stream.end(), piece.begin(), piece.end());
    stream.push_back(0x03);  // an empty final block with fixed codes
    stream.push_back(0x00);
    return stream;
}

Bytes LogText(std::size_t size, std::uint32_t seed)
{
    static const char* const words[] = {"INFO", "WARN", "ERROR", "connect", "retry", "socket", "timeout",
                                        "user=42", "ok", "battery", "sensor", "0x1f3a", "中文日志"};
    std::mt19937 rng(seed);
    std::string text;
    for (unsigned line = 0; text.size() < size; ++line) {
        text += "2026-12-17 21:" + std::to_string(line % 60) + " [" + std::to_string(line) + "]";
        for (unsigned w = rng() % 8; w > 0; --w) {
            text += ' ';
            text += words[rng() % std::size(words)];
        }
        text += "\r\n";
    }
    text.resize(size);
    return Text(text);
}

void WriteFile(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void WriteLog(const fs::path& path, std::string_view text, std::size_t record_bytes)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    WriteFile(path, writer::PackText(Bytes(text.begin(), text.end()), record_bytes));
}

Bytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> HiddenEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name[0] == '.')
            names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
std::uint64_t OutputInProgress(int pid, const fs::path& folder)
{
    std::uint64_t largest = 0;
    std::error_code ec;
    for (const fs::directory_entry& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        if (ec || target.rfind(folder.string() + "/", 0) != 0 || target.ends_with(".kivo"))
            continue;
        struct stat st {};
        if (::stat(fd.path().c_str(), &st) == 0)
            largest = std::max<std::uint64_t>(largest, static_cast<std::uint64_t>(st.st_size));
    }
    return largest;
}
#endif

}  // namespace kivo::test
