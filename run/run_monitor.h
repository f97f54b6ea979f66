// What a front-end's own thread sees of a decode run in progress, and how it stops the run.
#pragma once

#include "decode/decode_log_file.h"
#include "scan/path_rules.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kivo {

// Shared by the thread that runs DecodeRun and any other thread: the run
// writes its progress here as it goes, the other thread reads it and may
// ask the run to stop. Every member is safe to use from any thread.
class RunMonitor {
public:
    struct Snapshot {
        std::uint64_t files_found = 0;  // log files found so far
        std::uint64_t files_done = 0;   // of them, handled (decoded, failed or cancelled)
        std::uint64_t bytes_found = 0;  // total size of the log files found
        std::uint64_t bytes_done = 0;   // of it, read or passed over
        std::uint64_t bytes_decoded = 0;
        Path current;  // the log file the run works on (of several at once, the first)
    };

    // Files in progress are abandoned (no output of theirs is kept), files
    // not reached are not touched, and the run returns soon after.
    void Cancel() { cancel_.store(true); }
    bool cancelled() const { return cancel_.load(); }

    Snapshot Read() const
    {
        Snapshot now;
        now.files_found = files_found_.load();
        now.files_done = files_done_.load();
        now.bytes_found = bytes_found_.load();
        now.bytes_done = bytes_done_.load();
        now.bytes_decoded = bytes_decoded_.load();
        std::lock_guard lock(mutex_);
        now.current = current_;
        return now;
    }

    // The run's side.
    void FileFound(std::uint64_t size)
    {
        files_found_.fetch_add(1);
        bytes_found_.fetch_add(size);
    }
    void FileStarted(const Path& input)
    {
        std::lock_guard lock(mutex_);
        current_ = input;
    }
    // `size` as found, `read` as the decoding took it: what was not read
    // (a file that failed or ended early) counts as done too.
    void FileDone(std::uint64_t size, std::uint64_t read)
    {
        if (size > read)
            bytes_done_.fetch_add(size - read);
        files_done_.fetch_add(1);
    }
    DecodeControl Control() { return {&cancel_, &bytes_done_, &bytes_decoded_}; }

private:
    std::atomic<bool> cancel_{false};
    std::atomic<std::uint64_t> files_found_{0};
    std::atomic<std::uint64_t> files_done_{0};
    std::atomic<std::uint64_t> bytes_found_{0};
    std::atomic<std::uint64_t> bytes_done_{0};
    std::atomic<std::uint64_t> bytes_decoded_{0};
    mutable std::mutex mutex_;
    Path current_;
};

}  // namespace kivo
