// The kivo-decode program as a user runs it: messages, exit status, standard output mode.
#include "tests/support/cli_runner.h"

#include <gtest/gtest.h>

namespace kivo::test {
namespace {

// Runs the built program on small log files in a temporary folder and compares exit status, both
// output streams and the files left behind. Status 0 means no problem was met, 1 that a path or
// record had one, and 2 that the command line was refused. Messages are mostly compared whole, so
// a change of wording, counts or line endings in the program has to be matched here.
TEST_F(CliTest, DecodesBesideTheInputAndSummarises)
{
    const fs::path log = Log("app.kivo", "line one\nline two\n");
    const ChildResult r = Run({log.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "data" / "app_.log"), Text("line one\nline two\n"));
    EXPECT_TRUE(r.out.empty());
    // Each line is 9 bytes with its newline, hence 18 B, which fits in a single record of the
    // default 1000 bytes.
    EXPECT_EQ(r.err, "kivo-decode: 1 file (0 with damaged records, 0 failed), 1 record (0 damaged), 18 B decoded\n");
}

TEST_F(CliTest, StdoutModeWritesOnlyTheDecodedText)
{
    Log("a/1.kivo", "one\n");
    Log("a/sub/2.kivo", "two\n");
    // Without -r the subfolder is not entered, so only the first file's text is expected.
    const ChildResult flat = Run({"-c", "-q", (dir / "data" / "a").string()});
    EXPECT_EQ(flat.status, 0);
    EXPECT_EQ(flat.out, "one\n");
    EXPECT_TRUE(flat.err.empty()) << flat.err;
    EXPECT_FALSE(fs::exists(dir / "data" / "a" / "1_.log"));

    const ChildResult deep = Run({"-rc", (dir / "data" / "a").string()});
    // Two texts of 4 bytes each; checking only the size keeps the test independent of which file
    // is decoded first.
    EXPECT_EQ(deep.out.size(), 8u);
}

TEST_F(CliTest, VerboseShowsTracesExactly)
{
    const fs::path log = Log("app.kivo", "x");
    const ChildResult r = Run({"-v", log.string()});
    // Traces end in CR LF but the summary in LF alone, and both go to standard error.
    EXPECT_EQ(r.err, log.string() + "\r\nnew FILE:" + (dir / "data" / "app_.log").string() + "\r\n" +
                         "kivo-decode: 1 file (0 with damaged records, 0 failed), 1 record (0 damaged), 1 B decoded\n");
}

TEST_F(CliTest, ProblemsAreNamedAndSetTheExitStatus)
{
    const fs::path good = Log("good.kivo", "fine");
    Bytes damaged = writer::PackText(LogText(3000), 1000);
    // Index 73 is the first byte after the record header. OR-ing 0x06 sets both block type bits
    // whatever they held, so the record fails before it yields any text.
    damaged[73] |= 0x06;  // first payload: a reserved block type
    WriteFile(dir / "data" / "bad.kivo", damaged);
    WriteFile(dir / "data" / "notes.txt", Text("x"));

    // Our own messages are checked whole, summary included; a usage error's
    // wording is the option parser's, so only what it names is checked.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // the whole of standard error, or (usage errors) a part of it
    };
    const std::string data = (dir / "data").string();
    const std::string clean_summary =
        "kivo-decode: 1 file (0 with damaged records, 0 failed), 1 record (0 damaged), 4 B decoded\n";
    // The good file holds the 4 bytes of "fine". In the damaged one the first of three 1000-byte
    // records is lost, leaving 2000 bytes, and 2000 / 1024 = 1.95 is shown as 2.0 KiB. Paths that
    // are missing or not log files are named but not counted as files, and -q drops the summary
    // while keeping the problem messages.
    const Case cases[] = {
        {{good.string()}, 0, clean_summary},
        {{data + "/missing.kivo", good.string()}, 1,
         "kivo-decode: " + data + "/missing.kivo: No such file or directory\n" + clean_summary},
        {{data + "/notes.txt"}, 1,
         "kivo-decode: " + data + "/notes.txt: not a .kivo file\n"
         "kivo-decode: 0 files (0 with damaged records, 0 failed), 0 records (0 damaged), 0 B decoded\n"},
        {{data + "/bad.kivo"}, 1,
         "kivo-decode: " + data + "/bad.kivo: 1 of 3 records damaged (first: record 0 at byte 0, data error)\n"
         "kivo-decode: 1 file (1 with damaged records, 0 failed), 3 records (1 damaged), 2.0 KiB decoded\n"},
        {{"-q", data + "/bad.kivo"}, 1,
         "kivo-decode: " + data + "/bad.kivo: 1 of 3 records damaged (first: record 0 at byte 0, data error)\n"},
        {{dir.path().string() + "/empty-folder-that-is-missing/"}, 1,
         "kivo-decode: " + dir.path().string() + "/empty-folder-that-is-missing/: No such file or directory\n"
         "kivo-decode: 0 files (0 with damaged records, 0 failed), 0 records (0 damaged), 0 B decoded\n"},
        {{"--no-such-option", good.string()}, 2, "--no-such-option"},
        {{}, 2, "PATH is required"},
        {{"-q", "-v", good.string()}, 2, "excludes"},
    };
    for (const Case& c : cases) {
        // Calling back() on an empty vector is undefined, so the row without arguments needs its
        // own label.
        SCOPED_TRACE(c.args.empty() ? std::string("no arguments") : c.args.back());
        const ChildResult r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 2) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("Try 'kivo-decode --help' for more information.\n"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
    // The missing path did not stop the good file.
    EXPECT_EQ(ReadFile(dir / "data" / "good_.log"), Text("fine"));
}

TEST_F(CliTest, QuietIsSilentWhenAllIsWell)
{
    const ChildResult r = Run({"-q", Log("ok.kivo", "ok").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(CliTest, EmptyFolderIsClean)
{
    // A folder without log files is no problem, unlike a file of another type named directly,
    // which gives status 1.
    fs::create_directories(dir / "data" / "empty");
    EXPECT_EQ(Run({(dir / "data" / "empty").string()}).status, 0);
}

TEST_F(CliTest, VersionAndHelp)
{
    const ChildResult version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kivo-decode 1.0.0.1\n");
    const ChildResult help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--recursive"), std::string::npos);
    EXPECT_NE(help.out.find("Examples:"), std::string::npos);
}

TEST_F(CliTest, ControlCharactersInNamesAreEscaped)
{
    // The file is never created, since the missing-file message is enough to show the name. A raw
    // newline there would split the message in two, so the expected text holds a backslash and
    // letters instead.
    const ChildResult r = Run({"-q", (dir / "data" / "new\nline\x01.kivo").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kivo-decode: " + (dir / "data").string() + "/new\\nline\\x01.kivo: No such file or directory\n");
}

}  // namespace
}  // namespace kivo::test
