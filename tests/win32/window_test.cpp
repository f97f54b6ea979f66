// The native Windows window, run in this process: texts and layout, drops, starting paths, the run and its progress window, cancel, failure, notice, About, Escape, traces.
#include "app/notice_text.h"
#include "app/resource.h"
#include "app/texts.h"
#include "app/win32/main_dialog.h"
#include "tests/support/test_support.h"
#include "tools/kivo_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

namespace {

using kivo::Path;
using kivo::test::TempDir;
using kivo::test::ReadFile;
using kivo::test::WriteFile;
using kivo::win32::MainDialog;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// What OutputDebugStringW handed to the system. The system raises it as an
// exception for a debugger: wide where Windows does, otherwise converted to
// the ANSI code page, which the tests convert their expectations to as well.
std::vector<std::string> g_traces;

LONG CALLBACK CatchTrace(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    if (record.ExceptionCode == DBG_PRINTEXCEPTION_C && record.NumberParameters >= 2) {
        const char* text = reinterpret_cast<const char*>(record.ExceptionInformation[1]);
        g_traces.emplace_back(text, std::strlen(text));
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// Collects the traces into g_traces for as long as it lives.
class TraceCatcher {
public:
    TraceCatcher() : handler_(::AddVectoredExceptionHandler(1, CatchTrace)) { g_traces.clear(); }
    ~TraceCatcher() { ::RemoveVectoredExceptionHandler(handler_); }
    TraceCatcher(const TraceCatcher&) = delete;
    TraceCatcher& operator=(const TraceCatcher&) = delete;

private:
    PVOID handler_;
};

kivo::test::Bytes Container(const std::string& text)
{
    const kivo::test::Bytes bytes = kivo::test::Text(text);
    return kivo::writer::PackText(bytes, 1024);
}

std::string Read(const Path& path)
{
    const kivo::test::Bytes bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string Ansi(const std::wstring& text)
{
    const int size = ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), ansi.data(), size, nullptr, nullptr);
    return ansi;
}

std::wstring Text(HWND window)
{
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// A drop as the shell hands it over: a DROPFILES block with wide paths, each
// NUL-terminated, the list ended by one more NUL. An empty list gets a second
// one: Wine's DragQueryFileW reads a lone NUL as the start of a first name and
// runs past it; with two it reports one empty name, which the dialog skips.
HDROP MakeDrop(const std::vector<Path>& paths)
{
    std::wstring list;
    for (const Path& path : paths) {
        list += path.native();
        list.push_back(L'\0');
    }
    list.push_back(L'\0');
    if (paths.empty())
        list.push_back(L'\0');
    const std::size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
    const HGLOBAL memory = ::GlobalAlloc(GHND, bytes);
    auto* header = static_cast<DROPFILES*>(::GlobalLock(memory));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
    ::GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

// A window of this process that another thread opened modally, found by its caption.
struct ModalBox {
    std::wstring caption;
    std::vector<std::wstring> texts;  // of its child windows, in order
    Clock::time_point found_at;
};

// The text of a box's child that starts with `start`; empty when none does.
std::wstring TextStartingWith(const ModalBox& box, const std::wstring& start)
{
    for (const std::wstring& text : box.texts)
        if (text.starts_with(start))
            return text;
    return {};
}

// Waits on another thread for a dialog with `caption`, reads it and presses
// its OK button, while this thread is inside the call that shows it.
std::future<ModalBox> CloseWhenShown(const std::wstring& caption)
{
    return std::async(std::launch::async, [caption] {
        ModalBox box;
        for (int tries = 0; tries < 400; ++tries) {
            if (const HWND window = ::FindWindowW(L"#32770", caption.c_str()); window != nullptr && ::IsWindowVisible(window)) {
                box.found_at = Clock::now();
                box.caption = Text(window);
                for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT))
                    box.texts.push_back(Text(child));
                ::PostMessageW(window, WM_COMMAND, IDOK, 0);
                return box;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return box;
    });
}

// A raw deflate stream that inflates to `mebibytes` MiB of the byte 'x', from
// about a thousandth of that. Compressing gigabytes would take seconds: with
// zlib's run-length strategy every further MiB, ended by a sync flush (a byte
// boundary, with a window all of 'x' behind it), compresses to the same
// bytes, so that piece is made once and repeated.
kivo::test::Bytes OneByteRun(std::size_t mebibytes)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_RLE), Z_OK);
    std::vector<Bytef> mebibyte(std::size_t{1} << 20, 'x');
    const auto compress = [&](std::size_t size, int flush) {
        kivo::test::Bytes out(std::size_t{64} << 10);  // far more than a MiB of one byte takes
        stream.next_in = mebibyte.data();
        stream.avail_in = static_cast<uInt>(size);
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, flush);
        EXPECT_EQ(stream.avail_in, 0u);
        EXPECT_NE(stream.avail_out, 0u);
        out.resize(out.size() - stream.avail_out);
        return out;
    };
    kivo::test::Bytes payload = compress(mebibyte.size(), Z_SYNC_FLUSH);  // opens with the one literal
    const kivo::test::Bytes repeated = compress(mebibyte.size(), Z_SYNC_FLUSH);
    EXPECT_EQ(compress(mebibyte.size(), Z_SYNC_FLUSH), repeated) << "the pieces differ: the stream would be wrong";
    for (std::size_t i = 1; i < mebibytes; ++i)
        payload.insert(payload.end(), repeated.begin(), repeated.end());
    const kivo::test::Bytes end = compress(0, Z_FINISH);
    payload.insert(payload.end(), end.begin(), end.end());
    deflateEnd(&stream);
    return payload;
}

