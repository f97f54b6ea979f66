// The wording of the notice shown when a decode run has finished, in plain wide strings for either window.
#pragma once

#include "run/background_run.h"
#include "run/decode_run.h"
#include "run/problems.h"

#include <cstddef>
#include <functional>
#include <string>

namespace kivo::app {

// How many problem files the notice names before it only counts the rest.
inline constexpr std::size_t kNoticeMaxListed = 20;

// How a window shows a path to its user.
using PathWords = std::function<std::wstring(const Path&)>;

// "完成" alone when every log file decoded clean (or none was found);
// otherwise "完成" and one line per log file that failed or had damaged
// records, then a line counting those left unnamed. A cancelled run starts
// with "已取消" instead and ends with a line counting the log files it did
// not decode. Lines are separated by "\n"; a window that needs other line
// breaks converts them.
std::wstring CompletionNoticeWords(const RunReport& report, const PathWords& show_path);

// The texts of the progress window, from a snapshot of the run.
struct ProgressWords {
    std::wstring files;  // "已完成 3 / 120 个文件"
    std::wstring bytes;  // "已解码 12.5 MiB"
    int permille = 0;    // how far the run is, 0 to 1000, by bytes of the log files found
};
ProgressWords DescribeProgress(const RunMonitor::Snapshot& now);

// What a window says when a run ended by an exception instead (`what`: the
// exception's text, when it has one).
std::wstring RunFailureWords(RunFailure failure, const std::wstring& what);

// Why one log file did not decode clean, in the window's language; empty for a clean file.
std::wstring FileProblemWords(const DecodeResult& result);

// One problem of a run, in the window's language.
std::wstring ProblemWords(const Problem& problem);

}  // namespace kivo::app
