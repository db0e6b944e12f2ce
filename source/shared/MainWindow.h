// What the tool windows and the application's set-up need from the main
// window, so that no room includes window/: MainFrame is the one
// implementation, and window/ defines these. GUI thread only.
#pragma once
#include <wx/font.h>
#include <wx/string.h>

class MainWindow {
public:
    // A runtime or host line for the console (and an attached debugger).
    virtual void AppendHostMessage(const wxString& text) = 0;
    virtual void ClearConsole() = 0;
    // The console's log takes a copy of the font (after the setting was saved).
    virtual void SetConsoleFont(const wxFont& font) = 0;
    // The normal close: the frame ends, settings are saved, the runtime shuts down.
    virtual void RequestClose() = 0;

protected:
    ~MainWindow() = default;
};

// The one main window while it exists (null before and after).
MainWindow* MainWindowPointer();

// The application object's part: builds the one main window (gMainFrame),
// which closes itself at once when the SDK is missing.
void OpenMainWindow(const wxString& title, const wxString& gamePath, const wxString& launchArguments);
// Closes the main window as its close box does; false when there is none, or
// it is already being taken down.
bool CloseMainWindow();
