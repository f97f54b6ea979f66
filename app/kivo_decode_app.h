// The application object: its whole life is one modal run of the main window.
#pragma once

#include <wx/app.h>

class CKivoDecodeApp : public wxApp {
public:
    bool OnInit() override;
    int OnRun() override;

private:
    void OnHelp(wxCommandEvent& event);

    wxDECLARE_EVENT_TABLE();
};
