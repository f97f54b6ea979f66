// The main dialog's messages: set-up, the About item, minimized painting, drops, and the start button's run and notice.
#include "app/win32/main_dialog.h"

#include "app/notice_text.h"
#include "app/resource.h"
#include "app/win32/progress_dialog.h"
#include "app/win32/window_helpers.h"

#include <new>
#include <string>

#include <shellapi.h>

namespace kivo::win32 {
namespace {

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        Centre(dialog);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
            ::EndDialog(dialog, LOWORD(wparam));
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

MainDialog& State(HWND dialog)
{
    return *reinterpret_cast<MainDialog*>(::GetWindowLongPtrW(dialog, DWLP_USER));
}

// A string of the program's string table, however long.
std::wstring LoadText(HINSTANCE instance, UINT id)
{
    const wchar_t* text = nullptr;
    // With a zero buffer size the call hands out the resource's own text.
    const int length = ::LoadStringW(instance, id, reinterpret_cast<wchar_t*>(&text), 0);
    return length > 0 && text != nullptr ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
}

// The paths the program was started with are traced and shown as a drop's.
void ShowStartingPaths(HWND dialog, const MainDialog& self)
{
    for (const Path& path : self.m_dropped)
        ::OutputDebugStringW(path.c_str());
    if (!self.m_dropped.empty())
        ::SetDlgItemTextW(dialog, IDC_PATH, self.m_dropped.front().c_str());
}

void OnInitDialog(HWND dialog, MainDialog& self)
{
    if (const HMENU menu = ::GetSystemMenu(dialog, FALSE)) {
        const std::wstring about = LoadText(Instance(dialog), IDS_ABOUT_ITEM);
        if (!about.empty()) {
            ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuW(menu, MF_STRING, IDM_ABOUT, about.c_str());
        }
    }
    ::SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(self.m_hIcon));
    ::SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(self.m_hIcon));
    Centre(dialog);
    ShowStartingPaths(dialog, self);
}

void ShowAbout(HWND dialog)
{
    ::DialogBoxParamW(Instance(dialog), MAKEINTRESOURCEW(IDD_ABOUT), dialog, AboutDialogProc, 0);
}

