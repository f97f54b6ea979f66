// Removing the temporary files of outputs in progress when the program is ended by a signal.
#pragma once

#include "files/temporary_registry.h"

namespace kivo {

// While it lives, SIGINT, SIGTERM, SIGHUP and SIGPIPE (on Windows: SIGINT and
// SIGTERM) remove every temporary file that watcher() has heard of, then end
// the program by the same signal, so that its parent sees how it ended.
// Unnamed temporary files need nothing: the system drops them with the
// process. At most one may live at a time; a program makes it once, early,
// and hands watcher() to its runs.
class InterruptCleanup {
public:
    InterruptCleanup();
    ~InterruptCleanup();
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;

    TemporaryWatcher& watcher() { return registry_; }

private:
    TemporaryRegistry registry_;
};

}  // namespace kivo
