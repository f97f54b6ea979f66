// The folder walker on std::filesystem, with folder identities to stop link loops.
#include "scan/file_scan.h"

#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kivo {
namespace {

struct Entry {
    PathString name;
    bool is_folder = false;
};

// A folder's identity on its file system, so that a link leading back to a
// folder being walked is recognised whatever path reaches it.
struct FolderId {
#ifdef _WIN32
    Path canonical;
    bool operator==(const FolderId&) const = default;
#else
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderId&) const = default;
#endif
    bool known = false;
};

FolderId IdentifyFolder(const Path& folder)
{
    FolderId id;
#ifdef _WIN32
    std::error_code ec;
    id.canonical = std::filesystem::canonical(folder, ec);
    id.known = !ec;
#else
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.known = true;
    }
#endif
    return id;
}

bool StartsWithDot(const PathString& name)
{
    return !name.empty() && name.front() == '.';
}

}  // namespace

struct CFileScan::Ancestor {
    FolderId id;
    const Ancestor* parent = nullptr;

    bool Contains(const FolderId& other) const
    {
        for (const Ancestor* a = this; a != nullptr; a = a->parent)
            if (a->id.known && other.known && a->id == other)
                return true;
        return false;
    }
};

Path JoinChild(const Path& folder, const PathString& name)
{
    PathString joined = folder.native();
    joined.reserve(joined.size() + 1 + name.size());
    joined.push_back(Path::preferred_separator);
    joined += name;
    return Path(std::move(joined));
}

void CFileScan::OnScanError(const Path&, std::error_code) {}

void CFileScan::Scan(const Path& folder, int recursive)
{
    const Ancestor top{IdentifyFolder(folder), nullptr};
    ScanLevel(folder, recursive, &top);
}

void CFileScan::ScanLevel(const Path& folder, int recursive, const Ancestor* ancestors)
{
    // The listing is read whole before any hook runs, so only one folder is
    // open at a time however deep the tree goes; the hooks still come in
    // listing order, each sub-folder's tree before the entries after it.
    std::vector<Entry> entries;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        OnScanError(folder, ec);
        return;
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        const bool is_folder = it->is_directory(type_ec);  // follows links
        entries.push_back({it->path().filename().native(), is_folder && !type_ec});
    }
    if (ec)
        OnScanError(folder, ec);

    for (const Entry& entry : entries) {
        if (!entry.is_folder) {
            OnFile(folder, entry.name);
            continue;
        }
        if (StartsWithDot(entry.name))
            continue;
        OnFolder(folder, entry.name);
        if (recursive == 0)
            continue;
        const Path child = JoinChild(folder, entry.name);
        const Ancestor level{IdentifyFolder(child), ancestors};
        if (ancestors->Contains(level.id))
            continue;  // a link back up the tree: its contents are being walked already
        ScanLevel(child, recursive, &level);
    }
}

}  // namespace kivo
