// Decoding a whole log file: every record's payload inflated, in order, into one output.
#pragma once

#include "decode/inflate_record.h"
#include "files/output_transaction.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace kivo {

class WorkerPool;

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
    std::uint64_t input_size = 0;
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

// Size of a stream whose end is found only by reading (standard input).
inline constexpr std::uint64_t kUnknownSize = UINT64_MAX;

// How another thread follows a decoding and stops it. Each pointer may be
// null; the counters are added to, so several decodings may share them.
struct DecodeControl {
    const std::atomic<bool>* cancel = nullptr;         // once set, the decoding stops at the next record or write
    std::atomic<std::uint64_t>* bytes_read = nullptr;     // input bytes taken
    std::atomic<std::uint64_t>* bytes_decoded = nullptr;  // decoded bytes handed to the sink
};

// Decodes the records of `input` (at most `size` bytes of it) into `sink`.
// The records are read back to back from the stream's current position; the
// decoding ends at `size`, at the end of the stream, or inside a record that
// the stream holds only in part, after inflating what was read of it.
// With a pool, records are inflated on its threads while this thread reads
// and writes; the output is the same byte for byte.
DecodeResult DecodeLogStream(std::FILE* input, std::uint64_t size, ByteSink& sink, WorkerPool* pool = nullptr,
                             const DecodeControl& control = {});

// Decodes the log file `input` into the file `output`, as a transaction: the
// output appears, complete, only when every record has been read (damaged
// ones included); when the file fails or is cancelled, nothing of it is left
// and a file that stood at `output` before is untouched. Nothing is created
// when the input cannot be opened.
DecodeResult DecodeLogFile(const std::filesystem::path& input, const std::filesystem::path& output,
                           const OutputOptions& outputs = {}, WorkerPool* pool = nullptr,
                           const DecodeControl& control = {});

// Decodes the log file `input` into `sink`, which may collect several files.
DecodeResult DecodeLogFileTo(const std::filesystem::path& input, ByteSink& sink, WorkerPool* pool = nullptr,
                             const DecodeControl& control = {});

// A sink that writes to a C stream and keeps the errno of a failed write.
class StreamSink final : public ByteSink {
public:
    explicit StreamSink(std::FILE* out) : out_(out) {}
    bool Write(const std::uint8_t* data, std::size_t size) override;
    int error() const { return error_; }

private:
    std::FILE* out_;
    int error_ = 0;
};

// A sink that keeps nothing, for checking files without writing them.
class NullSink final : public ByteSink {
public:
    bool Write(const std::uint8_t*, std::size_t) override { return true; }
};

}  // namespace kivo
