// The application object's way to the main window: it builds and closes the
// window through these, so that app/ never includes MainFrame.
#include "shared/MainWindow.h"
#include "window/MainFrame.h"
#include "app/ProcessEnding.h"
#include "app/SimulatorSetup.h"
#include "debugger/DebuggerConnection.h"
#include <wx/app.h>

void OpenMainWindow(const wxString& title, const wxString& gamePath, const wxString& launchArguments)
{
    // A signal that ends the process ends a debugger stop first.
    ProcessEnding_SetStopEnder(&DebuggerConnection::EndStopsForExit);
    MainFrame* frame = new MainFrame(title, gamePath, launchArguments);
    gMainFrame = frame;
    if (!frame->IsBeingDeleted() && wxTheApp) // it closes itself at once when the SDK is missing
        wxTheApp->Bind(wxEVT_ACTIVATE_APP, &MainFrame::OnAppActivate, frame);
}

bool CloseMainWindow()
{
    if (!gMainFrame || gMainFrame->IsBeingDeleted())
        return false;
    gMainFrame->Close(true);
    return true;
}
