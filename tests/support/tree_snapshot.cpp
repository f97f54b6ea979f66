// Walking a folder for its snapshot, and comparing two.
#include "tests/support/tree_snapshot.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace kivo::test {
namespace {

// Turns a folder into a map from relative path to type and content, and compares two such maps.
// TakeSnapshot owns the map, and Take fills it, calling itself for each subfolder with the path so
// far. Links are recorded by their target and not followed.
std::vector<std::uint8_t> Slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Take(const std::filesystem::path& folder, const std::string& rel, TreeSnapshot& out)
{
    std::error_code ec;
    // A folder that cannot be opened ends its loop without an exception. increment sets ec anew,
    // so a failed read_symlink below does not stop the walk.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string r = rel + "/" + it->path().filename().string();
        struct stat st {};
        // lstat describes a link itself; with stat, a link to a parent folder would send the walk
        // round in circles.
        if (::lstat(it->path().c_str(), &st) != 0)
            continue;
        TreeEntry entry;
        if (S_ISDIR(st.st_mode)) {
            entry.type = 'd';
            Take(it->path(), r, out);
        } else if (S_ISREG(st.st_mode)) {
            entry.type = 'f';
            entry.content = Slurp(it->path());
        } else if (S_ISLNK(st.st_mode)) {
            entry.type = 'l';
            const std::string target = std::filesystem::read_symlink(it->path(), ec).string();
            entry.content.assign(target.begin(), target.end());
        } else {
            // Content stays empty because opening a pipe, for one, could block until a writer
            // came.
            entry.type = 'p';
        }
        out[r] = entry;
    }
}

}  // namespace

TreeSnapshot TakeSnapshot(const std::filesystem::path& folder)
{
    TreeSnapshot snapshot;
    Take(folder, "", snapshot);
    return snapshot;
}

std::vector<std::string> Changes(const TreeSnapshot& before, const TreeSnapshot& after)
{
    std::vector<std::string> changed;
    for (const auto& [path, entry] : after) {
        const auto old = before.find(path);
        if (old == before.end() || !(old->second == entry))
            changed.push_back(path);
    }
    for (const auto& [path, entry] : before)
        if (!after.count(path))
            changed.push_back(path + " (vanished)");
    // Vanished entries were appended after the others, so the list needs sorting as a whole.
    std::sort(changed.begin(), changed.end());
    return changed;
}

}  // namespace kivo::test
