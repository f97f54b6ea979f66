// The folder walker: hands each entry of a folder to a hook, depth first, optionally through the whole tree.
#pragma once

#include "scan/path_rules.h"

#include <system_error>

namespace kivo {

// Walks a folder and tells the derived class what it meets; what to do with
// the entries is the derived class's business. Entries come in the order the
// platform lists them. Folders whose name begins with a dot (".", "..",
// ".git") are passed over entirely; every other entry reaches exactly one
// hook. Links to folders are walked like folders, except a link that leads
// back to a folder being walked, which would repeat the walk forever.
class CFileScan {
public:
    // Walks `folder`; with `recursive` nonzero also every sub-folder below it.
    // Child paths are the folder path, one separator, the entry name: a
    // separator already ending `folder` is kept, not folded.
    void Scan(const Path& folder, int recursive);

protected:
    CFileScan() = default;
    ~CFileScan() = default;
    CFileScan(const CFileScan&) = default;
    CFileScan& operator=(const CFileScan&) = default;

    // An entry that is not a folder.
    virtual void OnFile(const Path& folder, const PathString& name) = 0;
    // A sub-folder, whether or not the walk goes into it.
    virtual void OnFolder(const Path& folder, const PathString& name) = 0;
    // A folder that could not be listed, or whose listing broke off.
    virtual void OnScanError(const Path& folder, std::error_code error);

private:
    struct Ancestor;
    void ScanLevel(const Path& folder, int recursive, const Ancestor* ancestors);
};

// The child path rule of the walker: folder, one separator, name.
Path JoinChild(const Path& folder, const PathString& name);

}  // namespace kivo
