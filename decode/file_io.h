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

// An existing output is written over in place, not emptied first: emptying
// a file of hundreds of megabytes costs the system a good part of a second
// before the first byte can go out. CloseOutput then cuts off whatever is
// left of the old contents.
struct OutputFile {
    std::FILE* stream = nullptr;
    bool created = false;  // no file stood at the path before: ours to remove if abandoned
    OpenFailure failure = OpenFailure::None;
    int error = 0;
};

// Opens a regular file for binary reading ("rb") and measures its size.
InputFile OpenInput(const std::filesystem::path& path);

// Creates or opens a regular file for binary reading and writing, without
// following a symbolic link at the path itself. An existing file that is
// `input` under another name is left whole.
OutputFile OpenOutput(const std::filesystem::path& path, const FileIdentity& input = {});

// Flushes an output, cuts it right after the bytes written (an earlier file
// may have been longer) and closes it. Returns 0, or the errno of the first
// step that failed; the stream is closed either way.
int CloseOutput(std::FILE* stream);

// For a signal handler (async-signal-safe): cuts every output being written
// over in place right after the bytes written so far, so that an interrupted
// run leaves new bytes followed by nothing, never by old ones.
void CutOutputsInProgress();

}  // namespace kivo
