// A decode run on its own thread, with the main dialog held modal to it and a progress window for a long run.
#pragma once

#include "run/background_run.h"

#include <chrono>
#include <string>
#include <vector>

#include <windows.h>

namespace kivo::win32 {

// A run that ends sooner shows no progress window, so that everyday use
// looks as it always did.
inline constexpr std::chrono::milliseconds kProgressDelay{500};
// How often the progress window reads the run: often enough to look alive,
// seldom enough that its repainting costs nothing next to the decoding.
inline constexpr std::chrono::milliseconds kProgressInterval{200};

// How a run ended: its report, or the exception that ended it instead.
struct RunEnd {
    RunReport report;
    RunFailure failure = RunFailure::None;
    std::string failure_text;
};

// Runs `dropped` with `options` on a worker thread. Meanwhile `owner` is
// disabled and its thread's messages keep flowing, so every window of the
// thread paints and answers; a run that lasts longer than kProgressDelay
// shows the progress window (template IDD_PROGRESS), modal to `owner`,
// whose 取消, Escape and close box cancel the run. Returns when the run's
// thread has ended, with `owner` enabled again and the progress window gone.
RunEnd RunWithProgress(HWND owner, std::vector<Path> dropped, RunOptions options);

}  // namespace kivo::win32
