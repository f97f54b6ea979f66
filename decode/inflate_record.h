// Inflation of one record's raw-deflate payload in passes of 1024 output bytes.
#pragma once

#include "decode/scratch_buffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

namespace kivo {

// Size of one output pass. Its bytes are kept only when the pass ends without
// a data error, so this number shapes the decoded output of damaged records.
inline constexpr std::size_t kPassSize = 1024;

// zlib counts its input in 32 bits; feeds keep their pieces well below that.
inline constexpr std::size_t kMaxFeedPiece = std::size_t{1} << 30;

// Where inflated bytes go. Write returns false when the bytes could not be
// stored; the inflater then stops the record.
class ByteSink {
public:
    virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;

    // A sink that keeps bytes for later may take a caller's whole buffer
    // instead of a copy of it. Such a sink says so here, gives out empty
    // chunks to fill, and takes full ones; the others only Write.
    virtual bool TakesChunks() const { return false; }
    virtual Chunk FreshChunk(std::size_t capacity) { return AcquireChunk(capacity); }
    virtual bool TakeChunk(Chunk&& full) { return Write(full.bytes.get(), full.size); }

protected:
    ~ByteSink() = default;
};

// Hands the payload to the inflater piece by piece, so a payload never has to
// be held in memory whole. An empty span means the payload is used up; a piece
// stays valid until the next call and holds at most kMaxFeedPiece bytes.
class PayloadFeed {
public:
    virtual std::span<const std::uint8_t> Next() = 0;

    // The whole payload when it is already in memory, without using any of
    // it up; nothing when it is not at hand in one piece.
    virtual std::optional<std::span<const std::uint8_t>> Whole() { return std::nullopt; }

protected:
    ~PayloadFeed() = default;
};

// A payload held whole in memory.
class MemoryFeed final : public PayloadFeed {
public:
    MemoryFeed(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}
    std::optional<std::span<const std::uint8_t>> Whole() override { return rest_; }
    std::span<const std::uint8_t> Next() override
    {
        const std::size_t take = rest_.size() < kMaxFeedPiece ? rest_.size() : kMaxFeedPiece;
        const std::span<const std::uint8_t> piece = rest_.first(take);
        rest_ = rest_.subspan(take);
        return piece;
    }

private:
    std::span<const std::uint8_t> rest_;
};

// How one record's inflation ended. `code` is the zlib-style result that
// InflateRecord returns; the flags tell apart what that code folds together.
struct InflateOutcome {
    int code = 0;
    bool stream_ended = false;   // the deflate stream reached its final block's end
    bool data_error = false;     // zlib found invalid data or asked for a dictionary
    bool write_failed = false;   // the sink refused bytes
    bool out_of_memory = false;  // zlib could not allocate its state or window
    std::uint64_t bytes_written = 0;
};

// Inflates one payload with a fresh raw inflater. Each pass offers 1024 bytes
// of output space with all the payload that is at hand; a pass that fills its
// space is written and followed by another, a pass in which zlib reports an
// error is dropped, and the record ends at the first pass that comes out
// short. A null sink makes every pass fail as a write would.
InflateOutcome InflatePayload(PayloadFeed& feed, ByteSink* sink);

// The same for a payload held in memory, writing to a C stream: the result is
// Z_OK, Z_ERRNO, Z_DATA_ERROR, Z_MEM_ERROR or a failed inflateInit2's code.
int InflateRecord(const std::uint8_t* payload, std::uint32_t length, std::FILE* out);

}  // namespace kivo
