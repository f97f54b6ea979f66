// Forking, limiting and reaping the child programs of the tests.
#include "tests/support/child_process.h"

#include "tests/support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kivo::test {

// Runs a program in a forked child and gathers its exit status, output and peak memory. The
// constructor forks, redirects the three standard streams, applies the limits and waits for exec.
// Finish then polls until the child ends or the deadline passes, and reads the output files back.
// The destructor kills and reaps a child that Finish has not collected; ended_ tells it which case
// holds.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildSetup& setup,
                           const std::filesystem::path& scratch)
    : out_(setup.stdout_to.empty() ? scratch / "child-stdout" : setup.stdout_to),
      err_(setup.stderr_to.empty() ? scratch / "child-stderr" : setup.stderr_to)
{
    std::vector<std::string> args = argv;
    // Closed by a successful exec: until then the child is a copy of this
    // process, whose memory must not be taken for the program's.
    int exec_done[2];
    if (::pipe2(exec_done, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2");
    pid_ = ::fork();
    if (pid_ != 0) {
        ::close(exec_done[1]);
        char ignored;
        // Blocks until end of file, which comes when exec closes the child's write end or the
        // child exits early. The parent's own write end must be closed first, or the read would
        // never return.
        while (::read(exec_done[0], &ignored, 1) < 0 && errno == EINTR) {
        }
        ::close(exec_done[0]);
        return;
    }
    // In the child: only plain system calls from here to exec.
    ::close(exec_done[0]);
    // Opened before chdir and setuid, so relative paths start from the parent's folder and the
    // parent's rights apply.
    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int in = ::open(setup.stdin_from.c_str(), O_RDONLY);
    if (out < 0 || err < 0 || in < 0)
        ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!setup.cwd.empty() && ::chdir(setup.cwd.c_str()) != 0)
        ::_exit(126);
    std::signal(SIGINT, SIG_DFL);
    if (setup.file_size_limit != RLIM_INFINITY) {
        // An ignored signal stays ignored across exec, so a write past the limit fails with EFBIG
        // instead of killing the program.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{setup.file_size_limit, setup.file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The group goes first: once the user is no longer root, setgid would be refused.
    if (setup.as_nobody && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(125);
    std::vector<char*> raw;
    for (std::string& a : args)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
}

ChildProcess::~ChildProcess()
{
    // A pid of -1 must not reach kill, which would take it to mean every process it may signal.
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

long ChildProcess::HighWaterKiB() const
{
    // The rusage of a forked child also counts the parent's pages it held
    // before exec, so it says little about the program itself.
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

ChildResult ChildProcess::Finish(std::chrono::milliseconds limit)
{
    using namespace std::chrono_literals;
    ChildResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    for (;;) {
        // Sampled before waitpid, because reaping the child removes its /proc entry.
        result.peak_rss_kib = std::max(result.peak_rss_kib, HighWaterKiB());
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &raw, 0);
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    // The pid may be reused once reaped, so the destructor must not signal it.
    ended_ = true;
    // A child killed by SIGKILL, signal 9, gives 137.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    const Bytes o = std::filesystem::is_regular_file(out_) ? ReadFile(out_) : Bytes();
    const Bytes e = std::filesystem::is_regular_file(err_) ? ReadFile(err_) : Bytes();
    result.out.assign(o.begin(), o.end());
    result.err.assign(e.begin(), e.end());
    return result;
}

ChildResult RunChild(const std::vector<std::string>& argv, const ChildSetup& setup,
                     const std::filesystem::path& scratch)
{
    return ChildProcess(argv, setup, scratch).Finish();
}

}  // namespace kivo::test
