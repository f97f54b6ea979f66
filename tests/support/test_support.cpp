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

// Makes test input, puts it on disk and looks at what a run leaves behind. Plain or generated log
// text becomes bytes, which the writer packs into records before they go to a file, while the
// run-length stream is put together from one compressed piece. A sink in memory keeps the bytes
// and the size of each write, so both can be checked afterwards. Reading or writing a file throws
// std::runtime_error on failure.
int RecordingSink::Write(const std::uint8_t* data, std::size_t size)
{
    // Checked before either vector changes, so a refused write adds nothing to bytes or writes.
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
        // create_directory returns false for a folder that is already there, so a taken name leads
        // to another random one and two runs never share a folder.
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
    // The error_code overload reports failure without a filesystem_error, which would end the
    // program if it left a destructor.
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
    // Only one MiB is ever compressed, whatever the size asked for. Z_RLE limits matches to
    // distance one, which is what makes the copies interchangeable.
    const Bytes piece = writer::DeflateRaw(Bytes(1 << 20, value), {9, Z_RLE, false});
    Bytes stream;
    stream.reserve(piece.size() * mebibytes + 2);
    for (std::size_t i = 0; i < mebibytes; ++i)
        stream.insert(stream.end(), piece.begin(), piece.end());
    // Deflate reads bits from the lowest up: 1 for final, 01 for fixed codes, then seven zero bits
    // for end of block. Those ten bits need the second byte.
    stream.push_back(0x03);  // an empty final block with fixed codes
    stream.push_back(0x00);
    return stream;
}

Bytes LogText(std::size_t size, std::uint32_t seed)
{
    static const char* const words[] = {"INFO", "WARN", "ERROR", "connect", "retry", "socket", "timeout",
                                        "user=42", "ok", "battery", "sensor", "0x1f3a", "中文日志"};
    // The standard fixes mt19937's output, and plain remainders are used on it, so the same size
    // and seed give the same text.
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
    // The loop stops at or past the size, so the last line is cut, possibly inside a multi-byte
    // character.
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
        // Only the entry's own name is tested: a hidden folder is listed, but a plainly named file
        // inside it is not.
        if (!name.empty() && name[0] == '.')
            names.push_back(fs::relative(entry.path(), folder).string());
    }
    // Directory order is unspecified; sorting makes the result comparable.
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
        // The added slash keeps a folder "/tmp/a" from matching "/tmp/ab/x". Files ending in
        // ".kivo" are passed over as input.
        if (ec || target.rfind(folder.string() + "/", 0) != 0 || target.ends_with(".kivo"))
            continue;
        struct stat st {};
        // stat goes through the descriptor's own entry, not the target's path, so it also reaches
        // a file that has no name in the folder.
        if (::stat(fd.path().c_str(), &st) == 0)
            largest = std::max<std::uint64_t>(largest, static_cast<std::uint64_t>(st.st_size));
    }
    return largest;
}
#endif

}  // namespace kivo::test
