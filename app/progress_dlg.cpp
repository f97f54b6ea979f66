// The progress window's layout and its three ways to cancel.
#include "app/progress_dlg.h"

#include "app/texts.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

using namespace kivo::app;

namespace {

// In dialog units, like the main window's layout.
constexpr int kTextWidth = 220;
constexpr int kMargin = 7;

}  // namespace

// The callback is kept as long as the window, so whatever it captures must outlive the window.
CProgressDlg::CProgressDlg(wxWindow* owner, std::function<void()> on_cancel)
    : wxDialog(owner, wxID_ANY, kProgressCaption, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX),
      m_on_cancel(std::move(on_cancel))
{
    const wxSize text_size = ConvertDialogToPixels(wxSize(kTextWidth, 8));
    const int margin = ConvertDialogToPixels(wxSize(kMargin, 0)).x;
    // Without auto-resizing off, each new text would change the label's size and upset a layout
    // that is fitted only once, while the labels are still empty.
    m_files = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, text_size, wxST_NO_AUTORESIZE);
    m_current = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, text_size,
                                 wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    m_bytes = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, text_size, wxST_NO_AUTORESIZE);
    // The range matches ProgressWords::permille, so the value needs no scaling.
    m_bar = new wxGauge(this, wxID_ANY, 1000, wxDefaultPosition, ConvertDialogToPixels(wxSize(kTextWidth, 10)));
    m_cancel = new wxButton(this, wxID_CANCEL, kCancelText);

    auto* column = new wxBoxSizer(wxVERTICAL);
    for (wxWindow* text : {static_cast<wxWindow*>(m_files), static_cast<wxWindow*>(m_current),
                           static_cast<wxWindow*>(m_bytes)})
        column->Add(text, 0, wxEXPAND | wxBOTTOM, margin / 2);
    column->Add(m_bar, 0, wxEXPAND | wxTOP | wxBOTTOM, margin / 2);
    column->Add(m_cancel, 0, wxALIGN_RIGHT | wxTOP, margin / 2);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(column, 1, wxEXPAND | wxALL, margin);
    SetSizerAndFit(outer);
    // Centring needs the final size, so it comes after the fit.
    CentreOnParent(wxBOTH);

    // Not skipping the event keeps it from the dialog's default handling of wxID_CANCEL, which
    // would take the window down at once.
    m_cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AskCancel(); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        // The window goes when the run has ended, not before.
        event.Veto();
        AskCancel();
    });
    // Escape is caught before the toolkit turns it into a press of the cancel button. Other keys
    // must be skipped, or the controls would never get them.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers())
            AskCancel();
        else
            event.Skip();
    });
}

void CProgressDlg::ShowProgress(const ProgressWords& words, const wxString& current_file)
{
    m_files->SetLabel(words.files);
    m_current->SetLabel(current_file);
    m_bytes->SetLabel(words.bytes);
    m_bar->SetValue(words.permille);
}

// The button, Escape and the close box all meet here. The first request sets the flag, which is
// never reset, so the callback runs at most once however often the user asks.
void CProgressDlg::AskCancel()
{
    if (m_cancel_asked)
        return;
    m_cancel_asked = true;
    m_cancel->Disable();
    // Calling an empty std::function would throw.
    if (m_on_cancel)
        m_on_cancel();
}
