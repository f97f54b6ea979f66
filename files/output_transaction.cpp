// Output transactions: O_TMPFILE or a hidden named file beside the output, renamed into place when complete.
#include "files/output_transaction.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kivo {
namespace {

namespace fs = std::filesystem;
using Native = fs::path::string_type;

// NAME_MAX is 255 on the common file systems; a temporary name adds the dot,
// ".part-" and the random letters to the output's name, so a longer name is
// left out of it.
constexpr std::size_t kMaxNameInTemporary = 200;
constexpr std::size_t kRandomLetters = 6;
constexpr int kNamingAttempts = 100;

// Letters that differ between threads, processes and calls; uniqueness is
// made sure by creating the file exclusively, this only makes clashes rare.
Native RandomLetters()
{
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
#ifdef _WIN32
    x ^= static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32;
#else
    x ^= static_cast<std::uint64_t>(::getpid()) << 32;
#endif
    // splitmix64's finaliser spreads every input bit over the output.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    Native letters;
    for (std::size_t i = 0; i < kRandomLetters; ++i, x /= sizeof kAlphabet - 1)
        letters.push_back(static_cast<Native::value_type>(kAlphabet[x % (sizeof kAlphabet - 1)]));
    return letters;
}

Native Widen(const char* text)
{
    Native out;
    for (; *text != 0; ++text)
        out.push_back(static_cast<Native::value_type>(*text));
    return out;
}

// ".NAME.part-XXXXXX": hidden, and never taken for a log file or an output.
Native TemporaryName(const Native& output_name)
{
    const Native base = output_name.size() <= kMaxNameInTemporary ? output_name : Widen("kivodecode");
    return Widen(".") + base + Widen(".part-") + RandomLetters();
}

fs::path FolderOf(const fs::path& output)
{
    return output.has_parent_path() ? output.parent_path() : fs::path(Widen("."));
}

}  // namespace

OutputTransaction::OutputTransaction(OutputTransaction&& other) noexcept
{
    *this = std::move(other);
}

OutputTransaction& OutputTransaction::operator=(OutputTransaction&& other) noexcept
{
    if (this != &other) {
        Abandon();
        output_ = std::move(other.output_);
        temporary_ = std::move(other.temporary_);
        options_ = other.options_;
        stream_ = std::exchange(other.stream_, nullptr);
        failure_ = other.failure_;
        error_ = other.error_;
        replacing_ = other.replacing_;
        other.temporary_.clear();
#ifndef _WIN32
        folder_fd_ = std::exchange(other.folder_fd_, -1);
        old_fd_ = std::exchange(other.old_fd_, -1);
        old_mode_ = other.old_mode_;
        old_owner_ = other.old_owner_;
        old_group_ = other.old_group_;
        old_size_ = other.old_size_;
#endif
    }
    return *this;
}

void OutputTransaction::Fail(OpenFailure failure, int error)
{
    failure_ = failure;
    error_ = error;
    Abandon();
}

void OutputTransaction::Adopt(int fd)
{
#ifdef _WIN32
    stream_ = ::_fdopen(fd, "w+b");
#else
    stream_ = ::fdopen(fd, "wb+");
#endif
    if (stream_ == nullptr) {
        const int error = errno;
#ifdef _WIN32
        ::_close(fd);
#else
        ::close(fd);
#endif
        Fail(OpenFailure::CannotOpen, error);
        return;
    }
    // The decoder writes in pieces of up to a quarter MiB: a buffer of the
    // stream's own would only split them and copy their ends.
    std::setvbuf(stream_, nullptr, _IONBF, 0);
}

#ifndef _WIN32

namespace {

// A file made with O_TMPFILE gets its name through /proc/self/fd, the one
// way to link it that needs no privilege.
bool UnnamedFilesCanBeLinked()
{
    static const bool proc_mounted = ::access("/proc/self/fd", X_OK) == 0;
    return proc_mounted;
}

bool LacksUnnamedFiles(int error)
{
    // EISDIR: a kernel without O_TMPFILE reads the flag as O_DIRECTORY.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Linking the descriptor itself (AT_EMPTY_PATH) saves the walk through
// /proc, but needs a privilege most users lack; the first refusal settles
// it for the rest of the process.
std::atomic<bool> g_empty_path_links{true};

int LinkUnnamed(int fd, int folder_fd, const char* name)
{
    if (g_empty_path_links.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", folder_fd, name, AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL)
            return -1;
        g_empty_path_links.store(false, std::memory_order_relaxed);
    }
    const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, proc_path.c_str(), folder_fd, name, AT_SYMLINK_FOLLOW);
}

}  // namespace

