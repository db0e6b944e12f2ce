// Putting a game bundle into the running simulator: the central LoadVXX with
// its Retry / Home / Cancel handling of a failed launch, the launcher,
// command-line, last-game and restart variants, the folder chooser, the recent
// games, the drop target, the debugger's request and the runtime's own game
// switches. All on the GUI thread.
#include "window/MainFrame.h"
#include "window/LoadFailureDialog.h"
#include "debugger/DebuggerConnection.h"
#include "window/MainWindowRules.h"
#include "shared/PauseReason.h"
#include "RuntimeSeam.h"
#include "app/SimulatorSetup.h"
#include <wx/app.h>
#include <wx/config.h>
#include <wx/dirdlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

namespace {

const char* kLastDirectoryKey = "/LastUsed/VXXDirectory";

wxString LastDirectory()
{
    wxString last;
    wxConfigBase::Get()->Read(kLastDirectoryKey, &last, wxString());
    return last;
}

void RememberDirectory(const wxString& path)
{
    wxConfigBase::Get()->Write(kLastDirectoryKey, path);
    wxConfigBase::Get()->Flush();
}

wxString DiskDirectoryPath() { return SimulatorDiskDir().GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR); }

} // namespace

bool MainFrame::LoadVXX(const wxFileName& bundle, bool keepLaunchArgs)
{
    const wxString path = bundle.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
    if (!bundle.IsDir() || !MainWindowRules::IsBundleDirectory(path)) {
        ModalMessageBox("Please select a valid file and try again.", "The selected item is not a valid vxx file.",
                        wxOK | wxICON_ERROR);
        return false;
    }
    wxLogMessage("Loading: %s", path);
    if (system_isDeviceLocked())
        system_setDeviceLocked(0);
    if (!keepLaunchArgs)
        launchArguments.clear();
    if (!launchArguments.empty())
        system_setLaunchArgs(launchArguments.utf8_str().data());
    else
        system_setLaunchArgs(nullptr);
    ClearForGameLoad(path, true);
    const bool attached = debuggerConnection && debuggerConnection->IsAttached();
    const int status = sim_loadGame(path.utf8_str().data());
    gameRunning = status == 0;
    bool loaded = gameRunning; // this bundle, not a launcher that replaced it after a failure
    if (gameRunning) {
        lastLoadError.clear();
        RememberDirectory(path);
        if (!MainWindowRules::IsSystemBundle(path, DiskDirectoryPath())) {
            fileHistory.AddFileToHistory(path.Left(path.length() - 1));
            fileHistory.Save(*wxConfigBase::Get());
            wxConfigBase::Get()->Flush();
        }
    } else {
        const char* error = system_getErrorMessage();
        platform_logError("Load failed, error: %s", error ? error : "The game could not be loaded.");
        lastLoadError = wxString::FromUTF8(error ? error : "");
        const wxString message = MainWindowRules::LoadFailureMessage(status, error);
        const bool systemGame = sim_isSystemGame() != 0;
        int answer = wxID_NO;
        if (!attached) {
            LoadFailureDialog dialog(this, message, "An error occurred while loading.", systemGame ? "Quit" : "Home");
            Raise();
            SetPaused(true, Modal);
            answer = dialog.ShowModal();
            SetPaused(false, Modal);
        }
        if (answer == wxID_YES) {
            loaded = LoadVXX(bundle, false);
            SetPaused(false, User);
        } else if (answer == wxID_NO) {
            if (systemGame) {
                Close(true); // the ordered shutdown, settings written
            } else {
                LoadLauncher();
                SetPaused(false, User);
            }
        } else {
            LoadLastGame(path);
        }
    }
    UpdateTitleAndMenus(0);
    if (gameRunning)
        NotifyGameLoaded(path);
    return loaded;
}

static wxFileName LauncherDirectory()
{
    wxFileName dir = SimulatorDiskDir();
    dir.AppendDir("System");
    dir.AppendDir("Launcher.vxx");
    return dir;
}

static wxString LauncherDirectoryPath() { return LauncherDirectory().GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR); }

bool MainFrame::LoadLauncher()
{
    const wxFileName dir = LauncherDirectory();
    if (!dir.DirExists())
        return false;
    return LoadVXX(dir, false);
}

bool MainFrame::LoadCommandLineGame()
{
    if (commandLineGame.empty())
        return false;
    if (wxFileName::DirExists(commandLineGame)) {
        if (!CheckSDKPath())
            return false;
        wxFileName dir = wxFileName::DirName(commandLineGame);
        dir.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
        const bool result = LoadVXX(dir, true);
        UpdateTitleAndMenus(0);
        return result;
    }
    platform_logWarning("vxx directory not found: %s", commandLineGame.utf8_str().data());
    return false;
}

