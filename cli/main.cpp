// kivo-decode: decodes .kivo log files named on the command line, or found in named folders.
#include "cli/messages.h"
#include "cli/progress.h"
#include "files/interrupt_cleanup.h"
#include "run/decode_run.h"
#include "run/trace.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cwchar>
#endif

namespace {

// The last line of kExamples tells users what these three values mean, so the two must change
// together.
constexpr int kExitClean = 0;
constexpr int kExitProblem = 1;
constexpr int kExitUsage = 2;

struct Options {
    std::vector<std::string> paths;
    bool recursive = false;
    bool to_stdout = false;
    bool test = false;
    bool list = false;
    bool json = false;
    std::string output_dir;
    bool verbose = false;
    bool quiet = false;
    // Zero means that -j was not given; the option itself accepts only 1 to 32.
    unsigned jobs = 0;
};

const char* const kExamples = R"(Examples:
  kivo-decode app.kivo              write app_.log beside app.kivo
  kivo-decode -r logs/              decode every .kivo below logs/
  kivo-decode -r -o out/ /media/dev decode a read-only bundle into out/
  kivo-decode -c app.kivo | less    read a log without writing a file
  kivo-decode -t -r logs/           name the damaged records, write nothing
  kivo-decode -l --json -r logs/    one JSON object per log file
  cat app.kivo | kivo-decode -      decode standard input to standard output

Each output is the log file's path with every ".kivo" replaced by "_.log";
an existing output is overwritten. PATH "-" is standard input; "--" ends
the options, for names that begin with a dash.
Exit status: 0 all clean, 1 a path or log file had a problem, 2 usage error.)";

// Messages go to standard error because standard output may be carrying decoded text or a listing.
void Say(const std::string& line)
{
    std::fprintf(stderr, "kivo-decode: %s\n", line.c_str());
}

void Print(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        std::printf("%s\n", line.c_str());
}

// The parser keeps references to the fields of options and fills them during app.parse, so options
// must still be alive then.
void AddOptions(CLI::App& app, Options& options)
{
    app.add_option("PATH", options.paths, "a .kivo log file, a folder to search for them, or - for standard input")
        ->required();
    app.add_flag("-r,--recursive", options.recursive, "search sub-folders of each folder too");
    auto* to_stdout = app.add_flag("-c,--stdout", options.to_stdout,
                                   "write the decoded text to standard output instead of files");
    auto* test = app.add_flag("-t,--test", options.test,
                              "decode without writing anything; name every damaged record");
    auto* list = app.add_flag("-l,--list", options.list,
                              "decode without writing anything; a table of records and sizes per log file");
    // Without -l, --json is a usage error rather than being ignored.
    app.add_flag("--json", options.json, "with --list: one JSON object per line")->needs(list);
    auto* output_dir = app.add_option("-o,--output-dir", options.output_dir,
                                      "write outputs below DIR, mirroring the folders they were found in");
    output_dir->type_name("DIR");
    // -c, -t, -l and -o each settle where the output goes, so at most one may be given. CLI11
    // applies an exclusion in both directions, so naming each of the six pairs once is enough.
    to_stdout->excludes(test)->excludes(list)->excludes(output_dir);
    test->excludes(list)->excludes(output_dir);
    list->excludes(output_dir);
    auto* verbose = app.add_flag("-v,--verbose", options.verbose, "trace each log file and its output on standard error");
    auto* quiet = app.add_flag("-q,--quiet", options.quiet, "print only errors");
    verbose->excludes(quiet);
    app.add_option("-j,--jobs", options.jobs, "decoding threads (default: one per core)")
        ->check(CLI::Range(1u, 32u));
    app.set_version_flag("--version", std::string("kivo-decode ") + KIVO_VERSION);
    app.footer(kExamples);
}

// Text mode on Windows would write each "\n" as "\r\n" and take a 0x1A byte in the input for its
// end, which compressed data can well contain.
void BinaryStdio()
{
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
#endif
}

// A path named on the command line.
kivo::Path PathFromArgument(const std::string& text)
{
#ifdef _WIN32
    // wmain hands the arguments on in UTF-8, which a narrow path string would
    // not be read as here.
    return kivo::Path(std::u8string(text.begin(), text.end()));
#else
    return kivo::Path(text);
#endif
}

