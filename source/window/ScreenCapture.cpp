// Screenshots and screen recordings of the main window (see ScreenCapture.h).
// Screenshot and recording folders are remembered apart.
#include "window/ScreenCapture.h"
#include "window/GifRecorder.h"
#include "RuntimeSeam.h"

#include <wx/clipbrd.h>
#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

namespace {

// Asks where to save a screenshot or a recording, remembers the chosen folder and writes the file;
// an image can also go to the clipboard. Both save commands take the same path: ask, stop on an
// empty answer, log the path, store its folder, then write. The folder is stored before the write,
// so it is kept even when saving fails. The two settings keys are what keep the folders of the two
// commands apart.
const char* kScreenshotKey = "/LastUsed/ScreenshotDirectory";
const char* kCaptureKey = "/LastUsed/CaptureDirectory";

// The dialog's answer, or empty when cancelled; the chosen folder is stored
// under the key at once.
wxString AskForFile(wxWindow* parent, const wxString& message, const char* key, const char* extension,
                    const wxString& wildcard)
{
    wxFileDialog dialog(parent, message, CaptureDirectory(key), CaptureFileName(wxDateTime::Now(), extension),
                        wildcard, wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return wxString();
    return dialog.GetPath();
}

void RememberFolder(const char* key, const wxString& path)
{
    wxConfigBase* config = wxConfigBase::Get();
    // Only the folder part is kept: /home/a/x.png stores /home/a.
    config->Write(key, wxFileName(path).GetPath());
    config->Flush();
}

} // namespace

wxString CaptureFileName(const wxDateTime& when, const char* extension)
{
    // The extension is appended after formatting, so a percent sign in it would not be read as a
    // date field.
    return when.Format("vantorix-%Y%m%d-%H%M%S.") + extension;
}

wxString CaptureDirectory(const char* key)
{
    wxString dir;
    wxConfigBase::Get()->Read(key, &dir, wxStandardPaths::Get().GetAppDocumentsDir());
    return dir;
}

bool SaveImageByExtension(const wxImage& image, const wxString& path)
{
    if (!image.IsOk())
        return false;
    const wxString extension = wxFileName(path).GetExt().Lower();
    // Handlers are looked up by lower-case extension, so Shot.PNG finds the PNG writer. A name
    // without an extension is refused and gets no default format.
    wxImageHandler* handler = extension.empty() ? nullptr : wxImage::FindHandler(extension, wxBITMAP_TYPE_ANY);
    if (!handler)
        return false;
    wxLogNull quiet; // the failure is reported once, by the caller
    return image.SaveFile(path, handler->GetType());
}

bool CopyImageToClipboard(const wxImage& image)
{
    if (!wxTheClipboard->Open())
        return false;
    bool put = false;
    // The clipboard takes ownership of the data object, so it must not be deleted here. An invalid
    // image skips this step but still reaches Close.
    if (image.IsOk())
        put = wxTheClipboard->SetData(new wxBitmapDataObject(wxBitmap(image)));
    wxTheClipboard->Close();
    return put;
}

void AskAndSaveScreenshot(wxWindow* parent, const wxImage& image)
{
    const wxString path = AskForFile(parent, _("Save Screenshot"), kScreenshotKey, "png",
                                     "PNG Image (*.png)|*.png|All Files (*.*)|*.*");
    if (path.empty())
        return;
    wxLogMessage("Screenshot: %s", path);
    RememberFolder(kScreenshotKey, path);
    if (!SaveImageByExtension(image, path))
        platform_logError("Error saving file: %s", path.utf8_str().data());
}

void AskAndSaveRecording(wxWindow* parent, GifRecorder& recorder, bool deviceColours)
{
    const wxString path = AskForFile(parent, _("Save Screen Recording"), kCaptureKey, "gif",
                                     "GIF Image (*.gif)|*.gif|All Files (*.*)|*.*");
    // Cancelling leaves before the recorder is touched, so the recording is still there for
    // another try.
    if (path.empty())
        return;
    wxLogMessage("Capture: %s", path);
    RememberFolder(kCaptureKey, path);
    if (!recorder.Save(std::string(path.fn_str()), deviceColours))
        wxLogMessage("Error saving file: %s", path);
}
