// The main window's menu bar and device popup menu, the update rules that
// enable and check their items on demand (states are never pushed into the
// menus), and the small commands: quit, reveal the Data folder, wrap the
// current game, pause. Also the guard that lets a key press which is both a
// device key and a menu accelerator act only once.
#include "window/MainFrame.h"
#include "app/AppVersion.h"
#include "window/MainWindowRules.h"
#include "window/MetadataDlg.h"
#include "shared/PauseReason.h"
#include "RuntimeSeam.h"
#include "app/SDKPaths.h"
#include "app/SimulatorSetup.h"
#include "memory/MallocFrame.h"
#include "memory/MemoryFrame.h"
#include "console/ConsoleFrame.h"
#include "sampler/SamplerFrame.h"
#include <gio/gio.h>
#include <memory>
#include <wx/accel.h>
#include <wx/app.h>
#include <wx/config.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

namespace {

// Label with mnemonic and accelerator, and help text, exactly as the menus show them.
struct Item {
    // For wxID_SEPARATOR the id alone is looked at and the other fields are ignored.
    int id;
    wxItemKind kind;
    // An ampersand marks the mnemonic, a doubled one shows a real ampersand, and the text after
    // the tab is the accelerator. "Show Accelerometer && Crank\tShift-Ctrl-C" thus reads "Show
    // Accelerometer & Crank" with Shift-Ctrl-C as its key.
    const char* label;
    // May be null, which gives the item an empty help text.
    const char* help;
};

// Builds a menu in the order of the list. The caller has to attach the result to a menu bar or a
// parent menu, which then owns it.
wxMenu* MakeMenu(std::initializer_list<Item> items)
{
    auto* menu = new wxMenu;
    for (const Item& i : items) {
        if (i.id == wxID_SEPARATOR)
            menu->AppendSeparator();
        else
            // Stock ids would bring the toolkit's own help texts.
            menu->Append(i.id, i.label, wxEmptyString, i.kind)->SetHelp(i.help ? i.help : "");
    }
    return menu;
}

constexpr Item Sep{wxID_SEPARATOR, wxITEM_SEPARATOR, nullptr, nullptr};

wxMenu* MakeDeviceMenu()
{
    return MakeMenu({
        {ID_UseDeviceAsController, wxITEM_CHECK, "&Use Device As Controller", nullptr},
        {ID_ControlDevice, wxITEM_CHECK, "&Control Device with Simulator", nullptr},
        Sep,
        {ID_UploadGame, wxITEM_NORMAL, "&Upload Game To Device\tCtrl-U", nullptr},
        {ID_RunGameOnDevice, wxITEM_NORMAL, "Run &Game On Device...", nullptr},
        {ID_GetDeviceScreenshot, wxITEM_NORMAL, "Get &Screenshot\tCtrl-Alt-G", nullptr},
        {ID_SendBitmap, wxITEM_NORMAL, "Send &Bitmap...", "Display an image on the Device"},
        Sep,
        {ID_BootDataDisk, wxITEM_NORMAL, "Boot to &Data Disk", nullptr},
        {ID_BootRecoveryDisk, wxITEM_NORMAL, "Boot to &Recovery Disk", nullptr},
        {ID_EjectDisk, wxITEM_NORMAL, "&Eject Vantorix Disk", nullptr},
        Sep,
        {ID_ShowDeviceInfo, wxITEM_CHECK, "Show Device &Info\tAlt-D", nullptr},
    });
}

} // namespace