// What Begin, Commit and Abandon share of the platform's steps.
struct OutputTransaction::Platform {
    // Gives the unnamed temporary file, or the named one, a fresh hidden name;
    // `make` creates the file under that name and returns its descriptor or
    // -1 with errno. The watcher hears of the name before the file exists.
    template <typename Make>
    static int UnderFreshName(OutputTransaction& t, Make make)
    {
        const fs::path folder = FolderOf(t.output_);
        for (int attempt = 0; attempt < kNamingAttempts; ++attempt) {
            t.temporary_ = folder / TemporaryName(t.output_.filename().native());
            if (t.options_.watcher != nullptr)
                t.options_.watcher->OnTemporaryNamed(t.temporary_);
            const int result = make(t.temporary_.filename().c_str());
            const int error = errno;
            if (t.options_.watcher != nullptr)
                t.options_.watcher->OnTemporaryMade(t.temporary_, result >= 0);
            if (result >= 0)
                return result;
            t.temporary_.clear();
            errno = error;
            if (error != EEXIST)
                return -1;
        }
        return -1;
    }

    static void RemoveTemporary(OutputTransaction& t)
    {
        if (t.temporary_.empty())
            return;
        ::unlinkat(t.folder_fd_, t.temporary_.filename().c_str(), 0);
        if (t.options_.watcher != nullptr)
            t.options_.watcher->OnTemporaryGone(t.temporary_);
        t.temporary_.clear();
    }

