// Closing the descriptors of replaced outputs on a thread of its own, so that freeing them costs the decoding nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace kivo {

// The file system frees a file's pages and blocks when its last name and its
// last descriptor are gone: about a tenth of a second for 200 MB here. An
// output transaction holds the file it replaces open until it is replaced,
// then hands the descriptor over, and the freeing happens on this thread
// while the decoding goes on.
class FileReleaser {
public:
    FileReleaser() = default;
    // Closes whatever is still waiting, and waits for it.
    ~FileReleaser();
    FileReleaser(const FileReleaser&) = delete;
    FileReleaser& operator=(const FileReleaser&) = delete;

    // Closes `fd`, of a file of `size` bytes, on the releaser's thread
    // (started on first use). Small files wait for company: waking the
    // thread for each would cost more than the freeing.
    void Release(int fd, std::uint64_t size);

private:
    static constexpr std::size_t kBatch = 64;
    static constexpr std::uint64_t kWorthAWakeUp = 1 << 20;

    void Work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<int> waiting_;
    bool ready_ = false;  // enough is waiting to be worth the thread's time
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kivo
