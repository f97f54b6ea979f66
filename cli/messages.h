// The command line's wording: one line per problem and the closing summary.
#pragma once

#include "run/decode_run.h"

#include <string>
#include <vector>

namespace kivo::cli {

// A path made safe for one line of a terminal: control characters escaped.
std::string Printable(const Path& path);

// "N of M records damaged (first: record i at byte o, data error)" and the like;
// empty for a clean file.
std::string FileProblem(const FileReport& file);

// Problems of the run in order, each as "PATH: reason".
std::vector<std::string> RunProblems(const RunReport& report);

// "3 files, 120 records, 1.2 MiB decoded, 0 damaged, 0 failed"
std::string Summary(const RunTotals& totals);

// 1536 -> "1.5 KiB"
std::string HumanBytes(double bytes);

}  // namespace kivo::cli
