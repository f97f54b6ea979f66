// Entry of the window tests: starts a private Xvfb and the toolkit, then runs the tests with a watchdog.
#include "tests/app/gui_test.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/utils.h>

namespace kivo::apptest {

namespace {

// Gives the window tests a display and a time limit. The main function starts a virtual X server,
// then the toolkit on it, runs the tests, and takes both down in reverse order. This string
// carries the reason for a failed start to GuiTest::SetUp, which turns it into a skip; it starts
// non-empty, so the display counts as absent until StartXvfb succeeds. SetUp and TearDown arm and
// disarm one watchdog thread, which ends the whole process when a test overstays.
std::string g_display_problem = "the toolkit was not started";
pid_t g_xvfb = -1;

// Ends the server and reaps it. Resetting the pid makes a second call do nothing; the guard also
// matters because kill with -1 would signal every process the user may signal.
void StopXvfb()
{
    if (g_xvfb > 0) {
        kill(g_xvfb, SIGTERM);
        waitpid(g_xvfb, nullptr, 0);
        g_xvfb = -1;
    }
}

// Starts Xvfb on a display number it picks itself, so parallel test runs
// and a desktop of the developer's are never touched. Empty on success.
std::string StartXvfb()
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return "cannot make a pipe for Xvfb";
    const pid_t pid = fork();
    if (pid < 0)
        return "cannot fork to start Xvfb";
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the tests
        close(pipe_fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string fd = std::to_string(pipe_fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        // Reached only when execlp fails. The status 127 is what the parent reads below as "not
        // installed", and _exit skips the exit handlers and buffers copied from the parent.
        _exit(127);
    }
    // With the parent's copy of the write end closed, a server that dies gives end of file at once
    // instead of a wait until the deadline.
    close(pipe_fds[1]);
    g_xvfb = pid;

    // Xvfb writes the display number, then a line break, once it accepts clients.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{pipe_fds[0], POLLIN, 0};
        // Waits in slices of 200 ms so that the loop gets back to its deadline check even when
        // nothing arrives.
        if (poll(&waiting, 1, 200) <= 0)
            continue;
        char c = 0;
        if (read(pipe_fds[0], &c, 1) != 1 || c == '\n')
            break;
        number.push_back(c);
    }
    close(pipe_fds[0]);
    if (number.empty()) {
        int status = 0;
        // Asks without blocking: a child that has ended is reaped here, and one still running is
        // stopped instead.
        const bool ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            StopXvfb();
        g_xvfb = -1;
        if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 127)
            return "Xvfb is not installed (Debian package xvfb)";
        return "Xvfb did not start";
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return std::string();
}

// A test that runs longer than this is taken as hung.
constexpr auto kTestTimeLimit = std::chrono::seconds(60);

// One thread serves the whole run, sleeping while no test is armed. The fields it shares with the
// test thread are touched only under the mutex.
class Watchdog {
public:
    Watchdog()
        : thread_([this] { Watch(); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void Arm(std::string name)
    {
        {
            std::lock_guard lock(mutex_);
            name_ = std::move(name);
            deadline_ = std::chrono::steady_clock::now() + kTestTimeLimit;
            armed_ = true;
        }
        changed_.notify_all();
    }
    // Needs no notification: the watcher wakes at the old deadline at the latest, finds nothing
    // armed and goes back to an open-ended wait.
    void Disarm()
    {
        std::lock_guard lock(mutex_);
        armed_ = false;
    }

private:
    void Watch()
    {
        std::unique_lock lock(mutex_);
        while (!quit_) {
            if (!armed_) {
                changed_.wait(lock);
                continue;
            }
            // A timeout alone proves nothing: while the watcher was getting the lock back, the
            // test may have ended or the next one set a later deadline, so both are checked again.
            if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ &&
                std::chrono::steady_clock::now() >= deadline_) {
                std::fprintf(stderr, "\nwatchdog: %s has hung (over %lld s, most likely a modal window nobody closes); stopping\n",
                             name_.c_str(), static_cast<long long>(kTestTimeLimit.count()));
                std::fflush(stderr);
                StopXvfb();
                // The main thread is stuck and cannot unwind, so the process ends without
                // destructors; that is why the server is stopped by hand first.
                std::_Exit(124);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string name_;
    std::chrono::steady_clock::time_point deadline_;
    bool armed_ = false;
    bool quit_ = false;
    // Declared last, so the mutex, flags and condition exist before the thread starts using them.
    std::thread thread_;
};

Watchdog* g_watchdog = nullptr;

// The tests need the toolkit initialised but no main loop of their own.
class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

}  // namespace

const std::string& DisplayProblem()
{
    return g_display_problem;
}

// Handles events at least once, even for zero milliseconds.
void Pump(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        wxYield();
        wxMilliSleep(5);
    } while (std::chrono::steady_clock::now() < end);
}

// The skip returns before arming, so the watchdog times only tests that really run.
void GuiTest::SetUp()
{
    if (!g_display_problem.empty())
        GTEST_SKIP() << "no display for the window tests: " << g_display_problem;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    g_watchdog->Arm(std::string(info->test_suite_name()) + "." + info->name());
}

void GuiTest::TearDown()
{
    if (g_watchdog != nullptr)
        g_watchdog->Disarm();
}

// Points descriptor 2 at a temporary file, flushing first so that earlier text still reaches the
// real stream. If no file can be made, saved_ stays -1 and Take returns nothing.
StderrCapture::StderrCapture()
{
    std::fflush(stderr);
    std::string name = (std::filesystem::temp_directory_path() / "kivo-stderr-XXXXXX").string();
    file_ = mkstemp(name.data());
    if (file_ < 0)
        return;
    // The open descriptor keeps the nameless file alive, so nothing is left behind even after a
    // crash.
    unlink(name.c_str());
    saved_ = dup(2);
    dup2(file_, 2);
}

StderrCapture::~StderrCapture()
{
    Take();
    if (file_ >= 0)
        close(file_);
}

// Restores standard error before reading, and works once: a second call, such as the destructor's,
// finds saved_ at -1 and returns an empty string.
std::string StderrCapture::Take()
{
    if (saved_ < 0)
        return std::string();
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    std::string text;
    // Descriptor 2 shared this file's offset, which now stands after the last write.
    lseek(file_, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(file_, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

}  // namespace kivo::apptest

wxIMPLEMENT_APP_NO_MAIN(kivo::apptest::TestApp);

int main(int argc, char** argv)
{
    using namespace kivo::apptest;
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs neither server nor toolkit.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    // Quiet, predictable toolkit: no accessibility bus, X11 only.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);

    Watchdog watchdog;
    g_watchdog = &watchdog;
    g_display_problem = StartXvfb();
    bool started = false;
    if (g_display_problem.empty()) {
        started = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
        if (!started)
            g_display_problem = "the toolkit could not open the display Xvfb gave";
    }

    int result = 0;
    if (started) {
        wxGUIEventLoop loop;
        // Makes this loop the active one for wxYield in Pump, though the loop itself is never run.
        wxEventLoopActivator active(&loop);
        result = RUN_ALL_TESTS();
        wxTheApp->OnExit();
    } else {
        // Tests not based on GuiTest still run without a display.
        result = RUN_ALL_TESTS();
    }
    // The toolkit closes its connection while the server is still there to answer.
    if (started)
        wxEntryCleanup();
    g_watchdog = nullptr;
    StopXvfb();
    return result;
}
