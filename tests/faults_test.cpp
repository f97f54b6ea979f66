// Hostile conditions end to end: failing writes, vanishing and special files, odd names, huge trees, bombs, Ctrl-C.
#include "run/decode_run.h"
#include "tests/support/child_process.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <zlib.h>

namespace kivo::test {
namespace {

using namespace std::chrono_literals;

Bytes ZeroStream(std::size_t mebibytes) { return ByteRunStream(mebibytes, 0); }


Bytes OneRecord(const Bytes& payload)
{
    Bytes file;
    writer::AppendRecord(file, payload);
    return file;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class FaultTest : public ::testing::Test {
protected:
    // A log file of `text` under the sandbox, in records of 1000 bytes.
    fs::path Log(const std::string& relative, const std::string& text)
    {
        WriteLog(dir / relative, text);
        return dir / relative;
    }

    // The command line run to its end; `program` is the built one unless a copy is named.
    ChildResult Cli(const std::vector<std::string>& args, const ChildSetup& setup = {},
                    const fs::path& program = KIVO_DECODE_BIN)
    {
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunChild(argv, setup, scratch.path());
    }

    // The command line started, not waited for.
    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{KIVO_DECODE_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(argv, ChildSetup{}, scratch.path());
    }

    TempDir dir;      // what the program works on
    TempDir scratch;  // the child's captured output, kept apart from it
};

// ---------------------------------------------------------------------------

// The write that hits the limit may come from a full stdio buffer or only
// from the flush when the file is closed; both must be reported, and the
// failed file leaves nothing: no partial output, no temporary file, and an
// earlier output exactly as it was.
TEST_F(FaultTest, FileSizeLimitFailsThatFileAndTheRunGoesOn)
{
    struct Case {
        const char* name;
        rlim_t limit;
        std::size_t decoded_size;
        bool earlier_output;
    };
    const Case cases[] = {
        {"fails in a write", 64 * 1024, 1 << 20, false},
        {"fails when flushed at close", 2000, 3000, false},
        {"fails in a write, over an earlier output", 64 * 1024, 1 << 20, true},
        {"fails when flushed at close, over an earlier output", 2000, 3000, true},
    };
    const Bytes earlier = Text("an earlier output that must survive");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes text = LogText(c.decoded_size);
        const fs::path big = dir / "big.kivo";
        WriteFile(big, writer::PackText(text, 4000));
        const fs::path small = Log("small.kivo", "the next file still gets decoded");
        fs::remove(dir / "big_.log");
        fs::remove(dir / "small_.log");
        if (c.earlier_output)
            WriteFile(dir / "big_.log", earlier);

        ChildSetup setup;
        setup.file_size_limit = c.limit;
        const ChildResult r = Cli({big.string(), small.string()}, setup);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(Contains(r.err, big.string() + ": write failed on " + (dir / "big_.log").string() +
                                        ": File too large"))
            << r.err;
        EXPECT_EQ(ReadFile(dir / "small_.log"), Text("the next file still gets decoded"));
        if (c.earlier_output)
            EXPECT_EQ(ReadFile(dir / "big_.log"), earlier);
        else
            EXPECT_FALSE(fs::exists(dir / "big_.log"));
        EXPECT_EQ(HiddenEntries(dir.path()), std::vector<std::string>{});
    }
}

// Large files are inflated on worker threads that keep their buffers from
// one file to the next; bytes a failed write left behind must not turn up in
// the next file's output.
TEST_F(FaultTest, AfterAFailedWriteTheNextLargeFileHoldsOnlyItsOwnBytes)
{
    Bytes noise(9 << 20);
    std::uint32_t x = 12345;
    for (std::uint8_t& b : noise)
        b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 24);
    WriteFile(dir / "big.kivo", writer::PackText(noise, 64 << 10, 0));
    // Large on disk, small once decoded: each payload is a short stream
    // followed by bytes that are never inflated.
    Bytes quiet;
    std::string expected;
    for (int i = 0; i < 9; ++i) {
        const std::string part = "part " + std::to_string(i) + "\n";
        Bytes payload = writer::DeflateRaw(part);
        payload.resize(1000000, 0);
        writer::AppendRecord(quiet, payload);
        expected += part;
    }
    WriteFile(dir / "quiet.kivo", quiet);

