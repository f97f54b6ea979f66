// Reading the paths given on the window's command line.
#include "app/win32/command_line.h"

#include <memory>
#include <string>

// windows.h first: shellapi.h builds on its types.
#include <windows.h>
#include <shellapi.h>

namespace kivo::win32 {
namespace {

// The full path the system makes of `path` in the current folder, as the
// shell hands out a dropped one: absolute, with backslashes, without "." and
// "..". A path the system cannot complete is kept as it is.
Path Absolute(const std::wstring& path)
{
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0)
            return path;
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);  // too small: the length asked for counts the terminating NUL
    }
}

std::vector<Path> PathsOf(const std::vector<std::wstring>& words)
{
    std::vector<Path> paths;
    bool options_ended = false;
    for (const std::wstring& word : words) {
        if (word.empty())
            continue;
        if (!options_ended && word.front() == L'-') {
            options_ended = word == L"--";
            continue;
        }
        paths.push_back(Absolute(word));
    }
    return paths;
}

}  // namespace

std::vector<Path> ArgumentPaths(const wchar_t* command_line)
{
    struct LocalFreer {
        void operator()(LPWSTR* block) const { ::LocalFree(block); }
    };
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalFreer> argv(::CommandLineToArgvW(command_line, &count));
    if (argv == nullptr || count < 1)
        return {};
    // The first word is the program itself.
    return PathsOf(std::vector<std::wstring>(argv.get() + 1, argv.get() + count));
}

}  // namespace kivo::win32
