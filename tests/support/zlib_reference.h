// zlib's raw inflate over a whole stream at once: the reference the fast decoders are held to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kivo::test {

// How zlib's inflate stopped.
enum class ZlibEnding {
    End,       // the final block ended
    Error,     // invalid data
    CutShort,  // all input taken, the stream not ended
    Capped,    // still producing when the output cap was reached (a bomb)
};

struct ZlibReference {
    std::vector<std::uint8_t> out;  // every byte zlib gave out before it stopped
    ZlibEnding ending = ZlibEnding::CutShort;
};

// Inflates `stream` as raw deflate with all its input at hand, following at
// most about `output_cap` bytes of output. Throws on an inflater that cannot
// be set up or on a result zlib should never give here.
ZlibReference InflateWithZlib(std::span<const std::uint8_t> stream, std::size_t output_cap = SIZE_MAX);

const char* Name(ZlibEnding ending);

}  // namespace kivo::test
