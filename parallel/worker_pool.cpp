// The worker pool's threads.
#include "parallel/worker_pool.h"

namespace kivo {

// Workers share one mutex-guarded queue: Submit adds at the back, Work takes from the front, and
// the destructor raises a flag that ends the loops.
WorkerPool::WorkerPool(unsigned threads)
{
    if (threads == 0)
        threads = 1;
    // Each thread keeps a reference to its context, so all of them exist before the first thread
    // starts.
    for (unsigned i = 0; i < threads; ++i)
        contexts_.push_back(std::make_unique<DecoderContext>());
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this, &context = *contexts_[i]] { Work(context); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, or a worker about to sleep could miss the wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void WorkerPool::Submit(Task task)
{
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

unsigned WorkerPool::DefaultSize()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

void WorkerPool::Work(DecoderContext& context)
{
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Empty here means stopping; while tasks remain, a stopping worker still takes them.
            if (queue_.empty())
                return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Run without the lock, so other workers can take tasks meanwhile.
        task(context);
    }
}

}  // namespace kivo
