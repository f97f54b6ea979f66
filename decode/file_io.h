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
    IsInput,     // the output path reaches the input file itself (a link or a second name)
};

// Which file an open stream reads, so the output can be told apart from it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool known = false;
};

struct InputFile {
    std::FILE* stream = nullptr;
    std::uint64_t size = 0;  // measured once, right after opening
    FileIdentity identity;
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
// without following a symbolic link at the path itself. An existing file that
// is `input` under another name is left whole.
OutputFile OpenOutput(const std::filesystem::path& path, const FileIdentity& input = {});

}  // namespace kivo
