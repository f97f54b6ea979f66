// Which paths are log files, and where each log file's decoded output goes.
#pragma once

#include <filesystem>
#include <system_error>

namespace kivo {

using Path = std::filesystem::path;
using PathString = Path::string_type;  // native code units: bytes on POSIX, UTF-16 on Windows

// What a path names, as far as picking log files is concerned.
enum class PathKind {
    Missing,     // cannot be queried: absent, no access, malformed
    Folder,      // a folder, or a link to one
    LogFile,     // a regular file whose path ends in ".kivo", exactly in this case
    OtherFile,   // any other file
    SpecialFile, // a pipe, device or socket named like a log file: never opened
};

// When the path cannot be queried, `why` (if given) receives the reason.
PathKind ClassifyPath(const Path& path, std::error_code* why = nullptr);

// True for a path that names a log file: an existing regular file whose path
// ends with ".kivo", compared exactly on the native code units.
bool IsLogFile(Path path);

// The log file's path with every ".kivo" replaced by "_.log", scanning left
// to right and resuming after each replacement; folder names are changed too.
Path MakeOutputPath(const Path& path);

// True when the native string ends with ".kivo".
bool HasLogSuffix(const PathString& path);

}  // namespace kivo
