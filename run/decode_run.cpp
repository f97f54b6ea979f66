// The steps of one decode run, free of any user interface.
#include "run/decode_run.h"

#include "parallel/worker_pool.h"
#include "run/file_decoding.h"
#include "run/trace.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>

namespace kivo {

RunTotals RunReport::Totals() const
{
    RunTotals totals;
    for (const FileReport& file : files) {
        ++totals.files;
        totals.records += file.result.records;
        totals.damaged_records += file.result.damaged_records;
        totals.bytes_read += file.result.input_size.value_or(0);
        totals.bytes_written += file.result.bytes_written;
        if (file.result.status == DecodeStatus::Cancelled)
            ++totals.cancelled_files;
        if (file.failed())
            ++totals.failed_files;
        else if (file.result.damaged_records != 0)
            ++totals.damaged_files;
    }
    return totals;
}

bool RunReport::AllFilesClean() const
{
    for (const FileReport& file : files)
        if (!file.clean())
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
    collector.m_unreadable.clear();
    report.kind = ClassifyPath(path, &report.error);
    if (report.kind == PathKind::Folder)
        collector.Scan(path, recursive);
    else if (report.kind == PathKind::LogFile)
        collector.m_files.push_back(path);
    report.scan_errors = std::move(collector.m_errors);
    report.special_files = std::move(collector.m_special);
    report.unreadable_files = std::move(collector.m_unreadable);
}

void Trace(const RunOptions& options, const PathString& text)
{
    if (options.trace)
        options.trace(text);
}

const PathString& StandardInputName()
{
    static const PathString dash(1, '-');
    return dash;
}

// Where a log file's output goes: beside it, or below the output folder at
// its place relative to the dropped path it was found under.
Path OutputFor(const Path& input, const Path& dropped, const RunOptions& options)
{
    if (options.output_folder.empty())
        return MakeOutputPath(input);
    if (input == dropped)
        return options.output_folder / MakeOutputPath(input.filename());
    // The walker forms every path as the dropped folder, one separator, the rest.
    const PathString relative = input.native().substr(dropped.native().size() + 1);
    return options.output_folder / MakeOutputPath(Path(relative));
}

// Outputs that two log files would share are refused for both; the folders
// of the others are made.
void PrepareOutputFolder(RunReport& report)
{
    std::map<PathString, std::size_t> first_with;
    for (std::size_t i = 0; i < report.files.size(); ++i) {
        FileReport& file = report.files[i];
        if (file.output.empty())
            continue;
        const auto [it, fresh] = first_with.try_emplace(file.output.native(), i);
        if (!fresh) {
            file.output_collision = true;
            report.files[it->second].output_collision = true;
        }
    }
    for (FileReport& file : report.files) {
        if (file.output_collision || file.output.empty())
            continue;
        std::error_code ec;
        std::filesystem::create_directories(file.output.parent_path(), ec);
    }
}

// Files at least this large are decoded one at a time with their records
// spread over the pool; smaller ones are decoded whole, several at once.
constexpr std::uintmax_t kSpreadRecordsFrom = 8u << 20;

std::uint64_t SizeOf(const Path& input)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(input, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

// Where testing decodes to: it keeps nothing, so every thread may share it.
ByteSink& Nowhere()
{
    static NullSink nowhere;
    return nowhere;
}

OutputOptions WithReleaser(OutputOptions outputs, FileReleaser& releaser)
{
    outputs.releaser = &releaser;
    return outputs;
}

// How many small files a run keeps in hand at once: decoding on the workers
// or decoded and waiting to be put in place. Several per worker, so that a
// worker never waits while this thread puts an output in place; at most 64,
// as each holds up to three open descriptors until then.
std::size_t FilesInHand(unsigned workers)
{
    return std::clamp<std::size_t>(8 * std::size_t{workers}, 2 * std::size_t{workers}, 64);
}

// Decodes the run's log files on the pool while keeping the report, the
// traces and the shared sink in the order of discovery.
class FileScheduler {
public:
    FileScheduler(const RunOptions& options, RunReport& report)
        : options_(options), report_(report),
          pool_(std::min(options.jobs != 0 ? options.jobs : WorkerPool::DefaultSize(), kMaxJobs)),
          window_(FilesInHand(pool_.size()))
    {
    }

    void Decode(std::size_t file_index)
    {
        FileReport& file = report_.files[file_index];
        if (Cancelled()) {
            file.result.status = DecodeStatus::Cancelled;
            Done(file_index);
            return;
        }
        const DecodeEngine spread{context_, &pool_, control_};
        if (file.output_collision) {
            Done(file_index);
        } else if (file.input.native() == StandardInputName()) {
            Finish();
            ShowWorkingOn(file_index);
            ByteSink& sink = options_.output == OutputMode::Nowhere ? Nowhere() : *options_.stream;
            file.result = DecodeStream(options_.standard_input, std::nullopt, sink, spread);
            Done(file_index);
        } else if (options_.output == OutputMode::SharedStream) {
            // One sink takes every file in turn: only records can overlap.
            Finish();
            ShowWorkingOn(file_index);
            file.result = DecodeFileToSink(file.input, *options_.stream, spread);
            Done(file_index);
        } else if (file.size >= kSpreadRecordsFrom) {
            Finish();
            ShowWorkingOn(file_index);
            file.result = DecodeToOutput(file.input, file.output, spread);
            Done(file_index);
        } else {
            // Two log files can share an output ("x.kivo/a.kivo" and
            // "x_.log/a.kivo"): the later must overwrite the earlier, never
            // write into it at the same time.
            if (options_.output == OutputMode::Files && OutputInFlight(file.output))
                Finish();
            if (in_flight_.empty())
                ShowWorkingOn(file_index);
            auto task = std::make_shared<FileTask>();
            pool_.Submit([this, task, input = file.input, output = file.output](DecoderContext& context) {
                task->decoded = DecodeToPendingOutput(input, output, DecodeEngine{context, nullptr, control_});
                task->finished.Signal();
            });
            in_flight_.push_back({file_index, std::move(task)});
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

    bool Cancelled() const { return options_.monitor != nullptr && options_.monitor->cancelled(); }

private:
    // A small file decoded whole on a worker; its result and its output,
    // still to be put in place, come back here.
    struct FileTask {
        PendingOutput decoded;
        Completion finished;
    };

    // Decodes one log file to its output, or to nowhere when only testing;
    // the output is not yet in place.
    PendingOutput DecodeToPendingOutput(const Path& input, const Path& output, const DecodeEngine& engine)
    {
        if (options_.output == OutputMode::Nowhere)
            return PendingOutput{DecodeFileToSink(input, Nowhere(), engine), {}};
        return DecodeFileToPendingOutput(input, output, outputs_, engine);
    }

    DecodeResult DecodeToOutput(const Path& input, const Path& output, const DecodeEngine& engine)
    {
        return CommitOutput(DecodeToPendingOutput(input, output, engine));
    }

    bool OutputInFlight(const Path& output) const
    {
        for (const auto& [index, task] : in_flight_)
            if (report_.files[index].output == output)
                return true;
        return false;
    }

    void CompleteOldest()
    {
        const auto [index, task] = std::move(in_flight_.front());
        in_flight_.pop_front();
        task->finished.Wait();
        // Putting a small file's output in place costs about as much as
        // decoding it; done here, it overlaps the workers' next files.
        report_.files[index].result = CommitOutput(std::move(task->decoded));
        if (!in_flight_.empty())
            ShowWorkingOn(in_flight_.front().first);
        Done(index);
    }

    // Several small files decode at once; the one shown is the one the run
    // waits for, the first of them.
    void ShowWorkingOn(std::size_t file_index)
    {
        if (options_.monitor != nullptr)
            options_.monitor->FileStarted(report_.files[file_index].input);
    }

    void Done(std::size_t file_index)
    {
        ++report_.files_done;
        if (options_.monitor != nullptr) {
            const FileReport& file = report_.files[file_index];
            options_.monitor->FileDone(file.size, file.result.bytes_read);
        }
        if (options_.on_file_done)
            options_.on_file_done(report_);
    }

    const RunOptions& options_;
    RunReport& report_;
    DecodeControl control_ = options_.monitor != nullptr ? options_.monitor->Control() : DecodeControl{};
    // Outlives the pool, whose threads hand it the outputs they replace.
    FileReleaser releaser_;
    OutputOptions outputs_ = WithReleaser(options_.outputs, releaser_);
    DecoderContext context_;  // this thread's, for the files it decodes itself
    WorkerPool pool_;
    std::size_t window_;
    std::deque<std::pair<std::size_t, std::shared_ptr<FileTask>>> in_flight_;
};

}  // namespace

namespace {

// Finds the log files of one dropped path and adds them to the report.
void AddFilesOf(std::size_t d, const Path& path, const RunOptions& options, KivoFileScan& collector, RunReport& report)
{
    DroppedReport& dropped_report = report.dropped.emplace_back();
    dropped_report.path = path;
    collector.m_files.clear();
    if (options.standard_input != nullptr && path.native() == StandardInputName()) {
        dropped_report.standard_input = true;
        dropped_report.kind = PathKind::LogFile;
        collector.m_files.push_back(path);
    } else {
        Discover(path, options.recursive ? 1 : 0, collector, dropped_report);
    }
    for (const Path& input : collector.m_files) {
        FileReport& file = report.files.emplace_back();
        file.input = input;
        file.dropped = d;
        if (!dropped_report.standard_input)
            file.size = SizeOf(input);
        if (options.monitor != nullptr)
            options.monitor->FileFound(file.size);
        if (!dropped_report.standard_input && options.output == OutputMode::Files)
            file.output = OutputFor(input, path, options);
    }
}

// A dropped path the run was cancelled before it reached: looked at, not
// searched; a log file is reported not decoded.
void AddUnreached(std::size_t d, const Path& path, RunReport& report)
{
    DroppedReport& dropped_report = report.dropped.emplace_back();
    dropped_report.path = path;
    dropped_report.kind = ClassifyPath(path, &dropped_report.error);
    dropped_report.not_searched = dropped_report.kind == PathKind::Folder;
    if (dropped_report.kind == PathKind::LogFile) {
        FileReport& file = report.files.emplace_back();
        file.input = path;
        file.dropped = d;
        file.result.status = DecodeStatus::Cancelled;
    }
}

void TraceFile(const RunOptions& options, const FileReport& file)
{
    Trace(options, InputTrace(file.input));
    Trace(options, OutputTrace(file.output.empty() ? Path(StandardInputName()) : file.output));
}

}  // namespace

RunReport DecodeRun(const std::vector<Path>& dropped, const RunOptions& options)
{
    RunReport report;
    KivoFileScan collector;
    FileScheduler scheduler(options, report);
    // A file the run no longer reaches after a cancel is neither traced nor
    // touched; it is reported as cancelled.
    const auto handle = [&](std::size_t i) {
        if (!scheduler.Cancelled())
            TraceFile(options, report.files[i]);
        scheduler.Decode(i);
    };
    std::size_t handled = 0;
    if (options.output == OutputMode::Files && !options.output_folder.empty()) {
        for (; handled < dropped.size() && !scheduler.Cancelled(); ++handled)
            AddFilesOf(handled, dropped[handled], options, collector, report);
        PrepareOutputFolder(report);
        for (std::size_t i = 0; i < report.files.size(); ++i)
            handle(i);
        scheduler.Finish();
    } else {
        for (; handled < dropped.size() && !scheduler.Cancelled(); ++handled) {
            const std::size_t first = report.files.size();
            AddFilesOf(handled, dropped[handled], options, collector, report);
            for (std::size_t i = first; i < report.files.size(); ++i)
                handle(i);
            // Every log file of one dropped path is done before the next is looked at.
            scheduler.Finish();
        }
    }
    report.cancelled = handled < dropped.size() || report.Totals().cancelled_files != 0;
    for (; handled < dropped.size(); ++handled)
        AddUnreached(handled, dropped[handled], report);
    return report;
}

}  // namespace kivo
