// The completion notice's wording for clean, failed and damaged runs, and the About command's id rule.
#include "app/completion_notice.h"
#include "app/kivo_decode_dlg.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using kivo::DecodeStatus;
using kivo::FileReport;

// Pins down the exact text of the completion notice from run reports built by hand, with no folder
// walked and no file decoded. File makes the report of one log file, and its default counts, one
// record and none damaged, make an Ok file a clean one. Notice wraps a list of such files in a
// run, while tests about cancelled runs or dropped paths fill the report themselves. Most texts
// are compared whole, so wording, order and line breaks all count. The last test covers the id
// check of the About command.
FileReport File(const std::string& path, DecodeStatus status, std::uint64_t records = 1, std::uint64_t damaged = 0)
{
    FileReport file;
    file.input = path;
    file.result.status = status;
    file.result.records = records;
    file.result.damaged_records = damaged;
    return file;
}

// Leaves the rest of the report at its defaults, so the text depends on the files alone. UTF-8
// lets it be compared with the plain literals in this file.
std::string Notice(std::vector<FileReport> files)
{
    kivo::RunReport report;
    report.files = std::move(files);
    return kivo::app::CompletionNotice(report).utf8_string();
}

TEST(CompletionNotice, NamesOnlyTheFilesThatDidNotDecodeClean)
{
    struct Case {
        const char* name;
        std::vector<FileReport> files;
        std::string expected;
    };
    // A run that found nothing reads like a clean one, and a file with zero records is clean too.
    // In the mixed case a.kivo gets no line, while c.kivo gets one despite its Ok status, because
    // 2 of its 5 records are damaged.
    const Case cases[] = {
        {"nothing found", {}, "完成"},
        {"all clean", {File("/l/a.kivo", DecodeStatus::Ok, 3), File("/l/b.kivo", DecodeStatus::Ok, 0)}, "完成"},
        {"mixed, in run order",
         {File("/l/a.kivo", DecodeStatus::Ok, 4), File("/l/b.kivo", DecodeStatus::OutputNotCreated),
          File("/l/c.kivo", DecodeStatus::Ok, 5, 2), File("/l/日志.kivo", DecodeStatus::InputNotOpened)},
         "完成\n/l/b.kivo：无法创建输出文件\n/l/c.kivo：记录损坏 2/5\n/l/日志.kivo：无法打开日志文件"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Notice(c.files), c.expected) << c.name;
}

// A cancelled run says so first, names the files that failed before the
// cancel as usual, then counts what it did not decode or search.
TEST(CompletionNotice, CancelledRunCountsWhatItLeftUndone)
{
    struct Case {
        const char* name;
        std::vector<FileReport> files;
        int folders_not_searched;
        std::string expected;
    };
    // Cancelled files are counted, never named: in the second case a.kivo has its own line and the
    // other two make up the count of 2. A count of zero gives no line, so the first case says
    // nothing of folders and the third nothing of files.
    const Case cases[] = {
        {"cancelled in the last file", {File("/l/a.kivo", DecodeStatus::Ok), File("/l/b.kivo", DecodeStatus::Cancelled)},
         0, "已取消\n1 个日志文件未解码"},
        {"a failure before the cancel",
         {File("/l/a.kivo", DecodeStatus::WriteFailed), File("/l/b.kivo", DecodeStatus::Cancelled),
          File("/l/c.kivo", DecodeStatus::Cancelled)},
         2, "已取消\n/l/a.kivo：写入输出文件失败\n2 个日志文件未解码\n2 个文件夹未搜索"},
        {"cancelled before any log file", {}, 1, "已取消\n1 个文件夹未搜索"},
    };
    for (const Case& c : cases) {
        kivo::RunReport report;
        report.files = c.files;
        report.cancelled = true;
        // The entries need no path, since folders left unsearched appear in the notice only as a
        // number.
        for (int i = 0; i < c.folders_not_searched; ++i) {
            kivo::DroppedReport& folder = report.dropped.emplace_back();
            folder.kind = kivo::PathKind::Folder;
            folder.not_searched = true;
        }
        EXPECT_EQ(kivo::app::CompletionNotice(report).utf8_string(), c.expected) << c.name;
    }
}

// Running out of memory has fixed words. For other failures the given text is shown, and an empty
// text falls back to a general phrase so that the line never ends after the colon.
TEST(CompletionNotice, RunEndedByAnExceptionSaysWhy)
{
    EXPECT_EQ(kivo::app::RunFailureWords(kivo::RunFailure::OutOfMemory, L""), L"解码中止：内存不足");
    EXPECT_EQ(kivo::app::RunFailureWords(kivo::RunFailure::Other, L"disk gone"), L"解码中止：disk gone");
    EXPECT_EQ(kivo::app::RunFailureWords(kivo::RunFailure::Other, L""), L"解码中止：意外错误");
}

TEST(CompletionNotice, NamesPipesThatLookLikeLogFiles)
{
    kivo::RunReport report;
    kivo::DroppedReport& folder = report.dropped.emplace_back();
    folder.kind = kivo::PathKind::Folder;
    // A pipe met inside a dropped folder and one dropped by itself get the same words; the folder
    // gets no line of its own.
    folder.special_files = {"/l/fifo.kivo"};
    kivo::DroppedReport& named = report.dropped.emplace_back();
    named.path = "/dev/pipe.kivo";
    named.kind = kivo::PathKind::SpecialFile;
    EXPECT_EQ(kivo::app::CompletionNotice(report).utf8_string(),
              "完成\n/l/fifo.kivo：不是普通文件，未读取\n/dev/pipe.kivo：不是普通文件，未读取");
}

// Whatever kept a dropped path from being decoded is named, in the order the
// run met it, as the command line names it.
TEST(CompletionNotice, NamesDroppedPathsThatGaveNoLogFile)
{
    kivo::RunReport report;
    kivo::DroppedReport& gone = report.dropped.emplace_back();
    gone.path = "/l/gone.kivo";
    gone.kind = kivo::PathKind::Missing;
    kivo::DroppedReport& text = report.dropped.emplace_back();
    text.path = "/l/notes.txt";
    text.kind = kivo::PathKind::OtherFile;
    kivo::DroppedReport& folder = report.dropped.emplace_back();
    folder.path = "/l/tree";
    folder.kind = kivo::PathKind::Folder;
    // The folder was searched, so only what went wrong inside it is named. The error codes differ
    // here, but the expected lines tell a folder from a file and leave the system's reason out.
    folder.scan_errors.push_back({"/l/tree/locked", std::make_error_code(std::errc::permission_denied)});
    folder.unreadable_files.push_back({"/l/tree/far.kivo", std::make_error_code(std::errc::filename_too_long)});
    FileReport damaged = File("/l/tree/a.kivo", DecodeStatus::Ok, 4, 1);
    // Ties the file to the third dropped path, /l/tree, counting from zero; its line comes after
    // that folder's own problems.
    damaged.dropped = 2;
    report.files.push_back(damaged);
    EXPECT_EQ(kivo::app::CompletionNotice(report).utf8_string(),
              "完成\n/l/gone.kivo：无法访问\n/l/notes.txt：不是 .kivo 日志文件，未解码\n/l/tree/locked：无法读取文件夹\n"
              "/l/tree/far.kivo：无法读取\n/l/tree/a.kivo：记录损坏 1/4");
}

TEST(CompletionNotice, ListsTwentyFilesThenCountsTheRest)
{
    struct Case {
        int failed;
        std::string last_line;
    };
    // The cases sit on both sides of the limit: 20 failures are all named, the 21st is the first
    // to be only counted, and 25 leave 5 to count.
    const Case cases[] = {
        {20, "/l/f19.kivo：写入输出文件失败"},
        {21, "还有 1 个文件未能完整解码"},
        {25, "还有 5 个文件未能完整解码"},
    };
    for (const Case& c : cases) {
        std::vector<FileReport> files;
        for (int i = 0; i < c.failed; ++i)
            files.push_back(File("/l/f" + std::to_string(i) + ".kivo", DecodeStatus::WriteFailed));
        const std::string notice = Notice(files);
        std::vector<std::string> lines;
        // Splits at line breaks and keeps the last piece, which has none. A break at the very end
        // would add an empty line, and the size check below would notice it.
        for (std::size_t start = 0, end; start <= notice.size(); start = end + 1) {
            end = notice.find('\n', start);
            if (end == std::string::npos)
                end = notice.size();
            lines.push_back(notice.substr(start, end - start));
        }
        SCOPED_TRACE(c.failed);
        EXPECT_EQ(lines.front(), "完成");
        // The heading and 20 names make 21 lines; the count of the rest adds one more, however
        // many files it stands for.
        EXPECT_EQ(lines.size(), c.failed > 20 ? 22u : 21u);
        EXPECT_EQ(lines.back(), c.last_line);
        EXPECT_EQ(lines[20], "/l/f19.kivo：写入输出文件失败");
    }
}

TEST(CompletionNotice, EveryFailureHasAReasonOfItsOwn)
{
    // A set drops duplicates, so two statuses sharing one text would leave fewer than the 8
    // expected. A status added to the list needs that number raised as well.
    std::set<std::string> reasons;
    for (const DecodeStatus status :
         {DecodeStatus::InputNotOpened, DecodeStatus::InputNotRegular, DecodeStatus::OutputNotCreated,
          DecodeStatus::OutputIsSymlink, DecodeStatus::OutputNotRegular, DecodeStatus::WriteFailed,
          DecodeStatus::OutputIsInput, DecodeStatus::OutOfMemory}) {
        kivo::DecodeResult result;
        result.status = status;
        const std::string reason = kivo::app::FileProblemText(result).utf8_string();
        EXPECT_FALSE(reason.empty()) << static_cast<int>(status);
        reasons.insert(reason);
    }
    EXPECT_EQ(reasons.size(), 8u);
}

TEST(AboutCommand, IsMatchedAfterMaskingTheLowFourBits)
{
    struct Case {
        unsigned long id;
        bool about;
    };
    // The ids 0x0010 to 0x001F differ only in the low four bits and all match, while the
    // neighbours 0x000F and 0x0020 do not. 0xF010 shows that the upper bits of the low 16 still
    // count: keeping only bits 4 to 7 would turn it into 0x0010.
    const Case cases[] = {
        {0x0010, true},  {0x0011, true},   {0x001F, true},  {0x10010, true},  // high bits are ignored too
        {0x0000, false}, {0x000F, false},  {0x0020, false}, {0xF060, false},  // SC_CLOSE
        {0xF010, false},                                                      // SC_MOVE
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAboutCommand(c.id), c.about) << std::hex << c.id;
}

}  // namespace
