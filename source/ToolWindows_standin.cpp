// Stand-in sampler window; see the header.
#include "ToolWindows_standin.h"
#include <wx/persist/toplevel.h>
#include <wx/stattext.h>

SamplerFrame::SamplerFrame(wxWindow* parent, DeviceConnection* c)
    : wxFrame(parent, wxID_ANY, "Sampler", wxDefaultPosition, wxSize(500, 300)), connection(c)
{
    new wxStaticText(this, wxID_ANY, "The CPU sampler is not available yet.");
    // The name is set before registration, which restores saved geometry over the default 500 by
    // 300 and saves it when the frame is destroyed.
    SetName("samplerFrame");
    wxPersistentRegisterAndRestore(this, "samplerFrame");
}
