// Fuzzes the strict deflate decoder against zlib: it may decline any stream, but what it gives out must be zlib's.
#include "decode/strict_inflate.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// zlib's output is followed this far; a stream that goes on producing is a
// bomb, and its first megabytes settle the question.
constexpr std::size_t kOutputCap = 8u << 20;

struct ZlibResult {
    std::vector<std::uint8_t> bytes;
    int code = Z_OK;
    bool capped() const { return code == Z_OK && bytes.size() >= kOutputCap; }
};

ZlibResult Zlib(const std::uint8_t* data, std::size_t size)
{
    ZlibResult result;
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK)
        std::abort();
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(size);
    std::uint8_t out[65536];
    do {
        zs.next_out = out;
        zs.avail_out = sizeof out;
        result.code = inflate(&zs, Z_NO_FLUSH);
        result.bytes.insert(result.bytes.end(), out, out + (sizeof out - zs.avail_out));
    } while (result.code == Z_OK && zs.avail_out == 0 && result.bytes.size() < kOutputCap);
    inflateEnd(&zs);
    return result;
}

}  // namespace

// The first byte picks the output room; the rest is the raw deflate stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t room = kivo::StrictInflater::kMinRoom + std::size_t{data[0]} * 97;
    ++data;
    --size;
    const ZlibResult zlib = Zlib(data, size);

    static kivo::StrictInflater strict;
    strict.Start({data, size});
    // One buffer reused for every step: the decoder must keep its own history.
    std::vector<std::uint8_t> step(room), got;
    kivo::StrictInflater::Status status;
    do {
        std::size_t produced = 0;
        status = strict.Run(step.data(), room, produced);
        if (produced > room)
            std::abort();
        got.insert(got.end(), step.data(), step.data() + produced);
        std::memset(step.data(), 0xA5, room);
    } while (status == kivo::StrictInflater::Status::OutputFull && got.size() <= zlib.bytes.size());

    if (zlib.capped() && got.size() > zlib.bytes.size())
        got.resize(zlib.bytes.size());
    // Whatever it gave out is where zlib's output starts.
    if (got.size() > zlib.bytes.size() || !std::equal(got.begin(), got.end(), zlib.bytes.begin()))
        std::abort();
    // And it ends a stream only where zlib does.
    if (status == kivo::StrictInflater::Status::StreamEnd &&
        (zlib.code != Z_STREAM_END || got.size() != zlib.bytes.size()))
        std::abort();
    return 0;
}
