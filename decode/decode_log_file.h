// Decoding a whole log file on one thread: every record's payload inflated, in order, into one output.
#pragma once

#include "decode/byte_sink.h"
#include "decode/decoder_context.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace kivo {

enum class DamageKind : std::uint8_t {
    DataError,       // zlib found invalid deflate data (or a dictionary request)
    StreamCutShort,  // the payload ended before its deflate stream did
    RecordCutShort,  // the file ended inside the record
};

struct RecordDamage {
    std::uint64_t index = 0;   // 0-based record number in the file
    std::uint64_t offset = 0;  // byte offset of the record's header in the file
    DamageKind kind = DamageKind::DataError;
};

enum class DecodeStatus {
    Ok,                // every record was read; some may still be damaged
    InputNotOpened,    // nothing was written, an existing output is untouched
    InputNotRegular,   // a pipe, device or socket named like a log file
    OutputNotCreated,  // the input was not read
    OutputIsSymlink,   // the link and its target are left alone
    OutputNotRegular,  // something other than a plain file stands at the output path
    OutputIsInput,     // the output path names the input file itself; it is left whole
    WriteFailed,       // nothing of the output is kept; an earlier output is untouched
    OutOfMemory,       // the same
    Cancelled,         // stopped on request before the end; the same
};

struct DecodeResult {
    DecodeStatus status = DecodeStatus::Ok;
    int error = 0;  // errno of the failing call, 0 when there is none
    std::optional<std::uint64_t> input_size;  // none for a stream whose end is found only by reading
    std::uint64_t bytes_read = 0;  // input bytes taken, up to where the decoding ended
    std::uint64_t records = 0;
    std::uint64_t damaged_records = 0;
    std::uint64_t bytes_written = 0;
    // The first kMaxListedDamage damaged records; damaged_records counts all.
    std::vector<RecordDamage> damage;

    bool failed() const { return status != DecodeStatus::Ok; }
    bool clean() const { return status == DecodeStatus::Ok && damaged_records == 0; }
};

inline constexpr std::size_t kMaxListedDamage = 10000;

// How another thread follows a decoding and stops it. Each pointer may be
// null; the counters are added to, so several decodings may share them.
struct DecodeControl {
    const std::atomic<bool>* cancel = nullptr;         // once set, the decoding stops at the next record or write
    std::atomic<std::uint64_t>* bytes_read = nullptr;     // input bytes taken
    std::atomic<std::uint64_t>* bytes_decoded = nullptr;  // decoded bytes handed to the sink
};

// Decodes the records of `input` (at most `size` bytes of it; without a size,
// to the stream's end) into `sink`, on this thread. The records are read back
// to back from the stream's current position; the decoding ends at `size`,
// at the end of the stream, or inside a record that the stream holds only in
// part, after inflating what was read of it.
DecodeResult DecodeLogStream(std::FILE* input, std::optional<std::uint64_t> size, ByteSink& sink,
                             DecoderContext& context, const DecodeControl& control = {});

// Decodes the log file open as `input`, measured once from where it stands
// to its end, into the stream `output`, which is flushed at the end.
DecodeResult DecodeLogFile(std::FILE* input, std::FILE* output, DecoderContext& context,
                           const DecodeControl& control = {});

}  // namespace kivo