// A log file of one record that inflates to `mebibytes` MiB of 'x'.
kivo::test::Bytes OneByteLogFile(std::size_t mebibytes)
{
    kivo::test::Bytes file;
    kivo::writer::AppendRecord(file, OneByteRun(mebibytes));
    return file;
}

// A log file of about 4 MB that inflates to 4 GiB, in two records: it takes
// seconds to decode, long enough for the progress window to show and the
// test to cancel the run well before the end.
const kivo::test::Bytes& HugeLogFile()
{
    static const kivo::test::Bytes file = [] {
        const kivo::test::Bytes payload = OneByteRun(2048);
        kivo::test::Bytes bytes;
        kivo::writer::AppendRecord(bytes, payload);
        kivo::writer::AppendRecord(bytes, payload);
        return bytes;
    }();
    return file;
}

HWND VisibleProgressWindow()
{
    const HWND window = ::FindWindowW(L"#32770", kivo::app::kProgressCaption);
    return window != nullptr && ::IsWindowVisible(window) ? window : nullptr;
}

// Looks on its own thread, for as long as it lives, whether the progress window ever shows.
class ProgressSpotter {
public:
    ProgressSpotter()
        : thread_([this] {
              while (!stop_) {
                  if (VisibleProgressWindow() != nullptr)
                      seen_ = true;
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
    }
    ~ProgressSpotter()
    {
        stop_ = true;
        thread_.join();
    }
    ProgressSpotter(const ProgressSpotter&) = delete;
    ProgressSpotter& operator=(const ProgressSpotter&) = delete;
    bool seen() const { return seen_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> seen_{false};
    std::thread thread_;
};

enum class CancelBy { Escape, CancelButton, CloseBox };

// Cancels as a user would: Escape goes to the control with the focus, the
// button is clicked, the close box is the system's close command.
void Cancel(HWND progress, CancelBy how)
{
    const HWND button = ::GetDlgItem(progress, IDCANCEL);
    switch (how) {
    case CancelBy::Escape:
        ::PostMessageW(button, WM_KEYDOWN, VK_ESCAPE, 0);
        ::PostMessageW(button, WM_KEYUP, VK_ESCAPE, 0xC0000001);
        break;
    case CancelBy::CancelButton:
        ::PostMessageW(button, BM_CLICK, 0, 0);
        break;
    case CancelBy::CloseBox:
        ::PostMessageW(progress, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    }
}

// What another thread saw while the run went on, up to its cancel.
struct DuringRun {
    bool shown = false;
    Clock::duration shown_after{};  // from the press of the start button
    std::wstring files;
    std::wstring current;
    std::wstring bytes;
    LRESULT bar = -1;
    LRESULT bar_end = -1;
    bool owned_by_main = false;
    bool main_enabled = true;
    bool main_answered = false;     // a message sent to the main dialog came back
    bool main_repainted = false;    // an area of it made invalid was painted
    bool second_start_returned = false;
    Clock::time_point cancelled_at;
    bool window_went = false;  // the progress window was gone within two seconds of the cancel
};

// On another thread: waits for the progress window, reads it, tries the main
// dialog (a message, a repaint, a drop of `dropped_meanwhile`, a second
// press of the start button, a close), then cancels the run `how`. A run the cancel
// did not stop is stopped by asking the main dialog's thread to quit, which
// the run's wait takes as a cancel and passes on: a broken cancel then fails
// the test at once instead of writing gigabytes and hanging it.
std::future<DuringRun> CancelWhenProgressShows(HWND main, CancelBy how, Path dropped_meanwhile)
{
    const Clock::time_point pressed = Clock::now();
    return std::async(std::launch::async, [=] {
        DuringRun seen;
        HWND window = nullptr;
        for (int tries = 0; tries < 2000 && window == nullptr; ++tries) {
            window = VisibleProgressWindow();
            if (window == nullptr)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (window == nullptr)
            return seen;
        seen.shown = true;
        seen.shown_after = Clock::now() - pressed;
        seen.files = Text(::GetDlgItem(window, IDC_PROGRESS_FILES));
        seen.current = Text(::GetDlgItem(window, IDC_PROGRESS_CURRENT));
        seen.bytes = Text(::GetDlgItem(window, IDC_PROGRESS_BYTES));
        const HWND bar = ::GetDlgItem(window, IDC_PROGRESS_BAR);
        seen.bar = ::SendMessageW(bar, PBM_GETPOS, 0, 0);
        seen.bar_end = ::SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
        seen.owned_by_main = ::GetWindow(window, GW_OWNER) == main;
        seen.main_enabled = ::IsWindowEnabled(main) != FALSE;

        DWORD_PTR result = 0;
        seen.main_answered = ::SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_BLOCK, 1000, &result) != 0;
        ::InvalidateRect(main, nullptr, TRUE);
        for (int tries = 0; tries < 100 && !seen.main_repainted; ++tries) {
            seen.main_repainted = ::GetUpdateRect(main, nullptr, FALSE) == FALSE;
            if (!seen.main_repainted)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::SendMessageTimeoutW(main, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({dropped_meanwhile})), 0,
                              SMTO_BLOCK, 1000, &result);
        seen.second_start_returned =
            ::SendMessageTimeoutW(main, WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED),
                                  reinterpret_cast<LPARAM>(::GetDlgItem(main, IDC_START)), SMTO_BLOCK, 2000,
                                  &result) != 0;
        ::SendMessageTimeoutW(main, WM_COMMAND, IDCANCEL, 0, SMTO_BLOCK, 1000, &result);
        seen.cancelled_at = Clock::now();
        Cancel(window, how);
        for (int tries = 0; tries < 200 && !seen.window_went; ++tries) {
            seen.window_went = ::IsWindow(window) == FALSE;
            if (!seen.window_went)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!seen.window_went)
            ::PostThreadMessageW(::GetWindowThreadProcessId(main, nullptr), WM_QUIT, 0, 0);
        return seen;
    });
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        state_.m_hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_MAIN));
        dialog_ = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr,
                                       kivo::win32::MainDialogProc, reinterpret_cast<LPARAM>(&state_));
        ASSERT_NE(dialog_, nullptr);
    }

    void TearDown() override
    {
        if (dialog_ != nullptr)
            ::DestroyWindow(dialog_);
    }

    void Drop(const std::vector<Path>& paths)
    {
        ::SendMessageW(dialog_, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(paths)), 0);
    }

    // Presses the start button and returns the notice it shows.
    ModalBox Start()
    {
        std::future<ModalBox> notice = CloseWhenShown(kivo::win32::ProgramName());
        PressStart();
        return notice.get();
    }

    // Returns when the run and its notice have ended.
    void PressStart()
    {
        ::SendMessageW(dialog_, WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(dialog_, IDC_START)));
    }

    std::wstring Item(int id) { return Text(::GetDlgItem(dialog_, id)); }

    TraceCatcher traces_;
    MainDialog state_;
    HWND dialog_ = nullptr;
    TempDir dir_;
};

