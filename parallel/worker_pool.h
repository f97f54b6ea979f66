// A small fixed pool of worker threads, each with its own decoder context, running tasks in the order queued.
#pragma once

#include "decode/decoder_context.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo {

class WorkerPool {
public:
    using Task = std::function<void(DecoderContext&)>;

    explicit WorkerPool(unsigned threads);
    // Waits for the tasks queued before, then ends the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Tasks start in queue order: a task queued earlier never waits on a
    // thread that is busy with one queued later. Each runs with the context
    // of the worker that runs it.
    void Submit(Task task);
    unsigned size() const { return static_cast<unsigned>(threads_.size()); }

    // One thread per core the system reports, at least one.
    static unsigned DefaultSize();

private:
    void Work(DecoderContext& context);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<DecoderContext>> contexts_;
    std::vector<std::thread> threads_;
};

// A one-time signal from a task to the thread waiting for it. What the task
// wrote before Signal is seen by the waiter after Wait.
class Completion {
public:
    void Signal()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

}  // namespace kivo