    // Whether bytes are left behind depends on where the worker was when the
    // write failed, so the run is repeated a few times.
    ChildSetup setup;
    setup.file_size_limit = 64 * 1024;
    for (int attempt = 0; attempt < 5 && !HasFailure(); ++attempt) {
        fs::remove(dir / "big_.log");
        fs::remove(dir / "quiet_.log");
        const ChildResult r = Cli({"-j", "1", (dir / "big.kivo").string(), (dir / "quiet.kivo").string()}, setup);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(Contains(r.err, "big.kivo: write failed")) << r.err;
        const Bytes got = ReadFile(dir / "quiet_.log");
        EXPECT_EQ(std::string(got.begin(), got.end()), expected) << "attempt " << attempt;
    }
}

// Each fault next to a good log file: a clear message, exit status 1 (or 0
// where nothing is wrong), the good file decoded, and nothing touched but
// the outputs the case names.
TEST_F(FaultTest, EachFaultIsNamedAndTheOtherFilesAreDecoded)
{
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(const fs::path&)> setup;  // returns the arguments
        int status;
        std::string message;  // in standard error; empty for none
        std::vector<std::string> may_change;  // besides good_.log
    };
    const Bytes hello = writer::DeflateRaw("hello");
    const Case cases[] = {
        {"output folder missing",
         [](const fs::path& d) {
             fs::create_directories(d / "x.kivo");
             WriteFile(d / "x.kivo" / "a.kivo", writer::PackText(Text("a"), 10));
             return std::vector<std::string>{(d / "x.kivo" / "a.kivo").string()};
         },
         1, "x.kivo/a.kivo: cannot create output $/x_.log/a_.log: No such file or directory", {}},
        {"output is a link to a file",
         [](const fs::path& d) {
             WriteFile(d / "a.kivo", writer::PackText(Text("a"), 10));
             WriteFile(d / "victim.txt", Text("precious"));
             fs::create_symlink(d / "victim.txt", d / "a_.log");
             return std::vector<std::string>{(d / "a.kivo").string()};
         },
         1, "a.kivo: output $/a_.log is a symbolic link, not written", {}},
        {"output is a dangling link",
         [](const fs::path& d) {
             WriteFile(d / "a.kivo", writer::PackText(Text("a"), 10));
             fs::create_symlink(d / "created-through-link", d / "a_.log");
             return std::vector<std::string>{(d / "a.kivo").string()};
         },
         1, "is a symbolic link, not written", {}},
        {"output is a named pipe",
         [](const fs::path& d) {
             WriteFile(d / "a.kivo", writer::PackText(Text("a"), 10));
             ::mkfifo((d / "a_.log").c_str(), 0600);
             return std::vector<std::string>{(d / "a.kivo").string()};
         },
         1, "a.kivo: output $/a_.log is not a regular file, not written", {}},
        {"named pipe given",
         [](const fs::path& d) {
             ::mkfifo((d / "p.kivo").c_str(), 0600);
             return std::vector<std::string>{(d / "p.kivo").string()};
         },
         1, "$/p.kivo: not a regular file, passed over", {}},
        {"named pipe met in a walk",
         [](const fs::path& d) {
             fs::create_directories(d / "sub");
             ::mkfifo((d / "sub" / "p.kivo").c_str(), 0600);
             return std::vector<std::string>{"-r", (d / "sub").string()};
         },
         1, "$/sub/p.kivo: not a regular file, passed over", {}},
        {"length field claims 4 GiB",
         [&hello](const fs::path& d) {
             Bytes file;
             writer::AppendRecord(file, hello, 0xFFFFFFFFu, 0);
             WriteFile(d / "huge.kivo", file);
             return std::vector<std::string>{(d / "huge.kivo").string()};
         },
         1, "huge.kivo: 1 of 1 records damaged (first: record 0 at byte 0, record cut short by the end of the file)",
         {"/huge_.log"}},
        {"path through a file",
         [](const fs::path& d) {
             WriteFile(d / "file.txt", Text("x"));
             return std::vector<std::string>{(d / "file.txt" / "sub").string()};
         },
         1, "$/file.txt/sub: Not a directory", {}},
        {"link to itself",
         [](const fs::path& d) {
             fs::create_symlink("loop.kivo", d / "loop.kivo");
             return std::vector<std::string>{(d / "loop.kivo").string()};
         },
         1, "$/loop.kivo: Too many levels of symbolic links", {}},
        {"link back to an ancestor",
         [](const fs::path& d) {
             WriteLog(d / "t" / "a" / "x.kivo", "x");
             fs::create_directory_symlink("..", d / "t" / "a" / "up");
             return std::vector<std::string>{"-r", (d / "t").string()};
         },
         0, "", {"/t/a/x_.log"}},
        {"two folders linking to each other",
         [](const fs::path& d) {
             fs::create_directories(d / "t" / "b");
             WriteLog(d / "t" / "a" / "x.kivo", "x");
             fs::create_directory_symlink("../b", d / "t" / "a" / "to-b");
             fs::create_directory_symlink("../a", d / "t" / "b" / "to-a");
             return std::vector<std::string>{"-r", (d / "t").string()};
         },
         0, "", {"/t/a/x_.log"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir sandbox;
        const fs::path d = sandbox.path();
        WriteFile(d / "good.kivo", writer::PackText(Text("good"), 10));
        std::vector<std::string> args = c.setup(d);
        args.push_back((d / "good.kivo").string());
        const TreeSnapshot before = TakeSnapshot(d);

        const ChildResult r = Cli(args);
        ASSERT_FALSE(r.timed_out) << "the program hung";
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string message = c.message;
        if (const auto at = message.find('$'); at != std::string::npos)
            message.replace(at, 1, d.string());
        if (!message.empty()) {
            EXPECT_TRUE(Contains(r.err, message)) << r.err;
        }
        EXPECT_EQ(ReadFile(d / "good_.log"), Text("good"));
        EXPECT_LT(r.peak_rss_kib, 64 * 1024);

        std::vector<std::string> allowed = c.may_change;
        allowed.push_back("/good_.log");
        std::sort(allowed.begin(), allowed.end());
        EXPECT_EQ(Changes(before, TakeSnapshot(d)), allowed);
    }
}

TEST_F(FaultTest, FolderLinkLoopsDecodeEachFileOncePerPath)
{
    Log("t/a/x.kivo", "x");
    fs::create_directory_symlink("..", dir / "t" / "a" / "up");
    const ChildResult r = Cli({"-r", "-v", (dir / "t").string()});
    std::size_t decoded = 0;
    for (std::size_t at = r.err.find("new FILE:"); at != std::string::npos; at = r.err.find("new FILE:", at + 1))
        ++decoded;
    EXPECT_EQ(decoded, 1u) << r.err;
}

// Root reads any folder whatever its permission bits, so the program is run
// as the user nobody from a copy it can reach.
TEST_F(FaultTest, FolderThatCannotBeListedIsNamedAndTheRestDecoded)
{
    const fs::path program = dir / "kivo-decode";
    fs::copy_file(KIVO_DECODE_BIN, program);
    Log("t/open/a.kivo", "readable");
    Log("t/locked/b.kivo", "hidden away");
    Log("t/z.kivo", "last");
    for (const fs::path& p : {dir.path(), dir / "t", dir / "t" / "open"})
        fs::permissions(p, fs::perms::all);
    fs::permissions(dir / "t" / "locked", fs::perms::none);
    fs::permissions(scratch.path(), fs::perms::all);

    ChildSetup setup;
    setup.as_nobody = ::geteuid() == 0;
    const ChildResult r = Cli({"-r", (dir / "t").string()}, setup, program);
    fs::permissions(dir / "t" / "locked", fs::perms::owner_all);
    if (r.status == 125)
        GTEST_SKIP() << "cannot switch to the user nobody here";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, (dir / "t" / "locked").string() + ": cannot read folder: Permission denied")) << r.err;
    EXPECT_EQ(ReadFile(dir / "t" / "open" / "a_.log"), Text("readable"));
    EXPECT_EQ(ReadFile(dir / "t" / "z_.log"), Text("last"));
    EXPECT_FALSE(fs::exists(dir / "t" / "locked" / "b_.log"));
}

