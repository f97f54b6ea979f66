// The record loop: headers, payloads and trailers read back to back, each record accounted for.
#include "decode/record_loop.h"

#include "decode/record.h"

#include <cerrno>
#include <new>

namespace kivo {

void NoteDamage(DecodeResult& result, std::uint64_t index, std::uint64_t offset, DamageKind kind)
{
    ++result.damaged_records;
    if (result.damage.size() < kMaxListedDamage)
        result.damage.push_back({index, offset, kind});
}

namespace {

// The damage a record shows, if any. An empty payload ends without a stream
// end and is no damage; an inflater that could not be set up (for want of
// memory or otherwise) counts as a stream cut short, as it always has.
std::optional<DamageKind> DamageOf(const RecordPlace& place, const InflateOutcome& outcome, bool whole)
{
    if (!whole)
        return DamageKind::RecordCutShort;
    switch (outcome.ending) {
    case InflateEnding::DataError:
        return DamageKind::DataError;
    case InflateEnding::PayloadEnded:
    case InflateEnding::SetupFailed:
        if (place.length != 0)
            return DamageKind::StreamCutShort;
        return std::nullopt;
    case InflateEnding::StreamEnd:
    case InflateEnding::WriteFailed:
    case InflateEnding::OutOfMemory:
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

void AccountRecord(DecodeResult& result, const RecordPlace& place, const InflateOutcome& outcome, bool whole)
{
    if (const std::optional<DamageKind> damage = DamageOf(place, outcome, whole))
        NoteDamage(result, place.index, place.offset, *damage);
    if (outcome.ending == InflateEnding::OutOfMemory && result.status == DecodeStatus::Ok)
        result.status = DecodeStatus::OutOfMemory;
}

bool ReadTrailer(RecordReader& reader)
{
    std::uint8_t trailer = 0;
    return reader.Read(&trailer, kTrailerSize) == kTrailerSize;
}

bool InlineStep::Take(RecordReader& reader, const RecordPlace& place)
{
    RecordPayload payload(reader, place.length);
    const InflateOutcome outcome = InflatePayloadFast(payload, out_, context_);
    const bool whole = payload.SkipRest() && ReadTrailer(reader);
    AccountRecord(result_, place, outcome, whole);
    return whole && outcome.ending != InflateEnding::WriteFailed && outcome.ending != InflateEnding::OutOfMemory;
}

namespace {

// The caller's sink, seen through its control: a write after the cancel flag
// was set is refused (which stops the record in progress as a failed write
// would), every byte passed on is counted, and the first refusal is kept.
class ControlledSink final : public ByteSink {
public:
    ControlledSink(ByteSink& sink, const DecodeControl& control) : sink_(sink), control_(control) {}

    int Write(const std::uint8_t* data, std::size_t size) override
    {
        if (Cancelled())
            return Refused(ECANCELED);
        if (const int error = sink_.Write(data, size); error != 0)
            return Refused(error);
        if (control_.bytes_decoded != nullptr)
            control_.bytes_decoded->fetch_add(size, std::memory_order_relaxed);
        return 0;
    }

    bool Cancelled()
    {
        if (control_.cancel != nullptr && control_.cancel->load(std::memory_order_relaxed))
            cancelled_ = true;
        return cancelled_;
    }
    bool cancelled() const { return cancelled_; }
    int first_error() const { return first_error_; }

private:
    int Refused(int error)
    {
        if (first_error_ == 0)
            first_error_ = error;
        return error;
    }

    ByteSink& sink_;
    const DecodeControl& control_;
    bool cancelled_ = false;
    int first_error_ = 0;
};

enum class HeaderRead { Ok, EndOfStream, CutShort };

HeaderRead ReadHeader(RecordReader& reader, bool size_known, DecodeResult& result, RecordPlace& place)
{
    LogRecordHeader header;
    const std::size_t got = reader.Read(header.bytes.data(), header.bytes.size());
    if (got == 0 && !size_known)
        return HeaderRead::EndOfStream;  // a stream of unknown length ended between records
    place.index = result.records++;
    if (got < kHeaderSize)
        return HeaderRead::CutShort;
    place.length = header.PayloadLength();
    return HeaderRead::Ok;
}

// Positions are 64-bit, so a declared length can never carry the position
// around to an earlier record; a stream without a size is read to its end.
void ReadRecords(RecordReader& reader, std::optional<std::uint64_t> size, ControlledSink& sink, RecordStep& step,
                 DecodeResult& result)
{
    const std::uint64_t end = size.value_or(UINT64_MAX);
    for (std::uint64_t position = 0; position < end;) {
        if (sink.Cancelled())
            return;
        RecordPlace place;
        place.offset = position;
        const HeaderRead header = ReadHeader(reader, size.has_value(), result, place);
        if (header == HeaderRead::CutShort) {
            // Records still in flight come first in the damage list.
            step.Drain();
            NoteDamage(result, place.index, place.offset, DamageKind::RecordCutShort);
        }
        if (header != HeaderRead::Ok)
            return;
        if (!step.Take(reader, place) || result.status != DecodeStatus::Ok)
            return;
        position = place.offset + kRecordOverhead + place.length;
    }
}

}  // namespace

DecodeResult DecodeRecords(std::FILE* input, std::optional<std::uint64_t> size, ByteSink& caller_sink,
                           DecoderContext& context, const DecodeControl& control, const MakeRecordStep& make_step)
{
    DecodeResult result;
    result.input_size = size;
    ControlledSink sink(caller_sink, control);
    try {
        RecordReader reader(input, size.value_or(UINT64_MAX), context.spares(), control.bytes_read);
        OutputBuffer out(sink, context.spares());
        const std::unique_ptr<RecordStep> step = make_step(sink, out, result);
        ReadRecords(reader, size, sink, *step, result);
        if (result.status == DecodeStatus::Ok)
            step->Drain();
        if (!out.Flush() || out.failed())
            result.status = DecodeStatus::WriteFailed;
        result.bytes_written = out.written() + step->written();
        result.bytes_read = reader.bytes_read();
    } catch (const std::bad_alloc&) {
        result.status = DecodeStatus::OutOfMemory;
    }
    // A write refused for the cancel is no failure of the output.
    if (sink.cancelled())
        result.status = DecodeStatus::Cancelled;
    if (result.status == DecodeStatus::WriteFailed && result.error == 0)
        result.error = sink.first_error();
    return result;
}

}  // namespace kivo
