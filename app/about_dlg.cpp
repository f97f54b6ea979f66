// The About box's layout; closing it is the toolkit's standard dialog behaviour.
#include "app/about_dlg.h"

#include "app/app_icon.h"
#include "app/texts.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

using namespace kivo::app;

// Nothing to handle: OK, Enter, Escape and the close box all just end it.
wxBEGIN_EVENT_TABLE(CAboutDlg, wxDialog)
wxEND_EVENT_TABLE()

CAboutDlg::CAboutDlg(wxWindow* owner)
    : wxDialog(owner, wxID_ANY, kAboutCaption, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
{
    const auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    const auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };

    // The icon fills its 21 × 20 unit cell, kept square.
    const wxSize cell = size(21, 20);
    const int side = std::min(cell.x, cell.y);
    new wxStaticBitmap(this, wxID_ANY, AppIconBitmap(side), at(14, 14), wxSize(side, side));
    new wxStaticText(this, wxID_ANY, kAboutVersionText, at(42, 14), size(114, 8), wxST_NO_AUTORESIZE);
    auto* ok = new wxButton(this, wxID_OK, kAboutOkText, at(113, 41), size(50, 14));
    ok->SetDefault();
    ok->SetFocus();

    SetClientSize(size(170, 62));
    CentreOnParent(wxBOTH);
}
