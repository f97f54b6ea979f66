// Record inflation on zlib, in the pass structure that fixes what damaged payloads yield.
#include "decode/inflate_record.h"

#include "decode/raw_inflater.h"

#include <zlib.h>

#include <array>

namespace kivo {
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

InflateOutcome InflatePayload(PayloadFeed& feed, ByteSink* sink)
{
    InflateOutcome outcome;
    RawInflater inflater;
    if (inflater.init_result() != Z_OK) {
        outcome.code = inflater.init_result();
        outcome.out_of_memory = outcome.code == Z_MEM_ERROR;
        return outcome;
    }
    z_stream& zs = inflater.stream();
    bool feed_done = !Refill(zs, feed);

    std::array<std::uint8_t, kPassSize> piece;
    for (;;) {
        zs.next_out = piece.data();
        zs.avail_out = static_cast<uInt>(piece.size());
        const int ret = RunPass(zs, feed, feed_done);
        if (ret == Z_STREAM_END)
            outcome.stream_ended = true;
        if (ret == Z_DATA_ERROR || ret == Z_NEED_DICT) {
            outcome.code = Z_DATA_ERROR;
            outcome.data_error = true;
            return outcome;
        }
        if (ret == Z_MEM_ERROR) {
            outcome.code = Z_MEM_ERROR;
            outcome.out_of_memory = true;
            return outcome;
        }
        const std::size_t produced = piece.size() - zs.avail_out;
        // A pass without bytes ends the record: zlib stops short of full
        // output space only at the stream's end, with its input used up or
        // on an error, so a further pass could yield nothing either.
        if (sink == nullptr || produced == 0) {
            outcome.code = Z_ERRNO;
            return outcome;
        }
        if (!sink->Write(piece.data(), produced)) {
            outcome.code = Z_ERRNO;
            outcome.write_failed = true;
            return outcome;
        }
        outcome.bytes_written += produced;
        if (zs.avail_out == 0)
            continue;
        outcome.code = ret == Z_STREAM_END ? Z_OK : Z_DATA_ERROR;
        return outcome;
    }
}

namespace {

class CFileSink final : public ByteSink {
public:
    explicit CFileSink(std::FILE* out) : out_(out) {}
    bool Write(const std::uint8_t* data, std::size_t size) override
    {
        return std::fwrite(data, size, 1, out_) == 1;
    }

private:
    std::FILE* out_;
};

}  // namespace

int InflateRecord(const std::uint8_t* payload, std::uint32_t length, std::FILE* out)
{
    MemoryFeed feed(payload, length);
    if (out == nullptr)
        return InflatePayload(feed, nullptr).code;
    CFileSink sink(out);
    return InflatePayload(feed, &sink).code;
}

}  // namespace kivo