TEST_F(WindowTest, ShowsTheCaptionControlsAndStylesOfItsTemplate)
{
    EXPECT_EQ(Text(dialog_), kivo::app::kMainCaption);
    EXPECT_EQ(Item(IDC_START), kivo::app::kStartText);
    EXPECT_EQ(Item(IDC_RECURSIVE), kivo::app::kRecursiveText);
    EXPECT_EQ(Item(IDC_PATH), L"");
    EXPECT_EQ(::SendDlgItemMessageW(dialog_, IDC_RECURSIVE, BM_GETCHECK, 0, 0), BST_UNCHECKED);

    const LONG_PTR style = ::GetWindowLongPtrW(dialog_, GWL_STYLE);
    const LONG_PTR ex_style = ::GetWindowLongPtrW(dialog_, GWL_EXSTYLE);
    EXPECT_TRUE(ex_style & WS_EX_ACCEPTFILES);
    EXPECT_TRUE(ex_style & WS_EX_APPWINDOW);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
    EXPECT_TRUE(::GetWindowLongPtrW(::GetDlgItem(dialog_, IDC_PATH), GWL_STYLE) & ES_READONLY);
    EXPECT_EQ(::GetWindowLongPtrW(::GetDlgItem(dialog_, IDC_START), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);

    // The start button sits at 178, 35 and is 60 x 21 dialog units.
    RECT expected{178, 35, 178 + 60, 35 + 21};
    ::MapDialogRect(dialog_, &expected);
    RECT button{};
    ::GetWindowRect(::GetDlgItem(dialog_, IDC_START), &button);
    ::MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&button), 2);
    EXPECT_EQ(button.left, expected.left);
    EXPECT_EQ(button.top, expected.top);
    EXPECT_EQ(button.right, expected.right);
    EXPECT_EQ(button.bottom, expected.bottom);

    EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(dialog_, WM_GETICON, ICON_BIG, 0)), state_.m_hIcon);
    EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(dialog_, WM_QUERYDRAGICON, 0, 0)), state_.m_hIcon);
    EXPECT_NE(state_.m_hIcon, nullptr);
}