void MainFrame::BuildMenus()
{
    auto* bar = new wxMenuBar;

    auto* file = new wxMenu;
    file->Append(wxID_OPEN, "&Open...\tCtrl-O", "Open Vantorix file");
    auto* recent = new wxMenu;
    file->Append(ID_OpenRecent, "Open Recent", recent);
    file->AppendSeparator();
    // SetHelp is called separately for the stock ids in this menu for the same reason as in
    // MakeMenu: an empty help argument to Append would be replaced by the toolkit's text.
    file->Append(wxID_CLOSE, "Close &Window\tCtrl-w")->SetHelp(wxEmptyString);
    file->Append(ID_RevealDataFolder, "&Reveal Data folder...\tCtrl-B", "Show the Vantorix Data folder in the file browser");
    file->AppendSeparator();
    file->Append(wxID_PREFERENCES, "Preferences...\tCtrl-,")->SetHelp(wxEmptyString);
    file->AppendSeparator();
    file->Append(wxID_EXIT, "&Quit")->SetHelp(wxEmptyString);
    // The menu is registered before the history is loaded, because Load fills the menus it already
    // knows. The other way round, the stored files would not show up in the submenu at start.
    fileHistory.UseMenu(recent);
    fileHistory.Load(*wxConfigBase::Get());
    bar->Append(file, "&File");

    bar->Append(MakeMenu({
                    {ID_KeyLayout0, wxITEM_CHECK, "Arrows &A S", nullptr},
                    {ID_KeyLayout1, wxITEM_CHECK, "Arrows &B A", nullptr},
                    {ID_KeyLayout2, wxITEM_CHECK, "&WASD , .", nullptr},
                    {ID_KeyLayout3, wxITEM_CHECK, ",AOE S V (&Dvorak)", nullptr},
                    Sep,
                    {ID_ControllerPreferences, wxITEM_NORMAL, "Controller Preferences...", nullptr},
                }),
                "&Controls");

    wxMenu* device = MakeMenu({
        {ID_Pause, wxITEM_CHECK, "&Pause\tSpace", "Pause device"},
        {ID_Reset, wxITEM_NORMAL, "&Reset\tCtrl-R", "Reset device"},
        {ID_LockScreen, wxITEM_CHECK, "Lock Screen\tCtrl-L", "Lock device"},
        Sep,
        {ID_PauseInBackground, wxITEM_CHECK, "Pause In &Background", "Pause device when simulator window is inactive"},
    });
    // Neighbouring radio items form one group, so these two exclude each other. Which one is
    // marked comes from OnUpdateMenuItem, not from here.
    device->AppendSubMenu(MakeMenu({
                              {ID_MallocPoolDisabled, wxITEM_RADIO, "&Disabled", "Disable Memory Pool"},
                              {ID_MallocPool16MB, wxITEM_RADIO, "16 MB", "Enable 16 MB Memory Pool"},
                          }),
                          "Malloc Pool");
    device->AppendSeparator();
    device->Append(ID_RegisterSimulator, "Register Simulator...", "Register Simulator");
    device->Append(ID_SerialNumberAndAccessToken, "Serial Number && Access Token...",
                   "Register or view device information");
    bar->Append(device, "&Vantorix");

    wxMenu* view = MakeMenu({
        {ID_SimulateDeviceAppearance, wxITEM_CHECK, "Simulate Device &Appearance", "Simulate Device Appearance"},
        {ID_RotateRight, wxITEM_NORMAL, "Rotate Screen &Right\tCtrl-Right", "Rotate display clockwise by 90 degrees"},
        {ID_RotateLeft, wxITEM_NORMAL, "Rotate Screen &Left\tCtrl-Left",
         "Rotate display counter-clockwise by 90 degrees"},
    });
    view->AppendSubMenu(MakeMenu({
                            {ID_ZoomDefault, wxITEM_RADIO, "Default Zoom\tCtrl-1", "Default display size"},
                            {ID_Zoom2x, wxITEM_RADIO, "Zoom &2x\tCtrl-2", "Double the display size"},
                            {ID_Zoom3x, wxITEM_RADIO, "Zoom &3x\tCtrl-3", "Triple the display size"},
                        }),
                        "Screen Zoo&m", "Simulator screen size");
    // These items continue a menu that already holds the zoom submenu, so they are appended in a
    // loop instead of through MakeMenu, which always starts a new one. None has a stock id, so the
    // help text can go straight into Append.
    for (const Item& i : {
             Item{ID_EnableDebugOverlay, wxITEM_CHECK, "Enable Debug &Drawing", "Enable Debug Drawing"},
             Item{ID_HighlightScreenUpdates, wxITEM_CHECK, "Highlight Screen &Updates", "Highlight Screen Updates"},
             Item{ID_ShowSpriteCollisions, wxITEM_CHECK, "Show Sprite C&ollisions", "Show Sprite Collisions"},
             Sep,
             Item{ID_WrapCurrentGame, wxITEM_NORMAL, "&Wrap Current Game",
                  "Show the wrapped image of the current game in the Launcher"},
             Sep,
             Item{ID_ShowDeviceControls, wxITEM_CHECK, "Show Accelerometer && Crank\tShift-Ctrl-C", nullptr},
             Item{ID_ShowConsole, wxITEM_CHECK, "Show &Console\tAlt-Y", "Display Console Log"},
             Item{ID_ShowLuaMemory, wxITEM_CHECK, "Show Lua &Memory\tAlt-M", "Display Lua Memory"},
             Item{ID_ShowMallocLog, wxITEM_CHECK, "Show Malloc &Log\tAlt-L", "Display Malloc Log"},
             Item{ID_ShowSampler, wxITEM_CHECK, "Show &Sampler\tAlt-S", "Display Sampler"},
             Sep,
             Item{ID_ShowMetadata, wxITEM_NORMAL, "Show Meta&data", "Display Game Metadata"},
         }) {
        if (i.id == wxID_SEPARATOR)
            view->AppendSeparator();
        else
            view->Append(i.id, i.label, i.help ? i.help : "", i.kind);
    }
    bar->Append(view, "&View");

    // The pointer is kept because the popup below is copied from this menu. It stays valid after
    // Append, as the bar now owns the menu and lives on.
    wxMenu* deviceMenu = MakeDeviceMenu();
    bar->Append(deviceMenu, "&Device");
    SetMenuBar(bar);

    wxMenu* help = MakeMenu({
        {ID_InsideVantorix, wxITEM_NORMAL, "&Inside Vantorix\tShift-Ctrl-0", nullptr},
        {ID_InsideVantorixC, wxITEM_NORMAL, "Inside &Vantorix with C\tShift-Ctrl-1", nullptr},
        {wxID_HELP, wxITEM_NORMAL, "Vantorix Simulator &Help", nullptr},
        Sep,
        {ID_CheckForUpdates, wxITEM_NORMAL, "&Check for Updates...", nullptr},
        Sep,
        {ID_JoinElist, wxITEM_NORMAL, "Join Vantorix Developer eList...", nullptr},
    });
    help->Append(wxID_ABOUT, wxString::Format("About %s", wxTheApp ? wxTheApp->GetAppDisplayName() : VX_APP_NAME))
        ->SetHelp(wxEmptyString);
    bar->Append(help, "&Help");

    // The device popup: a caption, then a copy of the Device menu with plain labels.
    devicePopupMenu = new wxMenu;
    // Never selectable: OnUpdateMenuItem disables this id on every update, so it serves as a
    // heading only.
    devicePopupMenu->Append(ID_SerialNumber, "Serial Number");
    devicePopupMenu->AppendSeparator();
    // Copying from the finished menu keeps the two in step when MakeDeviceMenu changes, and the
    // shared ids let the same handlers serve both. GetLabelText drops mnemonic and accelerator:
    // "&Upload Game To Device\tCtrl-U" becomes "Upload Game To Device". The loop knows separators
    // and plain items only, which is all the Device menu holds.
    for (wxMenuItem* item : deviceMenu->GetMenuItems()) {
        if (item->IsSeparator())
            devicePopupMenu->AppendSeparator();
        else
            devicePopupMenu->Append(item->GetId(), wxMenuItem::GetLabelText(item->GetItemLabel()), item->GetHelp(),
                                    item->GetKind());
    }
}

