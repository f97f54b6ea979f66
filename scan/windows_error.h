// Windows error numbers as error codes that compare equal to the portable conditions the callers test.
#pragma once

#ifdef _WIN32

#include <system_error>

#include <windows.h>

namespace kivo {

// A missing file or folder must read as no_such_file_or_directory and a
// refusal as permission_denied, as they do on POSIX, whatever the run-time's
// own mapping of Windows errors; everything else keeps its Windows number.
inline std::error_code WindowsError(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return std::make_error_code(std::errc::permission_denied);
    case ERROR_DIRECTORY:
        return std::make_error_code(std::errc::not_a_directory);
    case ERROR_INVALID_NAME:
        return std::make_error_code(std::errc::invalid_argument);
    default:
        return {static_cast<int>(error), std::system_category()};
    }
}

}  // namespace kivo

#endif
