// The background run's thread: the run, with every exception turned into a result.
#include "run/background_run.h"

#include <new>

namespace kivo {

BackgroundRun::BackgroundRun(std::vector<Path> dropped, RunOptions options, std::function<void()> on_done)
{
    options.monitor = &monitor_;
    thread_ = std::thread(&BackgroundRun::Run, this, std::move(dropped), std::move(options), std::move(on_done));
}

BackgroundRun::~BackgroundRun()
{
    monitor_.Cancel();
    Wait();
}

void BackgroundRun::Wait()
{
    if (thread_.joinable())
        thread_.join();
}

void BackgroundRun::Run(std::vector<Path> dropped, RunOptions options, std::function<void()> on_done)
{
    // The window that started the run must learn how it ended whatever
    // happens: an exception leaving a thread would end the program.
    try {
        report_ = DecodeRun(dropped, options);
    } catch (const std::bad_alloc&) {
        failure_ = RunFailure::OutOfMemory;
    } catch (const std::exception& e) {
        failure_ = RunFailure::Other;
        failure_text_ = e.what();
    } catch (...) {
        failure_ = RunFailure::Other;
    }
    done_.store(true);
    if (on_done)
        on_done();
}

}  // namespace kivo
