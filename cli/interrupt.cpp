// Signal handling for the command line: no truncated output is left under a complete-looking name.
#include "cli/interrupt.h"

#include <atomic>
#include <csignal>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kivo::cli {
namespace {

// The handler may only read this pointer; it is set before the output is
// written and cleared before the string goes away.
std::atomic<const char*> g_partial_output{nullptr};

extern "C" void RemovePartialAndDie(int signal_number)
{
    if (const char* partial = g_partial_output.load())
#ifdef _WIN32
        std::remove(partial);
#else
        ::unlink(partial);
#endif
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

constexpr int kSignals[] = {
    SIGINT, SIGTERM,
#ifndef _WIN32
    SIGHUP, SIGPIPE,
#endif
};

}  // namespace

InterruptCleanup::InterruptCleanup()
{
    for (const int s : kSignals)
        std::signal(s, RemovePartialAndDie);
}

InterruptCleanup::~InterruptCleanup()
{
    g_partial_output.store(nullptr);
    for (const int s : kSignals)
        std::signal(s, SIG_DFL);
}

void InterruptCleanup::OnOutputOpened(const std::filesystem::path& output, bool created)
{
    if (!created)
        return;  // a file that stood there before is not ours to remove
    current_ = output.string();
    g_partial_output.store(current_.c_str());
}

void InterruptCleanup::OnOutputClosed(const std::filesystem::path&)
{
    g_partial_output.store(nullptr);
    current_.clear();
}

}  // namespace kivo::cli
