// Converting between the toolkit's strings and file-system paths without losing characters.
#pragma once

#include "run/path.h"

#include <wx/string.h>

namespace kivo::app {

// A path handed over by the toolkit (a drop), in the file system's own encoding.
Path PathFromWx(const wxString& text);

// A path for showing in the window.
wxString WxFromPath(const Path& path);

}  // namespace kivo::app
