// The log-file test and the output naming rule, exact on native code units.
#include "scan/path_rules.h"

#include <system_error>

#ifdef _WIN32
#include "scan/windows_error.h"

#include <windows.h>
#endif

namespace kivo {
namespace {

// The suffix spelled in the native code unit type, so comparisons never go
// through a conversion that could fold or reject unusual bytes.
const PathString& LogSuffix()
{
    static const PathString suffix{'.', 'k', 'i', 'v', 'o'};
    return suffix;
}

const PathString& OutputSuffix()
{
    static const PathString suffix{'_', '.', 'l', 'o', 'g'};
    return suffix;
}

}  // namespace

bool HasLogSuffix(const PathString& path)
{
    const PathString& suffix = LogSuffix();
    return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

PathKind ClassifyPath(const Path& path, std::error_code* why)
{
    // The system would read such a path only up to its first NUL, which
    // names some other file: never take it for the file asked about.
    if (path.native().find(PathString::value_type{0}) != PathString::npos) {
        if (why != nullptr)
            *why = std::make_error_code(std::errc::invalid_argument);
        return PathKind::Missing;
    }
#ifdef _WIN32
    // The attribute word alone tells folders from files; a junction or a
    // link to a folder carries the directory attribute like the folder.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (why != nullptr)
            *why = WindowsError(::GetLastError());
        return PathKind::Missing;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return PathKind::Folder;
    if (!HasLogSuffix(path.native()))
        return PathKind::OtherFile;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
        return PathKind::SpecialFile;
    return PathKind::LogFile;
#else
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);  // follows links
    if (ec || !std::filesystem::exists(status)) {
        if (why != nullptr)
            *why = ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
        return PathKind::Missing;
    }
    if (std::filesystem::is_directory(status))
        return PathKind::Folder;
    if (!HasLogSuffix(path.native()))
        return PathKind::OtherFile;
    // Opening a named pipe for reading waits for a writer, possibly forever.
    if (!std::filesystem::is_regular_file(status))
        return PathKind::SpecialFile;
    return PathKind::LogFile;
#endif
}

bool IsLogFile(Path path)
{
    return ClassifyPath(path) == PathKind::LogFile;
}

Path MakeOutputPath(const Path& path)
{
    const PathString& from = LogSuffix();
    const PathString& to = OutputSuffix();
    PathString result = path.native();
    for (std::size_t at = result.find(from); at != PathString::npos; at = result.find(from, at + to.size()))
        result.replace(at, from.size(), to);
    return Path(std::move(result));
}

}  // namespace kivo
