// The small window that shows how a long decode run is getting on, with its Cancel button.
#pragma once

#include "app/notice_text.h"

#include <functional>

#include <wx/dialog.h>

class wxButton;
class wxGauge;
class wxStaticText;

// Files done of found, the current file's name (elided in the middle when
// long), the bytes decoded, a bar, and 取消. Escape and the close box do
// what 取消 does: they ask the run to stop; the window itself stays until
// its owner takes it down when the run has ended.
class CProgressDlg : public wxDialog {
public:
    CProgressDlg(wxWindow* owner, std::function<void()> on_cancel);

    void ShowProgress(const kivo::app::ProgressWords& words, const wxString& current_file);
    bool cancel_asked() const { return m_cancel_asked; }

private:
    void AskCancel();

    std::function<void()> m_on_cancel;
    bool m_cancel_asked = false;
    wxStaticText* m_files = nullptr;
    wxStaticText* m_current = nullptr;
    wxStaticText* m_bytes = nullptr;
    wxGauge* m_bar = nullptr;
    wxButton* m_cancel = nullptr;
};
