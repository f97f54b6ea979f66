// The text of the notice shown when a decode run has finished, as the toolkit's string.
#pragma once

#include "app/notice_text.h"
#include "run/decode_run.h"

#include <wx/string.h>

namespace kivo::app {

// The wording of CompletionNoticeWords, with paths shown as the window shows them.
wxString CompletionNotice(const RunReport& report);

// Why one log file did not decode clean, in the window's language; empty for a clean file.
wxString FileProblemText(const DecodeResult& result);

}  // namespace kivo::app
