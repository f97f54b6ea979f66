// The record loop: headers, payloads and trailers read back to back, payloads streamed to the inflater.
#include "decode/decode_log_file.h"

#include "decode/fast_inflate.h"
#include "decode/file_io.h"
#include "decode/record.h"
#include "decode/record_reader.h"
#include "decode/worker_pool.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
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

DecodeStatus StatusFor(OpenFailure failure, bool output)
{
    switch (failure) {
    case OpenFailure::NotRegular:
        return output ? DecodeStatus::OutputNotRegular : DecodeStatus::InputNotRegular;
    case OpenFailure::IsSymlink:
        return DecodeStatus::OutputIsSymlink;
    case OpenFailure::IsInput:
        return DecodeStatus::OutputIsInput;
    default:
        return output ? DecodeStatus::OutputNotCreated : DecodeStatus::InputNotOpened;
    }
}

}  // namespace

namespace {

void NoteDamage(DecodeResult& result, std::uint64_t index, std::uint64_t offset, DamageKind kind)
{
    ++result.damaged_records;
    if (result.damage.size() < kMaxListedDamage)
        result.damage.push_back({index, offset, kind});
}

// What a record's header says and where it sits.
struct RecordPlace {
    std::uint64_t index = 0;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

// Records the damage of one record whose inflation ended with `outcome`;
// `whole` is false when the file ended inside the record.
void AccountRecord(DecodeResult& result, const RecordPlace& place, const InflateOutcome& outcome, bool whole)
{
    if (!whole)
        NoteDamage(result, place.index, place.offset, DamageKind::RecordCutShort);
    else if (outcome.data_error)
        NoteDamage(result, place.index, place.offset, DamageKind::DataError);
    else if (!outcome.stream_ended && place.length != 0 && !outcome.write_failed && !outcome.out_of_memory)
        NoteDamage(result, place.index, place.offset, DamageKind::StreamCutShort);
    if (outcome.out_of_memory && result.status == DecodeStatus::Ok)
        result.status = DecodeStatus::OutOfMemory;
}

enum class HeaderRead { Ok, EndOfStream, CutShort };

HeaderRead ReadHeader(RecordReader& reader, DecodeResult& result, RecordPlace& place)
{
    LogRecordHeader header;
    const std::size_t got = reader.Read(header.bytes.data(), header.bytes.size());
    if (got == 0 && result.input_size == kUnknownSize)
        return HeaderRead::EndOfStream;  // a stream of unknown length ended between records
    place.index = result.records++;
    if (got < kHeaderSize)
        return HeaderRead::CutShort;
    place.length = header.PayloadLength();
    return HeaderRead::Ok;
}

bool ReadTrailer(RecordReader& reader)
{
    std::uint8_t trailer = 0;
    return reader.Read(&trailer, 1) == 1;
}

// Decodes a record's payload straight from the reader on this thread; false
// when the decoding of the file must end with this record.
bool DecodeInline(RecordReader& reader, const RecordPlace& place, OutputBuffer& out, DecodeResult& result)
{
    RecordPayload payload(reader, place.length);
    const InflateOutcome outcome = InflatePayloadFast(payload, out);
    const bool whole = payload.SkipRest() && ReadTrailer(reader);
    AccountRecord(result, place, outcome, whole);
    return whole && !outcome.write_failed && !outcome.out_of_memory;
}

// Consecutive records inflated together on a worker thread; batching keeps
// the hand-over cost small next to tiny records. The decoded bytes come back
// in chunks, and the worker waits when too many are waiting to be written, so
// a record that inflates to gigabytes never piles up in memory.
struct RecordBatch {
    struct Record {
        RecordPlace place;
        bool whole = true;
        std::size_t payload_at = 0;
        std::size_t payload_size = 0;
        InflateOutcome outcome;
    };
    std::vector<Record> records;
    std::vector<std::uint8_t> payloads;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<std::uint8_t>> chunks;
    std::size_t queued = 0;
    bool done = false;
    bool abandoned = false;  // the writer stopped: refuse further bytes
};

constexpr std::size_t kPooledPayloadLimit = 1 << 20;  // larger payloads are decoded in place, streamed
constexpr std::size_t kBatchPayloadBytes = 256 << 10;
constexpr std::size_t kBatchRecords = 4096;
constexpr std::size_t kQueuedLimit = 1 << 20;  // decoded bytes waiting per batch

class BatchSink final : public ByteSink {
public:
    explicit BatchSink(RecordBatch& batch) : batch_(batch) {}
    bool Write(const std::uint8_t* data, std::size_t size) override
    {
        std::vector<std::uint8_t> chunk(data, data + size);
        std::unique_lock lock(batch_.mutex);
        batch_.changed.wait(lock, [&] { return batch_.abandoned || batch_.queued < kQueuedLimit; });
        if (batch_.abandoned)
            return false;
        batch_.queued += size;
        batch_.chunks.push_back(std::move(chunk));
        batch_.changed.notify_all();
        return true;
    }

private:
    RecordBatch& batch_;
};

class NowhereSink final : public ByteSink {
public:
    bool Write(const std::uint8_t*, std::size_t) override { return false; }
};

void InflateBatch(const std::shared_ptr<RecordBatch>& batch)
{
    BatchSink sink(*batch);
    // Each worker keeps one output buffer for all the records it inflates.
    thread_local NowhereSink nowhere;
    thread_local OutputBuffer out(nowhere);
    out.Retarget(sink);
    for (RecordBatch::Record& record : batch->records) {
        MemoryFeed feed(batch->payloads.data() + record.payload_at, record.payload_size);
        record.outcome = InflatePayloadFast(feed, out);
        if (record.outcome.write_failed)
            break;
    }
    if (!out.Flush() && !batch->records.empty())
        batch->records.back().outcome.write_failed = true;
    out.Retarget(nowhere);
    std::lock_guard lock(batch->mutex);
    batch->done = true;
    batch->changed.notify_all();
}

// Reads records on the calling thread, inflates them on the pool, and writes
// their bytes in file order, with a bounded number of batches in flight.
class RecordPipeline {
public:
    RecordPipeline(WorkerPool& pool, ByteSink& sink, OutputBuffer& inline_out, DecodeResult& result)
        : pool_(pool), sink_(sink), inline_out_(inline_out), result_(result),
          window_(std::min<std::size_t>(2 * pool.size() + 2, 16))
    {
    }
    ~RecordPipeline() { Abandon(); }
    RecordPipeline(const RecordPipeline&) = delete;
    RecordPipeline& operator=(const RecordPipeline&) = delete;

