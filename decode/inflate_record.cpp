// Record inflation on zlib, in the pass structure that fixes what damaged payloads yield.
#include "decode/inflate_record.h"

#include "decode/raw_inflater.h"

#include <zlib.h>

#include <array>

namespace kivo {

InflateEnding EndingOfZlibResult(int zlib_result)
{
    switch (zlib_result) {
    case Z_STREAM_END:
        return InflateEnding::StreamEnd;
    case Z_DATA_ERROR:
    case Z_NEED_DICT:
        return InflateEnding::DataError;
    case Z_MEM_ERROR:
        return InflateEnding::OutOfMemory;
    default:
        // Z_OK or Z_BUF_ERROR at the end of the record: the input ran out.
        return InflateEnding::PayloadEnded;
    }
}

InflateOutcome SetupOutcome(int init_code)
{
    InflateOutcome outcome;
    outcome.ending = init_code == Z_MEM_ERROR ? InflateEnding::OutOfMemory : InflateEnding::SetupFailed;
    outcome.setup_code = init_code;
    return outcome;
}

int ZlibCode(const InflateOutcome& outcome)
{
    const bool last_pass_empty = outcome.bytes % kPassSize == 0;
    switch (outcome.ending) {
    case InflateEnding::StreamEnd:
        return last_pass_empty ? Z_ERRNO : Z_OK;
    case InflateEnding::PayloadEnded:
        return last_pass_empty ? Z_ERRNO : Z_DATA_ERROR;
    case InflateEnding::DataError:
        return Z_DATA_ERROR;
    case InflateEnding::WriteFailed:
        return Z_ERRNO;
    case InflateEnding::OutOfMemory:
        return Z_MEM_ERROR;
    case InflateEnding::SetupFailed:
        return outcome.setup_code;
    }
    return Z_ERRNO;
}

namespace {

bool IsTerminal(int ret)
{
    return ret == Z_STREAM_END || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_NEED_DICT;
}

bool Refill(z_stream& zs, PayloadFeed& feed)
{
    const std::span<const std::uint8_t> piece = feed.Next();
    if (piece.empty())
        return false;
    zs.next_in = const_cast<Bytef*>(piece.data());
    zs.avail_in = static_cast<uInt>(piece.size());
    return true;
}

// One pass as if zlib had been given the whole payload at once. When zlib
// stops with its input used up we hand it the next piece and call again: zlib
// resumes exactly where it stopped, so it ends the pass at the same point
// (output space full, stream end, error, or payload exhausted) as one call
// over the whole payload would. Only a stop with input left is for want of
// output space.
int RunPass(z_stream& zs, PayloadFeed& feed, bool& feed_done)
{
    for (;;) {
        const int ret = inflate(&zs, Z_NO_FLUSH);
        if (IsTerminal(ret) || zs.avail_in != 0)
            return ret;
        if (feed_done || !Refill(zs, feed)) {
            feed_done = true;
            return ret;
        }
    }
}

}  // namespace

InflateOutcome InflatePayload(PayloadFeed& feed, ByteSink& sink)
{
    RawInflater inflater;
    if (inflater.init_result() != Z_OK)
        return SetupOutcome(inflater.init_result());
    z_stream& zs = inflater.stream();
    bool feed_done = !Refill(zs, feed);

    InflateOutcome outcome;
    std::array<std::uint8_t, kPassSize> piece;
    for (;;) {
        zs.next_out = piece.data();
        zs.avail_out = static_cast<uInt>(piece.size());
        const int ret = RunPass(zs, feed, feed_done);
        outcome.ending = EndingOfZlibResult(ret);
        // The bytes of a pass that ends in an error are dropped.
        if (outcome.ending == InflateEnding::DataError || outcome.ending == InflateEnding::OutOfMemory)
            return outcome;
        const std::size_t produced = piece.size() - zs.avail_out;
        // A pass without bytes ends the record: zlib stops short of full
        // output space only at the stream's end, with its input used up or
        // on an error, so a further pass could yield nothing either.
        if (produced == 0)
            return outcome;
        if (const int error = sink.Write(piece.data(), produced); error != 0) {
            outcome.ending = InflateEnding::WriteFailed;
            outcome.write_error = error;
            return outcome;
        }
        outcome.bytes += produced;
        if (zs.avail_out != 0)
            return outcome;
    }
}

namespace {

// Writes each pass as one item of the pass's size, as the tool always has.
class CFileSink final : public ByteSink {
public:
    explicit CFileSink(std::FILE* out) : out_(out) {}
    int Write(const std::uint8_t* data, std::size_t size) override
    {
        if (out_ == nullptr)
            return EBADF;
        return std::fwrite(data, size, 1, out_) == 1 ? 0 : EIO;
    }

private:
    std::FILE* out_;
};

}  // namespace

int InflateRecord(const std::uint8_t* payload, std::uint32_t length, std::FILE* out)
{
    MemoryFeed feed(payload, length);
    CFileSink sink(out);
    return ZlibCode(InflatePayload(feed, sink));
}

}  // namespace kivo
