// A decode run on a thread of its own, so that a window stays responsive while it works.
#pragma once

#include "run/decode_run.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kivo {

// What stopped a run before its end, other than a cancel.
enum class RunFailure {
    None,
    OutOfMemory,  // an allocation outside the decoding of a file failed
    Other,        // any other exception; see failure_text()
};

class BackgroundRun {
public:
    // Starts the run at once on a new thread; the options' monitor is this
    // object's own. `on_done` is called on that thread as its last act, when
    // done() has become true: a window posts itself a message from there.
    BackgroundRun(std::vector<Path> dropped, RunOptions options, std::function<void()> on_done = {});
    // Cancels a run still going and waits for its thread.
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    RunMonitor& monitor() { return monitor_; }
    bool done() const { return done_.load(); }
    // Waits for the thread to end.
    void Wait();

    // After Wait(): what the run found and did, so far as it got.
    const RunReport& report() const { return report_; }
    RunFailure failure() const { return failure_; }
    const std::string& failure_text() const { return failure_text_; }

private:
    void Run(std::vector<Path> dropped, RunOptions options, std::function<void()> on_done);

    RunMonitor monitor_;
    RunReport report_;
    RunFailure failure_ = RunFailure::None;
    std::string failure_text_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace kivo
