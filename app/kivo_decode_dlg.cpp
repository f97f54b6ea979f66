// The main window's layout, drop handling, decode run and About command.
#include "app/kivo_decode_dlg.h"

#include "app/about_dlg.h"
#include "app/app_icon.h"
#include "app/completion_notice.h"
#include "app/path_text.h"
#include "app/resource.h"
#include "app/run_with_progress.h"
#include "app/texts.h"
#include "run/decode_run.h"
#include "run/trace.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dnd.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>

#include <memory>

#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#endif

using namespace kivo::app;

bool IsAboutCommand(unsigned long id)
{
    return (id & 0xFFF0) == IDM_ABOUT;
}

wxString ProgramName()
{
    return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetName();
}

namespace {

// Hands the paths of a drop from the desktop's file manager to the dialog.
class CDropTarget final : public wxFileDropTarget {
public:
    explicit CDropTarget(CKivoDecodeDlg& dialog) : m_dialog(dialog) {}

    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& files) override
    {
        m_dialog.OnDropFiles(files);
        return true;
    }

private:
    CKivoDecodeDlg& m_dialog;
};

}  // namespace

wxBEGIN_EVENT_TABLE(CKivoDecodeDlg, wxDialog)
    EVT_INIT_DIALOG(CKivoDecodeDlg::OnInitDialog)
    EVT_BUTTON(IDC_START, CKivoDecodeDlg::OnStartDecode)
    EVT_CHAR_HOOK(CKivoDecodeDlg::OnCharHook)
#ifndef __WXMSW__
    EVT_CONTEXT_MENU(CKivoDecodeDlg::OnContextMenu)
    EVT_MENU(IDM_ABOUT, CKivoDecodeDlg::OnSysCommand)
#endif
wxEND_EVENT_TABLE()

CKivoDecodeDlg::CKivoDecodeDlg()
    // Caption and close box only: the window has one size, so it has no
    // sizing border and no minimize or maximize button.
    : wxDialog(nullptr, wxID_ANY, kMainCaption, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxDIALOG_NO_PARENT),
      m_hIcon(AppIcon())
{
    // Positions and sizes are in dialog units, which follow the dialog's
    // font, so the layout grows with a larger font. Creation order is the tab
    // order: the start button first, so it has the focus when the window opens.
    const auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    const auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
    m_start = new wxButton(this, IDC_START, kStartText, at(178, 35), size(60, 21));
    m_recursive = new wxCheckBox(this, IDC_RECURSIVE, kRecursiveText, at(9, 41), size(134, 10));
    m_path = new wxTextCtrl(this, IDC_PATH, wxString(), at(6, 10), size(231, 14), wxTE_READONLY | wxTE_LEFT);

    SetClientSize(size(243, 59));
    SetDropTarget(new CDropTarget(*this));
    Centre(wxBOTH);
}

void CKivoDecodeDlg::OnInitDialog(wxInitDialogEvent& event)
{
#ifdef __WXMSW__
    AppendAboutToSystemMenu();
#endif
    SetIcons(AppIconBundle());
    m_start->SetFocus();
    event.Skip();
}

void CKivoDecodeDlg::OnCharHook(wxKeyEvent& event)
{
    // Escape ends the window like any dialog's, though it has no Cancel
    // button for the toolkit to map the key to; so does Enter, unless it
    // presses the start button that has the focus.
    const int key = event.GetKeyCode();
    const bool enter = key == WXK_RETURN || key == WXK_NUMPAD_ENTER;
    if (!event.HasAnyModifiers() && (key == WXK_ESCAPE || (enter && FindFocus() != m_start))) {
        if (IsModal())
            EndModal(key == WXK_ESCAPE ? wxID_CANCEL : wxID_OK);
        else
            Close();
        return;
    }
    event.Skip();
}

void CKivoDecodeDlg::OnDropFiles(const wxArrayString& files)
{
    // A drop that carries no paths keeps the previous drop, list and path box
    // alike; so does one that reaches the window during a run.
    if (files.empty() || m_running)
        return;
    m_dropped.clear();
    for (const wxString& file : files) {
        m_dropped.push_back(PathFromWx(file));
        kivo::WriteTrace(m_dropped.back().native());
    }
    m_path->ChangeValue(WxFromPath(m_dropped.front()));
    m_path->SetInsertionPoint(0);
}

void CKivoDecodeDlg::OnStartDecode(wxCommandEvent&)
{
    // The run goes on a worker thread while the windows keep painting, but
    // the window takes no input until the notice is closed, so neither the
    // list nor the check box can change under the run.
    if (m_running)
        return;
    m_running = true;
    // Disabled windows lose the keyboard; it goes back to the start button,
    // as after any dialog that comes and goes, so Enter and Escape work on.
    struct RunEnds {
        bool& running;
        wxWindow* focus;
        ~RunEnds()
        {
            running = false;
            focus->SetFocus();
        }
    } run_ends{m_running, m_start};
    kivo::RunOptions options;
    options.recursive = m_recursive->GetValue();
    options.trace = kivo::WriteTrace;
    options.outputs.watcher = m_output_watcher;
    const RunOutcome outcome = RunWithProgress(this, m_dropped, options);

    const wxString text = outcome.failure == kivo::RunFailure::None
                              ? CompletionNotice(outcome.report)
                              : wxString(RunFailureWords(outcome.failure, wxString::FromUTF8(outcome.failure_text).ToStdWstring()));
    wxMessageDialog notice(this, text, ProgramName(), wxOK | wxICON_NONE | wxCENTRE);
    notice.ShowModal();
}

wxMenu* CKivoDecodeDlg::MakeContextMenu()
{
    auto* menu = new wxMenu;
    menu->Append(IDM_ABOUT, kAboutItemText);
    return menu;
}

void CKivoDecodeDlg::OnContextMenu(wxContextMenuEvent& event)
{
    // The path box keeps the toolkit's own menu, so its text can be copied.
    if (event.GetEventObject() == m_path) {
        event.Skip();
        return;
    }
    wxPoint where = event.GetPosition();
    if (where == wxDefaultPosition) {
        // Opened from the keyboard: show it below the control with the focus.
        const wxWindow* focus = FindFocus();
        if (focus == nullptr || focus->GetParent() != this)
            focus = m_start;
        where = focus->GetPosition() + wxPoint(0, focus->GetSize().y);
    } else {
        where = ScreenToClient(where);
    }
    const std::unique_ptr<wxMenu> menu(MakeContextMenu());
    PopupMenu(menu.get(), where);
}

void CKivoDecodeDlg::OnSysCommand(wxCommandEvent& event)
{
    if (IsAboutCommand(static_cast<unsigned long>(event.GetId())))
        ShowAbout();
    else
        event.Skip();
}

void CKivoDecodeDlg::ShowAbout()
{
    CAboutDlg about(this);
    about.ShowModal();
}

#ifdef __WXMSW__
void CKivoDecodeDlg::AppendAboutToSystemMenu()
{
    HMENU menu = ::GetSystemMenu(GetHWND(), FALSE);
    if (menu == nullptr)
        return;
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING, IDM_ABOUT, kAboutItemText);
}

bool CKivoDecodeDlg::MSWHandleMessage(WXLRESULT* result, WXUINT message, WXWPARAM wParam, WXLPARAM lParam)
{
    if (message == WM_SYSCOMMAND && IsAboutCommand(static_cast<unsigned long>(wParam))) {
        ShowAbout();
        *result = 0;
        return true;
    }
    return wxDialog::MSWHandleMessage(result, message, wParam, lParam);
}
#endif