void PaintMinimized(HWND dialog, const MainDialog& self)
{
    PAINTSTRUCT paint{};
    const HDC dc = ::BeginPaint(dialog, &paint);
    ::SendMessageW(dialog, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int cx = ::GetSystemMetrics(SM_CXICON);
    const int cy = ::GetSystemMetrics(SM_CYICON);
    RECT client{};
    ::GetClientRect(dialog, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    // Signed division truncates toward zero: a 0 x 0 client area puts a
    // 32 x 32 icon at (-15, -15).
    const int x = (width - cx + 1) / 2;
    const int y = (height - cy + 1) / 2;
    ::DrawIcon(dc, x, y, self.m_hIcon);
    ::EndPaint(dialog, &paint);
}

void OnDropFiles(HWND dialog, MainDialog& self, HDROP drop)
{
    // The run works on the paths it was given; a drop meanwhile changes nothing.
    if (self.m_running) {
        ::DragFinish(drop);
        return;
    }
    self.m_dropped.clear();
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // Asked first for its length, each path is read whole, however long.
        const UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
        std::wstring path(length + 1, L'\0');
        const UINT copied = ::DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(copied <= length ? copied : length);
        // An empty name is no path; some systems count one in a drop of none.
        if (path.empty())
            continue;
        self.m_dropped.emplace_back(path);
        // The paths of one drop run together on the debugger's output.
        ::OutputDebugStringW(path.c_str());
    }
    ::DragFinish(drop);
    if (!self.m_dropped.empty())
        ::SetDlgItemTextW(dialog, IDC_PATH, self.m_dropped.front().c_str());
}

// Marks the dialog busy for as long as the run lasts, however the start button's handler ends.
class RunningFlag {
public:
    explicit RunningFlag(bool& running) : running_(running) { running_ = true; }
    ~RunningFlag() { running_ = false; }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;

private:
    bool& running_;
};

std::wstring NoticeWords(const RunEnd& end)
{
    if (end.failure != RunFailure::None)
        return app::RunFailureWords(end.failure, WideText(end.failure_text));
    return app::CompletionNoticeWords(end.report, [](const Path& path) { return path.native(); });
}

void OnStartDecode(HWND dialog, MainDialog& self)
{
    // The run works on its own thread; the dialog is held modal to it (no
    // drop, click or key reaches it) until it ends and the notice is shown.
    RunOptions options;
    options.recursive = ::SendDlgItemMessageW(dialog, IDC_RECURSIVE, BM_GETCHECK, 0, 0) == BST_CHECKED;
    options.trace = self.m_trace;
    RunEnd end;
    {
        const RunningFlag running(self.m_running);
        end = RunWithProgress(dialog, self.m_dropped, std::move(options));
    }
    const std::wstring text = NoticeWords(end);
    const UINT icon = end.failure != RunFailure::None ? MB_ICONSTOP : 0;
    ::MessageBoxW(dialog, text.c_str(), ProgramName().c_str(), MB_OK | icon);
}

// No exception may cross the system's code that called the dialog procedure:
// a handler that fails says so in a box of its own, and the dialog lives on.
template <typename Handler>
void Guarded(HWND dialog, Handler handler)
{
    try {
        handler();
    } catch (const std::bad_alloc&) {
        ::MessageBoxW(dialog, L"内存不足", ProgramName().c_str(), MB_OK | MB_ICONSTOP);
    } catch (const std::exception& failure) {
        ::MessageBoxW(dialog, WideText(failure.what()).c_str(), ProgramName().c_str(), MB_OK | MB_ICONSTOP);
    }
}

INT_PTR OnCommand(HWND dialog, WPARAM wparam)
{
    MainDialog& self = State(dialog);
    switch (LOWORD(wparam)) {
    case IDC_START:
        // A click that reaches the dialog during a run (sent, or queued
        // before it began) starts no second one.
        if (HIWORD(wparam) == BN_CLICKED && !self.m_running)
            Guarded(dialog, [&] { OnStartDecode(dialog, self); });
        return TRUE;
    case IDOK:
    case IDCANCEL:
        // The dialog cannot end under a run that is still using its state.
        if (!self.m_running)
            ::EndDialog(dialog, LOWORD(wparam));
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

std::wstring ProgramName()
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0)
            return {};
        if (length < name.size()) {
            name.resize(length);
            break;
        }
        name.resize(name.size() * 2);  // cut short: the buffer was too small
    }
    return Path(name).stem().native();
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG:
        ::SetWindowLongPtrW(dialog, DWLP_USER, lparam);
        OnInitDialog(dialog, State(dialog));
        return TRUE;  // the focus goes to the first control: the start button
    case WM_SYSCOMMAND:
        // The system keeps the low four bits of a command id for itself.
        if ((wparam & 0xFFF0) == IDM_ABOUT) {
            if (!State(dialog).m_running)
                ShowAbout(dialog);
            return TRUE;
        }
        return FALSE;
    case WM_PAINT:
        if (::IsIconic(dialog)) {
            PaintMinimized(dialog, State(dialog));
            return TRUE;
        }
        return FALSE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(State(dialog).m_hIcon);
    case WM_DROPFILES:
        Guarded(dialog, [&] { OnDropFiles(dialog, State(dialog), reinterpret_cast<HDROP>(wparam)); });
        return FALSE;
    case WM_COMMAND:
        return OnCommand(dialog, wparam);
    default:
        break;
    }
    return FALSE;
}

INT_PTR RunMainDialog(HINSTANCE instance, std::vector<Path> paths)
{
    MainDialog self;
    self.m_hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(IDI_MAIN));
    self.m_dropped = std::move(paths);
    return ::DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, MainDialogProc,
                             reinterpret_cast<LPARAM>(&self));
}

}  // namespace kivo::win32
