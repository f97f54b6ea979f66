// The native Windows window, run in this process: texts and layout, drops, the start button's run and notice, About, Escape, traces.
#include "app/resource.h"
#include "app/texts.h"
#include "app/win32/main_dialog.h"
#include "tests/test_support.h"
#include "tools/kivo_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <shellapi.h>
#include <shlobj.h>

namespace {

using kivo::Path;
using kivo::test::TempDir;
using kivo::test::ReadFile;
using kivo::test::WriteFile;
using kivo::win32::MainDialog;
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
};

// Waits on another thread for a dialog with `caption`, reads it and presses
// its OK button, while this thread is inside the call that shows it.
std::future<ModalBox> CloseWhenShown(const std::wstring& caption)
{
    return std::async(std::launch::async, [caption] {
        ModalBox box;
        for (int tries = 0; tries < 400; ++tries) {
            if (const HWND window = ::FindWindowW(L"#32770", caption.c_str()); window != nullptr && ::IsWindowVisible(window)) {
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

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_traces.clear();
        handler_ = ::AddVectoredExceptionHandler(1, CatchTrace);
        state_.m_hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_MAIN));
        dialog_ = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr,
                                       kivo::win32::MainDialogProc, reinterpret_cast<LPARAM>(&state_));
        ASSERT_NE(dialog_, nullptr);
    }

    void TearDown() override
    {
        if (dialog_ != nullptr)
            ::DestroyWindow(dialog_);
        ::RemoveVectoredExceptionHandler(handler_);
    }

    void Drop(const std::vector<Path>& paths)
    {
        ::SendMessageW(dialog_, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(paths)), 0);
    }

    // Presses the start button and returns the notice it shows.
    ModalBox Start()
    {
        std::future<ModalBox> notice = CloseWhenShown(kivo::win32::ProgramName());
        ::SendMessageW(dialog_, WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(dialog_, IDC_START)));
        return notice.get();
    }

    std::wstring Item(int id) { return Text(::GetDlgItem(dialog_, id)); }

    PVOID handler_ = nullptr;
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
