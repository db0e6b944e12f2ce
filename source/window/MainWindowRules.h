// The main window's decisions that need no window: what a path is, which
// command does what, which menu item is enabled or checked, the looks of the
// Pause and Restart buttons. The window code asks these, and the unit tests
// check them without a display.
#pragma once
#include <cstdint>
#include <wx/string.h>

namespace MainWindowRules {

// The bundle directory form of a path: volume and exactly one trailing "/".
wxString BundleDirectoryPath(const wxString& path);
// A bundle is a directory whose directory path ends in ".vxx/" (case-sensitive).
bool IsBundleDirectory(const wxString& directoryPath);
// Bundles inside the disk's System folder never enter the recent files.
bool IsSystemBundle(const wxString& directoryPath, const wxString& diskDirectoryPath);
// The last folder name of a bundle directory path ("" when none).
wxString BundleName(const wxString& directoryPath);

enum class DropAction { Bell, LoadBundle, SendImage };
DropAction ActionForPath(const wxString& path);

// The failed-load message for the runtime's status and error text (null: none).
wxString LoadFailureMessage(int status, const char* error);

// The message of a command-line game path that does not exist.
wxString MissingGameMessage(const wxString& path);
// Why the last game is not started after a crash.
wxString AfterCrashMessage(const wxString& lastGame);

enum class ResetAction { Reload, ReloadPaused, ReloadPausedWithoutArguments, Launcher };
ResetAction ResetActionForKeys(bool shift, bool alt);

// The first game at start: the launcher, else the command-line game with the
// launcher as fallback, and only on a start of the same release the last game.
struct FirstGamePlan {
    bool launcherOnly;    // Shift held
    bool tryLastGame;     // after the command-line game, before the launcher
};
FirstGamePlan PlanFirstGame(const wxString& storedRelease, const wxString& release, bool shift);

int ZoomForCommand(int id);
long MallocPoolSizeForCommand(int id);
bool MallocPoolItemChecked(int id, size_t heapSize);
constexpr long kMallocPoolSize = 16645684;

// "Wrap Current Game": a launcher game outside /System/ that is not wrapped yet.
bool WrapCommandEnabled(bool hasGame, const char* bundlePath, unsigned installedState);

// The prepared state icons of the Pause and Restart buttons (MainFrame::StateIcon).
enum StateIcon { PauseIcon, ResumeIcon, StepIcon, RestartIcon, RestartPauseIcon, RestartClearIcon, StateIconCount };

// Looks of the control strip's Pause and Restart buttons.
struct ButtonLook {
    int icon;             // StateIcon
    const char* tooltip;
};
ButtonLook PauseButtonLook(bool paused, bool alt);
ButtonLook RestartButtonLook(bool alt, bool shift);

// A dimmed icon colour: each channel moved towards 75 (75 + (c - 75) * 0.4).
unsigned char DimmedChannel(unsigned char c);

// Whether a menu accelerator (wxACCEL_* flags, key code) is the key press
// (key code, wxMOD_* modifiers): the same key with the same Alt, Control and Shift.
bool AcceleratorMatchesKey(int accelFlags, int accelCode, int keyCode, int modifiers);

} // namespace MainWindowRules
