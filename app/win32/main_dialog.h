// The Windows window's main dialog: its state, its dialog procedure and the About box.
#pragma once

#include "run/trace.h"
#include "run/path.h"

#include <functional>
#include <vector>

#include <windows.h>

namespace kivo::win32 {

// What the dialog keeps between messages; it lives as long as the dialog.
struct MainDialog {
    HICON m_hIcon = nullptr;
    // The paths of the last drop, in the order the shell gave them; at
    // creation, the paths the program was started with.
    std::vector<Path> m_dropped;
    // Where the run's traces go: the debugger's output.
    std::function<void(const PathString&)> m_trace = WriteTrace;
    bool m_running = false;  // a run started by the start button has not ended yet
};

// The dialog procedure of template IDD_MAIN; the dialog's lParam at creation
// is the MainDialog it works on. Paths already in its m_dropped are traced
// and shown as a drop's are.
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Runs the main dialog modally until it is ended, with `paths` (from the
// command line) as if they had been dropped; the result is the dialog's.
INT_PTR RunMainDialog(HINSTANCE instance, std::vector<Path> paths = {});

// The caption of the completion notice: the running program's file name without its extension.
std::wstring ProgramName();

}  // namespace kivo::win32
