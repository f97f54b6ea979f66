// Record inflation with large output steps, giving exactly the bytes of the 1024-byte pass algorithm.
#pragma once

#include "decode/inflate_record.h"
#include "decode/scratch_buffer.h"

#include <cstdint>
#include <vector>

namespace kivo {

// Decoded bytes gathered in one large buffer before they reach the sink. The
// last bytes of the record in progress stay in the buffer until the record
// ends, because a data error can still take them back: up to 1023 bytes of
// the unfinished 1024-byte pass, and the whole pass before it when the error
// sits right on a pass boundary.
class OutputBuffer {
public:
    static constexpr std::size_t kCapacity = 256 * 1024;

    explicit OutputBuffer(ByteSink& sink);

    // Starts over for another sink, between records. Bytes a failed sink
    // left behind are dropped: they belong to the output that failed.
    void Retarget(ByteSink& sink);

    // Room for zlib to write into; at least kMinRoom bytes unless the sink failed.
    std::uint8_t* Room(std::size_t& size);
    void Commit(std::size_t size) { used_ += size; }

    void BeginRecord() { record_start_ = used_; record_flushed_ = 0; }
    std::uint64_t RecordBytes() const { return record_flushed_ + (used_ - record_start_); }
    // Ends the record, keeping only its first `keep` bytes (keep <= RecordBytes()).
    void EndRecord(std::uint64_t keep);

    // Hands every ended record's bytes to the sink; false when it refused.
    bool Flush();
    bool failed() const { return failed_; }
    std::uint64_t written() const { return written_; }

private:
    static constexpr std::size_t kMinRoom = 64 * 1024;
    bool WriteOut(std::size_t count);

    ByteSink* sink_;
    ScratchBuffer buffer_;
    std::size_t used_ = 0;
    std::size_t record_start_ = 0;       // where the record in progress starts in the buffer
    std::uint64_t record_flushed_ = 0;   // bytes of it already handed to the sink
    std::uint64_t written_ = 0;
    bool failed_ = false;
};

// Inflates one payload into `out` with a fresh raw inflater. The bytes kept,
// and the result code, are those of InflatePayload; only the size of each
// zlib call differs.
InflateOutcome InflatePayloadFast(PayloadFeed& feed, OutputBuffer& out);

}  // namespace kivo