TEST_F(WindowTest, SystemMenuEndsWithTheAboutItem)
{
    const HMENU menu = ::GetSystemMenu(dialog_, FALSE);
    ASSERT_NE(menu, nullptr);
    const int count = ::GetMenuItemCount(menu);
    ASSERT_GE(count, 2);
    EXPECT_EQ(::GetMenuItemID(menu, count - 1), static_cast<UINT>(IDM_ABOUT));
    wchar_t text[64] = {};
    ::GetMenuStringW(menu, count - 1, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, kivo::app::kAboutItemText);
    MENUITEMINFOW separator{};
    separator.cbSize = sizeof separator;
    separator.fMask = MIIM_FTYPE;
    ::GetMenuItemInfoW(menu, count - 2, TRUE, &separator);
    EXPECT_TRUE(separator.fType & MFT_SEPARATOR);
}

TEST_F(WindowTest, AboutOpensForEveryIdThatMasksToTheAboutCommand)
{
    for (const WPARAM id : {WPARAM{0x0010}, WPARAM{0x001F}}) {
        SCOPED_TRACE(id);
        std::future<ModalBox> about = CloseWhenShown(kivo::app::kAboutCaption);
        ::SendMessageW(dialog_, WM_SYSCOMMAND, id, 0);
        const ModalBox box = about.get();
        EXPECT_EQ(box.caption, kivo::app::kAboutCaption);
        ASSERT_EQ(box.texts.size(), 3u);
        EXPECT_EQ(box.texts[1], kivo::app::kAboutVersionText);
        EXPECT_EQ(box.texts[2], kivo::app::kAboutOkText);
    }
}

