// Building the completion notice from the run's report.
#include "app/completion_notice.h"

#include "app/path_text.h"
#include "app/texts.h"

namespace kivo::app {

wxString FileProblemText(const DecodeResult& result)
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
    case DecodeStatus::OutputNotRegular:
        return L"输出路径不是普通文件，未写入";
    case DecodeStatus::WriteFailed:
        return L"写入输出文件失败";
    case DecodeStatus::OutOfMemory:
        return L"内存不足";
    }
    if (result.damaged_records == 0)
        return wxString();
    return wxString::Format(L"记录损坏 %llu/%llu", static_cast<unsigned long long>(result.damaged_records),
                            static_cast<unsigned long long>(result.records));
}

wxString CompletionNotice(const RunReport& report)
{
    wxString text = kDoneText;
    std::size_t problems = 0;
    auto add = [&](const Path& path, const wxString& reason) {
        if (++problems <= kNoticeMaxListed)
            text << L"\n" << WxFromPath(path) << L"：" << reason;
    };
    for (const FileReport& file : report.files)
        if (!file.clean())
            add(file.input, FileProblemText(file.result));
    // Pipes and devices named like log files are never opened, so a run that
    // met one did not decode everything it was shown.
    for (const DroppedReport& dropped : report.dropped) {
        if (dropped.kind == PathKind::SpecialFile)
            add(dropped.path, kNotRegularText);
        for (const Path& special : dropped.special_files)
            add(special, kNotRegularText);
        for (const ScanError& unreadable : dropped.unreadable_files)
            add(unreadable.folder, kUnreadableText);
    }
    if (problems > kNoticeMaxListed)
        text << wxString::Format(L"\n还有 %zu 个文件未能完整解码", problems - kNoticeMaxListed);
    return text;
}

}  // namespace kivo::app
