// The large-step engine: zlib inflates into big output steps, and the pass structure is applied afterwards.
#include "decode/large_step_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace kivo {

static_assert(OutputBuffer::kMinRoom >= StrictInflater::kMinRoom, "the strict decoder always gets the room it needs");

OutputBuffer::OutputBuffer(ByteSink& sink, ChunkSpares& spares) : sink_(sink), buffer_(spares, kCapacity) {}

bool OutputBuffer::WriteOut(std::size_t count)
{
    KIVO_CHECK(count <= used_);
    if (count == 0 || failed())
        return !failed();
    if (sink_.TakesChunks()) {
        // Hand the buffer over whole; only the bytes after `count` move.
        Chunk& full = buffer_.chunk();
        Chunk next = sink_.FreshChunk(full.capacity);
        std::memcpy(next.bytes.get(), full.bytes.get() + count, used_ - count);
        full.size = count;
        error_ = sink_.TakeChunk(std::move(full));
        full = std::move(next);
        used_ -= count;
    } else {
        error_ = sink_.Write(buffer_.data(), count);
        std::memmove(buffer_.data(), buffer_.data() + count, used_ - count);
        used_ -= count;
    }
    if (failed())
        return false;
    written_ += count;
    return true;
}

std::uint8_t* OutputBuffer::Room(std::size_t& size)
{
    if (buffer_.size() - used_ < kMinRoom) {
        // Everything but the revocable tail of the record in progress: the
        // bytes after the last whole pass, and that pass too.
        const std::uint64_t record = RecordBytes();
        const std::uint64_t whole_passes = record / kPassSize * kPassSize;
        const std::uint64_t safe = whole_passes >= kPassSize ? whole_passes - kPassSize : 0;
        const std::size_t flushable =
            record_start_ + static_cast<std::size_t>(safe > record_flushed_ ? safe - record_flushed_ : 0);
        if (WriteOut(flushable)) {
            record_flushed_ += flushable - record_start_;
            record_start_ = 0;
        }
    }
    size = failed() ? 0 : buffer_.size() - used_;
    return buffer_.data() + used_;
}

void OutputBuffer::EndRecord(std::uint64_t keep)
{
    // What was handed to the sink already can no longer be taken back.
    KIVO_CHECK(keep >= record_flushed_ && keep <= RecordBytes());
    used_ = record_start_ + static_cast<std::size_t>(keep - record_flushed_);
    record_start_ = used_;
    record_flushed_ = 0;
}

bool OutputBuffer::Flush()
{
    const std::size_t ended = record_start_;
    const bool ok = WriteOut(ended);
    if (ok)
        record_start_ = 0;
    return ok;
}

namespace {

// zlib checks a match's distance against the output only once it has room
// to copy; every other error it finds without needing output space. So an
// error met with exactly n whole passes out fell in the pass after them for
// a distance too far back, and in the last of them for anything else.
bool ErrorNeedsOutputSpace(const z_stream& zs)
{
    return zs.msg != nullptr && std::strcmp(zs.msg, "invalid distance too far back") == 0;
}

std::uint64_t KeptAfterError(std::uint64_t produced, const z_stream& zs)
{
    const std::uint64_t whole = produced / kPassSize * kPassSize;
    if (produced == whole && whole != 0 && !ErrorNeedsOutputSpace(zs))
        return whole - kPassSize;
    return whole;
}

// Decodes as much of a payload held in memory as the strict decoder takes,
// straight into `out`; true when it decoded the whole stream.
bool InflateStrict(std::span<const std::uint8_t> payload, OutputBuffer& out, StrictInflater& strict)
{
    strict.Start(payload);
    for (;;) {
        std::size_t room = 0;
        std::uint8_t* const at = out.Room(room);
        if (room < StrictInflater::kMinRoom)
            return false;  // the sink failed
        std::size_t produced = 0;
        const StrictInflater::Status status = strict.Run(at, room, produced);
        KIVO_CHECK(produced <= room);
        out.Commit(produced);
        if (status != StrictInflater::Status::OutputFull)
            return status == StrictInflater::Status::StreamEnd;
    }
}

// Where zlib writes the bytes it decodes again after the strict decoder
// declined: they are out already, so they are dropped.
constexpr std::size_t kDropSpace = 16 * 1024;

}  // namespace

InflateOutcome InflatePayloadFast(PayloadFeed& feed, OutputBuffer& out, DecoderContext& context)
{
    out.BeginRecord();
    // The inflater is renewed for each record: a renewed inflater has an
    // empty history window, exactly as a new one would.
    if (const int init_code = context.inflater().Renew(); init_code != Z_OK) {
        out.EndRecord(0);
        return SetupOutcome(init_code);
    }
    z_stream* const zs = &context.inflater().stream();

    // zlib's part: the whole record when the payload is not in memory, or
    // the rest when the strict decoder declined. zlib starts over from the
    // stream's beginning; the bytes already out are exactly its first bytes,
    // so it decodes them again into scratch space and drops them.
    std::uint64_t to_drop = 0;
    int ret = Z_OK;
    if (const std::optional<std::span<const std::uint8_t>> whole = feed.Whole()) {
        if (InflateStrict(*whole, out, context.strict()))
            ret = Z_STREAM_END;
        to_drop = out.RecordBytes();
    }
    bool input_left = ret != Z_STREAM_END && !out.failed();
    std::uint8_t dropped[kDropSpace];
    while (input_left || zs->avail_in != 0) {
        if (zs->avail_in == 0 && input_left) {
            const std::span<const std::uint8_t> piece = feed.Next();
            zs->next_in = const_cast<Bytef*>(piece.data());
            zs->avail_in = static_cast<uInt>(piece.size());
            input_left = !piece.empty();
        }
        std::size_t room = 0;
        if (to_drop != 0) {
            room = static_cast<std::size_t>(std::min<std::uint64_t>(to_drop, sizeof dropped));
            zs->next_out = dropped;
        } else {
            zs->next_out = out.Room(room);
        }
        zs->avail_out = static_cast<uInt>(room);
        if (room == 0)
            break;  // the sink failed
        ret = inflate(zs, Z_NO_FLUSH);
        KIVO_CHECK(zs->avail_out <= room);
        if (to_drop != 0)
            to_drop -= room - zs->avail_out;
        else
            out.Commit(room - zs->avail_out);
        if (EndingOfZlibResult(ret) != InflateEnding::PayloadEnded)
            break;
        if (zs->avail_in == 0 && !input_left)
            break;  // the payload ran out before the stream's end
    }

    InflateOutcome outcome;
    const std::uint64_t produced = out.RecordBytes();
    outcome.bytes = produced;
    outcome.ending = EndingOfZlibResult(ret);
    if (out.failed()) {
        outcome.ending = InflateEnding::WriteFailed;
        outcome.write_error = out.error();
    } else if (outcome.ending == InflateEnding::DataError) {
        outcome.bytes = KeptAfterError(produced, *zs);
    } else if (outcome.ending == InflateEnding::OutOfMemory) {
        outcome.bytes = produced / kPassSize * kPassSize;
    }
    out.EndRecord(outcome.bytes);
    return outcome;
}

}  // namespace kivo