TEST_F(WindowTest, DropListsEveryPathShowsTheFirstAndTracesThemRunTogether)
{
    // A path far beyond the old 259-character limit comes through whole.
    const Path long_path = dir_.path() / std::wstring(150, L'd') / std::wstring(150, L'e') / L"长.kivo";
    const std::vector<Path> paths{dir_.path() / L"first.kivo", long_path, dir_.path() / L"文件夹"};
    Drop(paths);
    EXPECT_EQ(state_.m_dropped, paths);
    EXPECT_EQ(Item(IDC_PATH), paths.front().native());
    ASSERT_EQ(g_traces.size(), 3u);
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(g_traces[i], Ansi(paths[i].native()));

    // A second drop replaces the list; one with no paths empties it and leaves the box.
    Drop({paths[2]});
    EXPECT_EQ(state_.m_dropped, std::vector<Path>{paths[2]});
    EXPECT_EQ(Item(IDC_PATH), paths[2].native());
    Drop({});
    EXPECT_TRUE(state_.m_dropped.empty());
    EXPECT_EQ(Item(IDC_PATH), paths[2].native());
}

TEST_F(WindowTest, StartDecodesTheDroppedFolderTracesAndShowsTheNotice)
{
    const Path folder = dir_.path() / L"日志";
    fs::create_directories(folder / L"sub");
    WriteFile(folder / L"a.kivo", Container("alpha\n"));
    WriteFile(folder / L"sub" / L"b.kivo", Container("beta\n"));
    Drop({folder});
    g_traces.clear();

    // Flat first: only the log file directly inside.
    ModalBox notice = Start();
    EXPECT_EQ(notice.caption, kivo::win32::ProgramName());
    EXPECT_NE(std::find(notice.texts.begin(), notice.texts.end(), kivo::app::kDoneText), notice.texts.end());
    EXPECT_EQ(Read(folder / L"a_.log"), "alpha\n");
    EXPECT_FALSE(fs::exists(folder / L"sub" / L"b_.log"));
    const Path input = folder / L"a.kivo";
    ASSERT_EQ(g_traces.size(), 2u);
    EXPECT_EQ(g_traces[0], Ansi(input.native() + L"\r\nnew FILE:"));
    EXPECT_EQ(g_traces[1], Ansi((folder / L"a_.log").native() + L"\r\n"));

    // Ticked: the sub-folder too.
    ::SendDlgItemMessageW(dialog_, IDC_RECURSIVE, BM_SETCHECK, BST_CHECKED, 0);
    notice = Start();
    EXPECT_EQ(Read(folder / L"sub" / L"b_.log"), "beta\n");
}

TEST_F(WindowTest, NoticeNamesALogFileThatCouldNotBeWritten)
{
    // The output path's folder "x_.log" does not exist, so nothing can be written.
    const Path folder = dir_.path() / L"x.kivo";
    fs::create_directories(folder);
    WriteFile(folder / L"a.kivo", Container("alpha\n"));
    Drop({folder / L"a.kivo"});
    const ModalBox notice = Start();
    std::wstring all;
    for (const std::wstring& text : notice.texts)
        all += text;
    EXPECT_NE(all.find(kivo::app::kDoneText), std::wstring::npos);
    EXPECT_NE(all.find((folder / L"a.kivo").native()), std::wstring::npos) << Ansi(all);
}

TEST_F(WindowTest, StartBeforeAnyDropOnlyShowsTheNotice)
{
    const ModalBox notice = Start();
    EXPECT_EQ(notice.caption, kivo::win32::ProgramName());
    EXPECT_TRUE(g_traces.empty());
}

