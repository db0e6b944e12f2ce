// See LoadFailureDialog.h.
#include "window/LoadFailureDialog.h"
#include <algorithm>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace {
// Room a title bar takes besides the title text: its buttons and margins.
constexpr int kTitleBarRoom = 140;
} // namespace

// Stacks icon and text over a row of buttons, then widens the box to its title. The initialiser
// list sets noLabel before the body labels a button with it.
LoadFailureDialog::LoadFailureDialog(wxWindow* parent, const wxString& text, const wxString& caption,
                                     const wxString& no)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      message(text), noLabel(no)
{
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(wxART_ERROR, wxART_MESSAGE_BOX)), 0,
             wxALL, 12);
    auto* label = new wxStaticText(this, wxID_ANY, text);
    label->Wrap(FromDIP(420));
    top->Add(label, 1, wxTOP | wxRIGHT | wxBOTTOM | wxALIGN_CENTER_VERTICAL, 12);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    // Created first so that it also comes first in the Tab order, although the row below shows it
    // last, at the right.
    auto* retry = new wxButton(this, wxID_YES, GetYesLabel());
    auto* home = new wxButton(this, wxID_NO, noLabel);
    auto* cancel = new wxButton(this, wxID_CANCEL, GetCancelLabel());
    for (wxButton* b : {cancel, home, retry})
        buttons->Add(b, 0, wxLEFT, 6);
    retry->SetDefault();
    retry->SetFocus();
    SetEscapeId(wxID_CANCEL);
    // wxDialog closes itself for Cancel, the escape id, but not for Yes and No, so these two end
    // the dialog themselves.
    retry->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_YES); });
    home->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_NO); });

    auto* all = new wxBoxSizer(wxVERTICAL);
    all->Add(top, 1, wxEXPAND);
    all->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    SetSizer(all);
    // At normal scale a caption 300 pixels wide asks for 440. The minimum must be set before Fit,
    // which sizes the box from it.
    const int titleWidth = GetTextExtent(caption).x + FromDIP(kTitleBarRoom);
    all->SetMinSize(wxSize(std::max(all->GetMinSize().x, titleWidth), -1));
    Fit();
    CentreOnParent();
}
