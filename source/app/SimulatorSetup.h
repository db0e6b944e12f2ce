// Wiring of the runtime into the application: host hooks, the simulated
// disk's roots, the emulated heap, the log sink and the SDL audio devices;
// and the runtime's shutdown from the main window's close.
#pragma once
#include <wx/filename.h>
#include <wx/string.h>

class MainFrame;

// The one main window, set by SimulatorApp::OnInit once it exists; the
// runtime forwarders do nothing while it is null.
extern MainFrame* gMainFrame;
class MainWindow;
// The main window once gMainFrame is set, for the runtime's forwarders: they
// reach nothing while the window is still being built.
MainWindow* BuiltMainWindow();
// Every error-level runtime line logged during start-up, each followed by "\n".
extern wxString gStartupErrorText;

// The SDK root and its "Disk" folder (SDKPaths, one object for the process).
wxString SimulatorSDKRoot();
wxFileName SimulatorDiskDir();

bool SetupSimulator();
bool IsSDKPathValid();
void SetupLogCallback(int level, const char* text);
void ShutdownSimulator();
