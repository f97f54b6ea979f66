// Everything under a folder as lstat sees it, to prove that nothing else changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kivo::test {

struct TreeEntry {
    char type = '?';                 // 'd' folder, 'f' file, 'l' link, 'p' anything else
    std::vector<std::uint8_t> content;  // a file's bytes or a link's target
    bool operator==(const TreeEntry&) const = default;
};

// By path relative to the folder, starting with "/".
using TreeSnapshot = std::map<std::string, TreeEntry>;

// Takes the snapshot; entries that vanish while it is taken are left out.
TreeSnapshot TakeSnapshot(const std::filesystem::path& folder);

// The entries that appeared, changed or vanished ("PATH (vanished)"), sorted.
std::vector<std::string> Changes(const TreeSnapshot& before, const TreeSnapshot& after);

}  // namespace kivo::test
