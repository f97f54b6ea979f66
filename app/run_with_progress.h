// Running a decode run behind a responsive window: a worker thread, and a progress window for long runs.
#pragma once

#include "run/background_run.h"

#include <chrono>
#include <string>
#include <vector>

class wxWindow;

namespace kivo::app {

struct RunOutcome {
    RunReport report;
    RunFailure failure = RunFailure::None;
    std::string failure_text;  // UTF-8
};

// A run lasting longer than this gets its progress window.
inline constexpr std::chrono::milliseconds kProgressDelay{500};

// Runs the decode run on a worker thread and returns when it has ended.
// Meanwhile every window is disabled (no drop, no click reaches `owner`)
// but the toolkit's events are handled, so windows repaint and the desktop
// gets its answers; after kProgressDelay a progress window owned by
// `owner` shows, and its 取消 cancels the run.
RunOutcome RunWithProgress(wxWindow* owner, const std::vector<Path>& dropped, const RunOptions& options);

}  // namespace kivo::app
