// Removing the half-written output of the log file in progress when the program is interrupted.
#pragma once

#include "decode/decode_log_file.h"

#include <string>

namespace kivo::cli {

// Remembers the outputs being written (several when files are decoded at once); on SIGINT, SIGHUP, SIGTERM or SIGPIPE
// removes it when this program created it, then dies of the same signal so
// the shell sees how the program ended.
class InterruptCleanup final : public OutputWatcher {
public:
    InterruptCleanup();
    ~InterruptCleanup();
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;

    void OnOutputCreating(const std::filesystem::path& output) override;
    void OnOutputOpened(const std::filesystem::path& output, bool created) override;
    void OnOutputClosed(const std::filesystem::path& output) override;
};

}  // namespace kivo::cli