// ---- update rules ----

void MainFrame::OnUpdateMenuItem(wxUpdateUIEvent& event)
{
    switch (event.GetId()) {
    case ID_OpenRecent:
        event.Enable(fileHistory.GetCount() > 0);
        break;
    case ID_ShowDeviceControls:
        event.Check(AreDeviceControlsShown());
        break;
    case ID_SerialNumber:
        event.Enable(false);
        break;
    case ID_ShowMallocLog:
        event.Enable(true);
        // The pointer alone is enough here, unlike for the console or sampler, because closing the
        // malloc window destroys it instead of hiding it.
        event.Check(mallocFrame != nullptr);
        break;
    case ID_MallocPoolDisabled:
    case ID_MallocPool16MB:
        // The mark follows the heap the running process really has, not the MallocPoolSize
        // setting. After ShowMallocLog has stored a new size, the old choice stays marked until
        // the restart.
        event.Check(MainWindowRules::MallocPoolItemChecked(event.GetId(), vx_getHeapSize()));
        break;
    case ID_WrapCurrentGame: {
        LauncherGame* game = lua_getLauncherCurrentGame();
        event.Enable(MainWindowRules::WrapCommandEnabled(game != nullptr, LauncherGame_getPathIfSet(game),
                                                         (unsigned)LauncherGame_getInstalledState(game)));
        break;
    }
    // Other ids leave the event untouched, so the toolkit keeps the item's present state.
    default:
        break;
    }
}