// An output the user may not write is refused and named, not replaced by a
// new file in its place (which the folder's permissions would allow).
TEST_F(FaultTest, ReadOnlyOutputIsRefusedNotReplaced)
{
    const fs::path program = dir / "kivo-decode";
    fs::copy_file(KIVO_DECODE_BIN, program);
    const fs::path locked = Log("t/locked.kivo", "new text");
    Log("t/open.kivo", "decoded");
    WriteFile(dir / "t" / "locked_.log", Text("read-only earlier output"));
    fs::permissions(dir / "t" / "locked_.log", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    for (const fs::path& p : {dir.path(), dir / "t", scratch.path()})
        fs::permissions(p, fs::perms::all);

    ChildSetup setup;
    setup.as_nobody = ::geteuid() == 0;
    const ChildResult r = Cli({(dir / "t").string()}, setup, program);
    if (r.status == 125)
        GTEST_SKIP() << "cannot switch to the user nobody here";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, locked.string() + ": cannot create output " + (dir / "t" / "locked_.log").string() +
                                    ": Permission denied"))
        << r.err;
    EXPECT_EQ(ReadFile(dir / "t" / "locked_.log"), Text("read-only earlier output"));
    EXPECT_EQ(ReadFile(dir / "t" / "open_.log"), Text("decoded"));
    EXPECT_EQ(HiddenEntries(dir.path()), std::vector<std::string>{});
}

