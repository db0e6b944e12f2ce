// Screenshots and screen recordings of the main window: the save dialogs,
// their remembered folders and the files written. The main window's handlers
// set and clear the Modal pause reason around these; GUI thread only.
#pragma once
#include <wx/datetime.h>
#include <wx/image.h>
#include <wx/string.h>

class GifRecorder;
class wxWindow;

// "vantorix-%Y%m%d-%H%M%S." + extension, in local time.
wxString CaptureFileName(const wxDateTime& when, const char* extension);
// The folder stored under the settings key, else the application documents folder.
wxString CaptureDirectory(const char* key);

// Writes the image in the format its extension names (compared in lower
// case); false when there is no writer for it or the file cannot be written.
bool SaveImageByExtension(const wxImage& image, const wxString& path);
// Puts a valid image on the clipboard as a bitmap (the clipboard is opened
// and closed either way); true when it was put there.
bool CopyImageToClipboard(const wxImage& image);

// Asks for a file name and saves the screenshot.
void AskAndSaveScreenshot(wxWindow* parent, const wxImage& image);
// Asks for a file name and saves the recording; the caller clears it after.
void AskAndSaveRecording(wxWindow* parent, GifRecorder& recorder, bool deviceColours);
