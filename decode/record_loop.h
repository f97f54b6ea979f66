// The record loop that every way of decoding a log file shares: framing, accounting, and what is done with each payload.
#pragma once

#include "decode/decode_log_file.h"
#include "decode/large_step_inflate.h"
#include "decode/record_reader.h"

#include <functional>
#include <memory>

namespace kivo {

// What a record's header says and where it sits.
struct RecordPlace {
    std::uint64_t index = 0;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

// Records the damage of one record whose inflation ended with `outcome`;
// `whole` is false when the file ended inside the record. The one place
// where an inflation's ending becomes damage.
void AccountRecord(DecodeResult& result, const RecordPlace& place, const InflateOutcome& outcome, bool whole);
void NoteDamage(DecodeResult& result, std::uint64_t index, std::uint64_t offset, DamageKind kind);

// Reads the record's one-byte trailer; false when the input ended first.
bool ReadTrailer(RecordReader& reader);

// What is done with each record's payload, the header having been read.
class RecordStep {
public:
    virtual ~RecordStep() = default;
    // Reads the record's payload and trailer and has it decoded; false when
    // the decoding of the file must end with it (cut short, or writing failed).
    virtual bool Take(RecordReader& reader, const RecordPlace& place) = 0;
    // Writes out whatever was taken and is not written yet; false when writing failed.
    virtual bool Drain() = 0;
    // Bytes this step handed to the sink itself, beside the output buffer's.
    virtual std::uint64_t written() const = 0;
};

// Decodes each record where it is read, on this thread, into the output buffer.
class InlineStep final : public RecordStep {
public:
    InlineStep(OutputBuffer& out, DecoderContext& context, DecodeResult& result)
        : out_(out), context_(context), result_(result)
    {
    }
    bool Take(RecordReader& reader, const RecordPlace& place) override;
    bool Drain() override { return true; }
    std::uint64_t written() const override { return 0; }

private:
    OutputBuffer& out_;
    DecoderContext& context_;
    DecodeResult& result_;
};

// Builds the step for one decoding, given the sink it must write to (the
// caller's, watched for the cancel), the output buffer and the result.
using MakeRecordStep = std::function<std::unique_ptr<RecordStep>(ByteSink& sink, OutputBuffer& out, DecodeResult& result)>;

// Reads the records of `input` and hands each to the step that `make_step`
// builds; fills the result, the status and error included.
DecodeResult DecodeRecords(std::FILE* input, std::optional<std::uint64_t> size, ByteSink& sink,
                           DecoderContext& context, const DecodeControl& control, const MakeRecordStep& make_step);

}  // namespace kivo
