// The decode run: every log file named or held by the dropped paths, traced and decoded, with a report.
#pragma once

#include "decode/decode_log_file.h"
#include "files/output_transaction.h"
#include "run/run_monitor.h"
#include "scan/kivo_file_scan.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kivo {

// What was found for one dropped path.
struct DroppedReport {
    Path path;
    PathKind kind = PathKind::Missing;
    std::error_code error;               // why a missing path could not be queried
    std::vector<ScanError> scan_errors;  // folders below it that could not be listed
    std::vector<Path> special_files;     // pipes, devices, sockets named like log files
    std::vector<ScanError> unreadable_files;  // named like log files, listed, but out of reach
    bool standard_input = false;         // "-": the log file came on standard input
    // A folder the run was cancelled before it searched: its log files are unknown.
    bool not_searched = false;
};

// One log file handled by the run.
struct FileReport {
    Path input;
    Path output;              // where the decoded bytes went (empty when they went to a shared sink)
    std::size_t dropped = 0;  // index of the dropped path it was found under
    std::uint64_t size = 0;   // its size when it was found
    DecodeResult result;      // Cancelled for a file the run did not reach
    // Another log file of the run would write the same output: neither is
    // decoded, so neither output is overwritten by the other.
    bool output_collision = false;

    bool failed() const { return output_collision || result.failed(); }
    bool clean() const { return !output_collision && result.clean(); }
};

struct RunTotals {
    std::uint64_t files = 0;
    std::uint64_t records = 0;
    std::uint64_t damaged_records = 0;
    std::uint64_t bytes_read = 0;
    std::uint64_t bytes_written = 0;
    std::uint64_t damaged_files = 0;  // decoded, with damaged records
    std::uint64_t failed_files = 0;   // not decoded, or not written whole
    std::uint64_t cancelled_files = 0;  // of the failed ones, not decoded because the run was cancelled
};

struct RunReport {
    std::vector<DroppedReport> dropped;
    std::vector<FileReport> files;  // every log file found so far, decoded or not yet
    std::size_t files_done = 0;     // how many of them are decoded
    // Stopped by its monitor before it had handled every dropped path and
    // every log file found.
    bool cancelled = false;

    RunTotals Totals() const;
    // Every log file decoded without damage or failure (also when there were none).
    bool AllFilesClean() const;
};

inline constexpr unsigned kMaxJobs = 32;

// Where the decoded bytes of a run go.
enum class OutputMode {
    Files,         // each log file into an output file of its own: beside it, or below `output_folder`
    SharedStream,  // every log file, in discovery order, into `stream`
    Nowhere,       // decoded and checked, written nowhere (testing and listing)
};

struct RunOptions {
    bool recursive = false;  // walk the whole tree below each dropped folder
    // Receives the run's trace texts; empty for none.
    std::function<void(const PathString&)> trace;
    OutputMode output = OutputMode::Files;
    // With Files: when set, outputs go below this folder instead of beside
    // their inputs, each at its path relative to the dropped folder it was
    // found under (a dropped log file goes straight into it); missing folders
    // are created. All log files are found before any is decoded, so outputs
    // that would collide are refused before anything is written.
    Path output_folder;
    // With SharedStream, where every log file goes; with Files, where the
    // log file on standard input goes.
    ByteSink* stream = nullptr;
    // When set, a dropped path "-" stands for this stream, read to its end
    // as one log file (into `stream`, or nowhere); otherwise "-" is a path
    // like any other.
    std::FILE* standard_input = nullptr;
    // How output files are made; its watcher hears of their temporary files.
    OutputOptions outputs;
    // When set, the run reports its progress there and stops when asked to.
    RunMonitor* monitor = nullptr;
    // Decoding threads; 0 means one per core. At most kMaxJobs are used, which
    // keeps the memory of a run bounded however many cores there are.
    unsigned jobs = 0;
    // Called after each log file with the report so far, for progress.
    std::function<void(const RunReport&)> on_file_done;
};

// Handles the dropped paths in order: a folder is walked for log files, any
// other path is taken when it is a log file itself. All log files of one
// dropped path are decoded before the next dropped path is looked at.
RunReport DecodeRun(const std::vector<Path>& dropped, const RunOptions& options);

}  // namespace kivo
