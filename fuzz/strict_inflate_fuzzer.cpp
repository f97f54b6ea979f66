// Fuzzes the strict deflate decoder against zlib: it may decline any stream, but what it gives out must be zlib's.
#include "decode/strict_inflate.h"
#include "tests/support/zlib_reference.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// zlib's output is followed this far; a stream that goes on producing is a
// bomb, and its first megabytes settle the question.
constexpr std::size_t kOutputCap = 8u << 20;

}  // namespace

// The first byte picks the output room; the rest is the raw deflate stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t room = kivo::StrictInflater::kMinRoom + std::size_t{data[0]} * 97;
    ++data;
    --size;
    const kivo::test::ZlibReference zlib = kivo::test::InflateWithZlib({data, size}, kOutputCap);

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
    } while (status == kivo::StrictInflater::Status::OutputFull && got.size() <= zlib.out.size());

    if (zlib.ending == kivo::test::ZlibEnding::Capped && got.size() > zlib.out.size())
        got.resize(zlib.out.size());
    // Whatever it gave out is where zlib's output starts.
    if (got.size() > zlib.out.size() || !std::equal(got.begin(), got.end(), zlib.out.begin()))
        std::abort();
    // And it ends a stream only where zlib does.
    if (status == kivo::StrictInflater::Status::StreamEnd &&
        (zlib.ending != kivo::test::ZlibEnding::End || got.size() != zlib.out.size()))
        std::abort();
    return 0;
}
