// Shared test helpers: hand-built deflate bit streams, temporary folders, file helpers.
#pragma once

#include "decode/inflate_record.h"
#include "tests/support/deflate_builder.h"
#include "tools/kivo_writer.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::test {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Collects every write, so a test can check the sizes of the passes.
class RecordingSink final : public ByteSink {
public:
    int Write(const std::uint8_t* data, std::size_t size) override;
    Bytes bytes;
    std::vector<std::size_t> writes;
    bool fail = false;  // refuse every write, with EIO
};

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

Bytes Text(const std::string& text);
// A raw deflate stream that inflates to `mebibytes` MiB of `value`, about a
// thousandth of that in size: one compressed megabyte, flushed to a byte
// boundary, repeated, then an empty final block. Any size, in little memory.
Bytes ByteRunStream(std::size_t mebibytes, std::uint8_t value);
// Log-like text: numbered lines with some variety, `size` bytes long.
Bytes LogText(std::size_t size, std::uint32_t seed = 1);
void WriteFile(const fs::path& path, const Bytes& bytes);
// A log file holding `text` at `path`, cut into records of `record_bytes` of
// text each; its folders are made as needed.
void WriteLog(const fs::path& path, std::string_view text, std::size_t record_bytes = 1000);
Bytes ReadFile(const fs::path& path);
// Files and folders whose names start with a dot, anywhere below `folder`,
// relative to it and sorted: where a temporary file left behind would show.
std::vector<std::string> HiddenEntries(const fs::path& folder);

#ifndef _WIN32
// How many bytes the process `pid` has written to the output it holds open
// in `folder` (its temporary file, named or not), or 0 when it holds none.
std::uint64_t OutputInProgress(int pid, const fs::path& folder);
#endif

}  // namespace kivo::test
