// Stand-in for the screenshot save until the screenshot work lands: asks for
// a file name (suggesting "vantorix-%Y%m%d-%H%M%S.png") and writes the image.
#include "MainFrame.h"
#include <wx/datetime.h>
#include <wx/filedlg.h>
#include <wx/log.h>

void MainFrame::SaveScreenShot(const wxImage& image)
{
    const wxString name = wxDateTime::Now().Format("vantorix-%Y%m%d-%H%M%S.png");
    wxFileDialog dialog(this, "Save Screenshot", wxEmptyString, name, "PNG Image (*.png)|*.png|All Files (*.*)|*.*",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return;
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxLogMessage("Screenshot: %s", dialog.GetPath());
    if (!image.SaveFile(dialog.GetPath()))
        wxLogMessage("Error saving file: %s", dialog.GetPath());
}
