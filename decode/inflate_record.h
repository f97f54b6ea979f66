// Inflation of one record's raw-deflate payload in passes of 1024 output bytes, and how a record's inflation ends.
#pragma once

#include "decode/byte_sink.h"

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

// How one record's inflation ended.
enum class InflateEnding : std::uint8_t {
    StreamEnd,     // the deflate stream reached its final block's end
    PayloadEnded,  // the payload ran out first (an empty payload too)
    DataError,     // zlib found invalid data or asked for a dictionary
    WriteFailed,   // the sink refused bytes
    OutOfMemory,   // zlib could not allocate its state or window
    SetupFailed,   // inflateInit2 failed for another reason
};

struct InflateOutcome {
    InflateEnding ending = InflateEnding::StreamEnd;
    std::uint64_t bytes = 0;  // bytes the record contributed to the output
    int write_error = 0;      // WriteFailed: the sink's errno
    int setup_code = 0;       // SetupFailed: inflateInit2's result
};

// How zlib's result for the call that ended a record reads as an ending.
InflateEnding EndingOfZlibResult(int zlib_result);

// The outcome when inflateInit2 returned `init_code` instead of Z_OK.
InflateOutcome SetupOutcome(int init_code);

// The zlib-style result code that InflateRecord returns for an outcome:
// Z_OK, Z_ERRNO, Z_DATA_ERROR, Z_MEM_ERROR or a failed inflateInit2's code.
// A record whose last pass brought no bytes (its length a multiple of the
// pass size) ends with Z_ERRNO, as a write of nothing reports no item written.
int ZlibCode(const InflateOutcome& outcome);

// Inflates one payload with a fresh raw inflater. Each pass offers 1024 bytes
// of output space with all the payload that is at hand; a pass that fills its
// space is written and followed by another, a pass in which zlib reports an
// error is dropped, and the record ends at the first pass that comes out
// short.
InflateOutcome InflatePayload(PayloadFeed& feed, ByteSink& sink);

// The same for a payload held in memory, writing to a C stream (none: every
// pass fails as a write would); returns ZlibCode of the outcome.
int InflateRecord(const std::uint8_t* payload, std::uint32_t length, std::FILE* out);

}  // namespace kivo
