// The steps of one decode run, free of any user interface.
#include "run/decode_run.h"

#include "decode/worker_pool.h"
#include "run/trace.h"

#include <deque>
#include <future>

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

// Files at least this large are decoded one at a time with their records
// spread over the pool; smaller ones are decoded whole, several at once.
constexpr std::uintmax_t kSpreadRecordsFrom = 8u << 20;

bool WorthSpreadingRecords(const Path& input)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(input, ec);
    return !ec && size >= kSpreadRecordsFrom;
}

// Decodes the run's log files on the pool while keeping the report, the
// traces and the shared sink in the order of discovery.
class FileScheduler {
public:
    FileScheduler(const RunOptions& options, RunReport& report)
        : options_(options), report_(report),
          pool_(options.jobs != 0 ? options.jobs : WorkerPool::DefaultSize()),
          window_(2 * static_cast<std::size_t>(pool_.size()))
    {
    }

    void Decode(std::size_t file_index)
    {
        FileReport& file = report_.files[file_index];
        if (options_.shared_sink != nullptr) {
            // One sink takes every file in turn: only records can overlap.
            Finish();
            file.result = DecodeLogFileTo(file.input, *options_.shared_sink, &pool_);
            Done();
        } else if (WorthSpreadingRecords(file.input)) {
            Finish();
            file.result = DecodeLogFile(file.input, file.output, options_.watcher, &pool_);
            Done();
        } else {
            auto task = std::make_shared<std::packaged_task<DecodeResult()>>(
                [input = file.input, output = file.output, watcher = options_.watcher] {
                    return DecodeLogFile(input, output, watcher);
                });
            in_flight_.push_back({file_index, task->get_future()});
            pool_.Submit([task] { (*task)(); });
            while (in_flight_.size() >= window_)
                CompleteOldest();
        }
    }

    // Waits for every file handed out so far.
    void Finish()
    {
        while (!in_flight_.empty())
            CompleteOldest();
    }

private:
    void CompleteOldest()
    {
        report_.files[in_flight_.front().first].result = in_flight_.front().second.get();
        in_flight_.pop_front();
        Done();
    }

    void Done()
    {
        if (options_.on_file_done)
            options_.on_file_done(report_);
    }

    const RunOptions& options_;
    RunReport& report_;
    WorkerPool pool_;
    std::size_t window_;
    std::deque<std::pair<std::size_t, std::future<DecodeResult>>> in_flight_;
};

}  // namespace

RunReport DecodeRun(const std::vector<Path>& dropped, const RunOptions& options)
{
    RunReport report;
    KivoFileScan collector;
    FileScheduler scheduler(options, report);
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
            scheduler.Decode(report.files.size() - 1);
        }
        // Every log file of one dropped path is done before the next is looked at.
        scheduler.Finish();
    }
    return report;
}

}  // namespace kivo
