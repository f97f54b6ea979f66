// The releaser's thread.
#include "files/file_releaser.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kivo {
namespace {

// Release queues descriptors under the mutex, and Work closes them on a thread that the first
// Release starts and the destructor joins.
void CloseDescriptor(int fd)
{
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
}

}  // namespace

FileReleaser::~FileReleaser()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void FileReleaser::Release(int fd, std::uint64_t size)
{
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(fd);
        if (!thread_.joinable())
            thread_ = std::thread(&FileReleaser::Work, this);
        // A 64th waiting file, or one of 1 MiB or more, signals; while ready_ is still set,
        // further calls don't signal again.
        wake = !ready_ && (waiting_.size() >= kBatch || size >= kWorthAWakeUp);
        ready_ = ready_ || wake;
    }
    if (wake)
        wake_.notify_one();
}

void FileReleaser::Work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || ready_; });
        ready_ = false;
        // Stopping alone doesn't end the loop: what still waits is closed first.
        if (waiting_.empty() && stopping_)
            return;
        while (!waiting_.empty()) {
            const int fd = waiting_.front();
            waiting_.pop_front();
            // Unlocked during the close, so Release isn't held up by a slow one.
            lock.unlock();
            CloseDescriptor(fd);
            lock.lock();
        }
    }
}

}  // namespace kivo
