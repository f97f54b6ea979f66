// The kivo-decode program as a user runs it: messages, exit status, standard output mode.
#include "tests/support/cli_runner.h"

#include <gtest/gtest.h>

namespace kivo::test {
namespace {

TEST_F(CliTest, DecodesBesideTheInputAndSummarises)
{
    const fs::path log = Log("app.kivo", "line one\nline two\n");
    const ChildResult r = Run({log.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "data" / "app_.log"), Text("line one\nline two\n"));
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err, "kivo-decode: 1 file (0 with damaged records, 0 failed), 1 record (0 damaged), 18 B decoded\n");
}

TEST_F(CliTest, StdoutModeWritesOnlyTheDecodedText)
{
    Log("a/1.kivo", "one\n");
    Log("a/sub/2.kivo", "two\n");
    const ChildResult flat = Run({"-c", "-q", (dir / "data" / "a").string()});
    EXPECT_EQ(flat.status, 0);
    EXPECT_EQ(flat.out, "one\n");
    EXPECT_TRUE(flat.err.empty()) << flat.err;
    EXPECT_FALSE(fs::exists(dir / "data" / "a" / "1_.log"));

    const ChildResult deep = Run({"-rc", (dir / "data" / "a").string()});
    EXPECT_EQ(deep.out.size(), 8u);
}

TEST_F(CliTest, VerboseShowsTracesExactly)
{
    const fs::path log = Log("app.kivo", "x");
    const ChildResult r = Run({"-v", log.string()});
    const std::string expected = log.string() + "\r\nnew FILE:" + (dir / "data" / "app_.log").string() + "\r\n";
    EXPECT_EQ(r.err.substr(0, expected.size()), expected);
}

TEST_F(CliTest, ProblemsAreNamedAndSetTheExitStatus)
{
    const fs::path good = Log("good.kivo", "fine");
    Bytes damaged = writer::PackText(LogText(3000), 1000);
    damaged[73] |= 0x06;  // first payload: a reserved block type
    WriteFile(dir / "data" / "bad.kivo", damaged);
    WriteFile(dir / "data" / "notes.txt", Text("x"));

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string data = (dir / "data").string();
    const Case cases[] = {
        {{good.string()}, 0, ""},
        {{data + "/missing.kivo", good.string()}, 1, data + "/missing.kivo: No such file or directory"},
        {{data + "/notes.txt"}, 1, data + "/notes.txt: not a .kivo file"},
        {{data + "/bad.kivo"}, 1, data + "/bad.kivo: 1 of 3 records damaged (first: record 0 at byte 0, data error)"},
        {{"-q", data + "/bad.kivo"}, 1, "records damaged"},
        {{"--no-such-option", good.string()}, 2, "--no-such-option"},
        {{}, 2, "PATH is required"},
        {{"-q", "-v", good.string()}, 2, "excludes"},
        {{dir.path().string() + "/empty-folder-that-is-missing/"}, 1, "No such file or directory"},
    };
    for (const Case& c : cases) {
        const ChildResult r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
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
    const ChildResult r = Run({(dir / "data" / "new\nline.kivo").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("new\\nline.kivo: No such file"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kivo::test
