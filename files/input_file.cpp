// Opening log files on each platform without hanging on pipes or devices.
#include "files/input_file.h"

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kivo {

// Turns a path into a binary read stream with its size, or into a failure with an errno where one
// applies. OpenInput turns away paths holding a NUL, then calls the platform's OpenRegularInput.
// On success the caller has the stream to close.
bool HoldsNul(const std::filesystem::path& path)
{
    return path.native().find(std::filesystem::path::value_type{0}) != std::filesystem::path::string_type::npos;
}

namespace {

#ifdef _WIN32

InputFile OpenRegularInput(const std::filesystem::path& path)
{
    InputFile in;
    in.stream = _wfopen(path.c_str(), L"rb");
    if (in.stream == nullptr) {
        in.failure = OpenFailure::CannotOpen;
        in.error = errno;
        return in;
    }
    const __int64 start = _ftelli64(in.stream);
    _fseeki64(in.stream, 0, SEEK_END);
    const __int64 end = _ftelli64(in.stream);
    _fseeki64(in.stream, start, SEEK_SET);
    // A failed tell returns -1 and counts as size 0. The identity stays unknown here, so Same is
    // false for this file.
    in.size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    return in;
}

#else

InputFile OpenRegularInput(const std::filesystem::path& path)
{
    InputFile in;
    // O_NONBLOCK keeps a named pipe from blocking the open itself; the file
    // is rejected before any read unless it is regular.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        in.failure = OpenFailure::CannotOpen;
        in.error = errno;
        return in;
    }
    struct stat st {};
    // Checks the open descriptor, not the path, so a file swapped in under the name can't slip
    // past. A failed fstat also ends as NotRegular, with error left 0.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        in.failure = OpenFailure::NotRegular;
        ::close(fd);
        return in;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    in.size = static_cast<std::uint64_t>(st.st_size);
    in.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
    in.stream = ::fdopen(fd, "rb");
    if (in.stream == nullptr) {
        // Saved before close, which may overwrite errno. The descriptor is still ours, since
        // fdopen takes it over only on success.
        in.error = errno;
        in.failure = OpenFailure::CannotOpen;
        ::close(fd);
    }
    return in;
}

#endif

}  // namespace

InputFile OpenInput(const std::filesystem::path& path)
{
    if (HoldsNul(path)) {
        InputFile in;
        in.failure = OpenFailure::CannotOpen;
        // No system call has failed here, so the errno is set by hand.
        in.error = EINVAL;
        return in;
    }
    return OpenRegularInput(path);
}

}  // namespace kivo
