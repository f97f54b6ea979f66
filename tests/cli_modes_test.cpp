// The command line's checking and routing modes: test, list, output folder, standard input, "--".
#include "tests/support/cli_runner.h"

#include <gtest/gtest.h>

namespace kivo::test {
namespace {

// A tree with two clean log files and one whose third record is damaged.
class CliModesTest : public CliTest {
protected:
    void SetUp() override
    {
        Log("bundle/a.kivo", "alpha\n");
        Log("bundle/dev/b.kivo", "bravo\n");
        Bytes damaged;
        for (int i = 0; i < 4; ++i)
            writer::AppendRecord(damaged, writer::DeflateRaw(LogText(500, static_cast<std::uint32_t>(i))));
        std::size_t offset = 0;
        for (int i = 0; i < 2; ++i)
            offset += 74 + (damaged[offset + 5] | damaged[offset + 6] << 8);
        damaged_offset = offset;
        damaged[offset + 73] |= 0x06;  // a reserved block type
        WriteFile(dir / "data" / "bundle" / "dev" / "bad.kivo", damaged);
        bundle = (dir / "data" / "bundle").string();
    }
    std::string bundle;
    std::size_t damaged_offset = 0;
};

TEST_F(CliModesTest, TestModeNamesDamagedRecordsAndWritesNothing)
{
    const ChildResult r = Run({"-t", "-r", bundle});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, bundle + "/dev/bad.kivo: 1 of 4 records damaged: record 2 at byte " +
                         std::to_string(damaged_offset) + " (data error)\n");
    EXPECT_FALSE(fs::exists(dir / "data" / "bundle" / "a_.log"));
    EXPECT_FALSE(fs::exists(dir / "data" / "bundle" / "dev" / "bad_.log"));

    const ChildResult quiet = Run({"-t", "-q", "-r", bundle});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_TRUE(quiet.out.empty());
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;

    EXPECT_EQ(Run({"-t", "-q", bundle}).status, 0);  // flat: only the clean a.kivo
}

TEST_F(CliModesTest, ListModeCountsMatchTheFiles)
{
    const ChildResult r = Run({"-l", "--json", "-r", bundle});
    const std::string a = bundle + "/a.kivo";
    const std::uintmax_t a_size = fs::file_size(a);
    EXPECT_NE(r.out.find("{\"path\":\"" + a + "\",\"records\":1,\"damaged\":0,\"stored\":" + std::to_string(a_size) +
                         ",\"decoded\":6,"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"records\":4,\"damaged\":1,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"total\":true,\"files\":3,\"records\":6,\"damaged\":1,"), std::string::npos) << r.out;

    const ChildResult table = Run({"-l", bundle});
    EXPECT_NE(table.out.find("records  damaged"), std::string::npos);
    EXPECT_EQ(table.out.find("total"), std::string::npos) << "no total row for a single file";
    EXPECT_FALSE(fs::exists(dir / "data" / "bundle" / "a_.log"));
}

// Whatever bytes a file name holds, each JSON line stays valid: UTF-8 goes
// through, control characters and quotes are escaped, and every byte that is
// not well-formed UTF-8 becomes the lone surrogate U+DC00 + byte, from which
// the name's bytes can be had back.
TEST_F(CliModesTest, JsonNamesEveryFileInValidJson)
{
    struct Case {
        std::string name;  // a log file's name, bytes as the file system holds them
        std::string json;  // how its path field ends
    };
    const Case cases[] = {
        {"plain.kivo", "/plain.kivo\""},
        {"中文.kivo", "/中文.kivo\""},
        {"quote\"back\\slash.kivo", "/quote\\\"back\\\\slash.kivo\""},
        {"tab\tnew\nline\x7f.kivo", "/tab\\u0009new\\u000aline\\u007f.kivo\""},
        {"latin1-\xe9t\xe9.kivo", "/latin1-\\udce9t\\udce9.kivo\""},
        {"cut-\xe4\xb8.kivo", "/cut-\\udce4\\udcb8.kivo\""},                  // a sequence cut short
        {"overlong-\xc0\xaf.kivo", "/overlong-\\udcc0\\udcaf.kivo\""},         // "/" in two bytes
        {"surrogate-\xed\xa0\x80.kivo", "/surrogate-\\udced\\udca0\\udc80.kivo\""},
        {"past-\xf4\x90\x80\x80.kivo", "/past-\\udcf4\\udc90\\udc80\\udc80.kivo\""},  // above U+10FFFF
    };
    const fs::path names = dir / "names";
    fs::create_directories(names);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        WriteFile(names / c.name, writer::PackText(Text("x"), 100));
        const ChildResult r = Run({"-l", "--json", (names / c.name).string()});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string prefix = "{\"path\":\"" + names.string();
        ASSERT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
        const std::string rest = r.out.substr(prefix.size());
        EXPECT_EQ(rest.substr(0, c.json.size()), c.json) << r.out;
        EXPECT_EQ(r.out.back(), '\n');
    }
}

TEST_F(CliModesTest, OutputFolderMirrorsTheTree)
{
    const fs::path out = dir / "out";
    const ChildResult r = Run({"-r", "-o", out.string(), bundle, (dir / "data" / "bundle" / "a.kivo").string()});
    EXPECT_EQ(r.status, 1) << r.err;  // the damaged file, and a.kivo named twice
    EXPECT_EQ(ReadFile(out / "dev" / "b_.log"), Text("bravo\n"));
    EXPECT_TRUE(fs::exists(out / "dev" / "bad_.log"));
    // a.kivo was reached twice, both times aiming at out/a_.log: refused.
    EXPECT_FALSE(fs::exists(out / "a_.log"));
    EXPECT_NE(r.err.find("would write the same output"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "data" / "bundle" / "dev" / "b_.log"));

    const ChildResult single = Run({"-o", (dir / "single").string(), (dir / "data" / "bundle" / "a.kivo").string()});
    EXPECT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(ReadFile(dir / "single" / "a_.log"), Text("alpha\n"));
}

TEST_F(CliModesTest, StandardInputDecodesLikeTheFile)
{
    const fs::path bad = dir / "data" / "bundle" / "dev" / "bad.kivo";
    ASSERT_EQ(Run({bad.string()}).status, 1);
    const ChildResult piped = RunWithInput({"-"}, bad);
    EXPECT_EQ(piped.status, 1);
    const Bytes from_file = ReadFile(dir / "data" / "bundle" / "dev" / "bad_.log");
    EXPECT_EQ(piped.out, std::string(from_file.begin(), from_file.end()));
}

TEST_F(CliModesTest, DoubleDashAllowsNamesWithLeadingDash)
{
    const fs::path odd = Log("-odd.kivo", "dash\n");
    const ChildResult r = RunIn(dir / "data", {"--", "-odd.kivo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "data" / "-odd_.log"), Text("dash\n"));
    (void)odd;
}

}  // namespace
}  // namespace kivo::test
