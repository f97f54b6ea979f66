// Opening a log file for reading: regular files only, measured once, with the identity of the file opened.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace kivo {

enum class OpenFailure {
    None,
    CannotOpen,  // the system refused; `error` holds its errno
    NotRegular,  // a pipe, device or socket: reading or writing it could block forever
    IsSymlink,   // an output path that is a link is never written through
    IsInput,     // the output path reaches the input file itself (a link or a second name)
};

// Which file an open stream reads, so an output can be told apart from it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool known = false;

    bool Same(const FileIdentity& other) const
    {
        return known && other.known && device == other.device && inode == other.inode;
    }
};

struct InputFile {
    std::FILE* stream = nullptr;
    std::uint64_t size = 0;  // measured once, right after opening
    FileIdentity identity;
    OpenFailure failure = OpenFailure::None;
    int error = 0;
};

// Opens a regular file for binary reading ("rb") and measures its size.
InputFile OpenInput(const std::filesystem::path& path);

// The system reads a path only up to its first NUL, which would name another file.
bool HoldsNul(const std::filesystem::path& path);

}  // namespace kivo
