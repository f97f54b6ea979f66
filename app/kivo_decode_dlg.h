// The main window: drop target, recursion check box, start button and the About command.
#pragma once

#include "files/output_transaction.h"
#include "run/path.h"

#include <vector>

#include <wx/dialog.h>
#include <wx/icon.h>

class wxArrayString;
class wxButton;
class wxCheckBox;
class wxMenu;
class wxTextCtrl;

// True for a system command that means About: its id masked with 0xFFF0 is
// the About id, since the platform uses the low four bits for its own flags.
bool IsAboutCommand(unsigned long id);

// The program's name as the notices show it: the file name of the running
// program without its extension, so it follows a renamed program file.
wxString ProgramName();

class CKivoDecodeDlg : public wxDialog {
public:
    CKivoDecodeDlg();

    // The paths of the last drop, in the order they were delivered.
    const std::vector<kivo::Path>& DroppedPaths() const { return m_dropped; }

    // One drop's paths, files and folders alike; replaces the previous drop.
    void OnDropFiles(const wxArrayString& files);

    // The menu that carries the About item where the window manager owns the
    // system menu; the caller owns it.
    static wxMenu* MakeContextMenu();

    // Told of the temporary files of the outputs being written, so that the
    // program can remove them when it is ended by a signal.
    void SetOutputWatcher(kivo::TemporaryWatcher* watcher) { m_output_watcher = watcher; }

private:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnStartDecode(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnSysCommand(wxCommandEvent& event);
    void ShowAbout();
#ifdef __WXMSW__
    void AppendAboutToSystemMenu();
    bool MSWHandleMessage(WXLRESULT* result, WXUINT message, WXWPARAM wParam, WXLPARAM lParam) override;
#endif

    wxIcon m_hIcon;
    wxCheckBox* m_recursive = nullptr;
    std::vector<kivo::Path> m_dropped;
    wxButton* m_start = nullptr;
    wxTextCtrl* m_path = nullptr;
    kivo::TemporaryWatcher* m_output_watcher = nullptr;
    bool m_running = false;  // a decode run is going: drops and starts wait for its end

    wxDECLARE_EVENT_TABLE();
};