void MainFrame::LoadLastGame(const wxString& excludedPath)
{
    if (!CheckSDKPath())
        return;
    const wxString last = LastDirectory();
    if (!last.empty() && wxFileName::DirExists(last) && last != excludedPath) {
        bool keepLaunchArgs = true;
        if (wxGetKeyState(WXK_SHIFT))
            keepLaunchArgs = !wxGetKeyState(WXK_ALT);
        if (LoadVXX(wxFileName::DirName(last), keepLaunchArgs))
            SetPaused(wxGetKeyState(WXK_ALT), User);
    } else {
        const wxString name = MainWindowRules::BundleName(last);
        ModalMessageBox("Please make sure the file exists and is the correct format and try again.",
                        name.empty() ? wxString("The game could not be loaded.")
                                     : wxString::Format("Could not load \"%s\".", name),
                        wxOK | wxICON_ERROR);
        // When the launcher is the game that just failed, loading it again
        // would only repeat its failure dialog, and Cancel there would bring
        // us back here: the chain stops with the message.
        if (excludedPath != LauncherDirectoryPath())
            LoadLauncher();
        SetPaused(false, User);
    }
    UpdateTitleAndMenus(0);
}

void MainFrame::OnReset(wxCommandEvent&)
{
    using MainWindowRules::ResetAction;
    // Alt (and Shift with it) is read again by LoadLastGame, which keeps or
    // drops the launch arguments and leaves the game paused.
    if (MainWindowRules::ResetActionForKeys(wxGetKeyState(WXK_SHIFT), wxGetKeyState(WXK_ALT)) ==
        ResetAction::Launcher) {
        LoadLauncher();
        SetPaused(false, User);
    } else {
        LoadLastGame(wxString());
    }
}

void MainFrame::OnOpen(wxCommandEvent&)
{
    if (!CheckSDKPath())
        return;
    const wxString defaultPath = LastDirectory();
    SetPaused(true, Modal);
    wxDirDialog dialog(this, "Open VXX Folder", defaultPath, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST,
                       wxDefaultPosition, wxDefaultSize, "wxDirCtrl");
    if (dialog.ShowModal() == wxID_OK) {
        LoadVXX(wxFileName::DirName(dialog.GetPath()), false);
        SetPaused(false, User);
    }
    SetPaused(false, Modal);
    UpdateTitleAndMenus(0);
}

void MainFrame::OnRecentFile(wxCommandEvent& event)
{
    const size_t index = size_t(event.GetId() - wxID_FILE1);
    if (index >= fileHistory.GetCount())
        return;
    const wxString entry = fileHistory.GetHistoryFile(index);
    if (wxFileName::DirExists(entry)) {
        LoadVXX(wxFileName::DirName(entry), false);
        return;
    }
    RemoveFromRecentFiles(entry);
    ModalMessageBox("Please select different file and try again.", "The file no longer exists at this location.",
                    wxOK | wxICON_ERROR);
}

void MainFrame::RemoveFromRecentFiles(const wxString& path)
{
    for (size_t i = fileHistory.GetCount(); i-- > 0;)
        if (fileHistory.GetHistoryFile(i) == path)
            fileHistory.RemoveFileFromHistory(i);
    wxConfigBase* config = wxConfigBase::Get();
    // Save writes only the entries left; the last slot must not keep its old entry.
    config->DeleteEntry(wxString::Format("file%d", int(fileHistory.GetCount()) + 1), false);
    fileHistory.Save(*config);
    config->Flush();
}

bool GameFileDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& paths)
{
    if (!paths.empty())
        frame->OpenFile(paths[0]);
    return true;
}

void MainFrame::OpenFile(const wxString& path)
{
    switch (MainWindowRules::ActionForPath(path)) {
    case MainWindowRules::DropAction::LoadBundle:
        LoadVXX(wxFileName::DirName(path), false);
        break;
    case MainWindowRules::DropAction::SendImage:
        SendBitmapToDevice(path);
        break;
    case MainWindowRules::DropAction::Bell:
        wxBell();
        break;
    }
}

// The result is whether the asked-for game runs; the pauses go whenever a game
// runs after the load, also the launcher that replaced a game that failed.
bool MainFrame::LoadGame(const wxString& path)
{
    const bool result = path.empty() ? LoadLauncher() : LoadVXX(wxFileName::DirName(path), false);
    if (gameRunning)
        SetPaused(false, User | Debugger);
    return result;
}

// The malloc log and the debugger are told with their own work; the window
// itself only brings its title and buttons up to date.
void MainFrame::NotifyGameLoaded(const wxString& path)
{
    if (debuggerConnection)
        debuggerConnection->OnGameDidLoad(path);
    if (stripButtons[MemoryProfileButton])
        stripButtons[MemoryProfileButton]->Enable();
    UpdateTitleAndMenus(0);
}

void OnGameDidLoad(const char* hostPath)
{
    const wxString path = MainWindowRules::BundleDirectoryPath(wxString::FromUTF8(hostPath ? hostPath : ""));
    RememberDirectory(path);
    if (MainFrame* frame = MainFramePointer())
        frame->NotifyGameLoaded(path);
}

void OnGameWillLoad(const char* hostPath)
{
    const wxString path = MainWindowRules::BundleDirectoryPath(wxString::FromUTF8(hostPath ? hostPath : ""));
    if (MainFrame* frame = MainFramePointer())
        frame->ClearForGameLoad(path, false);
}