    // Reads the payload and trailer of the record at `place` into the batch
    // being gathered; false when the file ends with it or writing failed.
    bool Add(RecordReader& reader, const RecordPlace& place)
    {
        if (!gathering_)
            gathering_ = std::make_shared<RecordBatch>();
        RecordBatch& batch = *gathering_;
        RecordBatch::Record& record = batch.records.emplace_back();
        record.place = place;
        record.payload_at = batch.payloads.size();
        batch.payloads.resize(record.payload_at + place.length);
        record.payload_size = reader.Read(batch.payloads.data() + record.payload_at, place.length);
        batch.payloads.resize(record.payload_at + record.payload_size);
        record.whole = record.payload_size == place.length && ReadTrailer(reader);
        const bool whole = record.whole;
        if (!whole || batch.payloads.size() >= kBatchPayloadBytes || batch.records.size() >= kBatchRecords)
            return Send() && whole;
        return true;
    }

    // Writes every record handed over so far; false when writing failed.
    bool Drain()
    {
        if (!Send())
            return false;
        while (!in_flight_.empty())
            if (!WriteOldest())
                return false;
        return true;
    }

    std::uint64_t written() const { return written_; }

private:
    bool Send()
    {
        if (!gathering_)
            return true;
        std::shared_ptr<RecordBatch> batch = std::move(gathering_);
        gathering_.reset();
        pool_.Submit([batch] { InflateBatch(batch); });
        in_flight_.push_back(std::move(batch));
        while (in_flight_.size() >= window_)
            if (!WriteOldest())
                return false;
        return true;
    }

    bool WriteOldest()
    {
        std::shared_ptr<RecordBatch> batch = in_flight_.front();
        in_flight_.pop_front();
        bool ok = inline_out_.Flush();
        for (bool done = false; !done;) {
            std::deque<std::vector<std::uint8_t>> ready;
            {
                std::unique_lock lock(batch->mutex);
                batch->changed.wait(lock, [&] { return batch->done || !batch->chunks.empty(); });
                ready.swap(batch->chunks);
                batch->queued = 0;
                done = batch->done;
                batch->abandoned = !ok;
                batch->changed.notify_all();
            }
            for (const std::vector<std::uint8_t>& chunk : ready) {
                ok = ok && sink_.Write(chunk.data(), chunk.size());
                if (ok)
                    written_ += chunk.size();
            }
        }
        bool go_on = ok;
        for (const RecordBatch::Record& record : batch->records) {
            AccountRecord(result_, record.place, record.outcome, record.whole);
            go_on = go_on && !record.outcome.write_failed && !record.outcome.out_of_memory;
            if (!go_on)
                break;
        }
        if (!ok || (!go_on && result_.status == DecodeStatus::Ok))
            result_.status = DecodeStatus::WriteFailed;
        if (!go_on)
            Abandon();
        return go_on;
    }

