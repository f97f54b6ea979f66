// Building the completion notice's wording from the run's report.
#include "app/notice_text.h"

#include "app/texts.h"

#include <algorithm>
#include <cwchar>
#include <iterator>

namespace kivo::app {

// Words the results of a run in Chinese for the windows: the closing notice, the progress lines
// and the message for a run that broke off. CompletionNoticeWords walks what ListProblems yields
// and asks ProblemWords for each line it names, which in turn leaves single-file failures to
// FileProblemWords. The functions share no state and return plain strings, and how a path is shown
// is left to the caller's callback.
std::wstring FileProblemWords(const DecodeResult& result)
{
    switch (result.status) {
    case DecodeStatus::Ok:
        break;
    case DecodeStatus::InputNotOpened:
        return L"无法打开日志文件";
    case DecodeStatus::InputNotRegular:
        return kNotRegularText;
    case DecodeStatus::OutputNotCreated:
        return L"无法创建输出文件";
    case DecodeStatus::OutputIsSymlink:
        return L"输出路径是符号链接，未写入";
    case DecodeStatus::OutputIsInput:
        return L"输出路径就是日志文件本身，未写入";
    case DecodeStatus::OutputNotRegular:
        return L"输出路径不是普通文件，未写入";
    case DecodeStatus::WriteFailed:
        return L"写入输出文件失败";
    case DecodeStatus::OutOfMemory:
        return L"内存不足";
    case DecodeStatus::Cancelled:
        return L"已取消，未解码";
    }
    // An Ok status leaves the switch and ends here, because a file can be decoded and still hold
    // damaged records: 3 damaged of 40 gives "记录损坏 3/40".
    if (result.damaged_records == 0)
        return {};
    return L"记录损坏 " + std::to_wstring(result.damaged_records) + L"/" + std::to_wstring(result.records);
}

std::wstring ProblemWords(const Problem& problem)
{
    switch (problem.kind) {
    case ProblemKind::PathMissing:
        return L"无法访问";
    case ProblemKind::NotALogFile:
        return L"不是 .kivo 日志文件，未解码";
    case ProblemKind::NotRegular:
        return kNotRegularText;
    case ProblemKind::FolderUnreadable:
        return L"无法读取文件夹";
    case ProblemKind::LogFileUnreachable:
        return kUnreadableText;
    case ProblemKind::FileFailed:
    case ProblemKind::FileDamaged:
    case ProblemKind::FileNotDecoded:
        // These three kinds must carry a file, since the pointer is used unchecked. A collision is
        // told first, whatever the file's own status says.
        if (problem.file->output_collision)
            return L"与另一个日志文件的输出相同，未写入";
        return FileProblemWords(problem.file->result);
    case ProblemKind::FolderNotSearched:
        return L"已取消，未搜索";
    }
    return {};
}

std::wstring CompletionNoticeWords(const RunReport& report, const PathWords& show_path)
{
    std::wstring text = report.cancelled ? kCancelledText : kDoneText;
    std::size_t listed = 0;
    std::uint64_t not_decoded = 0;
    std::uint64_t not_searched = 0;
    for (const Problem& problem : ListProblems(report)) {
        // What a cancel left undone is counted at the end, not named.
        if (problem.kind == ProblemKind::FileNotDecoded)
            ++not_decoded;
        else if (problem.kind == ProblemKind::FolderNotSearched)
            ++not_searched;
        else if (++listed <= kNoticeMaxListed)
            text += L"\n" + show_path(problem.path) + L"：" + ProblemWords(problem);
    }
    // The count went on past the limit, so with 23 problems to name, 20 have their line and this
    // one says 3.
    if (listed > kNoticeMaxListed)
        text += L"\n还有 " + std::to_wstring(listed - kNoticeMaxListed) + L" 个文件未能完整解码";
    if (not_decoded != 0)
        text += L"\n" + std::to_wstring(not_decoded) + L" 个日志文件未解码";
    if (not_searched != 0)
        text += L"\n" + std::to_wstring(not_searched) + L" 个文件夹未搜索";
    return text;
}

namespace {

// 1536 -> "1.5 KiB"
std::wstring HumanBytes(std::uint64_t bytes)
{
    static const wchar_t* const units[] = {L"B", L"KiB", L"MiB", L"GiB", L"TiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // The second test stops at the last unit, so 2048 TiB stays "2048.0 TiB" instead of running
    // off the table.
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    wchar_t text[32];
    // Whole bytes have no fraction to show. The longest result, "16777216.0 TiB" for a full 64-bit
    // count, fits the buffer easily.
    std::swprintf(text, std::size(text), unit == 0 ? L"%.0f %ls" : L"%.1f %ls", value, units[unit]);
    return text;
}

}  // namespace

ProgressWords DescribeProgress(const RunMonitor::Snapshot& now)
{
    ProgressWords words;
    words.files = L"已完成 " + std::to_wstring(now.files_done) + L" / " + std::to_wstring(now.files_found) + L" 个文件";
    words.bytes = L"已解码 " + HumanBytes(now.bytes_decoded);
    // With no bytes found the value stays 0, which also avoids a division by zero. Capping done at
    // found keeps the result within 1000, and multiplying first keeps the integer division from
    // dropping the fraction: 300 of 1200 gives 250.
    if (now.bytes_found != 0)
        words.permille = static_cast<int>(std::min<std::uint64_t>(now.bytes_done, now.bytes_found) * 1000 / now.bytes_found);
    return words;
}

std::wstring RunFailureWords(RunFailure failure, const std::wstring& what)
{
    std::wstring text = L"解码中止：";
    if (failure == RunFailure::OutOfMemory)
        return text + L"内存不足";
    // An exception without text gets a general wording, so the message doesn't break off after the
    // colon.
    return text + (what.empty() ? L"意外错误" : what);
}

}  // namespace kivo::app
