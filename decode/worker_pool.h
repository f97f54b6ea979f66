// A small fixed pool of worker threads running queued tasks in the order they were queued.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo {

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Tasks start in queue order: a task queued earlier never waits on a
    // thread that is busy with one queued later.
    void Submit(std::function<void()> task);
    unsigned size() const { return static_cast<unsigned>(threads_.size()); }

    // One thread per core the system reports, at least one.
    static unsigned DefaultSize();

private:
    void Work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace kivo
