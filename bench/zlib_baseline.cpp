// The baseline: a bare zlib loop over every record, a 256 KiB output buffer, output written to a file.
#include <zlib.h>

#include "bench/each_log_file.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

bool DecodeOne(const char* in_path, const char* out_path)
{
    std::FILE* in = std::fopen(in_path, "rb");
    std::FILE* out = std::fopen(out_path, "wb");
    if (in == nullptr || out == nullptr)
        return false;
    std::vector<unsigned char> payload, output(256 * 1024);
    unsigned char header[73];
    while (std::fread(header, 1, sizeof header, in) == sizeof header) {
        const std::uint32_t length = header[5] | header[6] << 8 | header[7] << 16 | std::uint32_t{header[8]} << 24;
        payload.resize(length);
        if (std::fread(payload.data(), 1, length, in) != length)
            break;
        std::fgetc(in);  // trailer
        z_stream zs{};
        // Negative window bits select raw deflate, without a zlib header or checksum; 15 allows
        // the full 32 KiB window.
        inflateInit2(&zs, -15);
        zs.next_in = payload.data();
        zs.avail_in = length;
        int ret;
        // A pass that fills the buffer may have left more to come, so it is followed by another.
        // Z_OK with room to spare means the input ran out before the stream's end, and the loop
        // stops.
        do {
            zs.next_out = output.data();
            zs.avail_out = static_cast<uInt>(output.size());
            ret = inflate(&zs, Z_NO_FLUSH);
            // Written before ret is looked at, so the text decoded ahead of a damaged spot still
            // reaches the output.
            std::fwrite(output.data(), 1, output.size() - zs.avail_out, out);
        } while (ret == Z_OK && zs.avail_out == 0);
        inflateEnd(&zs);
    }
    std::fclose(in);
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return kivo::bench::ForEachLogFile(argc, argv, DecodeOne);
}
