// The decode run: order of work, traces, the report, and a tree with every trap at once.
#include "run/background_run.h"
#include "run/decode_run.h"
#include "run/trace.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <new>
#include <stdexcept>
#include <thread>

namespace kivo::test {
namespace {

class DecodeRunTest : public ::testing::Test {
protected:
    // A log file holding `text` under the test's folder.
    Path Log(const std::string& relative, const std::string& text)
    {
        WriteLog(dir / relative, text);
        return dir / relative;
    }

    RunReport Run(const std::vector<Path>& dropped, bool recursive = false)
    {
        RunOptions options;
        options.recursive = recursive;
        options.trace = [this](const PathString& text) { traces += Path(text).string(); };
        return DecodeRun(dropped, options);
    }

    TempDir dir;
    std::string traces;
};

TEST_F(DecodeRunTest, EmptyDropDoesNothing)
{
    const RunReport report = Run({});
    EXPECT_TRUE(report.files.empty());
    EXPECT_TRUE(report.AllFilesClean());
    EXPECT_TRUE(traces.empty());
}

TEST_F(DecodeRunTest, TracesNameInputThenOutput)
{
    const Path log = Log("app.kivo", "hello");
    Run({log});
    EXPECT_EQ(traces, log.string() + "\r\nnew FILE:" + (dir / "app_.log").string() + "\r\n");
    EXPECT_EQ(ReadFile(dir / "app_.log"), Text("hello"));
}

TEST_F(DecodeRunTest, DroppedPathsAreHandledInOrderWithTheirKinds)
{
    const Path one = Log("one.kivo", "1");
    Log("folder/two.kivo", "2");
    WriteFile(dir / "notes.txt", Text("x"));
    WriteFile(dir / "UPPER.KIVO", Text("x"));
    const RunReport report =
        Run({dir / "gone.kivo", dir / "notes.txt", dir / "UPPER.KIVO", dir / "folder", one});

    std::vector<PathKind> kinds;
    for (const DroppedReport& d : report.dropped)
        kinds.push_back(d.kind);
    EXPECT_EQ(kinds, (std::vector<PathKind>{PathKind::Missing, PathKind::OtherFile, PathKind::OtherFile,
                                            PathKind::Folder, PathKind::LogFile}));
    ASSERT_EQ(report.files.size(), 2u);
    EXPECT_EQ(report.files[0].input, dir / "folder" / "two.kivo");
    EXPECT_EQ(report.files[0].dropped, 3u);
    EXPECT_EQ(report.files[1].input, one);
    EXPECT_EQ(report.files[1].dropped, 4u);
    EXPECT_TRUE(report.AllFilesClean());
    EXPECT_FALSE(fs::exists(dir / "UPPER.KIVO_.log"));
}

TEST_F(DecodeRunTest, RunTwiceRewritesTheSameOutputsAndNeverDecodesThem)
{
    Log("a.kivo", "first");
    Run({dir.path()});
    const Path output = dir / "a_.log";
    WriteFile(output, Text("scribbled over"));
    const RunReport again = Run({dir.path()});
    ASSERT_EQ(again.files.size(), 1u);
    EXPECT_EQ(ReadFile(output), Text("first"));
}

TEST_F(DecodeRunTest, OutputIntoMissingFolderFailsAndTheRunGoesOn)
{
    Log("x.kivo/app.kivo", "in a folder named like a log file");
    Log("b.kivo", "fine");
    const RunReport report = Run({dir / "x.kivo" / "app.kivo", dir / "b.kivo"});
    ASSERT_EQ(report.files.size(), 2u);
    EXPECT_EQ(report.files[0].output, dir / "x_.log" / "app_.log");
    EXPECT_EQ(report.files[0].result.status, DecodeStatus::OutputNotCreated);
    EXPECT_TRUE(report.files[1].result.clean());
    EXPECT_FALSE(report.AllFilesClean());
    EXPECT_EQ(report.Totals().failed_files, 1u);
}

TEST_F(DecodeRunTest, TwoLogFilesSharingAnOutputNeverWriteItAtOnce)
{
    // Both map to x_.log/a_.log: the one found later overwrites the other.
    const std::string big_text(3u << 20, 'A');
    Log("x.kivo/a.kivo", big_text);
    Log("x_.log/a.kivo", "small");
    for (const unsigned jobs : {1u, 2u}) {
        RunOptions options;
        options.recursive = true;
        options.jobs = jobs;
        const RunReport report = DecodeRun({dir.path()}, options);
        ASSERT_EQ(report.files.size(), 2u);
        EXPECT_EQ(report.files[0].output, report.files[1].output);
        const bool small_last = report.files[1].input.parent_path().filename() == "x_.log";
        EXPECT_EQ(ReadFile(dir / "x_.log" / "a_.log"), small_last ? Text("small") : Text(big_text)) << jobs;
    }
}

TEST_F(DecodeRunTest, SharedSinkGetsEveryFileInDiscoveryOrder)
{
    const Path a = Log("a.kivo", "AAA");
    const Path b = Log("b.kivo", "BBB");
    RecordingSink sink;
    RunOptions options;
    options.output = OutputMode::SharedStream;
    options.stream = &sink;
    const RunReport report = DecodeRun({b, a}, options);
    EXPECT_EQ(sink.bytes, Text("BBBAAA"));
    EXPECT_FALSE(fs::exists(dir / "a_.log"));
    EXPECT_TRUE(report.files[0].output.empty());
}

// Testing without writing decodes files side by side like a real run, yet
// reports them in discovery order with the same findings as one thread does.
TEST_F(DecodeRunTest, TestingWithoutOutputsReportsLikeOneThread)
{
    for (int i = 0; i < 12; ++i) {
        Bytes file = writer::PackText(Text(std::string(3000 + 700 * i, static_cast<char>('a' + i))), 1000);
        if (i % 3 == 1)
            file.resize(file.size() - 50 * i);  // the last record cut short
        // Appended, not prepended: GCC 12 warns wrongly about "f" + std::string.
        fs::path path = dir / "f";
        path += std::to_string(i) + ".kivo";
        WriteFile(path, file);
    }
    std::vector<std::string> reports[2];
    for (const unsigned jobs : {1u, 2u}) {
        RunOptions options;
        options.output = OutputMode::Nowhere;
        options.jobs = jobs;
        const RunReport report = DecodeRun({dir.path()}, options);
        for (const FileReport& file : report.files)
            reports[jobs - 1].push_back(file.input.filename().string() + " " + std::to_string(file.result.records) +
                                        " " + std::to_string(file.result.damaged_records) + " " +
                                        std::to_string(file.result.bytes_written));
    }
    EXPECT_EQ(reports[1], reports[0]);
    EXPECT_EQ(reports[0].size(), 12u);
    EXPECT_EQ(std::count_if(reports[0].begin(), reports[0].end(),
                            [](const std::string& line) { return line.find(" 1 ") != std::string::npos; }),
              4);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".log") << "nothing is written when testing";
}

// A tree with every trap: dot-folders, upper-case extensions, names holding
// ".kivo" twice, a folder named like a log file, earlier outputs and a link
// back to an ancestor. Each log file must be decoded exactly once.
// Cancelled while the second of four dropped paths decodes: the first is
// decoded, the second leaves its earlier output as it was, the third (a log
// file) is neither traced nor touched and reported cancelled with the
// second, and the fourth, a folder, is reported not searched.
TEST_F(DecodeRunTest, CancelledRunStopsAtTheFileInProgress)
{
    const Path first = Log("first.kivo", "first");
    const Path big = dir / "big.kivo";
    Bytes record;
    writer::AppendRecord(record, ByteRunStream(2048, 'z'));
    WriteFile(big, record);
    WriteFile(dir / "big_.log", Text("earlier"));
    const Path last = Log("last.kivo", "last");
    Log("folder/inside.kivo", "inside");

    RunOptions options;
    options.jobs = 2;
    options.trace = [this](const PathString& text) { traces += Path(text).string(); };
    BackgroundRun run({first, big, last, dir / "folder"}, options);
    while (!run.done() && run.monitor().Read().bytes_decoded < (64u << 20))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run.monitor().Cancel();
    run.Wait();

    const RunReport& report = run.report();
    EXPECT_EQ(run.failure(), RunFailure::None);
    EXPECT_TRUE(report.cancelled);
    ASSERT_EQ(report.files.size(), 3u);
    EXPECT_TRUE(report.files[0].clean());
    EXPECT_EQ(report.files[1].result.status, DecodeStatus::Cancelled);
    EXPECT_EQ(report.files[2].result.status, DecodeStatus::Cancelled);
    EXPECT_EQ(report.Totals().cancelled_files, 2u);
    ASSERT_EQ(report.dropped.size(), 4u);
    EXPECT_TRUE(report.dropped[3].not_searched);
    EXPECT_EQ(ReadFile(dir / "first_.log"), Text("first"));
    EXPECT_EQ(ReadFile(dir / "big_.log"), Text("earlier"));
    EXPECT_FALSE(fs::exists(dir / "last_.log"));
    EXPECT_FALSE(fs::exists(dir / "folder" / "inside_.log"));
    EXPECT_EQ(HiddenEntries(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(traces.find("last.kivo"), std::string::npos) << traces;

    const RunMonitor::Snapshot seen = run.monitor().Read();
    EXPECT_EQ(seen.files_found, 2u);  // the run stopped before it found the third
    EXPECT_EQ(seen.files_done, 2u);
    EXPECT_EQ(seen.bytes_done, seen.bytes_found);
}

// An exception that leaves the run ends the run, not the program: the window
// that started it hears what happened.
TEST_F(DecodeRunTest, ExceptionsLeavingARunBecomeItsResult)
{
    const Path log = Log("app.kivo", "hello");
    struct Case {
        std::function<void()> thrown;
        RunFailure failure;
        std::string text;
    };
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, RunFailure::OutOfMemory, ""},
        {[] { throw std::runtime_error("a trace that failed"); }, RunFailure::Other, "a trace that failed"},
        {[] { throw 42; }, RunFailure::Other, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RunOptions options;
        options.trace = [&c](const PathString&) { c.thrown(); };
        BackgroundRun run({log}, options);
        run.Wait();
        EXPECT_TRUE(run.done());
        EXPECT_EQ(run.failure(), c.failure);
        EXPECT_EQ(run.failure_text(), c.text);
    }
}

TEST_F(DecodeRunTest, HostileTreeDecodesEachLogFileOnce)
{
    Log("top.kivo", "top");
    Log("a.kivo.kivo", "twice");
    Log(".git/hidden.kivo", "hidden");
    Log("sub/deep.kivo", "deep");
    Log("sub/more/deeper.kivo", "deeper");
    Log("dir.kivo/inside.kivo", "inside");
    WriteFile(dir / "SHOUT.KIVO", Text("x"));
    WriteFile(dir / "old_.log", Text("an earlier output"));
#ifndef _WIN32
    fs::create_directory_symlink(dir.path(), dir / "sub" / "loop");
#endif
    const Path root = dir.path();

    const RunReport flat = Run({root}, false);
    std::vector<Path> flat_inputs;
    for (const FileReport& f : flat.files)
        flat_inputs.push_back(f.input);
    std::sort(flat_inputs.begin(), flat_inputs.end());
    EXPECT_EQ(flat_inputs, (std::vector<Path>{root / "a.kivo.kivo", root / "top.kivo"}));
    EXPECT_EQ(ReadFile(root / "a_.log_.log"), Text("twice"));

    const RunReport deep = Run({root}, true);
    std::map<Path, int> seen;
    for (const FileReport& f : deep.files)
        ++seen[f.input];
    const std::map<Path, int> expected = {
        {root / "a.kivo.kivo", 1},        {root / "top.kivo", 1},
        {root / "sub" / "deep.kivo", 1},  {root / "sub" / "more" / "deeper.kivo", 1},
        {root / "dir.kivo" / "inside.kivo", 1},
    };
    EXPECT_EQ(seen, expected);
    // Its output would go into "dir_.log", which does not exist.
    for (const FileReport& f : deep.files)
        EXPECT_EQ(f.result.clean(), f.input != root / "dir.kivo" / "inside.kivo") << f.input;
    EXPECT_FALSE(fs::exists(root / ".git" / "hidden_.log"));
}

}  // namespace
}  // namespace kivo::test