int Run(const Options& options)
{
    kivo::RunOptions run;
    run.recursive = options.recursive;
    run.jobs = options.jobs;
    // -t and -l decode like any other run but have no destination; what they print is built from
    // the report afterwards.
    run.output = options.test || options.list ? kivo::OutputMode::Nowhere
                 : options.to_stdout         ? kivo::OutputMode::SharedStream
                                             : kivo::OutputMode::Files;
    if (!options.output_dir.empty())
        run.output_folder = PathFromArgument(options.output_dir);
    if (options.verbose)
        run.trace = kivo::WriteTrace;

    // run keeps a pointer to this object's watcher, so it has to outlive the DecodeRun call.
    kivo::InterruptCleanup cleanup;
    run.outputs.watcher = &cleanup.watcher();

    BinaryStdio();
    // setvbuf must come before the first output on the stream. The buffer is static because stdout
    // goes on using it until the program exits, after this function has returned.
    static char stdout_buffer[1 << 18];
    std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
    kivo::StreamSink stdout_sink(stdout);
    run.stream = &stdout_sink;
    run.standard_input = stdin;

    // The progress line shares standard error with the trace, so -v turns it off as -q does, and
    // it is not drawn into a redirected file.
    kivo::cli::ProgressLine progress(!options.quiet && !options.verbose && kivo::cli::StderrIsTerminal());
    run.on_file_done = [&progress](const kivo::RunReport& so_far) { progress.Update(so_far); };

    std::vector<kivo::Path> paths;
    for (const std::string& path : options.paths)
        paths.push_back(PathFromArgument(path));
    const kivo::RunReport report = kivo::DecodeRun(paths, run);
    // Takes the progress line off the terminal before the messages below are printed there.
    progress.Clear();

    bool stdout_failed = false;
    // -q silences the damage lines of -t but not the table or JSON of -l.
    if (options.test && !options.quiet)
        Print(kivo::cli::DamageLines(report));
    else if (options.list)
        Print(options.json ? kivo::cli::ListJson(report) : kivo::cli::ListTable(report));
    // Output may still be waiting in the 256 KiB buffer, so a full disk can show up here for the
    // first time; the failure has to reach the exit status.
    if (std::fflush(stdout) != 0) {
        stdout_failed = true;
        Say("write failed on standard output");
    }

    // With -t the damaged records belong to DamageLines, so they are left out here and not
    // reported twice.
    const std::vector<std::string> problems = kivo::cli::RunProblems(report, !options.test);
    if (!(options.test && options.quiet))
        for (const std::string& line : problems)
            Say(line);
    if (!options.quiet)
        Say(kivo::cli::Summary(report.Totals()));
    // With -t a file that is merely damaged adds nothing to problems, so an empty list is not
    // enough and the report is asked as well.
    const bool clean = problems.empty() && report.AllFilesClean() && !stdout_failed;
    return clean ? kExitClean : kExitProblem;
}

int Main(int argc, char** argv)
{
    CLI::App app("Decode .kivo log files into plain text.", "kivo-decode");
    Options options;
    AddOptions(app, options);
    // CLI11 reports requests for help and version as exceptions derived from ParseError. Their
    // handlers must stand before the general one, or --help would end as a usage error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        Say(e.what());
        std::fprintf(stderr, "Try 'kivo-decode --help' for more information.\n");
        // app.exit would return CLI11's own error number here; the help text promises 2.
        return kExitUsage;
    }
    return Run(options);
}

}  // namespace

#ifdef _WIN32
// Windows passes the arguments in UTF-16; the narrow ones would lose every
// character outside the system's code page. They go on in UTF-8, and the
// console is told to show UTF-8 so the messages naming paths read right.
int wmain(int argc, wchar_t** wide_argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        const int wide_size = static_cast<int>(std::wcslen(wide_argv[i]));
        // The first call only measures and the second fills the string. The length is passed
        // without the closing zero, which std::string adds itself.
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide_argv[i], wide_size, nullptr, 0, nullptr, nullptr);
        std::string argument(static_cast<std::size_t>(size), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide_argv[i], wide_size, argument.data(), size, nullptr, nullptr);
        arguments.push_back(std::move(argument));
    }
    // The pointers are taken only once arguments is complete: growing that vector can move its
    // strings, and short ones keep their characters inside the object.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    // main's argv ends in a null pointer, and this one keeps to that.
    argv.push_back(nullptr);
    ::SetConsoleOutputCP(CP_UTF8);
    return Main(argc, argv.data());
}
#else
int main(int argc, char** argv)
{
    return Main(argc, argv);
}
#endif