// One handler covers the three zoom items: each id is turned into its zoom value and compared with
// the current one.
void MainFrame::OnUpdateZoom(wxUpdateUIEvent& event) { event.Check(MainWindowRules::ZoomForCommand(event.GetId()) == zoom); }

void MainFrame::OnUpdateSimulateDeviceAppearance(wxUpdateUIEvent& event)
{
    event.Check(sim_getSimulateDeviceAppearance() != 0);
}

void MainFrame::OnUpdateEnableDebugOverlay(wxUpdateUIEvent& event) { event.Check(sim_getDebugOverlayEnabled() != 0); }

void MainFrame::OnUpdateHighlightScreenUpdates(wxUpdateUIEvent& event)
{
    event.Check(sim_getHighlightScreenUpdates() != 0);
}

void MainFrame::OnUpdateShowSpriteCollisions(wxUpdateUIEvent& event) { event.Check(sim_getShowSpriteCollisions() != 0); }

void MainFrame::OnUpdateShowConsole(wxUpdateUIEvent& event) { event.Check(consoleFrame && consoleFrame->IsShown()); }

void MainFrame::OnUpdateShowLuaMemory(wxUpdateUIEvent& event)
{
    // Setting the enabled state explicitly also matters to IsDisabledMenuAccelerator, which trusts
    // the event only if a handler has set it and otherwise falls back on the item's own state.
    event.Enable(true);
    event.Check(memoryFrame && memoryFrame->IsShown());
}

void MainFrame::OnUpdateShowSampler(wxUpdateUIEvent& event) { event.Check(samplerFrame && samplerFrame->IsShown()); }

// Only a pause the user asked for is ticked. A pause held for a modal dialog or another reason
// does not mark the item.
void MainFrame::OnUpdatePause(wxUpdateUIEvent& event) { event.Check(HasPauseReason(User)); }

void MainFrame::OnUpdatePauseInBackground(wxUpdateUIEvent& event) { event.Check(pauseInBackground); }

void MainFrame::OnUpdateLockScreen(wxUpdateUIEvent& event) { event.Check(system_isDeviceLocked() != 0); }

// ---- commands ----

void MainFrame::OnQuit(wxCommandEvent&) { Close(true); }

void MainFrame::OnPause(wxCommandEvent&)
{
    // Reads and flips the User reason alone, the same one OnUpdatePause shows, so pauses held for
    // other reasons are not touched by this command.
    SetPaused(!HasPauseReason(User), User);
    UpdateTitleAndMenus(0);
}

void MainFrame::OnWrapCurrentGame(wxCommandEvent&)
{
    // Zero means success; any other result is answered with the bell.
    if (lua_gameWasWrapped(nullptr) != 0)
        wxBell();
}

void MainFrame::OnRevealDataFolder(wxCommandEvent&)
{
    const SDKPaths paths;
    // Holding Shift while choosing the command opens the application's local data folder of the
    // user instead of the Data folder. The key is read when the handler runs, not when the menu
    // was opened.
    wxString folder = wxGetKeyState(WXK_SHIFT) ? wxStandardPaths::Get().GetUserLocalDataDir() : paths.DataDir();
    // The fallback to the SDK's disk folder applies to both choices, with or without Shift. Only
    // if that is missing too does the command give up with the bell.
    if (!wxFileName::DirExists(folder))
        folder = paths.DiskDir().GetPath(wxPATH_GET_VOLUME);
    if (!wxFileName::DirExists(folder)) {
        wxBell();
        return;
    }
    // DirName marks the whole path as a folder; without it the last part would be taken for a file
    // name.
    const wxString url = wxFileName::FileNameToURL(wxFileName::DirName(folder));
    GError* error = nullptr;
    // On failure GLib hands over an error object that the caller must free. The UTF-8 buffer is a
    // temporary that lives until the call has returned, so its pointer must not be kept beyond
    // this statement.
    if (!g_app_info_launch_default_for_uri(url.utf8_str().data(), nullptr, &error)) {
        if (error)
            g_error_free(error);
        wxBell();
    }
}



void MainFrame::OnShowMetadata(wxCommandEvent&)
{
    SetPaused(true, Modal);
    wxString dir;
    // The dialog is given the last used directory, or an empty string if none has been stored.
    wxConfigBase::Get()->Read("/LastUsed/VXXDirectory", &dir, wxString());
    ShowMetadataDialog(this, dir);
    SetPaused(false, Modal);
}

// ---- one action per key press ----

