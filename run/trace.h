// The debug trace channel: the debugger's output on Windows, standard error elsewhere.
#pragma once

#include "scan/path_rules.h"

namespace kivo {

// Hands the text on unchanged; no line break is added.
void WriteTrace(const PathString& text);

// The two traces of a log file, exactly as the tools have always written them.
PathString InputTrace(const Path& input);    // input path, CR LF, "new FILE:"
PathString OutputTrace(const Path& output);  // output path, CR LF

}  // namespace kivo
