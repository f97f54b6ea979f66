// Writes the fuzzers' seed corpus with the project's own .kivo writer: make_seeds OUTPUT_FOLDER.
#include "tools/kivo_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;
using kivo::writer::Bytes;

namespace {

void Put(const fs::path& folder, const std::string& name, const Bytes& bytes)
{
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Text(std::size_t size, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    static const char* const words[] = {"INFO ", "WARN ", "socket ", "retry=3 ", "\r\n", "\xe4\xb8\xad ", "0x1f "};
    std::string text;
    while (text.size() < size)
        text += words[rng() % std::size(words)];
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

Bytes Pack(const Bytes& text, std::size_t record, int level = 6)
{
    return kivo::writer::PackText(text, record, level);
}

Bytes Record(const Bytes& payload, std::uint32_t declared, std::uint8_t filler = 0)
{
    Bytes file;
    kivo::writer::AppendRecord(file, payload, declared, filler);
    return file;
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTPUT_FOLDER\n");
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path decode = root / "decode", run = root / "run", path = root / "path", strict = root / "strict";

    const Bytes small = Pack(Text(60, 1), 20);
    Put(decode, "empty", {});
    Put(decode, "small", small);
    Put(decode, "passes", Pack(Text(2500, 2), 2500));
    Put(decode, "exact-pass", Pack(Text(1024, 3), 1024));
    Put(decode, "stored", Pack(Text(700, 4), 300, 0));
    Put(decode, "best", Pack(Text(4000, 5), 1500, 9));
    Bytes straddle;  // header byte 0 of 0xFF moves the records to a read boundary
    kivo::writer::AppendRecord(straddle, kivo::writer::DeflateRaw(Text(1500, 6)), 0xFF);
    kivo::writer::AppendRecord(straddle, kivo::writer::DeflateRaw(Text(900, 7)), 0xFF);
    Put(decode, "straddle", straddle);
    Bytes damaged = Pack(Text(3000, 8), 1000);
    damaged[73] |= 0x06;  // a reserved block type in the first payload
    Put(decode, "damaged", damaged);
    const Bytes whole = Pack(Text(800, 9), 400);
    Put(decode, "cut-in-header", Bytes(whole.begin(), whole.begin() + 40));
    Put(decode, "cut-in-payload", Bytes(whole.begin(), whole.end() - 100));
    Put(decode, "claims-4GiB", Record(kivo::writer::DeflateRaw(Text(50, 10)), 0xFFFFFFFFu));
    Put(decode, "wraps-around", Concat(Record({}, 0xFFFFFFB6u), small));
    Put(decode, "empty-payload", Concat(Record({}, 0), small));
    Bytes damaged_then_cut = Record({0x07, 0x00, 0x00}, 3);  // a reserved block type
    damaged_then_cut.insert(damaged_then_cut.end(), {0x00, 0x00});  // then a header cut short
    Put(decode, "damaged-then-cut", damaged_then_cut);
    const Bytes with_extra = Concat(kivo::writer::DeflateRaw(Text(30, 11)), Text(20, 12));
    Put(decode, "extra-after-stream", Record(with_extra, static_cast<std::uint32_t>(with_extra.size())));

    // The strict decoder's fuzzer takes a room size byte, then a raw deflate stream.
    for (int level : {0, 1, 6, 9}) {
        for (std::size_t size : {0u, 40u, 3000u, 40000u}) {
            Bytes seed{static_cast<std::uint8_t>(size % 251)};
            const Bytes stream = kivo::writer::DeflateRaw(Text(size, 30 + static_cast<std::uint32_t>(size)), level);
            seed.insert(seed.end(), stream.begin(), stream.end());
            Put(strict, "level" + std::to_string(level) + "-" + std::to_string(size), seed);
        }
    }
    // Dynamic blocks with many kilobytes of input left take the decoder's
    // fastest paths (literal pairs, the branch-free round): a long stream of
    // log-like text reaches them from the first input on.
    for (int level : {1, 6}) {
        Bytes seed{0xF0};
        const Bytes stream = kivo::writer::DeflateRaw(Text(200000, 77), level);
        seed.insert(seed.end(), stream.begin(), stream.end());
        Put(strict, "long-level" + std::to_string(level), seed);
    }

    // The run fuzzer takes file contents from the front and choices from the back.
    std::mt19937 rng(42);
    for (int i = 0; i < 8; ++i) {
        Bytes seed = i % 2 == 0 ? small : Pack(Text(200, 20 + i), 50);
        for (int n = 0; n < 64; ++n)
            seed.push_back(static_cast<std::uint8_t>(rng()));
        Put(run, "tree-" + std::to_string(i), seed);
    }

    const char* const paths[] = {"a.kivo", "a.kivo.kivo", "d.kivo/in.kivo", ".kivo", "..kivo", "p.kivo",
                                 "loop.kivo", "dlink.kivo/in.kivo", "a.KIVO", "/", "x.kiv.kivoo",
                                 "\xff\xfe.kivo", " -x.kivo", "null.kivo", "dangling.kivo", "link.kivo"};
    int n = 0;
    for (const char* p : paths) {
        const std::string s = p;
        Put(path, "path-" + std::to_string(n++), Bytes(s.begin(), s.end()));
    }
    return 0;
}