// Files found by the walk can be gone, or be something else, by the time
// their turn comes. The first trace comes after discovery and before any
// file is decoded, so that is where the files are changed.
TEST_F(FaultTest, FilesChangedAfterDiscoveryAreReportedNotDecoded)
{
    for (const std::string n : {"a", "b", "c"})
        Log("t/" + n + ".kivo", n);

    bool changed = false;
    RunOptions options;
    options.trace = [&](const PathString&) {
        if (std::exchange(changed, true))
            return;
        fs::remove(dir / "t" / "a.kivo");
        fs::remove(dir / "t" / "b.kivo");
        ASSERT_EQ(::mkfifo((dir / "t" / "b.kivo").c_str(), 0600), 0);
    };
    const auto start = std::chrono::steady_clock::now();
    const RunReport report = DecodeRun({dir / "t"}, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

    ASSERT_EQ(report.files.size(), 3u);
    std::map<std::string, DecodeResult> by_name;
    for (const FileReport& f : report.files)
        by_name[f.input.filename().string()] = f.result;
    EXPECT_EQ(by_name["a.kivo"].status, DecodeStatus::InputNotOpened);
    EXPECT_EQ(by_name["a.kivo"].error, ENOENT);
    EXPECT_EQ(by_name["b.kivo"].status, DecodeStatus::InputNotRegular);
    EXPECT_TRUE(by_name["c.kivo"].clean());
    EXPECT_FALSE(fs::exists(dir / "t" / "a_.log"));
    EXPECT_FALSE(fs::exists(dir / "t" / "b_.log"));
    EXPECT_EQ(ReadFile(dir / "t" / "c_.log"), Text("c"));
}

// Makes `levels` nested folders named `name` below `root`, one open folder
// at a time, so the chain may grow past the longest path the system takes;
// `each_level` is called with the folder's descriptor and depth.
void MakeChain(const fs::path& root, int levels, const std::string& name,
               const std::function<void(int fd, int depth)>& each_level)
{
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int depth = 1; depth <= levels; ++depth) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << depth;
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0) << depth;
        fd = next;
        each_level(fd, depth);
    }
    ::close(fd);
}

