// Signal handling for the command line: no truncated output is left under a complete-looking name.
#include "cli/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kivo::cli {
namespace {

// Outputs being written right now, one slot each; several files are decoded
// at once. The handler only reads the slots; a path is published before its
// file is written and withdrawn before its memory is freed.
constexpr std::size_t kSlots = 512;
std::atomic<char*> g_partial_outputs[kSlots];

extern "C" void RemovePartialAndDie(int signal_number)
{
    for (std::atomic<char*>& slot : g_partial_outputs)
        if (char* partial = slot.load())
#ifdef _WIN32
        {
            // The path is kept in UTF-8, the narrow form of paths here; the
            // narrow remove() would read it in the system code page. Windows
            // runs this handler on a thread of its own, so the conversion is safe.
            static wchar_t wide[32768];
            if (::MultiByteToWideChar(CP_UTF8, 0, partial, -1, wide, 32768) > 0)
                ::DeleteFileW(wide);
        }
#else
            ::unlink(partial);
#endif
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

constexpr int kSignals[] = {
    SIGINT, SIGTERM,
#ifndef _WIN32
    SIGHUP, SIGPIPE,
#endif
};

char* Copy(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

InterruptCleanup::InterruptCleanup()
{
    for (const int s : kSignals)
        std::signal(s, RemovePartialAndDie);
}

InterruptCleanup::~InterruptCleanup()
{
    for (const int s : kSignals)
        std::signal(s, SIG_DFL);
    for (std::atomic<char*>& slot : g_partial_outputs)
        std::free(slot.exchange(nullptr));
}

void InterruptCleanup::OnOutputOpened(const std::filesystem::path& output, bool created)
{
    if (!created)
        return;  // a file that stood there before is not ours to remove
    char* path = Copy(output.string());
    for (std::atomic<char*>& slot : g_partial_outputs) {
        char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, path))
            return;
    }
    std::free(path);  // more files at once than slots: this one is not tracked
}

void InterruptCleanup::OnOutputClosed(const std::filesystem::path& output)
{
    const std::string path = output.string();
    for (std::atomic<char*>& slot : g_partial_outputs) {
        char* held = slot.load();
        if (held != nullptr && path == held && slot.compare_exchange_strong(held, nullptr)) {
            std::free(held);
            return;
        }
    }
}

}  // namespace kivo::cli
