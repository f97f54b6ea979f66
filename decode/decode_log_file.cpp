// The record loop: headers, payloads and trailers read back to back, payloads streamed to the inflater.
#include "decode/decode_log_file.h"

#include "decode/fast_inflate.h"
#include "decode/record.h"
#include "decode/record_reader.h"
#include "decode/worker_pool.h"
#include "files/input_file.h"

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

// The result of a file that could not be opened: nothing decoded.
DecodeResult NotOpened(OpenFailure failure, int error, bool output)
{
    DecodeResult result;
    result.status = StatusFor(failure, output);
    result.error = error;
    return result;
}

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

// Chunks handed back by the writer for the workers to fill again, so the
// decoded bytes do not cost fresh memory on their way through.
class ChunkSpares {
public:
    Chunk Take(std::size_t capacity)
    {
        Chunk chunk;
        {
            std::lock_guard lock(mutex_);
            if (TakeSpare(spares_, capacity, chunk))
                return chunk;
        }
        return AcquireChunk(capacity);
    }

    void Give(Chunk&& chunk)
    {
        std::lock_guard lock(mutex_);
        if (spares_.size() < kMaxSpares)
            spares_.push_back(std::move(chunk));
    }

private:
    static constexpr std::size_t kMaxSpares = 8;
    std::mutex mutex_;
    std::vector<Chunk> spares_;
};

constexpr std::size_t kPooledPayloadLimit = 1 << 20;  // larger payloads are decoded in place, streamed
constexpr std::size_t kBatchPayloadBytes = 256 << 10;   // a batch is sent once it holds this much
constexpr std::size_t kBatchRecords = 4096;
// What may be in flight at once. Generous, so the workers run well ahead
// while the writer is held up (an earlier output being truncated, a slow
// disk), yet bounded: payloads read but not yet written, and decoded bytes
// waiting to be written.
constexpr std::size_t kMaxBatchesInFlight = 64;
constexpr std::size_t kPayloadBudget = 8 << 20;
// Each worker also keeps buffers of its own, so the budget shrinks with their number.
constexpr std::size_t kQueuedBudget = 28 << 20;
constexpr std::size_t kQueuedBudgetPerWorker = 640 << 10;
constexpr std::size_t kQueuedBudgetFloor = 8 << 20;
// The batch being written may always queue this much, whatever the others
// hold, so the writer never waits on a worker that waits for the budget.
constexpr std::size_t kHeadQueuedLimit = 4 << 20;

// What the writer and the workers share. The fields of the batches marked
// as guarded are guarded by `mutex` too.
struct PipelineShared {
    std::mutex mutex;
    std::condition_variable writer_wakes;   // the batch being written has news
    std::condition_variable workers_wake;   // room in the budget, or a new head
    std::size_t queued = 0;                 // decoded bytes waiting, over all batches
    std::size_t queued_budget = 0;
    std::size_t workers_waiting = 0;
    ChunkSpares spares;
};

// Consecutive records inflated together on a worker thread; batching keeps
// the hand-over cost small next to tiny records. The decoded bytes come back
// in chunks, and a worker waits when too many are waiting to be written, so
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
    Chunk payloads;  // the records' payloads back to back
    std::shared_ptr<PipelineShared> shared;

    // Guarded by shared->mutex.
    std::deque<Chunk> chunks;
    std::size_t queued = 0;
    bool head = false;       // the writer is writing this batch now
    bool done = false;       // the worker has finished with it
    bool abandoned = false;  // the writer stopped: refuse further bytes
};

// Takes the worker's output buffers whole: the decoded bytes are never copied
// between inflating and writing.
class BatchSink final : public ByteSink {
public:
    explicit BatchSink(RecordBatch& batch) : batch_(batch), shared_(*batch.shared) {}

    bool Write(const std::uint8_t* data, std::size_t size) override
    {
        Chunk chunk = shared_.spares.Take(size);
        std::copy_n(data, size, chunk.bytes.get());
        chunk.size = size;
        return TakeChunk(std::move(chunk));
    }

    bool TakesChunks() const override { return true; }
    Chunk FreshChunk(std::size_t capacity) override { return shared_.spares.Take(capacity); }

