// Input discovery: the log-file test, the naming rule, and the walker's order, skips and loop guard.
#include "scan/kivo_file_scan.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kivo::test {
namespace {

TEST(MakeOutputPath, ReplacesEveryOccurrence)
{
    struct Case {
        const char* input;
        const char* output;
    };
    // The replacement works on the text of the whole path, so folder names change too, as in
    // "/my.kivofiles". It is case-sensitive, and a path without a match comes back unchanged. In
    // "..kivokivo" the first dot stays, ".kivo" becomes "_.log", and the last "kivo" has no dot of
    // its own and stays.
    const Case cases[] = {
        {"/logs/app.kivo", "/logs/app_.log"},
        {"/logs/a.kivo.kivo", "/logs/a_.log_.log"},
        {"/x.kivo/app.kivo", "/x_.log/app_.log"},
        {"/my.kivofiles/app.kivo", "/my_.logfiles/app_.log"},
        {"/X.KIVO/app.kivo", "/X.KIVO/app_.log"},
        {"/logs/.kivo", "/logs/_.log"},
        {"//app.kivo", "//app_.log"},
        {"/logs/plain.txt", "/logs/plain.txt"},
        {".kivo.kivo", "_.log_.log"},
        {"..kivokivo", "._.logkivo"},
    };
    // Compares the native strings because path equality goes by components and would overlook a
    // doubled separator inside a path.
    for (const Case& c : cases)
        EXPECT_EQ(MakeOutputPath(c.input).native(), Path(c.output).native()) << c.input;
}

TEST(IsLogFile, NeedsAnExistingRegularFileEndingInKivo)
{
    TempDir dir;
    for (const char* name : {"app.kivo", "app.KIVO", "app.Kivo", "app.kivo.bak", "app.kivox", "a.kivo.kivo", ".kivo",
                             "app_.log"})
        WriteFile(dir / name, Text("x"));
    fs::create_directory(dir / "d.kivo");

    struct Case {
        const char* name;
        PathKind kind;
    };
    // The name ".kivo" counts as a log file although the standard library's extension() returns
    // nothing for it, so the test must look at the end of the name. "d.kivo" has the right ending
    // but is a folder, and "missing.kivo" was never made.
    const Case cases[] = {
        {"app.kivo", PathKind::LogFile},     {"a.kivo.kivo", PathKind::LogFile},
        {".kivo", PathKind::LogFile},        {"app.KIVO", PathKind::OtherFile},
        {"app.Kivo", PathKind::OtherFile},   {"app.kivo.bak", PathKind::OtherFile},
        {"app.kivox", PathKind::OtherFile},  {"app_.log", PathKind::OtherFile},
        {"d.kivo", PathKind::Folder},        {"missing.kivo", PathKind::Missing},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyPath(dir / c.name), c.kind) << c.name;
        EXPECT_EQ(IsLogFile(dir / c.name), c.kind == PathKind::LogFile) << c.name;
    }
#ifndef _WIN32
    // A pipe has to be recognised without a blocking open, which would wait for a writer that
    // never comes.
    ASSERT_EQ(::mkfifo((dir / "pipe.kivo").c_str(), 0600), 0);
    EXPECT_EQ(ClassifyPath(dir / "pipe.kivo"), PathKind::SpecialFile);
    EXPECT_FALSE(IsLogFile(dir / "pipe.kivo"));
#endif
}

// Records every hook call as one line, to check order and arguments.
class RecordingScan final : public CFileScan {
public:
    std::vector<std::string> calls;

protected:
    void OnFile(const Path& folder, const PathString& name) override
    {
        calls.push_back("file " + folder.string() + " " + Path(name).string());
    }
    void OnFolder(const Path& folder, const PathString& name) override
    {
        calls.push_back("folder " + folder.string() + " " + Path(name).string());
    }
};

// R holds a.kivo, S/ (with b.kivo and T/c.kivo), z.kivo, .git/ (with hidden.kivo) and .profile.
class WalkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tree sits one level below the temporary folder, so each test scans a root whose
        // whole content is known.
        root = dir.path() / "R";
        fs::create_directories(root / "S" / "T");
        fs::create_directories(root / ".git");
        for (const char* f : {"a.kivo", "z.kivo", ".profile", "S/b.kivo", "S/T/c.kivo", ".git/hidden.kivo"})
            WriteFile(root / f, Text("x"));
    }
    TempDir dir;
    Path root;
};

