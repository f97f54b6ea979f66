// Writing an output file as a transaction: a temporary file beside it, renamed over its name only when complete.
#pragma once

#include "files/file_releaser.h"
#include "files/input_file.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace kivo {

// Told about the temporary files that outputs in progress leave under a
// name, so that a front-end can remove them when the program is
// interrupted. The calls come on whichever thread opens or closes an output
// (a run's decoding threads, and the thread that puts finished outputs in
// place), several threads at once.
class TemporaryWatcher {
public:
    // Before a file is made under `temporary`: it may exist from the moment
    // this call returns. A watcher that is tearing the program down does not
    // return from it.
    virtual void OnTemporaryNamed(const std::filesystem::path& temporary) = 0;
    // After the attempt to make it: `made` tells whether the file exists now.
    virtual void OnTemporaryMade(const std::filesystem::path& temporary, bool made) = 0;
    // After a file that was made was renamed onto the output, or removed.
    virtual void OnTemporaryGone(const std::filesystem::path& temporary) = 0;

protected:
    ~TemporaryWatcher() = default;
};

struct OutputOptions {
    TemporaryWatcher* watcher = nullptr;
    // On Linux the temporary file is made without a name (O_TMPFILE) where
    // the file system allows it, so that nothing is left even when the
    // process is killed outright. False: always a named hidden file, as on
    // file systems without that support.
    bool unnamed_temporary = true;
    // When set, a replaced output is let go on the releaser's thread.
    FileReleaser* releaser = nullptr;
};

// One output being written. Until Commit, a file that stood at the output
// path before is left exactly as it was; Commit puts the complete new file
// in its place with one rename; Abandon (or destruction without Commit)
// removes every trace of the new file.
//
// The temporary file lies in the output's own folder, so the rename never
// crosses file systems. Where it needs a name, that is ".NAME.part-XXXXXX"
// (NAME the output's file name, X random letters and digits), a hidden file.
class OutputTransaction {
public:
    OutputTransaction() = default;
    ~OutputTransaction() { Abandon(); }
    OutputTransaction(OutputTransaction&& other) noexcept;
    OutputTransaction& operator=(OutputTransaction&& other) noexcept;
    OutputTransaction(const OutputTransaction&) = delete;
    OutputTransaction& operator=(const OutputTransaction&) = delete;

    // Refuses an output path that is a symbolic link, something other than a
    // regular file, the input itself (`input`) under another name, or an
    // existing file that the user may not write; otherwise opens the
    // temporary file. A new output gets the permissions of any new file; one
    // written over keeps the permissions of the file it replaces.
    static OutputTransaction Begin(const std::filesystem::path& output, const FileIdentity& input,
                                   const OutputOptions& options = {});

    // The temporary file, for binary writing, unbuffered; null when Begin failed.
    std::FILE* stream() const { return stream_; }
    OpenFailure failure() const { return failure_; }
    int error() const { return error_; }

    // Flushes and closes the temporary file and renames it over the output.
    // Returns 0, or the errno of the step that failed; then nothing of the
    // new file is left and an earlier output is untouched. Either way the
    // transaction is over.
    int Commit();

    // Closes and removes the temporary file; an earlier output is untouched.
    void Abandon();

private:
    struct Platform;
    void Fail(OpenFailure failure, int error);
    // Takes the temporary file's descriptor as the stream to write.
    void Adopt(int fd);
    void Release();

    std::filesystem::path output_;
    std::filesystem::path temporary_;  // the temporary file's name, when it has one
    OutputOptions options_;
    std::FILE* stream_ = nullptr;
    OpenFailure failure_ = OpenFailure::None;
    int error_ = 0;
    bool replacing_ = false;  // a file stood at the output path when Begin looked
#ifndef _WIN32
    int folder_fd_ = -1;  // the output's folder, so every step names the same folder
    int old_fd_ = -1;     // the file being replaced, held until it is replaced
    unsigned old_mode_ = 0;
    unsigned old_owner_ = 0;
    unsigned old_group_ = 0;
    std::uint64_t old_size_ = 0;
#endif
};

}  // namespace kivo
