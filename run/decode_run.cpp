// The steps of one decode run, free of any user interface.
#include "run/decode_run.h"

#include "run/trace.h"

namespace kivo {

RunTotals RunReport::Totals() const
{
    RunTotals totals;
    for (const FileReport& file : files) {
        ++totals.files;
        totals.records += file.result.records;
        totals.damaged_records += file.result.damaged_records;
        totals.bytes_read += file.result.input_size == kUnknownSize ? 0 : file.result.input_size;
        totals.bytes_written += file.result.bytes_written;
        if (file.result.failed())
            ++totals.failed_files;
        else if (file.result.damaged_records != 0)
            ++totals.damaged_files;
    }
    return totals;
}

bool RunReport::AllFilesClean() const
{
    for (const FileReport& file : files)
        if (!file.result.clean())
            return false;
    return true;
}

namespace {

// The log files one dropped path stands for, in the order they are decoded.
void Discover(const Path& path, int recursive, KivoFileScan& collector, DroppedReport& report)
{
    collector.m_files.clear();
    collector.m_errors.clear();
    collector.m_special.clear();
    report.kind = ClassifyPath(path, &report.error);
    if (report.kind == PathKind::Folder)
        collector.Scan(path, recursive);
    else if (report.kind == PathKind::LogFile)
        collector.m_files.push_back(path);
    report.scan_errors = std::move(collector.m_errors);
    report.special_files = std::move(collector.m_special);
}

void Trace(const RunOptions& options, const PathString& text)
{
    if (options.trace)
        options.trace(text);
}

DecodeResult DecodeOne(const Path& input, const Path& output, const RunOptions& options)
{
    if (options.shared_sink != nullptr)
        return DecodeLogFileTo(input, *options.shared_sink);
    return DecodeLogFile(input, output, options.watcher);
}

}  // namespace

RunReport DecodeRun(const std::vector<Path>& dropped, const RunOptions& options)
{
    RunReport report;
    KivoFileScan collector;
    for (std::size_t d = 0; d < dropped.size(); ++d) {
        DroppedReport& dropped_report = report.dropped.emplace_back();
        dropped_report.path = dropped[d];
        Discover(dropped[d], options.recursive, collector, dropped_report);
        for (const Path& input : collector.m_files) {
            Trace(options, InputTrace(input));
            const Path output = MakeOutputPath(input);
            Trace(options, OutputTrace(output));
            FileReport& file = report.files.emplace_back();
            file.input = input;
            file.output = options.shared_sink != nullptr ? Path() : output;
            file.dropped = d;
            file.result = DecodeOne(input, output, options);
            if (options.on_file_done)
                options.on_file_done(report);
        }
    }
    return report;
}

}  // namespace kivo
