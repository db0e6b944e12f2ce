// The main window's window-free rules; see the header.
#include "window/MainWindowRules.h"
#include "window/MainCommand.h"
#include <cctype>
#include <cstring>
#include <wx/accel.h>
#include <wx/filename.h>

namespace MainWindowRules {

wxString BundleDirectoryPath(const wxString& path)
{
    return wxFileName::DirName(path).GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
}

bool IsBundleDirectory(const wxString& directoryPath) { return directoryPath.EndsWith(".vxx/"); }

bool IsSystemBundle(const wxString& directoryPath, const wxString& diskDirectoryPath)
{
    wxString prefix = diskDirectoryPath;
    if (!prefix.EndsWith("/"))
        prefix += "/";
    return directoryPath.StartsWith(wxString::Format("%s%s", prefix, "System"));
}

wxString BundleName(const wxString& directoryPath)
{
    wxString p = directoryPath;
    if (p.EndsWith("/"))
        p.RemoveLast();
    // Searches from the end. /Games/A.vxx/ has lost its final slash, the last one left is at 6,
    // and the name starts at 7: A.vxx, extension included.
    const int slash = p.Find('/', true);
    return slash == wxNOT_FOUND ? p : p.Mid(size_t(slash) + 1);
}

DropAction ActionForPath(const wxString& path)
{
    if (path.empty())
        return DropAction::Bell;
    if (path.EndsWith(".vxx"))
        return DropAction::LoadBundle;
    const wxString ext = wxFileName(path).GetExt().Lower();
    for (const char* image : {"png", "jpeg", "jpg", "gif", "bmp"})
        if (ext == image)
            return DropAction::SendImage;
    return DropAction::Bell;
}

wxString LoadFailureMessage(int status, const char* error)
{
    const wxString text = error ? wxString::FromUTF8(error) : wxString("The game could not be loaded.");
    if (status == 6)
        return "Error: " + text;
    return "The file could not be loaded.\n\n" + text;
}

wxString MissingGameMessage(const wxString& path)
{
    return wxString::Format("There is no game at \"%s\": the path does not exist.\n\nPlease make sure the file "
                            "exists and is the correct format and try again.",
                            path);
}

wxString AfterCrashMessage(const wxString& lastGame)
{
    return wxString::Format("The Vantorix Simulator ended in a crash the last time it ran, so \"%s\" was not "
                            "started again.\n\nOpen it from the File menu when you are ready.",
                            BundleName(lastGame));
}

ResetAction ResetActionForKeys(bool shift, bool alt)
{
    if (shift && !alt)
        return ResetAction::Launcher;
    if (shift && alt)
        return ResetAction::ReloadPausedWithoutArguments;
    return alt ? ResetAction::ReloadPaused : ResetAction::Reload;
}

FirstGamePlan PlanFirstGame(const wxString& storedRelease, const wxString& release, bool shift)
{
    // An empty stored release does not count as a change, so the last game may still be tried.
    // Stored 1.0 against 1.1 gives {false, false}, and Shift gives {true, false} whatever the
    // releases are.
    const bool newRelease = !storedRelease.empty() && storedRelease != release;
    return {shift, !shift && !newRelease};
}

int ZoomForCommand(int id)
{
    if (id == ID_Zoom2x)
        return 2;
    if (id == ID_Zoom3x)
        return 3;
    return 1;
}

long MallocPoolSizeForCommand(int id) { return id == ID_MallocPool16MB ? kMallocPoolSize : 0; }

bool MallocPoolItemChecked(int id, size_t heapSize)
{
    // Every id but the 16 MB one is taken as "no pool". A heap of some other size leaves both
    // kinds of item unchecked.
    return id == ID_MallocPool16MB ? heapSize == size_t(kMallocPoolSize) : heapSize == 0;
}

bool WrapCommandEnabled(bool hasGame, const char* bundlePath, unsigned installedState)
{
    if (!hasGame || !bundlePath || !*bundlePath)
        return false;
    // The eight characters include the closing slash and case is ignored: /system/A.vxx is
    // refused, /SystemTools/A.vxx is not.
    if (strncasecmp(bundlePath, "/System/", 8) == 0)
        return false;
    return installedState != 2;
}

ButtonLook PauseButtonLook(bool paused, bool alt)
{
    if (alt && paused)
        return {StepIcon, "Resume One Frame"};
    return paused ? ButtonLook{ResumeIcon, "Resume"} : ButtonLook{PauseIcon, "Pause"};
}

ButtonLook RestartButtonLook(bool alt, bool shift)
{
    if (!alt)
        return {RestartIcon, "Restart"};
    if (shift)
        return {RestartClearIcon, "Clear Launch Args & Restart"};
    return {RestartPauseIcon, "Restart & Pause"};
}

// 255 gives 147 and 0 gives 45, so the result fits a byte. The cast drops the fraction: 76 gives
// 75.4, then 75.
unsigned char DimmedChannel(unsigned char c) { return static_cast<unsigned char>(75 + (int(c) - 75) * 0.4); }

bool AcceleratorMatchesKey(int accelFlags, int accelCode, int keyCode, int modifiers)
{
    const int mask = wxACCEL_ALT | wxACCEL_CTRL | wxACCEL_SHIFT;
    const int mods = (modifiers & wxMOD_ALT ? wxACCEL_ALT : 0) | (modifiers & wxMOD_CONTROL ? wxACCEL_CTRL : 0) |
                     (modifiers & wxMOD_SHIFT ? wxACCEL_SHIFT : 0);
    // Folds ASCII letters only, so an accelerator stored as 'S' matches a key reported as 's';
    // other key codes must be equal as they are.
    auto upper = [](int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    return (accelFlags & mask) == mods && upper(accelCode) == upper(keyCode);
}

} // namespace MainWindowRules
