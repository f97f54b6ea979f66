// The program's entry: starts the toolkit and runs the main window until it is closed.
#include "app/kivo_decode_app.h"

#include "app/kivo_decode_dlg.h"

wxBEGIN_EVENT_TABLE(CKivoDecodeApp, wxApp)
    EVT_MENU(wxID_HELP, CKivoDecodeApp::OnHelp)
wxEND_EVENT_TABLE()

wxIMPLEMENT_APP(CKivoDecodeApp);

bool CKivoDecodeApp::OnInit()
{
    // The program takes no command-line arguments and keeps no settings, so
    // the base class's argument parsing is left out on purpose.
    return true;
}

int CKivoDecodeApp::OnRun()
{
    CKivoDecodeDlg dialog;
    SetTopWindow(&dialog);
    dialog.ShowModal();
    // Closing the window in any way ends the program; no main loop follows.
    SetTopWindow(nullptr);
    return 0;
}

void CKivoDecodeApp::OnHelp(wxCommandEvent&)
{
    // No help file ships with the program; the Help command is taken and
    // dropped so that it never reaches a default handler looking for one.
}
