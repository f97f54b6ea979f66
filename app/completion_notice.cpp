// The completion notice in the toolkit's string type; the wording itself is shared with the Windows window.
#include "app/completion_notice.h"

#include "app/path_text.h"

namespace kivo::app {

wxString FileProblemText(const DecodeResult& result)
{
    return wxString(FileProblemWords(result));
}

wxString CompletionNotice(const RunReport& report)
{
    return wxString(CompletionNoticeWords(report, [](const Path& path) { return WxFromPath(path).ToStdWstring(); }));
}

}  // namespace kivo::app
