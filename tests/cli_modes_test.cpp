// The command line's checking and routing modes: test, list, output folder, standard input, "--".
#include "tests/support/cli_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace kivo::test {
namespace {

// The lines of a program's output, without their line breaks.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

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
    EXPECT_EQ(r.status, 1) << r.err;
    const auto json = [](const std::string& path, int records, int damaged, std::uintmax_t stored, int decoded,
                         const char* status) {
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.4f", static_cast<double>(decoded) / static_cast<double>(stored));
        return "{\"path\":\"" + path + "\",\"records\":" + std::to_string(records) + ",\"damaged\":" +
               std::to_string(damaged) + ",\"stored\":" + std::to_string(stored) + ",\"decoded\":" +
               std::to_string(decoded) + ",\"ratio\":" + ratio + ",\"status\":\"" + status + "\"}";
    };
    const std::string a = bundle + "/a.kivo", b = bundle + "/dev/b.kivo", bad = bundle + "/dev/bad.kivo";
    const std::uintmax_t stored = fs::file_size(a) + fs::file_size(b) + fs::file_size(bad);
    // The walk's order is the file system's; the total comes last.
    std::vector<std::string> files = {json(a, 1, 0, fs::file_size(a), 6, "ok"),
                                      json(b, 1, 0, fs::file_size(b), 6, "ok"),
                                      json(bad, 4, 1, fs::file_size(bad), 1500, "damaged")};
    char total_ratio[32];
    std::snprintf(total_ratio, sizeof total_ratio, "%.4f", 1512.0 / static_cast<double>(stored));
    const std::string total = "{\"total\":true,\"files\":3,\"records\":6,\"damaged\":1,\"stored\":" +
                              std::to_string(stored) + ",\"decoded\":1512,\"ratio\":" + total_ratio + "}";
    std::vector<std::string> lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines.back(), total);
    lines.pop_back();
    std::sort(lines.begin(), lines.end());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(lines, files);

    const ChildResult table = Run({"-l", bundle});
    char row[160];
    std::snprintf(row, sizeof row, "%10d %8d %14ju %14d %7.2f  %s", 1, 0, fs::file_size(a), 6,
                  6.0 / static_cast<double>(fs::file_size(a)), a.c_str());
    EXPECT_EQ(table.out, std::string("   records  damaged         stored        decoded   ratio  path\n") + row + "\n")
        << "no total row for a single file";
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
    // Whole lines; the walk's order is the file system's, so they are compared sorted.
    const std::string collision = "kivo-decode: " + bundle + "/a.kivo: another log file of this run would write the " +
                                  "same output " + (out / "a_.log").string() + "; neither is written";
    std::vector<std::string> expected = {
        "kivo-decode: " + bundle + "/dev/bad.kivo: 1 of 4 records damaged (first: record 2 at byte " +
            std::to_string(damaged_offset) + ", data error)",
        collision, collision,
        "kivo-decode: 4 files (1 with damaged records, 2 failed), 5 records (1 damaged), 1.5 KiB decoded"};
    std::vector<std::string> lines = SplitLines(r.err);
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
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
