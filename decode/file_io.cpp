// Platform file opening for the decoder: plain streams, no hang on special files, no write through links.
#include "decode/file_io.h"

#include <atomic>
#include <cerrno>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kivo {

#ifdef _WIN32

InputFile OpenInput(const std::filesystem::path& path)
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
    in.size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    return in;
}

OutputFile OpenOutput(const std::filesystem::path& path, const FileIdentity&)
{
    OutputFile out;
    std::error_code ec;
    out.created = !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
        out.failure = OpenFailure::IsSymlink;
        return out;
    }
    out.stream = _wfopen(path.c_str(), L"wb+");
    if (out.stream == nullptr) {
        out.failure = OpenFailure::CannotOpen;
        out.error = errno;
    }
    return out;
}

// Windows empties an existing output when it opens it ("wb+"), so there is
// nothing left to cut.
int CloseOutput(std::FILE* stream)
{
    const int flushed = std::fflush(stream);
    const int flush_error = errno;
    const int closed = std::fclose(stream);
    const int close_error = errno;
    return flushed != 0 ? flush_error : closed != 0 ? close_error : 0;
}

void CutOutputsInProgress() {}

#else

namespace {

// Opening with O_NONBLOCK keeps a named pipe from blocking the open itself;
// the file is rejected before any read or write unless it is regular.
int OpenRegular(const char* name, int flags, mode_t mode, OpenFailure& failure, int& error)
{
    const int fd = ::open(name, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
        error = errno;
        failure = error == ELOOP && (flags & O_NOFOLLOW) ? OpenFailure::IsSymlink : OpenFailure::CannotOpen;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        failure = OpenFailure::NotRegular;
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::FILE* Adopt(int fd, const char* mode, int& error)
{
    std::FILE* stream = ::fdopen(fd, mode);
    if (stream == nullptr) {
        error = errno;
        ::close(fd);
    }
    return stream;
}

}  // namespace

// The system reads a path only up to its first NUL, which would name another file.
bool HoldsNul(const std::filesystem::path& path)
{
    return path.native().find('\0') != std::string::npos;
}

InputFile OpenInput(const std::filesystem::path& path)
{
    InputFile in;
    if (HoldsNul(path)) {
        in.failure = OpenFailure::CannotOpen;
        in.error = EINVAL;
        return in;
    }
    const int fd = OpenRegular(path.c_str(), O_RDONLY, 0, in.failure, in.error);
    if (fd < 0)
        return in;
    struct stat st {};
    ::fstat(fd, &st);
    in.size = static_cast<std::uint64_t>(st.st_size);
    in.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
    in.stream = Adopt(fd, "rb", in.error);
    if (in.stream == nullptr)
        in.failure = OpenFailure::CannotOpen;
    return in;
}

namespace {

// Outputs written over in place, as descriptor + 1 (0: a free slot), for
// the signal handler to cut. A slot is emptied before its descriptor is closed.
constexpr std::size_t kOverwriteSlots = 512;
std::atomic<int> g_overwriting[kOverwriteSlots];
// /dev/null, opened before the first output is remembered: the handler
// points the outputs' descriptors at it, so that writes other threads make
// after the cut cannot leave a hole (zeros) between the cut and their bytes.
std::atomic<int> g_null_fd{-1};

bool RememberOverwriting(int fd)
{
    if (g_null_fd.load() < 0) {
        const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        int none = -1;
        if (null_fd >= 0 && !g_null_fd.compare_exchange_strong(none, null_fd))
            ::close(null_fd);  // another thread was first
    }
    for (std::atomic<int>& slot : g_overwriting) {
        int free_slot = 0;
        if (slot.compare_exchange_strong(free_slot, fd + 1))
            return true;
    }
    return false;
}

void ForgetOverwriting(int fd)
{
    for (std::atomic<int>& slot : g_overwriting) {
        int held = fd + 1;
        if (slot.compare_exchange_strong(held, 0))
            return;
    }
}

// Cuts the file after the bytes written through `fd` so far.
int CutAtWritePosition(int fd)
{
    const off_t written = ::lseek(fd, 0, SEEK_CUR);
    if (written < 0 || ::ftruncate(fd, written) != 0)
        return errno;
    return 0;
}

// Takes an existing output for writing over, unless it is the input
// itself: writing that would destroy the very bytes about to be decoded.
int OverwriteUnlessInput(int fd, const FileIdentity& input, OutputFile& out)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0 && input.known && static_cast<std::uint64_t>(st.st_dev) == input.device &&
        static_cast<std::uint64_t>(st.st_ino) == input.inode) {
        out.failure = OpenFailure::IsInput;
        ::close(fd);
        return -1;
    }
    // With no slot left for the signal handler, the file is emptied now instead.
    if (!RememberOverwriting(fd) && ::ftruncate(fd, 0) != 0) {
        out.failure = OpenFailure::CannotOpen;
        out.error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

OutputFile OpenOutput(const std::filesystem::path& path, const FileIdentity& input)
{
    OutputFile out;
    if (HoldsNul(path)) {
        out.failure = OpenFailure::CannotOpen;
        out.error = EINVAL;
        return out;
    }
    // Try to create first, so we know whether the file is ours.
    const int base = O_RDWR | O_NOFOLLOW;
    int fd = OpenRegular(path.c_str(), base | O_CREAT | O_EXCL, 0666, out.failure, out.error);
    out.created = fd >= 0;
    if (fd < 0 && out.failure == OpenFailure::CannotOpen && out.error == EEXIST) {
        out.failure = OpenFailure::None;
        out.error = 0;
        fd = OpenRegular(path.c_str(), base, 0, out.failure, out.error);
        if (fd >= 0)
            fd = OverwriteUnlessInput(fd, input, out);
    }
    if (fd < 0)
        return out;
    // fdopen never truncates, whatever its mode says.
    out.stream = ::fdopen(fd, "wb+");
    if (out.stream == nullptr) {
        out.error = errno;
        out.failure = OpenFailure::CannotOpen;
        ForgetOverwriting(fd);
        ::close(fd);
    }
    return out;
}

int CloseOutput(std::FILE* stream)
{
    const int fd = ::fileno(stream);
    int error = std::fflush(stream) == 0 ? 0 : errno;
    const int cut_error = CutAtWritePosition(fd);
    if (error == 0)
        error = cut_error;
    ForgetOverwriting(fd);
    if (std::fclose(stream) != 0 && error == 0)
        error = errno;
    return error;
}

void CutOutputsInProgress()
{
    const int null_fd = g_null_fd.load();
    for (std::atomic<int>& slot : g_overwriting) {
        const int held = slot.load();
        if (held == 0)
            continue;
        // The file is cut through a copy of its descriptor (same write
        // position), once the descriptor itself writes nowhere.
        const int fd = held - 1;
        const int copy = null_fd >= 0 ? ::dup(fd) : -1;
        if (copy >= 0 && ::dup2(null_fd, fd) >= 0) {
            CutAtWritePosition(copy);
        } else {
            CutAtWritePosition(fd);
        }
    }
}

#endif

}  // namespace kivo
