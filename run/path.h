// The path type of a run and the rules that name its files, for the front-ends.
#pragma once

#include "scan/path_rules.h"

// A front-end names paths through this header: `kivo::Path` (native code
// units), `kivo::PathString`, and the log-file and output naming rules that
// the run applies, so that a window or command line can show them.
