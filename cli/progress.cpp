// Drawing and clearing the progress line.
#include "cli/progress.h"

#include "cli/messages.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kivo::cli {

bool StderrIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) != 0;
#endif
}

// Counting the first interval from construction means a run that ends within 250 ms draws no line
// at all; start_ is declared before last_draw_, so it is already set when copied.
ProgressLine::ProgressLine(bool enabled) : enabled_(enabled), start_(Clock::now()), last_draw_(start_) {}

ProgressLine::~ProgressLine()
{
    Clear();
}

void ProgressLine::Update(const RunReport& report)
{
    if (!enabled_)
        return;
    const Clock::time_point now = Clock::now();
    // Four redraws a second are enough to look alive and cost nothing.
    if (now - last_draw_ < std::chrono::milliseconds(250))
        return;
    last_draw_ = now;
    const RunTotals totals = report.Totals();
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // Average since construction, not the current speed: 3 MiB after 2 s gives 1.5 MiB/s.
    const double rate = seconds > 0 ? static_cast<double>(totals.bytes_written) / seconds : 0.0;
    // Return to column one and erase, so a shorter text leaves no tail of the longer one before
    // it.
    std::fprintf(stderr, "\r\033[K%zu/%llu files, %s decoded, %s/s", report.files_done,
                 static_cast<unsigned long long>(totals.files),
                 HumanBytes(static_cast<double>(totals.bytes_written)).c_str(), HumanBytes(rate).c_str());
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::Clear()
{
    // Without a drawn line no escape codes are written, so a repeated call, such as the
    // destructor's, does nothing.
    if (!shown_)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace kivo::cli