    // Stops the batches in flight and waits until no worker touches them.
    void Abandon()
    {
        gathering_.reset();
        for (const std::shared_ptr<RecordBatch>& batch : in_flight_) {
            std::unique_lock lock(batch->mutex);
            batch->abandoned = true;
            batch->changed.notify_all();
            batch->changed.wait(lock, [&] { return batch->done; });
        }
        in_flight_.clear();
    }

    WorkerPool& pool_;
    ByteSink& sink_;
    OutputBuffer& inline_out_;
    DecodeResult& result_;
    std::size_t window_;
    std::shared_ptr<RecordBatch> gathering_;
    std::deque<std::shared_ptr<RecordBatch>> in_flight_;
    std::uint64_t written_ = 0;
};

}  // namespace

DecodeResult DecodeLogStream(std::FILE* input, std::uint64_t size, ByteSink& sink, WorkerPool* pool)
{
    DecodeResult result;
    result.input_size = size;
    try {
        RecordReader reader(input, size);
        OutputBuffer out(sink);
        std::optional<RecordPipeline> pipeline;
        if (pool != nullptr)
            pipeline.emplace(*pool, sink, out, result);
        // Positions are 64-bit, so a declared length can never carry the
        // position around to an earlier record.
        for (std::uint64_t position = 0; position < size;) {
            RecordPlace place;
            place.offset = position;
            const HeaderRead header = ReadHeader(reader, result, place);
            if (header == HeaderRead::CutShort) {
                // Records still in flight come first in the damage list.
                if (pipeline)
                    pipeline->Drain();
                NoteDamage(result, place.index, place.offset, DamageKind::RecordCutShort);
            }
            if (header != HeaderRead::Ok)
                break;
            bool go_on = false;
            if (pipeline && place.length <= kPooledPayloadLimit) {
                go_on = pipeline->Add(reader, place);
            } else {
                go_on = (!pipeline || pipeline->Drain()) && DecodeInline(reader, place, out, result);
            }
            if (!go_on || result.status != DecodeStatus::Ok)
                break;
            position = place.offset + kRecordOverhead + place.length;
        }
        if (pipeline && result.status == DecodeStatus::Ok)
            pipeline->Drain();
        if (!out.Flush() || out.failed())
            result.status = DecodeStatus::WriteFailed;
        result.bytes_written = out.written() + (pipeline ? pipeline->written() : 0);
    } catch (const std::bad_alloc&) {
        result.status = DecodeStatus::OutOfMemory;
    }
    return result;
}

}  // namespace kivo

namespace kivo {

DecodeResult DecodeLogFileTo(const std::filesystem::path& input, ByteSink& sink, WorkerPool* pool)
{
    InputFile in = OpenInput(input);
    if (in.stream == nullptr) {
        DecodeResult result;
        result.status = StatusFor(in.failure, false);
        result.error = in.error;
        return result;
    }
    DecodeResult result = DecodeLogStream(in.stream, in.size, sink, pool);
    std::fclose(in.stream);
    return result;
}

DecodeResult DecodeLogFile(const std::filesystem::path& input, const std::filesystem::path& output,
                           OutputWatcher* watcher, WorkerPool* pool)
{
    DecodeResult result;
    InputFile in = OpenInput(input);
    if (in.stream == nullptr) {
        result.status = StatusFor(in.failure, false);
        result.error = in.error;
        return result;
    }
    if (watcher != nullptr) {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(output, ec)))
            watcher->OnOutputCreating(output);
    }
    OutputFile out = OpenOutput(output, in.identity);
    if (watcher != nullptr)
        watcher->OnOutputOpened(output, out.stream != nullptr && out.created);
    if (out.stream == nullptr) {
        if (watcher != nullptr)
            watcher->OnOutputClosed(output);
        std::fclose(in.stream);
        result.status = StatusFor(out.failure, true);
        result.error = out.error;
        result.input_size = in.size;
        return result;
    }

    StreamSink sink(out.stream);
    result = DecodeLogStream(in.stream, in.size, sink, pool);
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
