// A benchmark contender: libdeflate decompressing each record whole, written out or (with -t) only decoded.
#include <libdeflate.h>

#include "bench/each_log_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool g_write = true;

// The output buffer grows to the largest record met and is kept: a record
// that does not fit is decoded again into twice the room.
struct Decoder {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<unsigned char> output = std::vector<unsigned char>(1 << 20);
    ~Decoder() { libdeflate_free_decompressor(d); }
};

bool DecodeOne(const char* in_path, const char* out_path)
{
    static Decoder decoder;
    std::FILE* in = std::fopen(in_path, "rb");
    std::FILE* out = g_write ? std::fopen(out_path, "wb") : nullptr;
    if (in == nullptr || (g_write && out == nullptr))
        return false;
    std::vector<unsigned char> payload;
    unsigned char header[73];
    bool ok = true;
    while (std::fread(header, 1, sizeof header, in) == sizeof header) {
        const std::uint32_t length = header[5] | header[6] << 8 | header[7] << 16 | std::uint32_t{header[8]} << 24;
        payload.resize(length);
        if (std::fread(payload.data(), 1, length, in) != length)
            break;
        std::fgetc(in);  // trailer
        std::size_t produced = 0;
        libdeflate_result result;
        while ((result = libdeflate_deflate_decompress(decoder.d, payload.data(), length, decoder.output.data(),
                                                       decoder.output.size(), &produced)) ==
               LIBDEFLATE_INSUFFICIENT_SPACE)
            decoder.output.resize(2 * decoder.output.size());
        ok = ok && result == LIBDEFLATE_SUCCESS;
        if (out != nullptr)
            std::fwrite(decoder.output.data(), 1, produced, out);
    }
    std::fclose(in);
    return (out == nullptr || std::fclose(out) == 0) && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "-t") == 0) {
        g_write = false;
        argv[1] = argv[0];
        return kivo::bench::ForEachLogFile(argc - 1, argv + 1, DecodeOne);
    }
    return kivo::bench::ForEachLogFile(argc, argv, DecodeOne);
}
