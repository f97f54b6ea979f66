// The application icon, built into the program so it shows wherever the program is started from.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/iconbndl.h>

namespace kivo::app {

inline constexpr int kIconSourceSize = 96;

// The icon at `size` × `size` pixels (the drawing is 96 × 96 and is scaled).
wxBitmap AppIconBitmap(int size = kIconSourceSize);

// The icon at the platform's standard icon size.
wxIcon AppIcon();

// The icon at the sizes window managers and task bars ask for.
wxIconBundle AppIconBundle();

}  // namespace kivo::app