    bool TakeChunk(Chunk&& full) override
    {
        std::unique_lock lock(shared_.mutex);
        ++shared_.workers_waiting;
        shared_.workers_wake.wait(lock, [&] {
            return batch_.abandoned ||
                   (batch_.head ? batch_.queued < kHeadQueuedLimit : shared_.queued < shared_.queued_budget);
        });
        --shared_.workers_waiting;
        if (batch_.abandoned)
            return false;
        batch_.queued += full.size;
        shared_.queued += full.size;
        batch_.chunks.push_back(std::move(full));
        if (batch_.head)
            shared_.writer_wakes.notify_one();
        return true;
    }

private:
    RecordBatch& batch_;
    PipelineShared& shared_;
};

// The sink of a whole decoding, seen through the caller's control: a write
// after the cancel flag was set is refused, which stops the record in
// progress as a failed write would, and every byte passed on is counted.
class ControlledSink final : public ByteSink {
public:
    ControlledSink(ByteSink& sink, const DecodeControl& control) : sink_(sink), control_(control) {}

    bool Write(const std::uint8_t* data, std::size_t size) override
    {
        if (Cancelled())
            return false;
        if (!sink_.Write(data, size))
            return false;
        if (control_.bytes_decoded != nullptr)
            control_.bytes_decoded->fetch_add(size, std::memory_order_relaxed);
        return true;
    }

    bool Cancelled()
    {
        if (control_.cancel != nullptr && control_.cancel->load(std::memory_order_relaxed))
            cancelled_ = true;
        return cancelled_;
    }
    bool cancelled() const { return cancelled_; }

private:
    ByteSink& sink_;
    const DecodeControl& control_;
    bool cancelled_ = false;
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
        MemoryFeed feed(batch->payloads.bytes.get() + record.payload_at, record.payload_size);
        record.outcome = InflatePayloadFast(feed, out);
        if (record.outcome.write_failed)
            break;
    }
    if (!out.Flush() && !batch->records.empty())
        batch->records.back().outcome.write_failed = true;
    out.Retarget(nowhere);
    std::lock_guard lock(batch->shared->mutex);
    batch->done = true;
    batch->shared->writer_wakes.notify_one();
}

// Reads records on the calling thread, inflates them on the pool, and writes
// their bytes in file order, with bounded memory in flight.
class RecordPipeline {
public:
    RecordPipeline(WorkerPool& pool, ByteSink& sink, OutputBuffer& inline_out, DecodeResult& result)
        : pool_(pool), sink_(sink), inline_out_(inline_out), result_(result)
    {
        const std::size_t for_workers = pool.size() * kQueuedBudgetPerWorker;
        shared_->queued_budget =
            std::max(kQueuedBudgetFloor, kQueuedBudget > for_workers ? kQueuedBudget - for_workers : 0);
    }
    ~RecordPipeline() { Abandon(); }
    RecordPipeline(const RecordPipeline&) = delete;
    RecordPipeline& operator=(const RecordPipeline&) = delete;

    // Reads the payload and trailer of the record at `place` into the batch
    // being gathered; false when the file ends with it or writing failed.
    bool Add(RecordReader& reader, const RecordPlace& place)
    {
        if (gathering_ && gathering_->payloads.size + place.length > gathering_->payloads.capacity && !Send())
            return false;
        if (!gathering_) {
            gathering_ = std::make_shared<RecordBatch>();
            gathering_->shared = shared_;
            gathering_->payloads = payload_spares_.Take(std::max<std::size_t>(kBatchPayloadBytes, place.length));
        }
        RecordBatch& batch = *gathering_;
        RecordBatch::Record& record = batch.records.emplace_back();
        record.place = place;
        record.payload_at = batch.payloads.size;
        record.payload_size = reader.Read(batch.payloads.bytes.get() + record.payload_at, place.length);
        batch.payloads.size += record.payload_size;
        record.whole = record.payload_size == place.length && ReadTrailer(reader);
        const bool whole = record.whole;
        if (!whole || batch.payloads.size >= kBatchPayloadBytes || batch.records.size() >= kBatchRecords)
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
        payload_in_flight_ += batch->payloads.capacity;
        pool_.Submit([batch] { InflateBatch(batch); });
        in_flight_.push_back(std::move(batch));
        while (in_flight_.size() >= kMaxBatchesInFlight || payload_in_flight_ > kPayloadBudget)
            if (!WriteOldest())
                return false;
        return true;
    }

