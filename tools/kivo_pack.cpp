// kivo-pack: turns text files (or standard input) into one .kivo log file.
#include "tools/kivo_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Gathers all input text in memory, packs it and writes one output file. main reads the leading
// option pairs, takes the next argument as the output, then has Append collect standard input or
// the named files into one buffer for PackText. The output is opened only after this has
// succeeded, so an input error leaves an existing output file untouched.
int Usage()
{
    std::fprintf(stderr,
                 "usage: kivo-pack [-s RECORD_BYTES] [-l LEVEL] OUTPUT.kivo [TEXT...]\n"
                 "Packs the text files (standard input when none are named) into records\n"
                 "of at most RECORD_BYTES bytes of text each (default 4096), deflated at LEVEL (0-9, default 6).\n");
    return 2;
}

bool Append(kivo::writer::Bytes& into, std::FILE* from)
{
    std::uint8_t buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, from)) > 0)
        into.insert(into.end(), buffer, buffer + got);
    // fread returns 0 both at the end and on an error; ferror tells them apart.
    return std::ferror(from) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t record_size = 4096;
    int level = 6;
    int arg = 1;
    for (; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
        if (std::strcmp(argv[arg], "-s") == 0)
            record_size = std::strtoul(argv[arg + 1], nullptr, 10);
        else if (std::strcmp(argv[arg], "-l") == 0)
            level = std::atoi(argv[arg + 1]);
        else
            return Usage();
    }
    if (arg >= argc || record_size == 0 || level < 0 || level > 9)
        return Usage();
    const char* output = argv[arg++];

    kivo::writer::Bytes text;
    if (arg == argc && !Append(text, stdin)) {
        std::perror("kivo-pack: standard input");
        return 1;
    }
    // Files are joined without a separator, so a record can span two: files of 3000 and 2000 bytes
    // at 4096 give records of 4096 and 904.
    for (; arg < argc; ++arg) {
        std::FILE* in = std::fopen(argv[arg], "rb");
        if (in == nullptr || !Append(text, in)) {
            std::fprintf(stderr, "kivo-pack: %s: %s\n", argv[arg], std::strerror(errno));
            return 1;
        }
        std::fclose(in);
    }
    const kivo::writer::Bytes file = kivo::writer::PackText(text, record_size, level);
    std::FILE* out = std::fopen(output, "wb");
    // Buffered bytes may fail to be written only at fclose, so its result counts too.
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "kivo-pack: %s: %s\n", output, std::strerror(errno));
        return 1;
    }
    return 0;
}
