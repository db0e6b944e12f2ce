/*
 * Builds two preference pages that each show one line of text, both through the same helper.
 */
#include "PreferencePages_standin.h"
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {
// The panel belongs to parent, and the text and sizer to the panel, so wxWidgets frees them all
// and callers delete nothing.
wxWindow* NotePage(wxWindow* parent, const char* text)
{
    auto* panel = new wxPanel(parent);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(panel, wxID_ANY, text), 0, wxALL, 20);
    panel->SetSizerAndFit(sizer);
    return panel;
}
} // namespace

wxWindow* VXGeneralPreferencePage::CreateWindow(wxWindow* parent)
{
    return NotePage(parent, "General options are not available yet.");
}

wxWindow* VWX::GamePadPreferencePage::CreateWindow(wxWindow* parent)
{
    return NotePage(parent, "Game controller bindings are not available yet.");
}
