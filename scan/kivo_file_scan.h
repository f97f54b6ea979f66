// The walker that collects log files: every file met is tested and kept when it is a log file.
#pragma once

#include "scan/file_scan.h"

#include <vector>

namespace kivo {

struct ScanError {
    Path folder;
    std::error_code error;
};

class KivoFileScan : public CFileScan {
public:
    // Full paths of the log files found, in the order the walk met them. The
    // owner reads, clears and appends to it directly.
    std::vector<Path> m_files;
    // Folders the walk could not list, in the order met.
    std::vector<ScanError> m_errors;
    // Pipes, devices and sockets named like log files: passed over, never opened.
    std::vector<Path> m_special;
    // Entries named like log files that were listed but cannot be reached
    // (a path too long for the system, no access): passed over, with why.
    std::vector<ScanError> m_unreadable;

protected:
    void OnFile(const Path& folder, const PathString& name) override;
    void OnFolder(const Path& folder, const PathString& name) override;
    void OnScanError(const Path& folder, std::error_code error) override;
};

}  // namespace kivo
