// KivoDecode.exe: the native Windows window; starts the common controls and runs the main dialog until it ends.
#include "app/win32/main_dialog.h"

#include <commctrl.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    // The program takes no arguments and keeps no settings.
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);
    kivo::win32::RunMainDialog(instance);
    return 0;
}
