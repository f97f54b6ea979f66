// The large-step engine: records inflated in large output steps, giving exactly the bytes of the 1024-byte passes.
#pragma once

#include "decode/checks.h"
#include "decode/decoder_context.h"
#include "decode/inflate_record.h"

#include <cstdint>

namespace kivo {

// Decoded bytes gathered in one large buffer before they reach the sink. The
// last bytes of the record in progress stay in the buffer until the record
// ends, because a data error can still take them back: up to 1023 bytes of
// the unfinished 1024-byte pass, and the whole pass before it when the error
// sits right on a pass boundary.
class OutputBuffer {
public:
    static constexpr std::size_t kCapacity = 256 * 1024;
    // Room always offered to an inflater, unless the sink failed.
    static constexpr std::size_t kMinRoom = 64 * 1024;
    // Flushing leaves at most the revocable tail of a record behind (less
    // than two passes), so the room after a flush is never below kMinRoom.
    static_assert(kCapacity - 2 * kPassSize >= kMinRoom);

    OutputBuffer(ByteSink& sink, ChunkSpares& spares);

    // Room for an inflater to write into; at least kMinRoom bytes unless the sink failed.
    std::uint8_t* Room(std::size_t& size);
    void Commit(std::size_t size)
    {
        KIVO_CHECK(size <= buffer_.size() - used_);
        used_ += size;
    }

    void BeginRecord() { record_start_ = used_; record_flushed_ = 0; }
    std::uint64_t RecordBytes() const { return record_flushed_ + (used_ - record_start_); }
    // Ends the record, keeping only its first `keep` bytes (keep <= RecordBytes()).
    void EndRecord(std::uint64_t keep);

    // Hands every ended record's bytes to the sink; false when it refused.
    bool Flush();
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }  // the sink's errno, once it refused
    std::uint64_t written() const { return written_; }

private:
    bool WriteOut(std::size_t count);

    ByteSink& sink_;
    ScratchBuffer buffer_;
    std::size_t used_ = 0;
    std::size_t record_start_ = 0;       // where the record in progress starts in the buffer
    std::uint64_t record_flushed_ = 0;   // bytes of it already handed to the sink
    std::uint64_t written_ = 0;
    int error_ = 0;
};

// Inflates one payload into `out` with the context's inflaters, the strict
// decoder first where the payload is in memory, zlib for the rest. The bytes
// kept, and the outcome, are those of InflatePayload; only the size of each
// step differs.
InflateOutcome InflatePayloadFast(PayloadFeed& feed, OutputBuffer& out, DecoderContext& context);

}  // namespace kivo
