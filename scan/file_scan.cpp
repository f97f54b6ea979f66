// The folder walker on the system's folder listing, with folder identities to stop link loops.
#include "scan/file_scan.h"

#include <vector>

#ifdef _WIN32
#include "scan/windows_error.h"

#include <windows.h>
#else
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
    // The volume and the file index name one folder however it is reached,
    // through a junction, a symbolic link or a differently spelt path.
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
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
    // Backup semantics let a folder be opened; no access rights are asked
    // for, so a folder that cannot be read can still be identified.
    const HANDLE handle = ::CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return id;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info)) {
        id.volume = info.dwVolumeSerialNumber;
        id.index_high = info.nFileIndexHigh;
        id.index_low = info.nFileIndexLow;
        id.known = true;
    }
    ::CloseHandle(handle);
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
#ifdef _WIN32
    // The folder's entries through the system's own listing: an entry is a
    // folder when it carries the directory attribute, which junctions and
    // links to folders do too.
    const PathString pattern = JoinChild(folder, PathString(1, L'*')).native();
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        // No entry at all (an empty drive root has no "." either) is not an error.
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES)
            OnScanError(folder, WindowsError(error));
        return;
    }
    do
        entries.push_back({found.cFileName, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    while (::FindNextFileW(search, &found));
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES)
        OnScanError(folder, WindowsError(error));
#else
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
#endif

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
