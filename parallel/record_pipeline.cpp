// The record pipeline: batches of records inflated on worker threads, written in order, with memory budgets.
#include "parallel/record_pipeline.h"

#include "decode/record_loop.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace kivo {
namespace {

// Chunks handed back by the writer for the workers to fill again, so the
// decoded bytes do not cost fresh memory on their way through: every chunk
// the budget allows in flight is kept, since a chunk freed and allocated
// again comes back as fresh pages the system must fault in and zero.
class SharedSpares {
public:
    explicit SharedSpares(std::size_t max_kept) : spares_(max_kept) {}
    Chunk Take(std::size_t capacity)
    {
        std::lock_guard lock(mutex_);
        return spares_.Take(capacity);
    }
    void Give(Chunk&& chunk)
    {
        std::lock_guard lock(mutex_);
        spares_.Give(std::move(chunk));
    }

private:
    std::mutex mutex_;
    ChunkSpares spares_;
};

constexpr std::size_t kPooledPayloadLimit = 1 << 20;  // larger payloads are decoded in place, streamed
constexpr std::size_t kBatchPayloadBytes = 256 << 10;   // a batch is sent once it holds this much
constexpr std::size_t kBatchRecords = 4096;
// What may be in flight at once: payloads read but not yet written, and
// decoded bytes waiting to be written. Enough for the workers to run ahead
// of the writer, yet small enough that the buffers stay warm in the caches
// and the whole run stays within a few tens of MiB: the decoded bytes
// waiting grow with the number of workers, up to a ceiling.
constexpr std::size_t kMaxBatchesInFlight = 64;
constexpr std::size_t kPayloadBudget = 8 << 20;
constexpr std::size_t kQueuedBudgetPerWorker = 4 << 20;
constexpr std::size_t kQueuedBudgetCeiling = 24 << 20;
// The batch being written may always queue this much, whatever the others
// hold, so the writer never waits on a worker that waits for the budget.
constexpr std::size_t kHeadQueuedLimit = 4 << 20;
// The size of the chunks that output buffers hand over.
constexpr std::size_t kChunkBytes = OutputBuffer::kCapacity;
static_assert(kPooledPayloadLimit <= kPayloadBudget, "a batch of one large payload fits the budget");
static_assert(kQueuedBudgetPerWorker >= kHeadQueuedLimit, "one worker's budget holds the batch being written");

std::size_t QueuedBudget(std::size_t workers)
{
    return std::min(kQueuedBudgetCeiling, workers * kQueuedBudgetPerWorker);
}

// What the writer and the workers share. The fields of the batches marked
// as guarded are guarded by `mutex` too.
struct PipelineShared {
    explicit PipelineShared(std::size_t workers)
        : queued_budget(QueuedBudget(workers)), spares(queued_budget / kChunkBytes + 2 * workers)
    {
    }

    std::mutex mutex;
    std::condition_variable writer_wakes;   // the batch being written has news
    std::condition_variable workers_wake;   // room in the budget, or a new head
    std::size_t queued = 0;                 // decoded bytes waiting, over all batches
    const std::size_t queued_budget;
    std::size_t workers_waiting = 0;
    SharedSpares spares;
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
    bool flush_failed = false;  // the last bytes could not be handed over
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

    int Write(const std::uint8_t* data, std::size_t size) override
    {
        Chunk chunk = shared_.spares.Take(size);
        std::copy_n(data, size, chunk.bytes.get());
        chunk.size = size;
        return TakeChunk(std::move(chunk));
    }

    bool TakesChunks() const override { return true; }
    Chunk FreshChunk(std::size_t capacity) override { return shared_.spares.Take(capacity); }

