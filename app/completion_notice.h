// The text of the notice shown when a decode run has finished.
#pragma once

#include "run/decode_run.h"

#include <cstddef>

#include <wx/string.h>

namespace kivo::app {

// How many problem files the notice names before it only counts the rest.
inline constexpr std::size_t kNoticeMaxListed = 20;

// "完成" alone when every log file decoded clean (or none was found);
// otherwise "完成" and one line per log file that failed or had damaged
// records, then a line counting those left unnamed.
wxString CompletionNotice(const RunReport& report);

// Why one log file did not decode clean, in the window's language; empty for a clean file.
wxString FileProblemText(const DecodeResult& result);

}  // namespace kivo::app