void PutAt(int folder_fd, const std::string& name, const Bytes& bytes)
{
    const int fd = ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

TEST_F(FaultTest, ThousandFoldersDeep)
{
    MakeChain(dir.path(), 1000, "d", [](int fd, int depth) {
        if (depth == 1 || depth == 500 || depth == 1000)
            PutAt(fd, "at-" + std::to_string(depth) + ".kivo", writer::PackText(Text(std::to_string(depth)), 10));
    });
    RunOptions options;
    options.recursive = 1;
    const RunReport report = DecodeRun({dir.path()}, options);
    ASSERT_EQ(report.files.size(), 3u);
    for (const FileReport& f : report.files) {
        EXPECT_TRUE(f.result.clean()) << f.input;
        const std::string name = f.input.filename().string();
        EXPECT_EQ(ReadFile(f.output), Text(name.substr(3, name.size() - 8)));
    }
    EXPECT_TRUE(report.dropped[0].scan_errors.empty());
}

// Past the longest path the system takes, a log file must still either be
// decoded or be named in the report: never silently missing from a run.
TEST_F(FaultTest, PathsLongerThanTheSystemTakesAreNotLostSilently)
{
    struct RemoveDeep {  // the fixture's remove_all cannot reach this deep
        fs::path root;
        ~RemoveDeep() { (void)std::system(("rm -rf '" + root.string() + "'/*").c_str()); }
    } cleanup{dir.path()};

    const std::string name(100, 'n');
    const std::string long_name = std::string(200, 'f') + ".kivo";
    // Stop where the folder path still fits, but the paths of its entries do not.
    const int levels = static_cast<int>((PATH_MAX - 56 - dir.path().native().size()) / (name.size() + 1));
    MakeChain(dir.path(), levels, name, [&](int fd, int depth) {
        if (depth == 1)
            PutAt(fd, "shallow.kivo", writer::PackText(Text("shallow"), 10));
        if (depth == levels) {
            PutAt(fd, long_name, writer::PackText(Text("too long"), 10));
            ASSERT_EQ(::mkdirat(fd, std::string(200, 'g').c_str(), 0755), 0);
        }
    });
    std::string deepest = dir.path().native();
    for (int i = 0; i < levels; ++i)
        deepest += "/" + name;

    RunOptions options;
    options.recursive = 1;
    const RunReport report = DecodeRun({dir.path()}, options);
    bool shallow_decoded = false, long_decoded = false;
    for (const FileReport& f : report.files) {
        shallow_decoded |= f.input.filename() == "shallow.kivo" && f.result.clean();
        long_decoded |= f.input.filename() == long_name && f.result.clean();
    }
    EXPECT_TRUE(shallow_decoded);
    // The sub-folder whose path is too long cannot be listed: that is reported.
    bool folder_named = false, file_named = false;
    for (const ScanError& e : report.dropped[0].scan_errors) {
        folder_named |= e.folder.native() == deepest + "/" + std::string(200, 'g');
        file_named |= e.folder.native() == deepest + "/" + long_name || e.folder.native() == deepest;
    }
    for (const ScanError& e : report.dropped[0].unreadable_files)
        file_named |= e.folder.native() == deepest + "/" + long_name;
    EXPECT_TRUE(folder_named) << report.dropped[0].scan_errors.size() << " folders reported";
    EXPECT_TRUE(long_decoded || file_named) << "a log file whose path is too long is neither decoded nor reported";
}

TEST_F(FaultTest, TwentyThousandFilesInOneFolder)
{
    const fs::path folder = dir / "many";
    fs::create_directories(folder);
    const Bytes log = writer::PackText(Text("x"), 10);
    for (int i = 0; i < 20000; ++i) {
        const std::string base = "f" + std::to_string(i);
        if (i % 10 == 0)
            WriteFile(folder / (base + ".kivo"), log);
        else
            WriteFile(folder / (base + ".txt"), {});
    }
    const RunReport report = DecodeRun({folder}, RunOptions{});
    EXPECT_EQ(report.files.size(), 2000u);
    EXPECT_TRUE(report.AllFilesClean());
    std::vector<Path> inputs;
    for (const FileReport& f : report.files)
        inputs.push_back(f.input);
    std::sort(inputs.begin(), inputs.end());
    EXPECT_EQ(std::adjacent_find(inputs.begin(), inputs.end()), inputs.end()) << "a file was decoded twice";
    EXPECT_EQ(ReadFile(folder / "f19990_.log"), Text("x"));
}

// Names as the file system allows them, met in a walk and given as
// arguments (a leading dash needs "--" or a folder in front).
TEST_F(FaultTest, OddNamesDecodeToTheirExactOutputNames)
{
    const std::vector<std::string> names = {"with space.kivo", "new\nline.kivo", "-dash.kivo", "--double.kivo",
                                            "tab\there.kivo",  "\xff\xfe.kivo",  "bad \xc3\x28 utf8.kivo"};
    const auto output_of = [](const std::string& n) { return n.substr(0, n.size() - 5) + "_.log"; };
    for (const std::string& n : names)
        Log("walk/" + n, n);
    const ChildResult walked = Cli({"-r", (dir / "walk").string()});
    EXPECT_EQ(walked.status, 0) << walked.err;
    for (const std::string& n : names)
        EXPECT_EQ(ReadFile(dir / "walk" / output_of(n)), Text(n)) << n;

    for (const std::string& n : names)
        Log("args/" + n, n);
    std::vector<std::string> args = {"--"};
    args.insert(args.end(), names.begin(), names.end());
    ChildSetup in_folder;
    in_folder.cwd = dir / "args";
    const ChildResult given = Cli(args, in_folder);
    EXPECT_EQ(given.status, 0) << given.err;
    for (const std::string& n : names)
        EXPECT_EQ(ReadFile(dir / "args" / output_of(n)), Text(n)) << n;

    // Without "--" a leading dash reads as an option.
    EXPECT_EQ(Cli({"-dash.kivo"}, in_folder).status, 2);
}

// A path holding a NUL byte cannot name any file; it must never stand for
// the shorter path before the NUL.
TEST_F(FaultTest, PathWithANulByteNamesNoFile)
{
    WriteFile(dir / "victim", Text("precious"));
    const Path odd((dir / "victim").native() + std::string("\0.kivo", 6));
    EXPECT_EQ(ClassifyPath(odd), PathKind::Missing);
    DecodeRun({odd}, RunOptions{});
    EXPECT_EQ(ReadFile(dir / "victim"), Text("precious"));
}

// The first damaged record is the one named, however the records were
// spread for decoding (standard output mode hands them to worker threads).
TEST_F(FaultTest, FirstDamagedRecordIsNamedInEveryMode)
{
    Bytes file;
    writer::AppendRecord(file, Bytes{0x07, 0x00, 0x00});  // a final block of the reserved type
    file.insert(file.end(), {0x00, 0x00});                // and a header cut short
    WriteFile(dir / "two.kivo", file);
    for (const std::vector<std::string>& args : {std::vector<std::string>{(dir / "two.kivo").string()},
                                                 std::vector<std::string>{"-c", (dir / "two.kivo").string()}}) {
        SCOPED_TRACE(args.front());
        const ChildResult r = Cli(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Contains(r.err, "2 of 2 records damaged (first: record 0 at byte 0, data error)")) << r.err;
    }
}

// A small record that inflates to 2 GiB: decoding must stream it, not hold it.
TEST_F(FaultTest, DeflateBombIsStreamedInLittleMemory)
{
    WriteFile(dir / "bomb.kivo", OneRecord(ZeroStream(2048)));
    ASSERT_LT(fs::file_size(dir / "bomb.kivo"), 4u << 20);

    ChildSetup setup;
    setup.stdout_to = "/dev/null";
    const ChildResult r = Cli({"-c", (dir / "bomb.kivo").string()}, setup);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "1 record (0 damaged), 2.0 GiB decoded")) << r.err;
    EXPECT_GT(r.peak_rss_kib, 0) << "the child's memory was never sampled";
    EXPECT_LT(r.peak_rss_kib, 64 * 1024) << "peak memory in KiB";
}