    // Looks at what stands at the output path now; false when the output is refused.
    static bool CheckExisting(OutputTransaction& t, const FileIdentity& input)
    {
        const fs::path leaf = t.output_.filename();
        const char* name = leaf.c_str();
        struct stat st {};
        if (::fstatat(t.folder_fd_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                return true;
            t.Fail(OpenFailure::CannotOpen, errno);
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            t.Fail(OpenFailure::IsSymlink, ELOOP);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            t.Fail(OpenFailure::CannotOpen, EISDIR);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            t.Fail(OpenFailure::NotRegular, 0);
            return false;
        }
        // Opened for writing only to learn that the user may write it: a
        // read-only output is refused, not replaced. Held until the end, so
        // that the old file's pages are let go after the rename, not during it.
        t.old_fd_ = ::openat(t.folder_fd_, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (t.old_fd_ < 0) {
            t.Fail(errno == ELOOP ? OpenFailure::IsSymlink : OpenFailure::CannotOpen, errno);
            return false;
        }
        if (::fstat(t.old_fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            t.Fail(OpenFailure::NotRegular, 0);
            return false;
        }
        const FileIdentity existing{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
        if (existing.Same(input)) {
            t.Fail(OpenFailure::IsInput, 0);
            return false;
        }
        t.replacing_ = true;
        t.old_mode_ = st.st_mode & 07777;
        t.old_owner_ = st.st_uid;
        t.old_group_ = st.st_gid;
        t.old_size_ = static_cast<std::uint64_t>(st.st_size);
        return true;
    }

    static int MakeTemporary(OutputTransaction& t)
    {
        if (t.options_.unnamed_temporary && UnnamedFilesCanBeLinked()) {
            const int fd = ::openat(t.folder_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
            if (fd >= 0 || !LacksUnnamedFiles(errno))
                return fd;
        }
        return UnderFreshName(t, [&](const char* name) {
            return ::openat(t.folder_fd_, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        });
    }

    // Gives an unnamed temporary file its name: the output's own when nothing
    // stands there (one step, nothing to clean up), a temporary one otherwise.
    // Returns 0 or an errno; `direct` tells that the output's name was taken.
    static int LinkIntoFolder(OutputTransaction& t, int fd, bool& direct)
    {
        direct = false;
        if (!t.replacing_) {
            if (LinkUnnamed(fd, t.folder_fd_, t.output_.filename().c_str()) == 0) {
                direct = true;
                return 0;
            }
            if (errno != EEXIST)
                return errno;
            // Something appeared at the output path meanwhile: it is replaced
            // by the rename, not written through.
        }
        if (UnderFreshName(t, [&](const char* name) { return LinkUnnamed(fd, t.folder_fd_, name); }) < 0)
            return errno;
        return 0;
    }

    // Puts the complete temporary file at the output's name. An earlier
    // output is swapped out in one step and then removed: a plain rename over
    // it would make ext4 write the whole new file out at once (its guard for
    // programs that replace a file without syncing it), which costs more than
    // the decoding of a large file. Where swapping is not supported, a plain
    // rename does. Returns 0 or an errno.
    static int PutInPlace(OutputTransaction& t)
    {
        const fs::path temporary = t.temporary_.filename();
        const fs::path output = t.output_.filename();
        if (t.replacing_ &&
            ::renameat2(t.folder_fd_, temporary.c_str(), t.folder_fd_, output.c_str(), RENAME_EXCHANGE) == 0) {
            // The temporary name holds the earlier output now.
            ::unlinkat(t.folder_fd_, temporary.c_str(), 0);
            return 0;
        }
        if (::renameat(t.folder_fd_, temporary.c_str(), t.folder_fd_, output.c_str()) != 0)
            return errno;
        return 0;
    }

    // The file being written over keeps its permissions, and its owner where
    // the user may give it (root decoding someone else's logs).
    static void TakeOverAttributes(const OutputTransaction& t, int fd)
    {
        if (!t.replacing_)
            return;
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return;
        if ((st.st_mode & 07777) != t.old_mode_)
            ::fchmod(fd, static_cast<mode_t>(t.old_mode_));
        if (st.st_uid != t.old_owner_ || st.st_gid != t.old_group_) {
            // Refused unless the user may give files away; the new file then stays the user's own.
            if (::fchown(fd, t.old_owner_, t.old_group_) != 0)
                return;
        }
    }
};

OutputTransaction OutputTransaction::Begin(const fs::path& output, const FileIdentity& input, const OutputOptions& options)
{
    OutputTransaction t;
    t.output_ = output;
    t.options_ = options;
    if (HoldsNul(output) || !output.has_filename()) {
        t.Fail(OpenFailure::CannotOpen, HoldsNul(output) ? EINVAL : EISDIR);
        return t;
    }
    t.folder_fd_ = ::open(FolderOf(output).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (t.folder_fd_ < 0) {
        t.Fail(OpenFailure::CannotOpen, errno);
        return t;
    }
    if (!Platform::CheckExisting(t, input))
        return t;
    const int fd = Platform::MakeTemporary(t);
    if (fd < 0) {
        t.Fail(OpenFailure::CannotOpen, errno);
        return t;
    }
    t.Adopt(fd);
    return t;
}

int OutputTransaction::Commit()
{
    if (stream_ == nullptr)
        return error_ != 0 ? error_ : EBADF;
    const int fd = ::fileno(stream_);
    if (std::fflush(stream_) != 0) {
        const int error = errno;
        Abandon();
        return error;
    }
    Platform::TakeOverAttributes(*this, fd);
    bool direct = false;
    if (temporary_.empty()) {
        if (const int error = Platform::LinkIntoFolder(*this, fd, direct); error != 0) {
            Abandon();
            return error;
        }
    }
    const int closed = std::fclose(stream_);
    const int close_error = errno;
    stream_ = nullptr;
    if (closed != 0) {
        if (direct)
            ::unlinkat(folder_fd_, output_.filename().c_str(), 0);
        Abandon();
        return close_error;
    }
    if (!direct) {
        if (const int error = Platform::PutInPlace(*this); error != 0) {
            Abandon();
            return error;
        }
        if (options_.watcher != nullptr)
            options_.watcher->OnTemporaryGone(temporary_);
        temporary_.clear();
    }
    if (old_fd_ >= 0 && options_.releaser != nullptr)
        options_.releaser->Release(std::exchange(old_fd_, -1), old_size_);
    Release();
    return 0;
}

void OutputTransaction::Release()
{
    if (old_fd_ >= 0)
        ::close(old_fd_);
    if (folder_fd_ >= 0)
        ::close(folder_fd_);
    old_fd_ = -1;
    folder_fd_ = -1;
}

#else  // _WIN32

namespace {

int ErrnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
        return EINVAL;
    default:
        return EIO;
    }
}

}  // namespace

struct OutputTransaction::Platform {
    static void RemoveTemporary(OutputTransaction& t)
    {
        if (t.temporary_.empty())
            return;
        ::DeleteFileW(t.temporary_.c_str());
        if (t.options_.watcher != nullptr)
            t.options_.watcher->OnTemporaryGone(t.temporary_);
        t.temporary_.clear();
    }

    static bool CheckExisting(OutputTransaction& t)
    {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(t.output_, ec);
        if (fs::is_symlink(status)) {
            t.Fail(OpenFailure::IsSymlink, 0);
            return false;
        }
        if (!fs::exists(status))
            return true;
        if (fs::is_directory(status)) {
            t.Fail(OpenFailure::CannotOpen, EISDIR);
            return false;
        }
        if (!fs::is_regular_file(status)) {
            t.Fail(OpenFailure::NotRegular, 0);
            return false;
        }
        // A read-only output is refused, not replaced; so is one that
        // another program holds open without letting others write it.
        const DWORD attributes = ::GetFileAttributesW(t.output_.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            t.Fail(OpenFailure::CannotOpen, EACCES);
            return false;
        }
        const HANDLE probe = ::CreateFileW(t.output_.c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) {
            t.Fail(OpenFailure::CannotOpen, ErrnoOf(::GetLastError()));
            return false;
        }
        ::CloseHandle(probe);
        t.replacing_ = true;
        return true;
    }

    // The temporary file is shared for deletion, so that an interrupt
    // handler on another thread can remove it while it is open.
    static HANDLE MakeTemporary(OutputTransaction& t)
    {
        const fs::path folder = FolderOf(t.output_);
        for (int attempt = 0; attempt < kNamingAttempts; ++attempt) {
            t.temporary_ = folder / TemporaryName(t.output_.filename().native());
            if (t.options_.watcher != nullptr)
                t.options_.watcher->OnTemporaryNamed(t.temporary_);
            const HANDLE file = ::CreateFileW(t.temporary_.c_str(), GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_HIDDEN, nullptr);
            const DWORD error = ::GetLastError();
            if (t.options_.watcher != nullptr)
                t.options_.watcher->OnTemporaryMade(t.temporary_, file != INVALID_HANDLE_VALUE);
            if (file != INVALID_HANDLE_VALUE)
                return file;
            t.temporary_.clear();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
                ::SetLastError(error);
                return INVALID_HANDLE_VALUE;
            }
        }
        ::SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
    }
};

OutputTransaction OutputTransaction::Begin(const fs::path& output, const FileIdentity&, const OutputOptions& options)
{
    OutputTransaction t;
    t.output_ = output;
    t.options_ = options;
    if (HoldsNul(output) || !output.has_filename()) {
        t.Fail(OpenFailure::CannotOpen, HoldsNul(output) ? EINVAL : EISDIR);
        return t;
    }
    if (!Platform::CheckExisting(t))
        return t;
    const HANDLE file = Platform::MakeTemporary(t);
    if (file == INVALID_HANDLE_VALUE) {
        t.Fail(OpenFailure::CannotOpen, ErrnoOf(::GetLastError()));
        return t;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(file);
        t.Fail(OpenFailure::CannotOpen, EMFILE);
        return t;
    }
    t.Adopt(fd);
    return t;
}

int OutputTransaction::Commit()
{
    if (stream_ == nullptr)
        return error_ != 0 ? error_ : EBADF;
    const int flushed = std::fflush(stream_);
    const int flush_error = errno;
    const int closed = std::fclose(stream_);
    const int close_error = errno;
    stream_ = nullptr;
    if (flushed != 0 || closed != 0) {
        Abandon();
        return flushed != 0 ? flush_error : close_error;
    }
    // The name carries the hidden attribute with it: take it off first.
    ::SetFileAttributesW(temporary_.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!::MoveFileExW(temporary_.c_str(), output_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const int error = ErrnoOf(::GetLastError());
        Abandon();
        return error;
    }
    if (options_.watcher != nullptr)
        options_.watcher->OnTemporaryGone(temporary_);
    temporary_.clear();
    return 0;
}

void OutputTransaction::Release() {}

#endif

void OutputTransaction::Abandon()
{
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    Platform::RemoveTemporary(*this);
    Release();
}

}  // namespace kivo
