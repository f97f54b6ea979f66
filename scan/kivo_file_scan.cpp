// Collecting log files during a walk.
#include "scan/kivo_file_scan.h"

namespace kivo {

void KivoFileScan::OnFile(const Path& folder, const PathString& name)
{
    Path full = JoinChild(folder, name);
    std::error_code why;
    switch (ClassifyPath(full, &why)) {
    case PathKind::LogFile:
        m_files.push_back(std::move(full));
        break;
    case PathKind::SpecialFile:
        m_special.push_back(std::move(full));
        break;
    case PathKind::Missing:
        // The listing just showed it, so it is there: unless it vanished
        // since, a log file would go missing from the run without a word.
        if (HasLogSuffix(full.native()) && why != std::errc::no_such_file_or_directory)
            m_unreadable.push_back({std::move(full), why});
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
