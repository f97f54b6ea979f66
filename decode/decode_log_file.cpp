// The record loop: headers, payloads and trailers read back to back, payloads streamed to the inflater.
#include "decode/decode_log_file.h"

#include "decode/fast_inflate.h"
#include "decode/file_io.h"
#include "decode/record.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>

namespace kivo {

bool StreamSink::Write(const std::uint8_t* data, std::size_t size)
{
    if (std::fwrite(data, 1, size, out_) == size)
        return true;
    error_ = errno;
    return false;
}

namespace {

// Input read in large pieces; payload bytes are handed to zlib straight from
// this buffer. Reads never go past `limit` bytes from where reading began.
class RecordReader {
public:
    static constexpr std::size_t kBufferSize = 256 * 1024;

    RecordReader(std::FILE* stream, std::uint64_t limit) : stream_(stream), left_in_file_(limit)
    {
        buffer_.resize(kBufferSize);
    }

    // Bytes at hand, refilled when none are; empty at the end of the input.
    std::span<const std::uint8_t> Peek()
    {
        if (begin_ == end_)
            Fill();
        return {buffer_.data() + begin_, end_ - begin_};
    }

    void Consume(std::size_t count) { begin_ += count; }

    // Copies up to `count` bytes; returns how many there were.
    std::size_t Read(std::uint8_t* into, std::size_t count)
    {
        std::size_t got = 0;
        while (got < count) {
            const std::span<const std::uint8_t> at_hand = Peek();
            if (at_hand.empty())
                break;
            const std::size_t take = std::min(at_hand.size(), count - got);
            std::copy_n(at_hand.data(), take, into + got);
            Consume(take);
            got += take;
        }
        return got;
    }

    // Passes over up to `count` bytes; returns how many there were.
    std::uint64_t Skip(std::uint64_t count)
    {
        std::uint64_t skipped = 0;
        while (skipped < count) {
            const std::span<const std::uint8_t> at_hand = Peek();
            if (at_hand.empty())
                break;
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(at_hand.size(), count - skipped));
            Consume(take);
            skipped += take;
        }
        return skipped;
    }

private:
    void Fill()
    {
        begin_ = end_ = 0;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), left_in_file_));
        if (want == 0)
            return;
        end_ = std::fread(buffer_.data(), 1, want, stream_);
        left_in_file_ -= end_;
    }

    std::FILE* stream_;
    std::uint64_t left_in_file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The payload of one record as the reader holds it; stops at the declared
// length or at the end of the input, whichever comes first.
class RecordPayload final : public PayloadFeed {
public:
    RecordPayload(RecordReader& reader, std::uint32_t length) : reader_(reader), left_(length) {}

    std::span<const std::uint8_t> Next() override
    {
        if (left_ == 0)
            return {};
        const std::span<const std::uint8_t> at_hand = reader_.Peek();
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(at_hand.size(), left_));
        reader_.Consume(take);
        left_ -= take;
        return at_hand.first(take);
    }

    // Passes over what the inflater did not ask for (bytes after the stream's
    // end); false when the input ended before the declared length.
    bool SkipRest()
    {
        left_ -= reader_.Skip(left_);
        return left_ == 0;
    }

private:
    RecordReader& reader_;
    std::uint64_t left_;
};

void NoteDamage(DecodeResult& result, std::uint64_t offset, DamageKind kind)
{
    ++result.damaged_records;
    if (result.damage.size() < kMaxListedDamage)
        result.damage.push_back({result.records - 1, offset, kind});
}

