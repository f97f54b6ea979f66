// A live progress line on a terminal's standard error, redrawn a few times a second.
#pragma once

#include "run/decode_run.h"

#include <chrono>

namespace kivo::cli {

class ProgressLine {
public:
    // Shows nothing unless `enabled` (standard error is a terminal and the
    // user did not ask for quiet or verbose output).
    explicit ProgressLine(bool enabled);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Update(const RunReport& report);
    // Removes the line, so the messages after it start on a clean line.
    void Clear();

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point start_;
    Clock::time_point last_draw_;
};

bool StderrIsTerminal();

}  // namespace kivo::cli
