// Opening the decoder's two files safely on each platform, with the reason when it fails.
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
};

struct InputFile {
    std::FILE* stream = nullptr;
    std::uint64_t size = 0;  // measured once, right after opening
    OpenFailure failure = OpenFailure::None;
    int error = 0;
};

struct OutputFile {
    std::FILE* stream = nullptr;
    bool created = false;  // no file stood at the path before: ours to remove if abandoned
    OpenFailure failure = OpenFailure::None;
    int error = 0;
};

// Opens a regular file for binary reading ("rb") and measures its size.
InputFile OpenInput(const std::filesystem::path& path);

// Creates or truncates a regular file for binary reading and writing ("wb+"),
// without following a symbolic link at the path itself.
OutputFile OpenOutput(const std::filesystem::path& path);

}  // namespace kivo