// Ctrl-C in the middle of a run: the program dies of the signal, removes
// the half-written outputs it created (several files may be in progress at
// once), cuts one that stood there before after the new bytes, and touches
// nothing else.
// Ended at a random moment while a large output is being written, by Ctrl-C,
// a termination or kill -9: an earlier output is byte for byte as it was, a
// new one does not exist, no other file appears, and the log file finished
// before stays decoded.
TEST_F(FaultTest, InterruptOrKillLeavesNoPartialOutput)
{
    const fs::path bigs = dir / "bigs";
    fs::create_directories(bigs);
    WriteFile(bigs / "big.kivo", OneRecord(ByteRunStream(256, 'z')));
    const fs::path first = Log("first.kivo", "decoded before the end");
    WriteFile(dir / "unrelated_.log", Text("an earlier output"));
    const fs::path output = bigs / "big_.log";
    const Bytes earlier(32u << 20, 'O');

    struct Case {
        int signal;
        bool output_existed;
    };
    const Case cases[] = {{SIGINT, false}, {SIGINT, true}, {SIGTERM, true}, {SIGHUP, false},
                          {SIGKILL, false}, {SIGKILL, true}};
    std::random_device seed;
    std::mt19937 rng(seed());
    for (const Case& c : cases) {
        const std::uint64_t kill_at = std::uniform_int_distribution<std::uint64_t>(1u << 20, 200u << 20)(rng);
        SCOPED_TRACE(testing::Message() << "signal " << c.signal << (c.output_existed ? ", output there before" : "")
                                        << ", at " << kill_at << " bytes written");
        fs::remove(output);
        fs::remove(dir / "first_.log");
        if (c.output_existed)
            WriteFile(output, earlier);
        const TreeSnapshot before = TakeSnapshot(dir.path());

        const std::unique_ptr<ChildProcess> child = Start({first.string(), bigs.string()});
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline && OutputInProgress(child->pid(), bigs) < kill_at)
            std::this_thread::sleep_for(100us);
        ::kill(child->pid(), c.signal);
        const ChildResult r = child->Finish();
        EXPECT_EQ(r.status, 128 + c.signal) << r.err;
        EXPECT_EQ(Changes(before, TakeSnapshot(dir.path())), std::vector<std::string>{"/first_.log"});
        EXPECT_EQ(ReadFile(dir / "first_.log"), Text("decoded before the end"));
    }
}