TEST_F(WindowTest, AShortRunShowsNoProgressWindowAndANoticeOfDoneAlone)
{
    const Path folder = dir_.path() / L"短";
    fs::create_directories(folder);
    WriteFile(folder / L"a.kivo", Container("alpha\n"));
    WriteFile(folder / L"x.kivo", OneByteLogFile(4));
    Drop({folder});

    ModalBox notice;
    {
        const ProgressSpotter spotter;
        notice = Start();
        EXPECT_FALSE(spotter.seen());
    }
    EXPECT_EQ(TextStartingWith(notice, kivo::app::kDoneText), kivo::app::kDoneText);
    EXPECT_EQ(Read(folder / L"a_.log"), "alpha\n");
    EXPECT_EQ(Read(folder / L"x_.log"), std::string(std::size_t{4} << 20, 'x'));
    EXPECT_TRUE(::IsWindowEnabled(dialog_));
}

TEST_F(WindowTest, ALongRunShowsProgressAndACancelKeepsOnlyTheFilesItFinished)
{
    for (const CancelBy how : {CancelBy::Escape, CancelBy::CancelButton, CancelBy::CloseBox}) {
        SCOPED_TRACE(static_cast<int>(how));
        const Path folder = dir_.path() / ("case-" + std::to_string(static_cast<int>(how)));
        fs::create_directories(folder);
        const std::vector<Path> dropped{folder / L"a.kivo", folder / L"b.kivo", folder / L"huge.kivo",
                                        folder / L"z.kivo"};
        WriteFile(dropped[0], Container("alpha\n"));
        WriteFile(dropped[1], Container("beta\n"));
        WriteFile(dropped[2], HugeLogFile());
        WriteFile(dropped[3], Container("zeta\n"));
        Drop(dropped);
        g_traces.clear();

        std::future<ModalBox> notice_box = CloseWhenShown(kivo::win32::ProgramName());
        std::future<DuringRun> during = CancelWhenProgressShows(dialog_, how, folder / L"other.kivo");
        PressStart();
        const DuringRun seen = during.get();
        const ModalBox notice = notice_box.get();
        MSG quit{};
        while (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }

        // The window showed after half a second, within a second, modal to the main dialog.
        ASSERT_TRUE(seen.shown);
        EXPECT_GE(seen.shown_after, std::chrono::milliseconds(500));
        EXPECT_LT(seen.shown_after, std::chrono::seconds(1));
        EXPECT_EQ(seen.files, L"已完成 2 / 3 个文件");
        EXPECT_EQ(seen.current, dropped[2].native());
        EXPECT_TRUE(seen.bytes.starts_with(L"已解码 ")) << Ansi(seen.bytes);
        EXPECT_EQ(seen.bar_end, 1000);
        EXPECT_GE(seen.bar, 0);
        EXPECT_LE(seen.bar, 1000);
        EXPECT_TRUE(seen.owned_by_main);
        EXPECT_FALSE(seen.main_enabled);
        // The main dialog answered and painted meanwhile, and took neither the drop, the press nor the close.
        EXPECT_TRUE(seen.main_answered);
        EXPECT_TRUE(seen.main_repainted);
        EXPECT_TRUE(seen.second_start_returned);
        EXPECT_EQ(state_.m_dropped, dropped);
        EXPECT_TRUE(::IsWindowVisible(dialog_));

        // The run stopped within a moment and said so.
        EXPECT_TRUE(seen.window_went);
        EXPECT_LT(notice.found_at - seen.cancelled_at, std::chrono::seconds(3));
        const std::wstring words = TextStartingWith(notice, kivo::app::kCancelledText);
        EXPECT_FALSE(words.empty());
        // The file in progress and the dropped one the run did not reach.
        EXPECT_NE(words.find(L"2 个日志文件未解码"), std::wstring::npos) << Ansi(words);
        EXPECT_EQ(VisibleProgressWindow(), nullptr);
        EXPECT_TRUE(::IsWindowEnabled(dialog_));

        // Finished files are whole; the cancelled one and the one not reached left nothing.
        EXPECT_EQ(Read(folder / L"a_.log"), "alpha\n");
        EXPECT_EQ(Read(folder / L"b_.log"), "beta\n");
        EXPECT_FALSE(fs::exists(folder / L"huge_.log"));
        EXPECT_FALSE(fs::exists(folder / L"z_.log"));
        EXPECT_TRUE(kivo::test::HiddenEntries(folder).empty());
        std::vector<std::string> expected_traces;
        for (const Path& input : {dropped[0], dropped[1], dropped[2]}) {
            expected_traces.push_back(Ansi(input.native() + L"\r\nnew FILE:"));
            expected_traces.push_back(Ansi(kivo::MakeOutputPath(input).native() + L"\r\n"));
        }
        EXPECT_EQ(g_traces, expected_traces);
    }
}

