// Paths on the window's command line: which words are paths, how relative ones are completed, and the program started with them.
#include "app/resource.h"
#include "app/texts.h"
#include "app/win32/command_line.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace {

using kivo::test::TempDir;
namespace fs = std::filesystem;

// Makes `folder` the current folder for as long as it lives.
class CurrentFolder {
public:
    explicit CurrentFolder(const fs::path& folder) : before_(fs::current_path()) { fs::current_path(folder); }
    ~CurrentFolder() { fs::current_path(before_); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    fs::path before_;
};

std::vector<std::wstring> Natives(const std::vector<kivo::Path>& paths)
{
    std::vector<std::wstring> natives;
    for (const kivo::Path& path : paths)
        natives.push_back(path.native());
    return natives;
}

TEST(ArgumentPaths, TakesThePathsInOrderCompletedAsADropWouldBeAndNothingElse)
{
    const TempDir dir;
    const CurrentFolder in(dir.path());
    const std::wstring here = dir.path().native() + L"\\";
    const std::wstring deep = std::wstring(150, L'd') + L"\\" + std::wstring(150, L'e');
    struct Case {
        std::wstring command_line;
        std::vector<std::wstring> paths;
    };
    const Case cases[] = {
        {L"KivoDecode.exe", {}},
        {L"KivoDecode.exe a.kivo", {here + L"a.kivo"}},
        {L"\"C:\\Program Files\\KivoDecode\\KivoDecode.exe\" \"日志 目录\\b.kivo\" C:\\logs\\c.kivo",
         {here + L"日志 目录\\b.kivo", L"C:\\logs\\c.kivo"}},
        // Options mean nothing here: they are passed over without a word.
        {L"KivoDecode.exe -x --recursive a.kivo -", {here + L"a.kivo"}},
        // After "--" every word is a path, a second "--" too; empty words never are.
        {L"KivoDecode.exe -x -- -y.kivo -- - \"\" b", {here + L"-y.kivo", here + L"--", here + L"-", here + L"b"}},
        {L"KivoDecode.exe \"\"", {}},
        // Full paths as the shell hands them out: backslashes, no "." or "..".
        {L"KivoDecode.exe .\\sub\\..\\a.kivo C:/logs/d.kivo", {here + L"a.kivo", L"C:\\logs\\d.kivo"}},
        // Longer than MAX_PATH once completed.
        {L"KivoDecode.exe " + deep + L"\\f.kivo", {here + deep + L"\\f.kivo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.command_line));
        EXPECT_EQ(Natives(kivo::win32::ArgumentPaths(c.command_line.c_str())), c.paths);
    }
}

// The visible main window of the process `id`, waited for.
HWND MainWindowOf(DWORD id)
{
    struct Search {
        DWORD id;
        HWND found;
    } search{id, nullptr};
    for (int tries = 0; tries < 600 && search.found == nullptr; ++tries) {
        ::EnumWindows(
            [](HWND window, LPARAM lparam) -> BOOL {
                auto& s = *reinterpret_cast<Search*>(lparam);
                DWORD owner = 0;
                ::GetWindowThreadProcessId(window, &owner);
                if (owner != s.id || !::IsWindowVisible(window) || ::GetDlgItem(window, IDC_PATH) == nullptr)
                    return TRUE;
                s.found = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return search.found;
}

// The text of a window of another process, which only a message brings over.
std::wstring TextOf(HWND window)
{
    std::wstring text(4096, L'\0');
    DWORD_PTR length = 0;
    if (::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_BLOCK,
                              5000, &length) == 0)
        return {};
    text.resize(length);
    return text;
}

TEST(ArgumentPaths, TheProgramStartedWithPathsShowsTheFirstCompletedInItsCurrentFolder)
{
    const TempDir dir;
    std::wstring module(MAX_PATH, L'\0');
    module.resize(::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size())));
    const fs::path program = fs::path(module).parent_path() / L"KivoDecode.exe";
    std::wstring command_line = L"\"" + program.native() + L"\" -x \"相对 目录\\a.kivo\" b.kivo";

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 dir.path().c_str(), &startup, &process));
    const HWND window = MainWindowOf(process.dwProcessId);
    std::wstring caption;
    std::wstring shown;
    if (window != nullptr) {
        caption = TextOf(window);
        shown = TextOf(::GetDlgItem(window, IDC_PATH));
        ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    }
    const bool ended = ::WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0;
    if (!ended)
        ::TerminateProcess(process.hProcess, 1);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);

    ASSERT_NE(window, nullptr);
    EXPECT_EQ(caption, kivo::app::kMainCaption);
    EXPECT_EQ(shown, (dir.path() / L"相对 目录" / L"a.kivo").native());
    EXPECT_TRUE(ended);
}

}  // namespace
