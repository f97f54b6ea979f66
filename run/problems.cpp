// Walking a run's report for its problems, once for both front-ends.
#include "run/problems.h"

namespace kivo {
namespace {

// Flattens a RunReport into one list of problems, grouped by dropped path. ListProblems takes the
// dropped paths by index and moves a single cursor through the files, so the grouping relies on
// the files being stored in the order of their dropped paths. A dropped path can add several
// problems, a log file at most one. Problems about a log file point into the report, which must
// outlive the list with its files vector unchanged.
Problem MakeProblem(ProblemKind kind, const Path& path, std::error_code error = {}, const FileReport* file = nullptr)
{
    Problem problem;
    problem.kind = kind;
    problem.path = path;
    problem.error = error;
    problem.file = file;
    return problem;
}

void AddDroppedPath(const DroppedReport& dropped, std::vector<Problem>& problems)
{
    switch (dropped.kind) {
    case PathKind::Missing:
        problems.push_back(MakeProblem(ProblemKind::PathMissing, dropped.path, dropped.error));
        break;
    case PathKind::OtherFile:
        problems.push_back(MakeProblem(ProblemKind::NotALogFile, dropped.path));
        break;
    case PathKind::SpecialFile:
        problems.push_back(MakeProblem(ProblemKind::NotRegular, dropped.path));
        break;
    case PathKind::Folder:
        if (dropped.not_searched)
            problems.push_back(MakeProblem(ProblemKind::FolderNotSearched, dropped.path));
        break;
    case PathKind::LogFile:
        break;
    }
    // These lists are read for every kind of path; empty ones add nothing.
    for (const ScanError& error : dropped.scan_errors)
        problems.push_back(MakeProblem(ProblemKind::FolderUnreadable, error.folder, error.error));
    for (const Path& special : dropped.special_files)
        problems.push_back(MakeProblem(ProblemKind::NotRegular, special));
    for (const ScanError& unreadable : dropped.unreadable_files)
        problems.push_back(MakeProblem(ProblemKind::LogFileUnreachable, unreadable.folder, unreadable.error));
}

void AddFile(const FileReport& file, std::vector<Problem>& problems)
{
    // Cancelled is tested first because cancelled files count among the failed ones and would
    // otherwise be listed as FileFailed.
    if (file.result.status == DecodeStatus::Cancelled)
        problems.push_back(MakeProblem(ProblemKind::FileNotDecoded, file.input, {}, &file));
    else if (file.failed())
        problems.push_back(MakeProblem(ProblemKind::FileFailed, file.input, {}, &file));
    else if (file.result.damaged_records != 0)
        problems.push_back(MakeProblem(ProblemKind::FileDamaged, file.input, {}, &file));
}

}  // namespace

std::vector<Problem> ListProblems(const RunReport& report)
{
    std::vector<Problem> problems;
    std::size_t next_file = 0;
    for (std::size_t d = 0; d < report.dropped.size(); ++d) {
        AddDroppedPath(report.dropped[d], problems);
        // With files whose `dropped` is 0, 0 and 2, index 0 takes two files, index 1 none and
        // index 2 the third.
        for (; next_file < report.files.size() && report.files[next_file].dropped == d; ++next_file)
            AddFile(report.files[next_file], problems);
    }
    // Files a report holds without their dropped path (made up by hand).
    for (; next_file < report.files.size(); ++next_file)
        AddFile(report.files[next_file], problems);
    return problems;
}

}  // namespace kivo
