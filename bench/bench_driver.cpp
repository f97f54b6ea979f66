// kivo-bench: times the baseline, the literal loop and kivo-decode side by side and prints ratios.
#include "scan/path_rules.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Sample {
    double seconds = 0;
    double peak_mib = 0;
    bool ok = false;
};

// Runs a program with its output thrown away; wall time and peak resident size.
Sample RunOnce(const std::vector<std::string>& argv)
{
    const auto start = std::chrono::steady_clock::now();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    Sample s;
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    s.ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
    return s;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Removes what the programs wrote for `input`: the output of each of its log files.
void RemoveOutputs(const fs::path& input)
{
    std::error_code ec;
    std::vector<fs::path> log_files;
    if (kivo::IsLogFile(input)) {
        log_files.push_back(input);
    } else {
        for (const auto& entry : fs::recursive_directory_iterator(input, ec))
            if (kivo::IsLogFile(entry.path()))
                log_files.push_back(entry.path());
    }
    for (const fs::path& log_file : log_files)
        fs::remove(kivo::MakeOutputPath(log_file), ec);
}

struct Contender {
    std::string name;
    std::vector<std::string> command;  // the corpus path is appended
};

}  // namespace

int main(int argc, char** argv)
{
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    const fs::path corpus = argc > 1 ? fs::path(argv[1]) : bin.parent_path() / "bench-corpus";
    const int reps = argc > 2 ? std::stoi(argv[2]) : 5;
    if (!fs::exists(corpus / "large.kivo")) {
        std::printf("making the corpus in %s ...\n", corpus.c_str());
        std::fflush(stdout);
        if (!RunOnce({(bin / "kivo-bench-corpus").string(), corpus.string()}).ok)
            return 1;
    }
    const unsigned cores = std::max(1u, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)));
    const std::vector<Contender> contenders = {
        {"zlib, 256 KiB buffer (baseline)", {(bin / "kivo-bench-zlib").string()}},
        {"literal 1024-byte passes", {(bin / "kivo-bench-literal").string()}},
        {"kivo-decode -j1", {(bin / "kivo-decode").string(), "-q", "-r", "-j1"}},
        {"kivo-decode -j" + std::to_string(cores), {(bin / "kivo-decode").string(), "-q", "-r"}},
    };
    const char* const corpora[] = {"large.kivo", "tree", "tiny.kivo"};

    // Two situations: decoding into new files, and decoding again over the
    // outputs of an earlier run, where the system must first free the old
    // contents (a tenth of a second for the large file, paid by every program).
    struct Situation {
        const char* title;
        bool remove_outputs;
    };
    const Situation situations[] = {{"new outputs (removed before each run, outside the timing)", true},
                                    {"overwriting the outputs of the run before", false}};
    std::printf("%d repetitions each, medians; ratio = time / baseline time\n", reps);
    bool all_ok = true;
    for (const Situation& situation : situations) {
        std::printf("\n%s\n", situation.title);
        std::printf("%-12s %-34s %9s %7s %10s\n", "corpus", "program", "seconds", "ratio", "peak MiB");
        for (const char* name : corpora) {
            double baseline = 0;
            for (const Contender& c : contenders) {
                std::vector<std::string> command = c.command;
                command.push_back((corpus / name).string());
                std::vector<double> times, peaks;
                for (int r = 0; r < reps; ++r) {
                    if (situation.remove_outputs)
                        RemoveOutputs(corpus / name);
                    const Sample s = RunOnce(command);
                    all_ok = all_ok && s.ok;
                    times.push_back(s.seconds);
                    peaks.push_back(s.peak_mib);
                }
                const double t = Median(times);
                if (baseline == 0)
                    baseline = t;
                std::printf("%-12s %-34s %9.3f %7.2f %10.1f\n", name, c.name.c_str(), t, t / baseline,
                            *std::max_element(peaks.begin(), peaks.end()));
                std::fflush(stdout);
            }
        }
    }
    if (!all_ok)
        std::printf("\nsome runs failed\n");
    return all_ok ? 0 : 1;
}
