// The application object: its whole life is one modal run of the main window.
#pragma once

#include "files/interrupt_cleanup.h"
#include "run/path.h"

#include <vector>

#include <wx/app.h>

class CKivoDecodeApp : public wxApp {
public:
    bool OnInit() override;
    int OnRun() override;

private:
    void OnHelp(wxCommandEvent& event);

    // Ended by SIGTERM or SIGHUP (a logout, a kill), the program removes the
    // temporary files of the outputs it was writing.
    kivo::InterruptCleanup m_cleanup;
    std::vector<kivo::Path> m_opened;

    wxDECLARE_EVENT_TABLE();
};