void MainFrame::NoteKeyConsumed(int keyCode, int modifiers)
{
    // Key code 0 stands for "no note". The deferred call resets only this field; the modifiers may
    // stay stale, because IsCommandOfConsumedKey tests the code first.
    consumedKeyCode = keyCode;
    consumedKeyModifiers = modifiers;
    // The toolkit handles a press's accelerator within the same dispatch; the
    // note is forgotten once the event queue runs again.
    CallAfter([this] { consumedKeyCode = 0; });
}

// Tells whether a command is the one the noted key would trigger. After Space has been noted,
// ID_Pause with its "\tSpace" accelerator matches, while ID_Reset with Ctrl-R does not and runs as
// usual.
bool MainFrame::IsCommandOfConsumedKey(int id) const
{
    if (consumedKeyCode == 0 || !GetMenuBar())
        return false;
    const wxMenuItem* item = GetMenuBar()->FindItem(id);
    if (!item)
        return false;
    // GetAccel returns a new object that the caller owns, or null for an item without an
    // accelerator, hence the unique_ptr and the test before use.
    const std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
    return accel && MainWindowRules::AcceleratorMatchesKey(accel->GetFlags(), accel->GetKeyCode(), consumedKeyCode,
                                                           consumedKeyModifiers);
}

namespace {
// The command whose accelerator the key is, or null.
wxMenuItem* AcceleratorItem(const wxMenu* menu, int keyCode, int modifiers)
{
    for (wxMenuItem* item : menu->GetMenuItems()) {
        // A submenu's own entry is never compared with the key; its contents are searched in
        // place, so the first match in menu order wins.
        if (item->IsSubMenu()) {
            if (wxMenuItem* found = AcceleratorItem(item->GetSubMenu(), keyCode, modifiers))
                return found;
            continue;
        }
        const std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
        if (accel && MainWindowRules::AcceleratorMatchesKey(accel->GetFlags(), accel->GetKeyCode(), keyCode, modifiers))
            return item;
    }
    return nullptr;
}

wxMenuItem* AcceleratorItem(const wxMenuBar* bar, int keyCode, int modifiers)
{
    // Only keys held with Ctrl or Alt count as menu accelerators here. Ctrl-R finds ID_Reset, but
    // plain Space finds nothing although Pause carries it, and Shift alone is not enough either.
    // Such plain keys are left to NoteKeyConsumed and TryBefore.
    if (!(modifiers & (wxMOD_CONTROL | wxMOD_ALT)) || !bar)
        return nullptr;
    for (size_t i = 0; i < bar->GetMenuCount(); ++i)
        if (wxMenuItem* found = AcceleratorItem(bar->GetMenu(i), keyCode, modifiers))
            return found;
    return nullptr;
}
} // namespace

// Also true for a command that is disabled at the moment; IsDisabledMenuAccelerator makes that
// distinction.
bool MainFrame::IsMenuAcceleratorKey(int keyCode, int modifiers) const
{
    return AcceleratorItem(GetMenuBar(), keyCode, modifiers) != nullptr;
}

bool MainFrame::IsDisabledMenuAccelerator(int keyCode, int modifiers)
{
    wxMenuItem* item = AcceleratorItem(GetMenuBar(), keyCode, modifiers);
    // A key that belongs to no command is not a disabled one, so the answer is false.
    if (!item)
        return false;
    // Asked now: the menu's own state is brought up to date only when it opens.
    wxUpdateUIEvent update(item->GetId());
    update.SetEventObject(static_cast<wxWindow*>(this));
    // The handlers for this id run as if the menu were opening. If one called Enable, its answer
    // counts: for Alt-L, OnUpdateMenuItem sets true and the result is false. If a handler only
    // called Check, as OnUpdateShowConsole does for Alt-Y, nothing was said about enabling and the
    // item's stored state decides below.
    if (ProcessWindowEvent(update) && update.GetSetEnabled())
        return !update.GetEnabled();
    return !item->IsEnabled();
}

// Runs ahead of the frame's own handlers, and returning true ends the processing of the event, so
// the command's handler is never reached. Everything else must go on to the base class, or the
// frame would lose its normal event handling.
bool MainFrame::TryBefore(wxEvent& event)
{
    // A key press the device keys already acted on does not also run the
    // menu command it is the accelerator of (Space pauses once, not twice).
    if (event.GetEventType() == wxEVT_MENU && IsCommandOfConsumedKey(event.GetId()))
        return true;
    return wxFrame::TryBefore(event);
}