    bool WriteOldest()
    {
        std::shared_ptr<RecordBatch> batch = in_flight_.front();
        in_flight_.pop_front();
        bool ok = inline_out_.Flush();
        PipelineShared& shared = *shared_;
        {
            std::lock_guard lock(shared.mutex);
            batch->head = true;
            shared.workers_wake.notify_all();
        }
        for (bool done = false; !done;) {
            std::deque<Chunk> ready;
            {
                std::unique_lock lock(shared.mutex);
                shared.writer_wakes.wait(lock, [&] { return batch->done || !batch->chunks.empty(); });
                ready.swap(batch->chunks);
                shared.queued -= batch->queued;
                batch->queued = 0;
                done = batch->done;
                batch->abandoned = !ok;
                if (shared.workers_waiting != 0)
                    shared.workers_wake.notify_all();
            }
            for (Chunk& chunk : ready) {
                ok = ok && sink_.Write(chunk.bytes.get(), chunk.size);
                if (ok)
                    written_ += chunk.size;
                shared.spares.Give(std::move(chunk));
            }
        }
        // The worker is done with the payloads: keep their buffer for the next batch.
        payload_in_flight_ -= batch->payloads.capacity;
        payload_spares_.Give(std::move(batch->payloads));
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
        std::unique_lock lock(shared_->mutex);
        for (const std::shared_ptr<RecordBatch>& batch : in_flight_)
            batch->abandoned = true;
        shared_->workers_wake.notify_all();
        for (const std::shared_ptr<RecordBatch>& batch : in_flight_)
            shared_->writer_wakes.wait(lock, [&] { return batch->done; });
        lock.unlock();
        in_flight_.clear();
    }

    WorkerPool& pool_;
    ByteSink& sink_;
    OutputBuffer& inline_out_;
    DecodeResult& result_;
    std::shared_ptr<PipelineShared> shared_ = std::make_shared<PipelineShared>();
    ChunkSpares payload_spares_;
    std::shared_ptr<RecordBatch> gathering_;
    std::deque<std::shared_ptr<RecordBatch>> in_flight_;
    std::size_t payload_in_flight_ = 0;
    std::uint64_t written_ = 0;
};

}  // namespace

DecodeResult DecodeLogStream(std::FILE* input, std::uint64_t size, ByteSink& caller_sink, WorkerPool* pool,
                             const DecodeControl& control)
{
    DecodeResult result;
    result.input_size = size;
    ControlledSink sink(caller_sink, control);
    try {
        RecordReader reader(input, size, control.bytes_read);
        OutputBuffer out(sink);
        std::optional<RecordPipeline> pipeline;
        if (pool != nullptr)
            pipeline.emplace(*pool, sink, out, result);
        // Positions are 64-bit, so a declared length can never carry the
        // position around to an earlier record.
        for (std::uint64_t position = 0; position < size;) {
            if (sink.Cancelled())
                break;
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
        result.bytes_read = reader.bytes_read();
    } catch (const std::bad_alloc&) {
        result.status = DecodeStatus::OutOfMemory;
    }
    // A write refused for the cancel is no failure of the output.
    if (sink.cancelled())
        result.status = DecodeStatus::Cancelled;
    return result;
}

DecodeResult DecodeLogFileTo(const std::filesystem::path& input, ByteSink& sink, WorkerPool* pool,
                             const DecodeControl& control)
{
    InputFile in = OpenInput(input);
    if (in.stream == nullptr)
        return NotOpened(in.failure, in.error, false);
    DecodeResult result = DecodeLogStream(in.stream, in.size, sink, pool, control);
    std::fclose(in.stream);
    return result;
}

DecodeResult DecodeLogFile(const std::filesystem::path& input, const std::filesystem::path& output,
                           const OutputOptions& outputs, WorkerPool* pool, const DecodeControl& control)
{
    InputFile in = OpenInput(input);
    if (in.stream == nullptr)
        return NotOpened(in.failure, in.error, false);
    OutputTransaction out = OutputTransaction::Begin(output, in.identity, outputs);
    if (out.stream() == nullptr) {
        std::fclose(in.stream);
        DecodeResult result = NotOpened(out.failure(), out.error(), true);
        result.input_size = in.size;
        return result;
    }
    StreamSink sink(out.stream());
    DecodeResult result = DecodeLogStream(in.stream, in.size, sink, pool, control);
    std::fclose(in.stream);
    if (result.status == DecodeStatus::WriteFailed && result.error == 0)
        result.error = sink.error();
    if (result.failed()) {
        out.Abandon();
        return result;
    }
    // Buffered bytes reach the file only now, so a full disk may show first here.
    if (const int error = out.Commit(); error != 0) {
        result.status = DecodeStatus::WriteFailed;
        result.error = error;
    }
    return result;
}

}  // namespace kivo
