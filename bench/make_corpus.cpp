// Writes the benchmark corpora: one large log file, two trees of small ones, a file of tiny records and a bomb.
#include "tools/kivo_writer.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace fs = std::filesystem;
using kivo::writer::Bytes;

namespace {

// Log-like text: timestamps, levels, modules and messages with numbers, so it
// compresses about as well as real device logs (roughly 4 to 6 times).
class TextSource {
public:
    explicit TextSource(unsigned seed) : rng_(seed) {}
    Bytes Next(std::size_t size)
    {
        // "I" fills three of the six places, so about half of the lines carry it.
        static const char* const levels[] = {"I", "I", "I", "D", "W", "E"};
        static const char* const modules[] = {"net", "ui", "storage", "power", "sensor", "sync", "camera", "gps"};
        static const char* const messages[] = {"connected to gateway %u", "retrying request, attempt %u",
                                               "battery level %u%%", "wrote %u bytes to cache",
                                               "sensor reading %u", "user tapped button id=%u",
                                               "sync finished in %u ms", "low memory: %u KiB free",
                                               "frame %u dropped", "fix acquired, %u satellites"};
        std::string text;
        char line[160];
        while (text.size() < size) {
            char message[80];
            std::snprintf(message, sizeof message, messages[rng_() % 10], static_cast<unsigned>(rng_() % 100000));
            // tick_ counts milliseconds: 3723004 prints as 01:02:03.004. The hour wraps after a
            // day while the date stays fixed.
            std::snprintf(line, sizeof line, "2026-12-17 %02u:%02u:%02u.%03u %s/%s(%u): %s\n", (tick_ / 3600000) % 24,
                          (tick_ / 60000) % 60, (tick_ / 1000) % 60, tick_ % 1000, levels[rng_() % 6],
                          modules[rng_() % 8], static_cast<unsigned>(1000 + rng_() % 50), message);
            tick_ += rng_() % 200;
            text += line;
        }
        // Cuts the last line wherever the size falls, so a record may end in mid-line; the cut
        // part is dropped, not carried into the next record.
        text.resize(size);
        return Bytes(text.begin(), text.end());
    }
    // Record and file sizes are drawn from the generator that also picks the text, so an extra
    // draw anywhere changes all that follows.
    std::mt19937& rng() { return rng_; }

private:
    std::mt19937 rng_;
    unsigned tick_ = 0;
};

bool Save(const fs::path& path, const Bytes& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close comes before ok in the chain, so an opened file is closed even after a short
    // write, and a failure in the final flush counts too.
    return f != nullptr && std::fclose(f) == 0 && ok;
}

// Records of `min_record` to `max_record` text bytes until `total` text bytes.
Bytes LogFile(TextSource& source, std::size_t total, std::size_t min_record, std::size_t max_record)
{
    Bytes file;
    std::uniform_int_distribution<std::size_t> record_size(min_record, max_record);
    for (std::size_t done = 0; done < total;) {
        // The last record takes just what is left, so the text adds up to exactly total. With 100
        // bytes to go it holds at most 100, even below min_record.
        const std::size_t size = std::min(record_size(source.rng()), total - done);
        kivo::writer::AppendRecord(file, kivo::writer::DeflateRaw(source.Next(size)));
        done += size;
    }
    return file;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kivo-bench-corpus FOLDER [LARGE_MB]\n");
        return 2;
    }
    const fs::path root = argv[1];
    const std::size_t large_mb = argc > 2 ? std::stoul(argv[2]) : 200;
    TextSource source(42);
    // Makes root as well, which the first Save needs because fopen creates no folders.
    fs::create_directories(root / "tree");
    // The shift by 20 makes LARGE_MB a count of MiB of text before compression, not of file size.
    bool ok = Save(root / "large.kivo", LogFile(source, large_mb << 20, 4 << 10, 300 << 10));
    for (int i = 0; i < 3000 && ok; ++i) {
        const fs::path folder = root / "tree" / ("device-" + std::to_string(i % 30));
        fs::create_directories(folder);
        // From 10 KiB to just under 50 KiB of text. The index modulo 30 spreads the 3000 files
        // evenly, 100 to a folder.
        const std::size_t size = (10 << 10) + source.rng()() % (40 << 10);
        ok = Save(folder / ("log-" + std::to_string(i) + ".kivo"), LogFile(source, size, 2 << 10, 8 << 10));
    }
    // 16 MiB in records of 108 bytes on average comes to some 155,000 records, so the work done
    // once per record weighs heavily here.
    ok = ok && Save(root / "tiny.kivo", LogFile(source, 16 << 20, 16, 200));
    // 3000 files of 56-64 KiB of text each, in records of 4-16 KiB.
    for (int i = 0; i < 3000 && ok; ++i) {
        const fs::path folder = root / "small" / ("device-" + std::to_string(i % 30));
        fs::create_directories(folder);
        const std::size_t size = (56 << 10) + source.rng()() % (8 << 10);
        ok = Save(folder / ("log-" + std::to_string(i) + ".kivo"), LogFile(source, size, 4 << 10, 16 << 10));
    }
    // One record that inflates to 1 GiB: 1 KiB of text over and over.
    if (ok) {
        const Bytes piece = source.Next(1 << 10);
        Bytes text;
        text.reserve(std::size_t{1} << 30);
        // 1 GiB is a whole multiple of the 1 KiB piece, so the loop stops at exactly that size
        // after 1,048,576 copies, within the room reserved.
        while (text.size() < (std::size_t{1} << 30))
            text.insert(text.end(), piece.begin(), piece.end());
        Bytes file;
        kivo::writer::AppendRecord(file, kivo::writer::DeflateRaw(text, 9));
        ok = Save(root / "bomb.kivo", file);
    }
    if (!ok) {
        std::perror("kivo-bench-corpus");
        return 1;
    }
    return 0;
}
