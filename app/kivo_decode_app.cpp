// The program's entry: starts the toolkit and runs the main window until it is closed.
#include "app/kivo_decode_app.h"

#include "app/kivo_decode_dlg.h"
#include "app/open_arguments.h"
#include "app/path_text.h"

wxBEGIN_EVENT_TABLE(CKivoDecodeApp, wxApp)
    EVT_MENU(wxID_HELP, CKivoDecodeApp::OnHelp)
wxEND_EVENT_TABLE()

// Our own entry point keeps the arguments' bytes as the system gave them:
// the toolkit's copies are decoded text, which loses a file name that is not
// valid in the locale's encoding.
wxIMPLEMENT_APP_NO_MAIN(CKivoDecodeApp);

namespace {
std::vector<kivo::Path> g_arguments;
}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        g_arguments.emplace_back(argv[i]);
    return wxEntry(argc, argv);
}

bool CKivoDecodeApp::OnInit()
{
    // Only paths are taken from the command line (see PathsFromArguments),
    // so the base class's option parsing is left out on purpose.
    m_opened = PathsFromArguments(g_arguments);
    return true;
}

int CKivoDecodeApp::OnRun()
{
    CKivoDecodeDlg dialog;
    dialog.SetOutputWatcher(&m_cleanup.watcher());
    if (!m_opened.empty()) {
        wxArrayString files;
        for (const kivo::Path& path : m_opened)
            files.Add(kivo::app::WxFromPath(path));
        dialog.OnDropFiles(files);
    }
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