// Interrupts at random moments of runs over many small files, whose outputs
// are replaced again and again: whatever the moment, each output is either
// the earlier one or the complete new one, nothing else is left, and the
// handler never touches freed memory (this test runs under AddressSanitizer
// in the sanitizer build).
TEST_F(FaultTest, InterruptsAtRandomMomentsOverManySmallFiles)
{
    const fs::path many = dir / "many";
    std::vector<std::pair<fs::path, Bytes>> expected;
    for (int i = 0; i < 200; ++i) {
        const Bytes text = LogText(20000 + 97 * i, i);
        const fs::path log = many / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".kivo");
        fs::create_directories(log.parent_path());
        WriteFile(log, writer::PackText(text, 3000));
        expected.emplace_back(MakeOutputPath(log), text);
    }
    const auto started = std::chrono::steady_clock::now();
    const ChildResult whole = Cli({"-r", many.string()});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto run_time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

    std::random_device seed;
    std::mt19937 rng(seed());
    int interrupted = 0;
    for (int round = 0; round < 40; ++round) {
        const auto wait = std::chrono::microseconds(
            std::uniform_int_distribution<std::int64_t>(0, run_time.count())(rng));
        SCOPED_TRACE(testing::Message() << "round " << round << ", interrupted after " << wait.count() << " us");
        const std::unique_ptr<ChildProcess> child = Start({"-r", "-j", std::to_string(1 + round % 3), many.string()});
        std::this_thread::sleep_for(wait);
        ::kill(child->pid(), SIGINT);
        const ChildResult r = child->Finish();
        EXPECT_TRUE(r.status == 130 || r.status == 0) << r.status << "\n" << r.err;
        EXPECT_FALSE(Contains(r.err, "Sanitizer")) << r.err;
        EXPECT_FALSE(Contains(r.err, "runtime error")) << r.err;
        interrupted += r.status == 130 ? 1 : 0;
        for (const auto& [output, text] : expected)
            ASSERT_EQ(ReadFile(output), text) << output;
        ASSERT_EQ(HiddenEntries(dir.path()), std::vector<std::string>{}) << "status " << r.status << "\n" << r.err;
        if (HasFailure())
            break;
    }
    EXPECT_GT(interrupted, 0);
}

}  // namespace
}  // namespace kivo::test
