// The command line's wording: one line per problem and the closing summary.
#pragma once

#include "run/decode_run.h"
#include "run/problems.h"

#include <string>
#include <vector>

namespace kivo::cli {

// A path made safe for one line of a terminal: control characters escaped.
std::string Printable(const Path& path);

// "N of M records damaged (first: record i at byte o, data error)" and the like;
// empty for a clean file. Without `with_damage`, only failures are named.
std::string FileProblem(const FileReport& file, bool with_damage = true);

// One problem of the run as "PATH: reason"; empty for a damaged log file
// when `with_damage` is false (damaged records are then shown by another view).
std::string ProblemLine(const Problem& problem, bool with_damage = true);

// Every problem of the run in order, each as one line.
std::vector<std::string> RunProblems(const RunReport& report, bool with_damage = true);

// Test mode: one line per damaged log file, naming each damaged record.
std::vector<std::string> DamageLines(const RunReport& report);

// List mode: an aligned table, or one JSON object per line.
std::vector<std::string> ListTable(const RunReport& report);
std::vector<std::string> ListJson(const RunReport& report);

// "3 files (1 with damaged records, 0 failed), 120 records (13 damaged), 1.2 MiB decoded"
std::string Summary(const RunTotals& totals);

// 1536 -> "1.5 KiB"
std::string HumanBytes(double bytes);

}  // namespace kivo::cli