// Decodes the record at `offset` and returns the offset just past it, or
// nothing when the decoding of the file must end with this record.
std::optional<std::uint64_t> DecodeRecord(RecordReader& reader, std::uint64_t offset, OutputBuffer& out,
                                          DecodeResult& result)
{
    LogRecordHeader header;
    const std::size_t header_bytes = reader.Read(header.bytes.data(), header.bytes.size());
    if (header_bytes == 0 && result.input_size == kUnknownSize)
        return std::nullopt;  // a stream of unknown length ended between records
    ++result.records;
    if (header_bytes < kHeaderSize) {
        NoteDamage(result, offset, DamageKind::RecordCutShort);
        return std::nullopt;
    }

    const std::uint32_t length = header.PayloadLength();
    RecordPayload payload(reader, length);
    const InflateOutcome outcome = InflatePayloadFast(payload, out);
    bool whole = payload.SkipRest();
    std::uint8_t trailer = 0;
    whole = whole && reader.Read(&trailer, 1) == 1;

    if (!whole)
        NoteDamage(result, offset, DamageKind::RecordCutShort);
    else if (outcome.data_error)
        NoteDamage(result, offset, DamageKind::DataError);
    else if (!outcome.stream_ended && length != 0 && !outcome.write_failed && !outcome.out_of_memory)
        NoteDamage(result, offset, DamageKind::StreamCutShort);

    if (outcome.write_failed) {
        result.status = DecodeStatus::WriteFailed;
        return std::nullopt;
    }
    if (outcome.out_of_memory) {
        result.status = DecodeStatus::OutOfMemory;
        return std::nullopt;
    }
    if (!whole)
        return std::nullopt;
    // 64-bit, so a declared length can never carry the position around to an
    // earlier record.
    return offset + kRecordOverhead + length;
}

DecodeStatus StatusFor(OpenFailure failure, bool output)
{
    switch (failure) {
    case OpenFailure::NotRegular:
        return output ? DecodeStatus::OutputNotRegular : DecodeStatus::InputNotRegular;
    case OpenFailure::IsSymlink:
        return DecodeStatus::OutputIsSymlink;
    default:
        return output ? DecodeStatus::OutputNotCreated : DecodeStatus::InputNotOpened;
    }
}

}  // namespace

DecodeResult DecodeLogStream(std::FILE* input, std::uint64_t size, ByteSink& sink)
{
    DecodeResult result;
    result.input_size = size;
    try {
        RecordReader reader(input, size);
        OutputBuffer out(sink);
        std::optional<std::uint64_t> position = 0;
        while (position && *position < size)
            position = DecodeRecord(reader, *position, out, result);
        if (!out.Flush())
            result.status = DecodeStatus::WriteFailed;
        result.bytes_written = out.written();
    } catch (const std::bad_alloc&) {
        result.status = DecodeStatus::OutOfMemory;
    }
    return result;
}

}  // namespace kivo

namespace kivo {

DecodeResult DecodeLogFileTo(const std::filesystem::path& input, ByteSink& sink)
{
    InputFile in = OpenInput(input);
    if (in.stream == nullptr) {
        DecodeResult result;
        result.status = StatusFor(in.failure, false);
        result.error = in.error;
        return result;
    }
    DecodeResult result = DecodeLogStream(in.stream, in.size, sink);
    std::fclose(in.stream);
    return result;
}

DecodeResult DecodeLogFile(const std::filesystem::path& input, const std::filesystem::path& output,
                           OutputWatcher* watcher)
{
    DecodeResult result;
    InputFile in = OpenInput(input);
    if (in.stream == nullptr) {
        result.status = StatusFor(in.failure, false);
        result.error = in.error;
        return result;
    }
    OutputFile out = OpenOutput(output);
    if (out.stream == nullptr) {
        std::fclose(in.stream);
        result.status = StatusFor(out.failure, true);
        result.error = out.error;
        result.input_size = in.size;
        return result;
    }
    if (watcher != nullptr)
        watcher->OnOutputOpened(output, out.created);

    StreamSink sink(out.stream);
    result = DecodeLogStream(in.stream, in.size, sink);
    if (result.status == DecodeStatus::WriteFailed)
        result.error = sink.error();
    // Buffered bytes reach the disk only now, so a full disk may show first here.
    const int flushed = std::fflush(out.stream);
    const int flush_error = errno;
    const int closed = std::fclose(out.stream);
    const int close_error = errno;
    std::fclose(in.stream);
    if (result.status == DecodeStatus::Ok && (flushed != 0 || closed != 0)) {
        result.status = DecodeStatus::WriteFailed;
        result.error = flushed != 0 ? flush_error : close_error;
    }
    if (watcher != nullptr)
        watcher->OnOutputClosed(output);
    return result;
}

}  // namespace kivo
