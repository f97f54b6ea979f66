// Running a program of the project as a child process the test controls: its input, limits, user and signals.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace kivo::test {

struct ChildSetup {
    std::filesystem::path cwd;
    std::filesystem::path stdin_from = "/dev/null";
    std::filesystem::path stdout_to;  // a file in the scratch folder when empty
    std::filesystem::path stderr_to;  // the same
    rlim_t file_size_limit = RLIM_INFINITY;  // bytes; SIGXFSZ is ignored with it
    bool as_nobody = false;                  // drop root, so permission bits count
};

struct ChildResult {
    int status = -1;  // exit status, or 128 + signal as a shell reports it
    bool timed_out = false;
    long peak_rss_kib = 0;  // sampled while it runs
    std::string out;
    std::string err;
};

// Starts `argv` (the program first) at once; the constructor returns once
// the program has replaced the child, so a signal sent afterwards reaches
// the program itself. A child still running when this is destroyed is killed.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const ChildSetup& setup, const std::filesystem::path& scratch);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Waits at most `limit`; a child still running then is killed. Its
    // standard output and error are read back when they went to files here.
    ChildResult Finish(std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    // The child's own peak memory so far, in KiB, or 0 once it has ended.
    long HighWaterKiB() const;

    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
    bool ended_ = false;
};

// Runs `argv` to its end, as a shell would.
ChildResult RunChild(const std::vector<std::string>& argv, const ChildSetup& setup,
                     const std::filesystem::path& scratch);

}  // namespace kivo::test
