// The wording of the notice shown when a decode run has finished, in plain wide strings for either window.
#pragma once

#include "run/decode_run.h"

#include <cstddef>
#include <functional>
#include <string>

namespace kivo::app {

// How many problem files the notice names before it only counts the rest.
inline constexpr std::size_t kNoticeMaxListed = 20;

// How a window shows a path to its user.
using PathWords = std::function<std::wstring(const Path&)>;

// "完成" alone when every log file decoded clean (or none was found);
// otherwise "完成" and one line per log file that failed or had damaged
// records, then a line counting those left unnamed. Lines are separated by
// "\n"; a window that needs other line breaks converts them.
std::wstring CompletionNoticeWords(const RunReport& report, const PathWords& show_path);

// Why one log file did not decode clean, in the window's language; empty for a clean file.
std::wstring FileProblemWords(const DecodeResult& result);

}  // namespace kivo::app
