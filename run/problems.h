// What went wrong in a run, as one list that every front-end words in its own language.
#pragma once

#include "run/decode_run.h"

#include <system_error>
#include <vector>

namespace kivo {

// Anything that kept a dropped path or a log file from being decoded whole.
// Both front-ends show these and nothing else; a run without any is clean.
enum class ProblemKind {
    PathMissing,         // a dropped path that cannot be looked at; `error` says why
    NotALogFile,         // a dropped file whose name does not end in ".kivo"
    NotRegular,          // a pipe, device or socket named like a log file, dropped or met: never opened
    FolderUnreadable,    // a folder that could not be listed; `error` says why
    LogFileUnreachable,  // a log file a walk listed but could not reach; `error` says why
    FileFailed,          // a log file not decoded, or not written whole (see `file`)
    FileDamaged,         // a log file decoded, with damaged records (see `file`)
    FileNotDecoded,      // a log file the cancelled run did not decode
    FolderNotSearched,   // a dropped folder the cancelled run did not search
};

struct Problem {
    ProblemKind kind = ProblemKind::PathMissing;
    Path path;
    std::error_code error;
    const FileReport* file = nullptr;  // for the three kinds about a log file; points into the report
};

// Every problem of the run, in the order the run met them: for each dropped
// path, the path itself, then what its walk met, then its log files.
std::vector<Problem> ListProblems(const RunReport& report);

}  // namespace kivo