TEST_F(WindowTest, ARunEndedByAnExceptionIsReportedInTheNoticeAndTheDialogLivesOn)
{
    using kivo::RunFailure;
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::wstring words;
    };
    const Case cases[] = {
        {"a library error", [] { throw std::runtime_error("disk gone"); },
         kivo::app::RunFailureWords(RunFailure::Other, L"disk gone")},
        {"a message in UTF-8", [] { throw std::runtime_error("磁盘已满"); },
         kivo::app::RunFailureWords(RunFailure::Other, L"磁盘已满")},
        {"no memory", [] { throw std::bad_alloc(); }, kivo::app::RunFailureWords(RunFailure::OutOfMemory, L"")},
        {"no exception class", [] { throw 7; }, kivo::app::RunFailureWords(RunFailure::Other, L"")},
    };
    const Path folder = dir_.path() / L"日志";
    fs::create_directories(folder);
    WriteFile(folder / L"a.kivo", Container("alpha\n"));
    Drop({folder});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The run's first trace, before any file is decoded, throws.
        state_.m_trace = [&c](const kivo::PathString&) { c.fail(); };
        const ModalBox notice = Start();
        EXPECT_EQ(notice.caption, kivo::win32::ProgramName());
        EXPECT_EQ(TextStartingWith(notice, c.words), c.words);
        EXPECT_FALSE(fs::exists(folder / L"a_.log"));
        EXPECT_TRUE(::IsWindowEnabled(dialog_));
    }
    state_.m_trace = kivo::WriteTrace;
    const ModalBox notice = Start();
    EXPECT_EQ(TextStartingWith(notice, kivo::app::kDoneText), kivo::app::kDoneText);
    EXPECT_EQ(Read(folder / L"a_.log"), "alpha\n");
}

TEST(WindowStart, PathsGivenAtTheStartAreTracedAndShownAsADropsAre)
{
    const TraceCatcher traces;
    MainDialog state;
    state.m_dropped = {Path(L"C:\\logs\\first.kivo"), Path(L"C:\\" + std::wstring(300, L'd') + L"\\长.kivo"),
                       Path(L"D:\\文件夹")};
    const HWND dialog = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr,
                                             kivo::win32::MainDialogProc, reinterpret_cast<LPARAM>(&state));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Text(::GetDlgItem(dialog, IDC_PATH)), state.m_dropped.front().native());
    ASSERT_EQ(g_traces.size(), state.m_dropped.size());
    for (std::size_t i = 0; i < state.m_dropped.size(); ++i)
        EXPECT_EQ(g_traces[i], Ansi(state.m_dropped[i].native()));
    ::DestroyWindow(dialog);
}

TEST(WindowModal, EscapeEndsTheDialog)
{
    MainDialog state;
    std::thread press([] {
        for (int tries = 0; tries < 400; ++tries) {
            const HWND window = ::FindWindowW(L"#32770", kivo::app::kMainCaption);
            if (window != nullptr && ::IsWindowVisible(window)) {
                // The key goes to the control with the focus, as typed keys do.
                const HWND focus = ::GetDlgItem(window, IDC_START);
                ::PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 0);
                ::PostMessageW(focus, WM_KEYUP, VK_ESCAPE, 0xC0000001);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    });
    const INT_PTR result = ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr,
                                             kivo::win32::MainDialogProc, reinterpret_cast<LPARAM>(&state));
    press.join();
    EXPECT_EQ(result, IDCANCEL);
}

}  // namespace
