// The paths the window is started with, as a file manager's "Open with" passes them.
#pragma once

#include "run/path.h"

#include <vector>

// Every argument is a path, but one that starts with "-" only after "--";
// such arguments before "--" are ignored. Relative paths are taken from the
// current folder, so that they read as a drop's would.
std::vector<kivo::Path> PathsFromArguments(const std::vector<kivo::Path>& arguments);