    // Refused once the writer has stopped: the record is then abandoned.
    int TakeChunk(Chunk&& full) override
    {
        std::unique_lock lock(shared_.mutex);
        ++shared_.workers_waiting;
        shared_.workers_wake.wait(lock, [&] {
            return batch_.abandoned ||
                   (batch_.head ? batch_.queued < kHeadQueuedLimit : shared_.queued < shared_.queued_budget);
        });
        --shared_.workers_waiting;
        if (batch_.abandoned)
            return ECANCELED;
        batch_.queued += full.size;
        shared_.queued += full.size;
        batch_.chunks.push_back(std::move(full));
        if (batch_.head)
            shared_.writer_wakes.notify_one();
        return 0;
    }

private:
    RecordBatch& batch_;
    PipelineShared& shared_;
};

void InflateBatch(const std::shared_ptr<RecordBatch>& batch, DecoderContext& context)
{
    BatchSink sink(*batch);
    {
        OutputBuffer out(sink, context.spares());
        for (RecordBatch::Record& record : batch->records) {
            MemoryFeed feed(batch->payloads.bytes.get() + record.payload_at, record.payload_size);
            record.outcome = InflatePayloadFast(feed, out, context);
            if (record.outcome.ending == InflateEnding::WriteFailed)
                break;
        }
        batch->flush_failed = !out.Flush();
    }
    std::lock_guard lock(batch->shared->mutex);
    batch->done = true;
    batch->shared->writer_wakes.notify_one();
}

// Reads records on the calling thread, inflates them on the pool, and writes
// their bytes in file order, with bounded memory in flight.
class PipelineStep final : public RecordStep {
public:
    PipelineStep(WorkerPool& pool, ByteSink& sink, OutputBuffer& inline_out, DecoderContext& context,
                 DecodeResult& result)
        : pool_(pool), sink_(sink), inline_out_(inline_out), inline_step_(inline_out, context, result),
          result_(result), shared_(std::make_shared<PipelineShared>(pool.size()))
    {
    }
    ~PipelineStep() override { Abandon(); }
    PipelineStep(const PipelineStep&) = delete;
    PipelineStep& operator=(const PipelineStep&) = delete;

    bool Take(RecordReader& reader, const RecordPlace& place) override
    {
        if (place.length > kPooledPayloadLimit)
            return Drain() && inline_step_.Take(reader, place);
        return Add(reader, place);
    }

    // Writes every record handed over so far; false when writing failed.
    bool Drain() override
    {
        if (!Send())
            return false;
        while (!in_flight_.empty())
            if (!WriteOldest())
                return false;
        return true;
    }

    std::uint64_t written() const override { return written_; }

private:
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

    bool Send()
    {
        if (!gathering_)
            return true;
        std::shared_ptr<RecordBatch> batch = std::move(gathering_);
        gathering_.reset();
        payload_in_flight_ += batch->payloads.capacity;
        pool_.Submit([batch](DecoderContext& context) { InflateBatch(batch, context); });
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
        // Records decoded on this thread came before this batch.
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
                ok = ok && sink_.Write(chunk.bytes.get(), chunk.size) == 0;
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
            go_on = go_on && record.outcome.ending != InflateEnding::WriteFailed &&
                    record.outcome.ending != InflateEnding::OutOfMemory;
            if (!go_on)
                break;
        }
        go_on = go_on && !batch->flush_failed;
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

    // Every payload buffer the budget allows in flight is kept, as the output chunks are.
    static constexpr std::size_t kPayloadSparesKept = kPayloadBudget / kBatchPayloadBytes + 1;

    WorkerPool& pool_;
    ByteSink& sink_;
    OutputBuffer& inline_out_;
    InlineStep inline_step_;
    DecodeResult& result_;
    std::shared_ptr<PipelineShared> shared_;
    ChunkSpares payload_spares_{kPayloadSparesKept};  // used on this thread alone
    std::shared_ptr<RecordBatch> gathering_;
    std::deque<std::shared_ptr<RecordBatch>> in_flight_;
    std::size_t payload_in_flight_ = 0;
    std::uint64_t written_ = 0;
};

}  // namespace

DecodeResult DecodeLogStreamParallel(std::FILE* input, std::optional<std::uint64_t> size, ByteSink& sink,
                                     WorkerPool& pool, DecoderContext& context, const DecodeControl& control)
{
    return DecodeRecords(input, size, sink, context, control,
                         [&](ByteSink& watched, OutputBuffer& out, DecodeResult& result) {
                             return std::make_unique<PipelineStep>(pool, watched, out, context, result);
                         });
}

}  // namespace kivo