TEST_F(WalkTest, RecursiveWalkIsDepthFirstPreOrder)
{
    RecordingScan scan;
    scan.Scan(root, 1);
    const std::string r = root.string(), s = (root / "S").string(), t = (root / "S" / "T").string();
    // Gives the position of a call in the record, or the record's size if the call never came.
    // That is why a position below the size means the call was found.
    auto at = [&](const std::string& call) {
        return std::find(scan.calls.begin(), scan.calls.end(), call) - scan.calls.begin();
    };
    // Four files and S, T and .profile would be counted twice here if listed loosely: the seven
    // calls are five files and two folders. The hidden folder .git is neither reported nor
    // entered, while the hidden file .profile is reported.
    EXPECT_EQ(scan.calls.size(), 7u);
    for (const std::string& call : {"file " + r + " a.kivo", "file " + r + " z.kivo", "file " + r + " .profile",
                                    "folder " + r + " S", "file " + s + " b.kivo", "folder " + s + " T",
                                    "file " + t + " c.kivo"})
        EXPECT_LT(at(call), static_cast<long>(scan.calls.size())) << call;
    // The whole subtree of S follows the call for S directly.
    const auto s_at = at("folder " + r + " S");
    // Takes the three calls right after the one for S and sorts them, because the order of entries
    // within a folder is not specified.
    std::vector<std::string> subtree(scan.calls.begin() + s_at + 1, scan.calls.begin() + s_at + 4);
    std::sort(subtree.begin(), subtree.end());
    EXPECT_EQ(subtree, (std::vector<std::string>{"file " + s + " b.kivo", "file " + t + " c.kivo", "folder " + s + " T"}));
    EXPECT_LT(at("folder " + s + " T"), at("file " + t + " c.kivo"));
}

TEST_F(WalkTest, FlatWalkStillReportsSubFolders)
{
    RecordingScan scan;
    scan.Scan(root, 0);
    std::sort(scan.calls.begin(), scan.calls.end());
    const std::string r = root.string();
    // S is reported but not entered, so b.kivo and T are missing. The calls were sorted first
    // because a folder lists its entries in no fixed order.
    EXPECT_EQ(scan.calls, (std::vector<std::string>{"file " + r + " .profile", "file " + r + " a.kivo",
                                                    "file " + r + " z.kivo", "folder " + r + " S"}));
}

TEST_F(WalkTest, AnyNonzeroFlagRecurses)
{
    RecordingScan one, two;
    one.Scan(root, 1);
    two.Scan(root, 2);
    // Compared unsorted, so both flags must give the same calls in the same order.
    EXPECT_EQ(one.calls, two.calls);
}

TEST_F(WalkTest, TrailingSeparatorIsKept)
{
    RecordingScan scan;
    scan.Scan(root.string() + "/", 0);
    // The record puts a space between folder and name, so finding the slash followed by a space
    // shows that the folder reached the hook as it was given.
    for (const std::string& call : scan.calls)
        EXPECT_NE(call.find(root.string() + "/ "), std::string::npos) << call;
}

TEST_F(WalkTest, MissingFolderOrFileGivesNoCall)
{
    // A missing folder and a plain file given as the root are treated alike: no files, and one
    // error each.
    for (const Path& p : {root / "nope", root / "a.kivo"}) {
        KivoFileScan scan;
        scan.Scan(p, 1);
        EXPECT_TRUE(scan.m_files.empty());
        EXPECT_EQ(scan.m_errors.size(), 1u) << p;
    }
}

TEST_F(WalkTest, CollectorKeepsOnlyLogFilesAndAccumulates)
{
    KivoFileScan scan;
    scan.Scan(root, 0);
    EXPECT_EQ(scan.m_files.size(), 2u);
    scan.Scan(root / "S", 0);
    ASSERT_EQ(scan.m_files.size(), 3u);
    // The second scan appends to the results of the first, so its one file stands at index 2,
    // after a.kivo and z.kivo.
    EXPECT_EQ(scan.m_files[2], root / "S" / "b.kivo");
}

#ifndef _WIN32
TEST_F(WalkTest, LinksToFoldersAreWalkedButLoopsAreNot)
{
    // Leads back to a folder the walk is still inside, so following it would never end.
    fs::create_directory_symlink(root, root / "S" / "back-to-root");  // a loop
    // T is reachable by two routes and neither contains the other, so c.kivo is expected twice. A
    // guard that skipped every folder seen before would lose one of them.
    fs::create_directory_symlink(root / "S" / "T", root / "shortcut-to-T");  // not a loop
    KivoFileScan scan;
    scan.Scan(root, 1);
    std::vector<std::string> names;
    // The paths are made relative by their text alone. Resolving links would turn the shortcut's
    // path into S/T/c.kivo and hide which route was taken.
    for (const Path& p : scan.m_files)
        names.push_back(p.lexically_relative(root).string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"S/T/c.kivo", "S/b.kivo", "a.kivo", "shortcut-to-T/c.kivo", "z.kivo"}));
}
#endif

}  // namespace
}  // namespace kivo::test
