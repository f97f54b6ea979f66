// The decoding algorithm taken literally: whole payloads, one inflate call and one fwrite per 1024-byte pass.
#include "tests/support/oracle.h"

#include "bench/each_log_file.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

bool DecodeOne(const char* in_path, const char* out_path)
{
    std::FILE* in = std::fopen(in_path, "rb");
    std::FILE* out = std::fopen(out_path, "wb+");
    if (in == nullptr || out == nullptr)
        return false;
    std::vector<unsigned char> payload;
    unsigned char header[73];
    while (std::fread(header, 1, sizeof header, in) == sizeof header) {
        // The payload length sits in bytes 5 to 8 of the header, low byte first: 00 04 00 00 reads
        // as 1024. The top byte is widened to unsigned before its shift, so 0x80 or more stays out
        // of an int's sign bit.
        const std::uint32_t length = header[5] | header[6] << 8 | header[7] << 16 | std::uint32_t{header[8]} << 24;
        payload.resize(length);
        const std::size_t got = std::fread(payload.data(), 1, length, in);
        // Decodes the bytes that were read even when the file ends inside the payload; the length
        // is compared only afterwards, to end the loop.
        kivo::test::OracleInflate(
            payload.data(), got,
            [](void* stream, const std::uint8_t* data, std::size_t size) {
                return std::fwrite(data, size, 1, static_cast<std::FILE*>(stream)) == 1;
            },
            out);
        if (got != length || std::fgetc(in) == EOF)
            break;
    }
    std::fclose(in);
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return kivo::bench::ForEachLogFile(argc, argv, DecodeOne);
}
