// The signal handler that removes temporary files and re-raises the signal.
#include "files/interrupt_cleanup.h"

#include <atomic>
#include <csignal>

namespace kivo {
namespace {

// Set while an InterruptCleanup lives; the handler is installed only then,
// and removed before the registry goes away.
std::atomic<TemporaryRegistry*> g_registry{nullptr};

constexpr int kSignals[] = {
    SIGINT, SIGTERM,
#ifndef _WIN32
    SIGHUP, SIGPIPE,
#endif
};

extern "C" void RemoveTemporariesAndDie(int signal_number)
{
    if (TemporaryRegistry* registry = g_registry.load())
        registry->RemoveAll();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

InterruptCleanup::InterruptCleanup()
{
    g_registry.store(&registry_);
    for (const int s : kSignals)
        std::signal(s, RemoveTemporariesAndDie);
}

InterruptCleanup::~InterruptCleanup()
{
    for (const int s : kSignals)
        std::signal(s, SIG_DFL);
    g_registry.store(nullptr);
}

}  // namespace kivo
