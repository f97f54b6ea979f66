// KivoDecode.exe: the native Windows window; starts the common controls and runs the main dialog until it ends.
#include "app/win32/command_line.h"
#include "app/win32/main_dialog.h"

#include <commctrl.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    // The arguments are paths to decode, as "Open with" gives them; the
    // program keeps no settings.
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);
    kivo::win32::RunMainDialog(instance, kivo::win32::ArgumentPaths(::GetCommandLineW()));
    return 0;
}
