// The nested event loop that keeps the windows alive while the worker thread decodes.
#include "app/run_with_progress.h"

#include "app/path_text.h"
#include "app/progress_dlg.h"

#include <memory>

#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/utils.h>

namespace kivo::app {
namespace {

// How often the progress window is brought up to date.
constexpr int kTickMilliseconds = 100;

struct DestroyWindow {
    void operator()(wxWindow* window) const { window->Destroy(); }
};

}  // namespace

RunOutcome RunWithProgress(wxWindow* owner, const std::vector<Path>& dropped, const RunOptions& options)
{
    // Every window that exists now takes no input until the run is over;
    // the progress window, made later, is the one that does.
    wxWindowDisabler no_input;
    wxGUIEventLoop loop;
    const auto leave = [&loop] {
        if (loop.IsRunning())
            loop.ScheduleExit();
    };
    // Hears the worker's last word, posted from its thread. Declared before
    // the run, so that it outlives the worker and its posted event.
    wxEvtHandler wake;
    wake.Bind(wxEVT_THREAD, [&](wxThreadEvent&) { leave(); });
    BackgroundRun run(dropped, options, [&wake] { wake.QueueEvent(new wxThreadEvent); });

    std::unique_ptr<CProgressDlg, DestroyWindow> progress;
    const auto started = std::chrono::steady_clock::now();
    wxTimer tick;
    tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (run.done()) {
            leave();
            return;
        }
        if (!progress && std::chrono::steady_clock::now() - started >= kProgressDelay) {
            progress.reset(new CProgressDlg(owner, [&run] { run.monitor().Cancel(); }));
            progress->Show();
        }
        if (progress) {
            const RunMonitor::Snapshot now = run.monitor().Read();
            progress->ShowProgress(DescribeProgress(now), WxFromPath(now.current));
        }
    });
    tick.Start(kTickMilliseconds);
    if (!run.done())
        loop.Run();
    tick.Stop();
    run.Wait();
    progress.reset();

    RunOutcome outcome;
    outcome.report = run.report();
    outcome.failure = run.failure();
    outcome.failure_text = run.failure_text();
    return outcome;
}

}  // namespace kivo::app
