// The zlib reference run.
#include "tests/support/zlib_reference.h"

#include "decode/raw_inflater.h"

#include <stdexcept>
#include <string>

namespace kivo::test {

// Runs zlib over a whole raw deflate stream and returns its output together with the way it
// stopped. A 64 KiB buffer is filled and emptied in a loop until the stream ends, proves invalid,
// runs out of input or reaches the cap.
ZlibReference InflateWithZlib(std::span<const std::uint8_t> stream, std::size_t output_cap)
{
    ZlibReference result;
    RawInflater inflater;
    if (inflater.init_result() != Z_OK)
        throw std::runtime_error("inflateInit2 failed");
    z_stream& zs = inflater.stream();
    zs.next_in = const_cast<Bytef*>(stream.data());
    zs.avail_in = static_cast<uInt>(stream.size());
    std::vector<std::uint8_t> piece(1 << 16);
    for (;;) {
        zs.next_out = piece.data();
        zs.avail_out = static_cast<uInt>(piece.size());
        const int ret = inflate(&zs, Z_NO_FLUSH);
        // Appended before ret is looked at, so bytes given out ahead of a data error are kept.
        result.out.insert(result.out.end(), piece.data(), piece.data() + (piece.size() - zs.avail_out));
        if (ret == Z_STREAM_END) {
            result.ending = ZlibEnding::End;
            break;
        }
        if (ret == Z_DATA_ERROR) {
            result.ending = ZlibEnding::Error;
            break;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR)
            throw std::runtime_error("inflate returned " + std::to_string(ret));
        // A full buffer may mean more output is waiting, so the loop goes on. If that next call
        // has nothing to give, it returns Z_BUF_ERROR and ends here, with ending still at its
        // default, CutShort.
        if (ret != Z_OK || zs.avail_out != 0)
            break;  // all input taken, and no more output from it
        // Tested only after a full buffer, so output can pass the cap: a cap of 100000 stops at
        // 131072 bytes.
        if (result.out.size() >= output_cap) {
            result.ending = ZlibEnding::Capped;
            break;
        }
    }
    return result;
}

const char* Name(ZlibEnding ending)
{
    switch (ending) {
    case ZlibEnding::End:
        return "stream end";
    case ZlibEnding::Error:
        return "data error";
    case ZlibEnding::CutShort:
        return "out of input";
    case ZlibEnding::Capped:
        return "still going at the cap";
    }
    return "?";
}

}  // namespace kivo::test
