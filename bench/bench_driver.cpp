// kivo-bench: times the baseline, the literal loop, libdeflate and kivo-decode side by side and prints ratios and goals.
#include "scan/path_rules.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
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
    std::string key;   // how the goals below name it
    std::string name;
    std::vector<std::string> command;  // the corpus path is appended
    bool writes = true;                // false: decodes only, so timed once, with new outputs
    bool on_bomb = false;              // also run on the 1 GiB bomb
};

struct Corpus {
    const char* name;
    const char* title;
};

// Medians by situation, corpus and contender key.
using Medians = std::map<std::string, double>;
std::string Key(int situation, const std::string& corpus, const std::string& contender)
{
    return std::to_string(situation) + "/" + corpus + "/" + contender;
}

}  // namespace

int main(int argc, char** argv)
{
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    const fs::path corpus = argc > 1 ? fs::path(argv[1]) : bin.parent_path() / "bench-corpus";
    const int reps = argc > 2 ? std::stoi(argv[2]) : 5;
    if (!fs::exists(corpus / "bomb.kivo")) {
        std::printf("making the corpus in %s ...\n", corpus.c_str());
        std::fflush(stdout);
        if (!RunOnce({(bin / "kivo-bench-corpus").string(), corpus.string()}).ok)
            return 1;
    }
    const unsigned cores = std::max(1u, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)));
    const std::string all_cores = "kivo-decode -j" + std::to_string(cores);
    std::vector<Contender> contenders = {
        {"zlib", "zlib, 256 KiB buffer (baseline)", {(bin / "kivo-bench-zlib").string()}, true, true},
        {"literal", "literal 1024-byte passes", {(bin / "kivo-bench-literal").string()}},
        {"j1", "kivo-decode -j1", {(bin / "kivo-decode").string(), "-q", "-r", "-j1"}, true, true},
        {"jN", all_cores, {(bin / "kivo-decode").string(), "-q", "-r"}, true, true},
    };
    const bool have_libdeflate = fs::exists(bin / "kivo-bench-libdeflate");
    if (have_libdeflate) {
        contenders.push_back({"libdeflate", "libdeflate, whole records", {(bin / "kivo-bench-libdeflate").string()}});
        contenders.push_back({"libdeflate-t", "libdeflate, whole records, no output",
                              {(bin / "kivo-bench-libdeflate").string(), "-t"}, false});
    }
    contenders.push_back({"t-j1", "kivo-decode -t -j1 (no output)",
                          {(bin / "kivo-decode").string(), "-q", "-t", "-r", "-j1"}, false, true});
    const Corpus corpora[] = {
        {"large.kivo", "one 200 MiB log, records of 4-300 KiB"},
        {"tree", "3000 files of 10-50 KiB"},
        {"small", "3000 files of 56-64 KiB"},
        {"tiny.kivo", "16 MiB of records of 16-200 bytes"},
        {"bomb.kivo", "one record inflating to 1 GiB"},
    };

    // Two situations: decoding into new files, and decoding again over the
    // outputs of an earlier run, where the system must free the old contents
    // (a tenth of a second for the large file, paid by every program). Each
    // program first runs once untimed, so that what it overwrites is its own
    // earlier output, not what the program before it left in another state.
    struct Situation {
        const char* title;
        bool remove_outputs;
    };
    const Situation situations[] = {{"new outputs (removed before each run, outside the timing)", true},
                                    {"overwriting the outputs of the run before", false}};
    std::printf("machine: %u cores; %d repetitions each, medians; ratio = time / baseline time\n", cores, reps);
    for (const Corpus& c : corpora)
        std::printf("  %-11s %s\n", c.name, c.title);
    bool all_ok = true;
    Medians medians;
    double peak_overall = 0;
    for (int si = 0; si < 2; ++si) {
        const Situation& situation = situations[si];
        std::printf("\n%s\n", situation.title);
        std::printf("%-12s %-38s %9s %7s %10s\n", "corpus", "program", "seconds", "ratio", "peak MiB");
        for (const Corpus& corpus_entry : corpora) {
            const std::string name = corpus_entry.name;
            const bool bomb = name == "bomb.kivo";
            double baseline = 0;
            for (const Contender& c : contenders) {
                if ((bomb && !c.on_bomb) || (!c.writes && si != 0))
                    continue;
                std::vector<std::string> command = c.command;
                command.push_back((corpus / name).string());
                std::vector<double> times, peaks;
                if (!situation.remove_outputs)
                    all_ok = RunOnce(command).ok && all_ok;
                for (int r = 0; r < reps; ++r) {
                    if (situation.remove_outputs)
                        RemoveOutputs(corpus / name);
                    const Sample s = RunOnce(command);
                    all_ok = all_ok && s.ok;
                    times.push_back(s.seconds);
                    peaks.push_back(s.peak_mib);
                }
                const double t = Median(times);
                const double peak = *std::max_element(peaks.begin(), peaks.end());
                if (baseline == 0)
                    baseline = t;
                medians[Key(si, name, c.key)] = t;
                if (c.key != "zlib" && c.key != "literal" && c.key.rfind("libdeflate", 0) != 0)
                    peak_overall = std::max(peak_overall, peak);
                std::printf("%-12s %-38s %9.3f %7.2f %10.1f\n", name.c_str(), c.name.c_str(), t, t / baseline, peak);
                std::fflush(stdout);
            }
        }
    }
    // The outputs of the bomb take a gigabyte: not left behind.
    RemoveOutputs(corpus / "bomb.kivo");

    // The goals, each a ratio of two medians of this run.
    const auto ratio = [&](int si, const std::string& name, const std::string& key, const std::string& against) {
        const auto a = medians.find(Key(si, name, key));
        const auto b = medians.find(Key(si, name, against));
        return a == medians.end() || b == medians.end() ? -1.0 : a->second / b->second;
    };
    std::printf("\ngoals on %u cores (ratios of the medians above)\n", cores);
    const auto goal = [&](const std::string& what, double value, double limit) {
        if (value < 0)
            return;
        std::printf("  %-58s %6.2f  (goal <= %.2f) %s\n", what.c_str(), value, limit, value <= limit ? "met" : "NOT met");
    };
    for (int si = 0; si < 2; ++si) {
        const char* where = si == 0 ? "new outputs" : "overwriting";
        goal(std::string("large, kivo-decode -j1 / zlib, ") + where, ratio(si, "large.kivo", "j1", "zlib"), 0.35);
        goal(all_cores + ", large / zlib, " + where, ratio(si, "large.kivo", "jN", "zlib"), 0.25);
        goal(std::string("small files, kivo-decode -j1 / zlib, ") + where, ratio(si, "small", "j1", "zlib"), 0.8);
        goal(all_cores + ", small files / zlib, " + where, ratio(si, "small", "jN", "zlib"), 0.5);
    }
    if (have_libdeflate)
        for (const char* name : {"large.kivo", "small"})
            goal(std::string(name) + ", kivo-decode -t -j1 / libdeflate without output",
                 ratio(0, name, "t-j1", "libdeflate-t"), 1.0);
    std::printf("  %-58s %6.1f  (goal <= 64) %s\n", "peak MiB of kivo-decode, every case", peak_overall,
                peak_overall <= 64 ? "met" : "NOT met");
    if (!all_ok)
        std::printf("\nsome runs failed\n");
    return all_ok ? 0 : 1;
}
