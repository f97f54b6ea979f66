// The About box: the icon, the program's name and version, and an OK button.
#pragma once

#include <wx/dialog.h>

class CAboutDlg : public wxDialog {
public:
    explicit CAboutDlg(wxWindow* owner);

private:
    wxDECLARE_EVENT_TABLE();
};
