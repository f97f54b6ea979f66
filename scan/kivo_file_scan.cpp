// Collecting log files during a walk.
#include "scan/kivo_file_scan.h"

namespace kivo {

void KivoFileScan::OnFile(const Path& folder, const PathString& name)
{
    Path full = JoinChild(folder, name);
    switch (ClassifyPath(full)) {
    case PathKind::LogFile:
        m_files.push_back(std::move(full));
        break;
    case PathKind::SpecialFile:
        m_special.push_back(std::move(full));
        break;
    default:
        break;
    }
}

void KivoFileScan::OnFolder(const Path&, const PathString&) {}

void KivoFileScan::OnScanError(const Path& folder, std::error_code error)
{
    m_errors.push_back({folder, error});
}

}  // namespace kivo
