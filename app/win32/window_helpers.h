// Small helpers the Windows window's dialogs share: placing a dialog, its module, and text from narrow strings.
#pragma once

#include <string>

#include <windows.h>

namespace kivo::win32 {

// Centres a dialog over the window that owns it, or on its screen's work
// area when it has no visible owner.
void Centre(HWND window);

// The module whose resources made the window.
HINSTANCE Instance(HWND window);

// An exception's text for a window: read as UTF-8 where it is valid UTF-8
// (the C++ library's own messages and the project's), in the system's ANSI
// code page otherwise.
std::wstring WideText(const std::string& text);

}  // namespace kivo::win32
