// Signal handling for the command line: no truncated output is left under a complete-looking name.
#include "cli/interrupt.h"

#include "decode/file_io.h"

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
    kivo::CutOutputsInProgress();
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

void Publish(const std::string& path)
{
    char* copy = Copy(path);
    for (std::atomic<char*>& slot : g_partial_outputs) {
        char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, copy))
            return;
    }
    std::free(copy);  // more files at once than slots: this one is not tracked
}

bool IsPublished(const std::string& path)
{
    for (std::atomic<char*>& slot : g_partial_outputs) {
        const char* held = slot.load();
        if (held != nullptr && path == held)
            return true;
    }
    return false;
}

void Withdraw(const std::string& path)
{
    for (std::atomic<char*>& slot : g_partial_outputs) {
        char* held = slot.load();
        if (held != nullptr && path == held && slot.compare_exchange_strong(held, nullptr)) {
            std::free(held);
            return;
        }
    }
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

void InterruptCleanup::OnOutputCreating(const std::filesystem::path& output)
{
    // Published before the file exists, so no moment passes in which the
    // program has made a file that an interrupt would leave behind.
    Publish(output.string());
}

void InterruptCleanup::OnOutputOpened(const std::filesystem::path& output, bool created)
{
    if (!created)
        Withdraw(output.string());  // a file that stood there before is not ours to remove
    else if (!IsPublished(output.string()))
        Publish(output.string());
}

void InterruptCleanup::OnOutputClosed(const std::filesystem::path& output)
{
    Withdraw(output.string());
}

}  // namespace kivo::cli
