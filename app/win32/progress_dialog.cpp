// The progress window of a run, and the loop that keeps the thread's windows alive while the run works on its own thread.
#include "app/win32/progress_dialog.h"

#include "app/notice_text.h"
#include "app/resource.h"
#include "app/win32/window_helpers.h"

#include <optional>
#include <utility>

#include <commctrl.h>

namespace kivo::win32 {
namespace {

using Clock = std::chrono::steady_clock;

// The bar's range: DescribeProgress counts the run in thousandths.
constexpr int kBarEnd = 1000;

// A manual-reset event that the run's thread sets as its last act.
class DoneEvent {
public:
    DoneEvent() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~DoneEvent()
    {
        if (handle_ != nullptr)
            ::CloseHandle(handle_);
    }
    DoneEvent(const DoneEvent&) = delete;
    DoneEvent& operator=(const DoneEvent&) = delete;
    HANDLE handle() const { return handle_; }

private:
    HANDLE handle_;
};

RunMonitor& MonitorOf(HWND window)
{
    return *reinterpret_cast<RunMonitor*>(::GetWindowLongPtrW(window, DWLP_USER));
}

void CancelRun(HWND window)
{
    MonitorOf(window).Cancel();
    // Greyed at once, so the click is seen to be taken; the run stops at its
    // next record or write, and the window goes with it.
    ::EnableWindow(::GetDlgItem(window, IDCANCEL), FALSE);
}

INT_PTR CALLBACK ProgressDialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG:
        ::SetWindowLongPtrW(window, DWLP_USER, lparam);
        ::SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, kBarEnd);
        Centre(window);
        return TRUE;
    case WM_COMMAND:
        // Escape arrives here too, as IDCANCEL from IsDialogMessageW.
        if (LOWORD(wparam) == IDCANCEL) {
            CancelRun(window);
            return TRUE;
        }
        break;
    case WM_CLOSE:
        // The close box cancels here rather than through the dialog manager,
        // which turns it into IDCANCEL only while the button is enabled.
        CancelRun(window);
        return TRUE;
    default:
        break;
    }
    return FALSE;
}

// Setting an unchanged text would repaint the static for nothing, a flicker
// a few times a second.
void SetTextIfChanged(HWND window, int id, const std::wstring& text)
{
    const HWND item = ::GetDlgItem(window, id);
    std::wstring shown(static_cast<std::size_t>(::GetWindowTextLengthW(item)) + 1, L'\0');
    shown.resize(static_cast<std::size_t>(::GetWindowTextW(item, shown.data(), static_cast<int>(shown.size()))));
    if (shown != text)
        ::SetWindowTextW(item, text.c_str());
}

void ShowProgress(HWND window, const RunMonitor::Snapshot& now)
{
    const app::ProgressWords words = app::DescribeProgress(now);
    SetTextIfChanged(window, IDC_PROGRESS_FILES, words.files);
    SetTextIfChanged(window, IDC_PROGRESS_CURRENT, now.current.native());
    SetTextIfChanged(window, IDC_PROGRESS_BYTES, words.bytes);
    ::SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETPOS, static_cast<WPARAM>(words.permille), 0);
}

DWORD MillisecondsUntil(Clock::time_point when)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

// Holds `owner` modal to a run until the run's thread sets `done`.
//
// The wait is MsgWaitForMultipleObjectsEx on an event rather than GetMessage
// and a message posted from the run's thread: a set event cannot be lost or
// taken by another message loop of this thread, as a posted message can when
// the queue is full or a box of the system's own pumps it, and the wait's
// timeout serves as the clock of the progress window, with no timer to
// create or kill. It behaves the same on Windows and under Wine.
// MWMO_INPUTAVAILABLE wakes the wait for messages that arrived while the
// loop was busy, not only for new ones.
class RunWait {
public:
    RunWait(HWND owner, RunMonitor& monitor, HANDLE done) : owner_(owner), monitor_(monitor), done_(done)
    {
        // Wine leaves the keyboard focus on a control of a window it
        // disables, where a key could still tick the check box: the focus is
        // taken away for the run and given back after it.
        const HWND focus = ::GetFocus();
        if (focus != nullptr && (focus == owner || ::IsChild(owner, focus))) {
            focus_ = focus;
            ::SetFocus(nullptr);
        }
        ::EnableWindow(owner_, FALSE);
    }

    ~RunWait()
    {
        // The owner is enabled before the progress window goes, so that the
        // system hands the activation back to it, not to another program.
        ::EnableWindow(owner_, TRUE);
        if (window_ != nullptr)
            ::DestroyWindow(window_);
        if (focus_ != nullptr && ::IsWindow(focus_))
            ::SetFocus(focus_);
        if (quit_code_)
            ::PostQuitMessage(*quit_code_);
    }

    RunWait(const RunWait&) = delete;
    RunWait& operator=(const RunWait&) = delete;

    void Wait()
    {
        Clock::time_point tick = Clock::now() + kProgressDelay;
        for (;;) {
            Pump(tick);
            const Clock::time_point now = Clock::now();
            if (now >= tick) {
                Tick();
                tick = now + kProgressInterval;
            }
            const DWORD woken =
                ::MsgWaitForMultipleObjectsEx(1, &done_, MillisecondsUntil(tick), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            // A failed wait (no event could be made) leaves the caller to
            // wait for the run's thread without the windows.
            if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED)
                return;
        }
    }

private:
    // Handles the messages waiting, until `until` at most, so that a flood
    // of them cannot hold back the progress window.
    void Pump(Clock::time_point until)
    {
        MSG message{};
        while (Clock::now() < until && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // The program is asked to end: the run is cancelled, and the
                // request is passed on to the outer loop once it has stopped.
                quit_code_ = static_cast<int>(message.wParam);
                monitor_.Cancel();
            } else if (window_ == nullptr || !::IsDialogMessageW(window_, &message)) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
        }
    }

    // The first tick, kProgressDelay after the start, shows the window; the
    // later ones bring it up to date. A window that could not be made is
    // tried again at the next tick.
    void Tick()
    {
        if (window_ == nullptr) {
            window_ = ::CreateDialogParamW(Instance(owner_), MAKEINTRESOURCEW(IDD_PROGRESS), owner_,
                                           ProgressDialogProc, reinterpret_cast<LPARAM>(&monitor_));
            if (window_ == nullptr)
                return;
            ShowProgress(window_, monitor_.Read());
            ::ShowWindow(window_, SW_SHOW);
            return;
        }
        ShowProgress(window_, monitor_.Read());
    }

    HWND owner_;
    RunMonitor& monitor_;
    HANDLE done_;
    HWND focus_ = nullptr;   // the owner's control that had the focus before the run
    HWND window_ = nullptr;  // the progress window, once shown
    std::optional<int> quit_code_;
};

}  // namespace

RunEnd RunWithProgress(HWND owner, std::vector<Path> dropped, RunOptions options)
{
    const DoneEvent done;
    // Declared after the event, so its thread has ended before the event is closed.
    BackgroundRun run(std::move(dropped), std::move(options), [event = done.handle()] { ::SetEvent(event); });
    {
        RunWait wait(owner, run.monitor(), done.handle());
        wait.Wait();
    }
    run.Wait();
    return {run.report(), run.failure(), run.failure_text()};
}

}  // namespace kivo::win32
