// The window's command line: the paths to decode, as "Open with" and shortcuts hand them over.
#pragma once

#include "run/path.h"

#include <vector>

namespace kivo::win32 {

// The paths that `command_line` (a whole command line, the program's own
// name first, split as CommandLineToArgvW splits it) names, in order, each
// made absolute against the current folder as a drop would deliver it.
// Nothing else is interpreted: a word that starts with "-" is no path, and is
// passed over, unless it comes after a word "--"; empty words are passed over.
std::vector<Path> ArgumentPaths(const wchar_t* command_line);

}  // namespace kivo::win32
