// The main window's construction, lifecycle, frames and display. The frame
// drive runs on the GUI thread: the render thread queues one frame event,
// RunFrame runs the runtime and paints, and SetFrameInterval releases the
// thread for the next frame, so frames never overlap.
#include "window/MainFrame.h"
#include "app/CrashReporter.h"
#include "app/AppVersion.h"
#include "debugger/DebuggerConnection.h"
#include "window/FrameTiming.h"
#include "window/MainWindowRules.h"
#include "shared/PauseReason.h"
#include "RuntimeSeam.h"
#include "online/NetworkLayer.h"
#include "window/ScreenCapture.h"
#include "app/SimulatorSetup.h"
#include "memory/MallocFrame.h"
#include "memory/MemoryFrame.h"
#include "console/ConsoleFrame.h"
#include "sampler/SamplerFrame.h"
#include "kit/DeviceDirectional.h"
#include "kit/DisplayConvert.h"
#include "kit/FaceArtwork.h"
#include "kit/FrameLog.h"
#include "kit/Theme.h"
#include "kit/Analytics.h"
#include "kit/Tidings.h"
#include "kit/VXBox.h"
#include <algorithm>
#include <utility>
#include <vector>
#include <cstdio>
#include <cstring>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/persist/toplevel.h>
#include <wx/preferences.h>
#include <wx/settings.h>
#include <wx/slider.h>
#include <wx/socket.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/utils.h>

// Ties the simulator's runtime to its window: it builds the face, control strip and tool windows,
// chooses the first game, and turns menu, button and controller events into runtime calls. A frame
// passes from OnRenderTick through RunFrame and UpdateSim to RefreshLCD, which repaints no more
// than the changed inputs require. Pausing is kept as a set of reasons, and SetPaused changes one
// of them and then brings the render thread, title and buttons into line. OnClose stops the hooks
// and threads before it shuts down the runtime and destroys the windows they use.
wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_CLOSE(MainFrame::OnClose)
    EVT_MENU(wxID_EXIT, MainFrame::OnQuit)
    EVT_MENU(wxID_ABOUT, MainFrame::OnAbout)
    EVT_MENU(wxID_OPEN, MainFrame::OnOpen)
    EVT_MENU_RANGE(ID_ZoomDefault, ID_Zoom3x, MainFrame::OnZoom)
    EVT_UPDATE_UI_RANGE(ID_ZoomDefault, ID_Zoom3x, MainFrame::OnUpdateZoom)
    EVT_MENU(ID_SimulateDeviceAppearance, MainFrame::OnSimulateDeviceAppearance)
    EVT_UPDATE_UI(ID_SimulateDeviceAppearance, MainFrame::OnUpdateSimulateDeviceAppearance)
    EVT_MENU(ID_EnableDebugOverlay, MainFrame::OnEnableDebugOverlay)
    EVT_UPDATE_UI(ID_EnableDebugOverlay, MainFrame::OnUpdateEnableDebugOverlay)
    EVT_MENU(ID_HighlightScreenUpdates, MainFrame::OnHighlightScreenUpdates)
    EVT_UPDATE_UI(ID_HighlightScreenUpdates, MainFrame::OnUpdateHighlightScreenUpdates)
    EVT_MENU(ID_ShowSpriteCollisions, MainFrame::OnShowSpriteCollisions)
    EVT_UPDATE_UI(ID_ShowSpriteCollisions, MainFrame::OnUpdateShowSpriteCollisions)
    EVT_MENU(ID_ShowDeviceControls, MainFrame::OnShowDeviceControls)
    EVT_UPDATE_UI(ID_ShowDeviceControls, MainFrame::OnUpdateMenuItem)
    EVT_MENU(ID_WrapCurrentGame, MainFrame::OnWrapCurrentGame)
    EVT_UPDATE_UI(ID_WrapCurrentGame, MainFrame::OnUpdateMenuItem)
    EVT_MENU(ID_ShowConsole, MainFrame::OnShowConsole)
    EVT_UPDATE_UI(ID_ShowConsole, MainFrame::OnUpdateShowConsole)
    EVT_MENU(ID_ShowLuaMemory, MainFrame::OnShowLuaMemory)
    EVT_UPDATE_UI(ID_ShowLuaMemory, MainFrame::OnUpdateShowLuaMemory)
    EVT_MENU(ID_ShowMallocLog, MainFrame::OnShowMallocLog)
    EVT_UPDATE_UI(ID_ShowMallocLog, MainFrame::OnUpdateMenuItem)
    EVT_MENU(ID_ShowSampler, MainFrame::OnShowSampler)
    EVT_UPDATE_UI(ID_ShowSampler, MainFrame::OnUpdateShowSampler)
    EVT_MENU(ID_RevealDataFolder, MainFrame::OnRevealDataFolder)
    EVT_MENU(ID_ShowMetadata, MainFrame::OnShowMetadata)
    EVT_MENU(ID_Pause, MainFrame::OnPause)
    EVT_UPDATE_UI(ID_Pause, MainFrame::OnUpdatePause)
    EVT_MENU(ID_PauseInBackground, MainFrame::OnPauseInBackground)
    EVT_UPDATE_UI(ID_PauseInBackground, MainFrame::OnUpdatePauseInBackground)
    EVT_MENU_RANGE(ID_MallocPoolDisabled, ID_MallocPool16MB, MainFrame::OnMallocPool)
    EVT_UPDATE_UI_RANGE(ID_MallocPoolDisabled, ID_MallocPool16MB, MainFrame::OnUpdateMenuItem)
    EVT_MENU(ID_SerialNumberAndAccessToken, MainFrame::OnSerialNumberAndAccessToken)
    EVT_MENU(ID_RegisterSimulator, MainFrame::OnRegisterSimulator)
    EVT_MENU(ID_Reset, MainFrame::OnReset)
    EVT_MENU(ID_LockScreen, MainFrame::OnLockScreen)
    EVT_UPDATE_UI(ID_LockScreen, MainFrame::OnUpdateLockScreen)
    EVT_MENU(wxID_PREFERENCES, MainFrame::OnPreferences)
    EVT_MENU(ID_ControllerPreferences, MainFrame::OnPreferences)
    // input handlers (KeyInput, ButtonRouting, CrankControl): Device menu 6019..6029,
    // rotation 6007/6008, key layouts 6014..6017, keys, wheel, focus
    EVT_MENU(ID_RotateRight, MainFrame::OnRotateRight)
    EVT_MENU(ID_RotateLeft, MainFrame::OnRotateLeft)
    EVT_MENU(ID_UseDeviceAsController, MainFrame::OnUseDeviceAsController)
    EVT_UPDATE_UI(ID_UseDeviceAsController, MainFrame::OnUpdateUseDeviceAsController)
    EVT_MENU(ID_ControlDevice, MainFrame::OnControlDevice)
    EVT_UPDATE_UI(ID_ControlDevice, MainFrame::OnUpdateControlDevice)
    EVT_MENU(ID_RunGameOnDevice, MainFrame::OnRunGameOnDevice)
    EVT_UPDATE_UI(ID_RunGameOnDevice, MainFrame::OnUpdateDeviceCommand)
    EVT_MENU(ID_UploadGame, MainFrame::OnDeviceUploadGame)
    EVT_UPDATE_UI(ID_UploadGame, MainFrame::OnUpdateDeviceCommand)
    EVT_MENU(ID_BootDataDisk, MainFrame::OnBootDataDisk)
    EVT_UPDATE_UI(ID_BootDataDisk, MainFrame::OnUpdateDeviceCommand)
    EVT_MENU(ID_BootRecoveryDisk, MainFrame::OnBootRecoveryDisk)
    EVT_UPDATE_UI(ID_BootRecoveryDisk, MainFrame::OnUpdateDeviceCommand)
    EVT_MENU(ID_GetDeviceScreenshot, MainFrame::OnGetDeviceScreenshot)
    EVT_UPDATE_UI(ID_GetDeviceScreenshot, MainFrame::OnUpdateDeviceCommand)
    EVT_MENU(ID_EjectDisk, MainFrame::OnEjectDisk)
    EVT_UPDATE_UI(ID_EjectDisk, MainFrame::OnUpdateEjectDisk)
    EVT_MENU(ID_ShowDeviceInfo, MainFrame::OnShowDeviceInfo)
    EVT_UPDATE_UI(ID_ShowDeviceInfo, MainFrame::OnUpdateShowDeviceInfo)
    EVT_MENU(ID_SendBitmap, MainFrame::OnSendBitmap)
    EVT_UPDATE_UI(ID_SendBitmap, MainFrame::OnUpdateDeviceCommand)
    EVT_MENU_RANGE(ID_KeyLayout0, ID_KeyLayout3, MainFrame::OnKeyLayout)
    EVT_UPDATE_UI_RANGE(ID_KeyLayout0, ID_KeyLayout3, MainFrame::OnUpdateKeyLayout)
    EVT_KEY_DOWN(MainFrame::OnKeyDown)
    EVT_KEY_UP(MainFrame::OnKeyUp)
    EVT_CHAR(MainFrame::OnChar)
    EVT_MOUSEWHEEL(MainFrame::OnMouseWheel)
    EVT_LEFT_DOWN(MainFrame::OnLeftDown)
    EVT_SET_FOCUS(MainFrame::OnSetFocus)
    EVT_KILL_FOCUS(MainFrame::OnKillFocus)
    EVT_UPDATE_UI(ID_SerialNumber, MainFrame::OnUpdateMenuItem)
    EVT_UPDATE_UI(ID_OpenRecent, MainFrame::OnUpdateMenuItem)
    EVT_MENU_RANGE(wxID_FILE1, wxID_FILE6, MainFrame::OnRecentFile)
    EVT_MENU(ID_InsideVantorix, MainFrame::OnHelp)
    EVT_MENU(ID_InsideVantorixC, MainFrame::OnHelp)
    EVT_MENU(wxID_HELP, MainFrame::OnHelp)
    EVT_MENU(ID_JoinElist, MainFrame::OnShowJoinElist)
    EVT_MENU(ID_CheckForUpdates, MainFrame::OnCheckForUpdates)
    EVT_UPDATE_UI(ID_CheckForUpdates, MainFrame::OnUpdateCheckForUpdates)
wxEND_EVENT_TABLE()

namespace {
// The window's own pointer for the runtime's hooks (set while it exists).
MainFrame* sMainWindow = nullptr;

// One packed number per colour lets LCDPictureInputs be compared as a whole and gives the row
// painter the same values.
uint32_t Pack(const wxColour& c) { return VWX::PackColour(c.Red(), c.Green(), c.Blue(), c.Alpha()); }

// The overlay must already have an alpha plane, because its pointer is written through here;
// CreateDisplayImages adds one with InitAlpha.
void RenderOverlay(wxImage& overlay, const uint8_t* rows, int orientation, uint32_t colour, int scale, int ox, int oy)
{
    VWX::RenderLCDToImage(overlay.GetData(), overlay.GetAlpha(), orientation, rows, colour, 0, scale, ox, oy,
                          VWX::kDisplayRowBytes);
}

void Blend(wxImage& dst, const wxImage& overlay)
{
    // The blend runs over dst's pixel count with bare pointers, so an overlay of another size
    // would be read past its end. Such an overlay is left out.
    if (dst.GetSize() == overlay.GetSize())
        VWX::BlendImageOver(dst.GetData(), overlay.GetData(), overlay.GetAlpha(), dst.GetWidth() * dst.GetHeight());
}

} // namespace

MainFrame::MainFrame(const wxString& title, const wxString& firstArgument, const wxString& launchArgs)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxCLIP_CHILDREN, "frame")
{
    // 2. members, the process-wide pointer, double buffering
    sMainWindow = this;
    SetDoubleBuffered(true);
    // step 3: device connection
    ApplyDeviceIdSettings();
    // Made before any tool window: SamplerFrame is later handed this pointer. The frame owns the
    // connection and deletes it in OnClose, or in the destructor when there was no close.
    deviceConnection = new DeviceConnection(this);
    // 4. hidden tool windows
    CreateToolWindows();
    // 5-6. simulated Wi-Fi, game-load hooks
    network_buildSimulatedWifiList();
    // Both load hooks are set well before FinishStartup, the last step, which loads the first
    // game.
    sim_setAfterGameLoadCallback(OnGameDidLoad);
    sim_setBeforeGameLoadCallback(OnGameWillLoad);
    // 7. the command line
    if (firstArgument.StartsWith("vantorix-simulator:"))
        linkText = firstArgument;
    else
        commandLineGame = firstArgument;
    launchArguments = launchArgs;
    // 8-9. sockets, frame events
    wxSocketBase::Initialize();
    // Bound here and not in the event table, so that OnClose can unbind it and frame events still
    // in the queue find no handler.
    Bind(VWX::EVT_RENDER_FRAME, &MainFrame::OnRenderTick, this);

    // 10. settings that shape the view
    wxConfigBase* config = wxConfigBase::Get();
    long layout = 0;
    config->Read("KeyLayout", &layout, 0L);
    // The same rule as KeyLayoutFromSetting: a stored 7 or -1 becomes layout 0.
    keyLayout = (layout >= 0 && layout <= 3) ? int(layout) : 0;
    config->Read("PauseInBackground", &pauseInBackground, false);
    // The device's serial number, as last registered.
    wxString serialNumber;
    // An empty stored number counts as none, and nothing is passed to the runtime.
    if (config->Read("SerialNumber", &serialNumber, wxString()) && !serialNumber.empty())
        system_setSerialNumber(serialNumber.utf8_string().c_str());
    wxString host;
    if (config->Read("/KOVA/override", &host) && !host.empty())
        platform_setServiceHostOverride(host.utf8_str().data());
    // The hosts the system's own requests reach over TLS (besides the service host).
    wxString tlsHosts, tlsDomains;
    // Either list may be stored without the other; the absent one is passed as null, not as an
    // empty string. The UTF-8 buffers are temporaries that last until the call returns.
    bool hasHosts = config->Read("/KOVA/TLSHosts", &tlsHosts), hasDomains = config->Read("/KOVA/TLSDomains", &tlsDomains);
    if (hasHosts || hasDomains)
        sysweb_setTLSHosts(hasHosts ? tlsHosts.utf8_str().data() : nullptr,
                           hasDomains ? tlsDomains.utf8_str().data() : nullptr);
    // One variable serves all the switches below. Read with a default also fills it when the entry
    // is absent, so no value carries over from the switch before.
    bool flag = true;
    config->Read("SimulateDeviceAppearance", &flag, true);
    sim_setSimulateDeviceAppearance(flag);
    config->Read("EnableDebugOverlay", &flag, true);
    sim_setDebugOverlayEnabled(flag);
    config->Read("HighlightScreenUpdates", &flag, false);
    sim_setHighlightScreenUpdates(flag);
    config->Read("ShowSpriteCollisions", &flag, false);
    sim_setShowSpriteCollisions(flag);
    // Read as a double and cut to a whole number: 2.0 gives 2, 0.5 gives 0 and is raised to 1, and
    // 7 is lowered to 3.
    double storedZoom = 1.0;
    config->Read("Zoom", &storedZoom, 1.0);
    // The menus store 1, 2 or 3; anything else (a hand-edited file) is kept in that range.
    zoom = std::clamp(int(storedZoom), 1, 3);
    // A value outside 0 to 3 leaves the orientation as it is. This comes before BuildLayout, which
    // sizes the face from the runtime's screen size.
    long rotation = 0;
    if (config->Read("Rotation", &rotation, 0L) && rotation >= 0 && rotation <= 3)
        sim_setOrientation(int(rotation));

    // 11. menus
    BuildMenus();
    // 12-13. fonts and theme colours
    labelFont = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    smallLabelFont = labelFont.Smaller();
    // The theme colours must be known before BuildLayout, because the strip, the device controls
    // and StripIcon all read them while they are built.
    themeBackground = VWX::ThemeColour(this, wxColour(39, 39, 39, 255), "theme_bg_color", "dark");
    themeText = VWX::ThemeColour(this, wxColour(232, 232, 232, 255), "theme_text_color", "dark");
    // 14. drop target
    SetDropTarget(new GameFileDropTarget(this));
    // 15. layout
    BuildLayout();
    // 16. appearance
    Bind(wxEVT_SYS_COLOUR_CHANGED, &MainFrame::OnSysColourChanged, this);
    UpdateAppearance();

    // 17. render thread
    VWX::RenderThread* thread = new VWX::RenderThread(33.0f, this);
    // Stored before the thread runs: OnClose and the destructor wait for this pointer to turn null
    // as the sign that the thread has ended.
    renderThread.store(thread);
    // A thread that never started cannot clear the pointer, so it is cleared and the object
    // deleted here. Otherwise closing the window would wait forever, while RunFrame and SetPaused
    // simply skip a null thread.
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        renderThread.store(nullptr);
        delete thread;
    }
    // 18-19. error and display hooks, controllers
    platform_setErrorHook(ErrorPauseHook);
    platform_setDisplayHook(DisplayNowHook);
    VWX::GamePadControlManager::Get().SetHandler(this);

    // 20-22. display images, geometry
    CreateDisplayImages();
    LayoutDeviceFace();
    SetName("mainFrame");
    // The saved placement is restored first, then SetSizerAndFit takes the size from the contents.
    // The result tells whether there was a placement at all; without one the window is centred.
    const bool restored = wxPersistentRegisterAndRestore(this, "mainFrame");
    SetSizerAndFit(mainSizer);
    if (!restored)
        Centre();
    // 23. title, menus, key labels
    UpdateTitleAndMenus(0);
    UpdateFaceKeyLabels();

    // 24. notice service: the first check starts once the event loop runs
    Bind(VWX::EVT_TIDINGS_RESULT, &MainFrame::OnNoticeCheckResult, this);
    Bind(VWX::EVT_TIDINGS_CHECK_QUIETLY, &MainFrame::OnCheckForUpdates, this);
    Bind(VWX::EVT_TIDINGS_CHECK, &MainFrame::OnCheckForUpdates, this);
    // QueueEvent takes over the new event and deletes it after delivery. It is queued after the
    // three bindings, so its handler is in place.
    QueueEvent(new wxCommandEvent(VWX::EVT_TIDINGS_CHECK_QUIETLY, 0));
    // 25. debugger server
    debuggerConnection = new DebuggerConnection(this, DebuggerConnection::PortFromEnvironment());
    // 26.
    FinishStartup();
}

// Finishes what OnClose did not do. The members OnClose deleted are null by now, so deleting them
// again does nothing; the popup menu is deleted only here.
MainFrame::~MainFrame()
{
    // Normally ended in OnClose. The thread calls into this window every
    // frame: a window destroyed without a close waits for it to end too.
    if (VWX::RenderThread* thread = renderThread.load()) {
        thread->Stop();
        while (renderThread.load())
            wxMilliSleep(1);
    }
    // The application object can already be gone when a window is destroyed late in the shutdown.
    if (wxTheApp)
        wxTheApp->Unbind(wxEVT_ACTIVATE_APP, &MainFrame::OnAppActivate, this);
    // The hooks and MainFramePointer reach the window through this pointer, so it must not outlive
    // the window. The test spares a pointer that belongs to another window.
    if (sMainWindow == this)
        sMainWindow = nullptr;
    if (gMainFrame == this)
        gMainFrame = nullptr;
    delete devicePopupMenu;
    // Normally gone already (OnClose); a window destroyed without a close
    // still leaves nothing behind.
    delete debuggerConnection;
    // A window half taken down hears nothing more from the connection.
    if (deviceConnection)
        deviceConnection->deviceListener = nullptr;
    delete deviceConnection;
    deviceConnection = nullptr;
    if (tidings)
        tidings->CancelAndDelete();
}

void MainFrame::CreateToolWindows()
{
    // The console at once: the log and the game's output go there from the start.
    consoleFrame = new ConsoleFrame(this);
    // The console's own close is routed to OnConsoleClose, which hides the window and vetoes the
    // close, so consoleFrame stays valid for the log.
    consoleFrame->Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnConsoleClose, this);
}

// Runs after the first frame, or earlier when ShowLuaMemory or ShowSampler needs a window. The
// null tests below make further calls harmless.
void MainFrame::CreateLaterToolWindows()
{
    // The call queued by RunFrame may arrive after OnClose has destroyed the tool windows; without
    // this test it would create new ones in a closing frame.
    if (toolWindowsGone || IsBeingDeleted())
        return;
    if (!memoryFrame) {
        memoryFrame = new MemoryFrame(this);
        memoryFrame->Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnLuaMemoryClose, this);
    }
    if (!samplerFrame) {
        samplerFrame = new SamplerFrame(this, deviceConnection);
        samplerFrame->Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnSamplerClose, this);
    }
}

// ---- layout ----

wxBitmap MainFrame::StripIcon(const char* name, bool dimmed)
{
    const wxBitmap art = VWX::FaceArtwork(name, this);
    // Missing artwork is returned as the invalid bitmap, since there is nothing to tint. With
    // artwork, dimming changes the three colour channels and keeps the alpha.
    if (!art.IsOk())
        return art;
    wxColour tint = themeText;
    if (dimmed)
        tint = wxColour(MainWindowRules::DimmedChannel(themeText.Red()), MainWindowRules::DimmedChannel(themeText.Green()),
                        MainWindowRules::DimmedChannel(themeText.Blue()), themeText.Alpha());
    return VWX::TintBitmap(art, tint);
}

void MainFrame::BuildLayout()
{
    // Nothing erases the frame's background: the theme paints it without a
    // drawing context made for an erase each time the screen is repainted.
    SetBackgroundStyle(wxBG_STYLE_SYSTEM);
    mainSizer = new wxBoxSizer(wxVERTICAL);
    // Row 1: the device face.
    face = new VWX::DeviceInterfacePanel();
    face->Create(this, GetDisplayAreaSize(), 1, &appearance);
    face->SetScreenSize(GetDisplayAreaSize());
    // SetScreenSize is called again after the zoom is set, the same order as in SetZoom, so that
    // the face is laid out with it.
    face->zoom = zoom;
    face->SetScreenSize(GetDisplayAreaSize());
    face->SetVolume(sim_getVolume());
    // The same seven buttons, 0 to 6, that UpdateTitleAndMenus lights from the runtime's button
    // state.
    for (int i = 0; i < 7; ++i)
        face->DeviceButtonAt(i)->Bind(wxEVT_BUTTON, &MainFrame::OnDeviceButton, this);
    face->lockButton->Bind(wxEVT_BUTTON, &MainFrame::OnLockScreen, this);
    // face bindings (input): volume control, key events
    face->volumeSlider->Bind(wxEVT_SLIDER, &MainFrame::OnVolumeSlider, this);
    face->volumeSlider->Bind(wxEVT_BUTTON, &MainFrame::OnVolumeButton, this);
    // Key events do not travel up to the parent window in wxWidgets. The face normally holds the
    // focus, so the frame's key handlers are bound to it as well.
    face->Bind(wxEVT_KEY_DOWN, &MainFrame::OnKeyDown, this);
    face->Bind(wxEVT_KEY_UP, &MainFrame::OnKeyUp, this);
    mainSizer->Add(face, 0, wxEXPAND);
    // Rows 2 and 3: the control strip and the device controls.
    mainSizer->Add(BuildControlStrip(), 0, wxEXPAND);
    mainSizer->Add(BuildDeviceControls(), 0, wxEXPAND);
}

wxWindow* MainFrame::BuildControlStrip()
{
    wxPanel* panel = VWX::CreateThemedPanel(this, true);
    panel->SetName("control_buttons_panel");
    panel->SetBackgroundColour(themeBackground);
    controlStrip = panel;
    auto* column = new wxBoxSizer(wxVERTICAL);
    // Makes the boxes above and below the button row, so both get the same line colour and
    // background.
    auto makeBox = [&] {
        auto* box = new VWX::VXBox(panel, 2);
        box->colour = wxColour(0, 0, 0, 90);
        box->SetBackgroundColour(themeBackground);
        VWX::UseDarkThemeVariant(box);
        return box;
    };
    upperStripBox = makeBox();
    column->Add(upperStripBox, 0, wxEXPAND);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // One entry per button, in the order shown on the strip. The field which gives its place in
    // stripButtons, so the visible order need not follow the StripButton values.
    struct Spec {
        StripButton which;
        const char* label;
        const char* tooltip;
        const char* icon;
        bool dimmedIcon;
        const char* secondIcon;
        bool tintSecond;
        void (MainFrame::*handler)(wxCommandEvent&);
        int spacerBefore;  // 0: none, -1: stretch
        int flags, border;
    };
    const Spec specs[] = {
        {PauseButton, "Pause", "Pause Game", "icon_pause", false, nullptr, true, &MainFrame::OnPauseButton, 6,
         wxTOP | wxBOTTOM, 6},
        {RestartButton, "Restart", "Restart Game", "icon_restart", false, nullptr, true, &MainFrame::OnReset, 2, 0, 0},
        {ConsoleButton, "Console", "Console", "icon_console", false, nullptr, true, &MainFrame::OnConsoleButton, 12,
         wxALL, 2},
        {SamplerButton, "Time Sampler", "Time Sampler", "icon_sampler", false, nullptr, true,
         &MainFrame::OnSamplerButton, 0, wxALL, 2},
        {MemoryProfileButton, "Memory Profile", "Memory Profile", "icon_memory", true, nullptr, true,
         &MainFrame::OnMemoryProfileButton, 0, wxALL, 2},
        {ScreenshotButton, "Screenshot", "Take a Screenshot", "icon_camera", false, "icon_camera_copy", true,
         &MainFrame::OnScreenshotButton, 12, wxALL, 2},
        {RecordButton, "Record", "Record the Screen", "icon_record", true, "icon_record_on", false,
         &MainFrame::OnRecordButton, 0, wxALL, 2},
        {DeviceButton, "Device", "Device Options", "icon_device", true, nullptr, true, &MainFrame::OnDeviceMenuButton,
         -1, wxALL, 2},
        {DeviceControlsButton, "Device Controls", "Show or Hide the Device Controls", "icon_crank", false, nullptr,
         true, &MainFrame::OnDeviceControlsButton, 0, wxALL, 2},
    };
    for (const Spec& s : specs) {
        if (s.spacerBefore > 0)
            row->AddSpacer(s.spacerBefore);
        else if (s.spacerBefore < 0)
            row->AddStretchSpacer(1);
        auto* b = new VWX::DeviceButton(panel, wxID_ANY, s.label, wxDefaultPosition, wxSize(30, 30), 10, "");
        b->SetForegroundColour(wxColour(232, 232, 232, 255));
        b->SetBackgroundColour(themeBackground);
        b->SetToolTip(s.tooltip);
        b->SetIcon(StripIcon(s.icon));
        // A dimmed icon goes to Memory Profile, Record and Device. Record is disabled while paused
        // and Device until a device connects.
        if (s.dimmedIcon)
            b->SetDisabledIcon(StripIcon(s.icon, true));
        // The copy icon of the camera is tinted like the first icons, while icon_record_on keeps
        // the colours it was drawn with.
        if (s.secondIcon)
            b->SetSecondIcon(s.tintSecond ? StripIcon(s.secondIcon) : VWX::FaceArtwork(s.secondIcon, this));
        b->Bind(wxEVT_BUTTON, s.handler, this);
        row->Add(b, 0, wxALIGN_CENTER_VERTICAL | s.flags, s.border);
        stripButtons[s.which] = b;
    }
    row->AddSpacer(6);
    stripButtons[DeviceButton]->Enable(false); // until a device connects
    column->Add(row, 0, wxEXPAND);

    lowerStripBox = makeBox();
    // The reserved space keeps the strip's height, and so the window's, when this box is hidden.
    column->Add(lowerStripBox, 0, wxEXPAND | wxRESERVE_SPACE_EVEN_IF_HIDDEN);
    panel->SetSizer(column);

    // The order is fixed: UpdateTitleAndMenus uses the icon numbers from PauseButtonLook and
    // RestartButtonLook directly as indexes into stateIcons.
    const char* stateNames[StateIconCount] = {"icon_pause", "icon_resume", "icon_step", "icon_restart",
                                              "icon_restart_pause", "icon_restart_clear"};
    for (int i = 0; i < StateIconCount; ++i)
        stateIcons[i] = StripIcon(stateNames[i]);
    return panel;
}

wxWindow* MainFrame::BuildDeviceControls()
{
    wxPanel* panel = VWX::CreateThemedPanel(this, true);
    panel->SetName("directional_panel");
    panel->SetBackgroundColour(themeBackground);
    deviceControlsPanel = panel;
    // Five columns with a vertical gap of 12. Cells fill from left to right, so each row below
    // adds exactly five items, empty ones included; one too few would shift everything after it.
    auto* grid = new wxFlexGridSizer(5, 12, 0);
    // The outer columns share the spare width equally and centre the controls. Columns 1 and 3
    // have proportion 0 and so get no share of it.
    grid->AddGrowableCol(0, 1);
    grid->AddGrowableCol(4, 1);
    grid->AddGrowableCol(1, 0);
    grid->AddGrowableCol(3, 0);
    deviceControlsGrid = grid;

    // Row 1: the grid's vertical gap separates the strip from the control strip.
    for (int i = 0; i < 5; ++i)
        grid->Add(0, 0);

    // Row 2: labels, "Docked" and the crank angle.
    grid->Add(0, 0);
    auto* accelLabel = new wxStaticText(panel, wxID_ANY, "Accelerometer:", wxDefaultPosition, wxDefaultSize, 0,
                                        "staticText");
    accelLabel->SetForegroundColour(themeText);
    accelLabel->SetFont(labelFont);
    grid->Add(accelLabel, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_LEFT, 0);
    grid->Add(26, 0);
    auto* inner = new wxFlexGridSizer(3, 0, 0);
    inner->AddGrowableCol(2, 1);
    auto* crankLabel = new wxStaticText(panel, wxID_ANY, "Crank:", wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT,
                                        "staticText");
    crankLabel->SetForegroundColour(themeText);
    crankLabel->SetFont(labelFont);
    inner->Add(crankLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    dockedCheck = new wxCheckBox(panel, wxID_ANY, "Docked", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                 "check");
    dockedCheck->SetValue(false);
    // The controls here refuse the focus so that it stays on the face, where the keys are handled.
    dockedCheck->SetCanFocus(false);
    dockedCheck->SetFont(labelFont);
    dockedCheck->SetForegroundColour(themeText);
    VWX::UseDarkThemeVariant(dockedCheck);
    inner->Add(dockedCheck, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    // Whole degrees from 0 to 359. With wxSP_WRAP a step up from 359 gives 0.
    crankAngleSpin = new wxSpinCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    wxSP_ARROW_KEYS | wxSP_WRAP, 0, 359, 0, "wxSpinCtrl");
    crankAngleSpin->SetCanFocus(false);
    VWX::UseDarkThemeVariant(crankAngleSpin);
    inner->Add(crankAngleSpin, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT, 0);
    grid->Add(inner, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 6);
    grid->Add(0, 0);

    // Row 3: the two dials and the auto-spin slider.
    const wxColour dialFace = VWX::IsDark(themeText) ? wxColour(0, 0, 0, 10) : wxColour(255, 255, 255, 30);
    // Both dials differ only in label and style, so colours and size are set in one place.
    auto makeDial = [&](const char* label, int64_t style) {
        auto* dial = new DeviceDirectional(panel, wxID_ANY, label, wxDefaultPosition, wxSize(146, 146), style);
        dial->SetBackgroundColour(themeBackground);
        dial->SetForegroundColour(themeText);
        dial->SetRingColour(dialFace);
        return dial;
    };
    grid->Add(0, 0);
    accelerometerDial = makeDial("Accelerometer", 0);
    accelerometerDial->SetAngle(180);
    grid->Add(accelerometerDial, 0, wxALIGN_CENTER_HORIZONTAL);
    grid->Add(0, 0);
    auto* pair = new wxFlexGridSizer(2, 0, 0);
    // Runs from -10 to 10 with 0, the starting value, in the middle; wxSL_INVERSE puts the high
    // end at the top.
    crankSpeedSlider = new wxSlider(panel, wxID_ANY, 0, -10, 10, wxDefaultPosition, wxDefaultSize,
                                    wxSL_VERTICAL | wxSL_INVERSE, wxDefaultValidator, "slider");
    crankSpeedSlider->SetCanFocus(false);
    VWX::UseDarkThemeVariant(crankSpeedSlider);
    pair->Add(crankSpeedSlider, 0, wxEXPAND, 0);
    crankDial = makeDial("Crank", 1);
    pair->Add(crankDial, 0, wxALIGN_LEFT | wxLEFT, 12);
    grid->Add(pair, 0, wxALIGN_CENTER_HORIZONTAL);
    grid->Add(0, 0);
    // device-controls bindings (CrankControl)
    BindDeviceControls();

    // Row 4.
    for (int i = 0; i < 5; ++i)
        grid->Add(18, 18);
    panel->SetSizer(grid);
    return panel;
}

VWX::DeviceButton* MainFrame::GetStripButton(int index) const
{
    // Gives null for an index outside the strip, so a caller has to test the result.
    return index >= 0 && index < StripButtonCount ? stripButtons[index] : nullptr;
}

// ---- start-up and close ----

void MainFrame::FinishStartup()
{
    wxConfigBase* config = wxConfigBase::Get();
    // These are the values for a first start. Each Read below names the same default, so an absent
    // entry leaves them unchanged.
    bool showPerfWarning = true, showElist = true, showConsole = false, showDeviceControls = true;
    wxString release;
    config->Read("ShowPerfWarning", &showPerfWarning, true);
    config->Read("ShowElist", &showElist, true);
    config->Read("/LastUsed/Release", &release, wxString());
    config->Read("ShowConsole", &showConsole, false);
    config->Read("ShowDeviceControls", &showDeviceControls, true);
    if (showConsole && consoleFrame)
        consoleFrame->Show();
    Show();
    // Text is measured differently before the window is shown: fit again
    // now, the way every later relayout (rotation, zoom) does, so a
    // rotation and its inverse give back the same size.
    RelayoutDeviceFace();
    ShowDeviceControls(showDeviceControls);
    face->SetFocus();
    // After a start-up error the window stays open but paused, and no game is loaded. Because of
    // the early return /LastUsed/Release keeps its old value for the next start.
    if (!gStartupErrorText.empty()) {
        platform_logError("%s", gStartupErrorText.utf8_str().data());
        SetPaused(true, User);
        return;
    }
    // Close(true) runs OnClose before it returns, and that shuts the runtime down, so nothing
    // further down may run.
    if (!CheckSDKPath()) {
        Close(true);
        return;
    }
    const int volume = sim_getVolume();
    // The slider is touched only when the runtime's volume differs from the one last shown;
    // UpdateSim uses the same test each frame.
    if (volume != shownVolume) {
        face->SetVolume(volume);
        shownVolume = uint8_t(volume);
    }
    userVolume = uint8_t(volume);
    UpdateAccelerometerFromDial();

    // Decided from the release of the previous start, this release and the Shift key. The plan's
    // launcherOnly comes before everything else, even a game named on the command line.
    const MainWindowRules::FirstGamePlan plan =
        MainWindowRules::PlanFirstGame(release, VX_RELEASE, wxGetKeyState(WXK_SHIFT));
    if (plan.launcherOnly) {
        LoadLauncher();
    } else if (!commandLineGame.empty() && !wxFileName::DirExists(commandLineGame)) {
        // A game named on the command line that is not there: say so, and
        // do not run some other game in its place.
        LoadCommandLineGame();
        ModalMessageBox(MainWindowRules::MissingGameMessage(commandLineGame),
                        wxString::Format("Could not load \"%s\".", commandLineGame), wxOK | wxICON_ERROR);
        LoadLauncher();
    } else if (!LoadCommandLineGame() && !gameRunning) {
        // Reached when no command-line game was loaded and none is running. The last game is tried
        // only if the plan allows it, its folder still exists and the previous run did not crash;
        // otherwise the launcher is loaded.
        wxString last;
        config->Read("/LastUsed/VXXDirectory", &last, wxString());
        const bool crashed = CrashReporter_PreviousRunCrashed();
        if (plan.tryLastGame && crashed && !last.empty()) {
            // Loading the game that was running when we crashed would likely
            // crash again, at every start.
            platform_logWarning("The last run ended in a crash: %s is not started again.", last.utf8_str().data());
            ModalMessageBox(MainWindowRules::AfterCrashMessage(last), "The last game was not started.",
                            wxOK | wxICON_WARNING);
            LoadLauncher();
        } else if (plan.tryLastGame && !last.empty() && wxFileName::DirExists(last)) {
            // DirName makes the last path part a folder and not a file name. A load that fails
            // falls back to the launcher.
            if (!LoadVXX(wxFileName::DirName(last), false))
                LoadLauncher();
        } else {
            LoadLauncher();
        }
    }
    HandleLink();
    // At most one notice is shown per start: on a first start the performance warning, on the next
    // one the list invitation. Each is marked as seen after it was shown, and Flush writes that
    // out at once.
    if (showPerfWarning) {
        ModalMessageBox("Regularly test your game on a Vantorix during development.\n\nThe Vantorix Simulator runs at "
                     "your computer's speed, much faster than an actual Vantorix.",
                     "Heads up!", wxOK | wxICON_WARNING);
        config->Write("ShowPerfWarning", false);
        config->Flush();
    } else if (showElist) {
        wxCommandEvent none(wxEVT_MENU, 0);
        OnShowJoinElist(none);
        config->Write("ShowElist", false);
        config->Flush();
    }
    // Written near the end, since PlanFirstGame above needs the release of the previous start.
    config->Write("/LastUsed/Release", VX_RELEASE);
    config->Flush();
    SendLaunchSignal();
}

bool MainFrame::CheckSDKPath()
{
    if (IsSDKPathValid())
        return true;
    // The message box runs its own event loop, so without this pause frames would go on behind it.
    SetPaused(true, Modal);
    wxFileName disk = SimulatorDiskDir();
    // Only for the message: dots, a tilde and relative parts are resolved so that the user sees a
    // full path.
    disk.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
    wxMessageBox(wxString::Format("The Vantorix SDK was not found at:\n\"%s\".\n\nPlease make sure the SDK is "
                                  "configured correctly or reinstall it.",
                                  disk.GetFullPath()),
                 "Vantorix SDK Not Found.", wxOK | wxICON_ERROR, this);
    SetPaused(false, Modal);
    return false;
}

void MainFrame::ClearForGameLoad(const wxString& path, bool clearScreen)
{
    if (debuggerConnection)
        debuggerConnection->OnGameLoad(path);
    // With the malloc window open its history is cleared through the window; without it the
    // runtime's allocation log is cleared directly.
    if (mallocFrame)
        mallocFrame->ClearHistory();
    else
        vx_clearAllocationLog();
    if (clearScreen) {
        // The cleared screen is painted at once, so the previous game's picture does not stand
        // while the next one loads.
        LCD_clear(LCD_getFrame(), 1);
        RefreshLCD(false);
    }
}

int MainFrame::ModalMessageBox(const wxString& message, const wxString& caption, long style)
{
    // Modal is a reason of its own, so a pause the user or the debugger had set before the box is
    // still in force after it.
    SetPaused(true, Modal);
    const int answer = wxMessageBox(message, caption, style, this);
    SetPaused(false, Modal);
    return answer;
}

void MainFrame::OnLCDPaint()
{
    fputs("OnLCDPaint\n", stdout);
    fflush(stdout);
}

void MainFrame::OnClose(wxCloseEvent&)
{
    wxConfigBase* config = wxConfigBase::Get();
    // 1. a failed game is not reloaded at the next start
    if (!gameRunning) {
        // UpdateSim clears gameRunning when an update fails, and this is where that takes effect:
        // with no stored directory the next start goes to the launcher.
        config->DeleteEntry("/LastUsed/VXXDirectory", true);
        config->Flush();
    }
    // 2-4.
    Unbind(VWX::EVT_RENDER_FRAME, &MainFrame::OnRenderTick, this);
    // step 3: controller screen block (ButtonRouting)
    HoldControllerScreenBlock(false);
    // The hooks lead back into this window through sMainWindow, so they are removed before
    // anything they use is taken down.
    platform_setErrorHook(nullptr);
    platform_setDisplayHook(nullptr);
    // The sampler thread reads the game's Lua state: it ends before the runtime.
    if (samplerFrame)
        samplerFrame->StopSampling();
    // 5-8.
    delete debuggerConnection;
    // Set to null because later steps may still log, and AppendHostMessage tests this pointer
    // before it sends anything.
    debuggerConnection = nullptr;
    VWX::GamePadControlManager::Get().SetHandler(nullptr);
    settings_save();
    if (tidings) {
        tidings->CancelAndDelete();
        tidings = nullptr;
    }
    VWX::Analytics::TelemetryDeck::Get().Shutdown();
    // 9. the render thread ends within one frame period
    if (VWX::RenderThread* thread = renderThread.load()) {
        // Stop only asks the thread to end. The loop waits until renderThread is null, because the
        // thread holds a pointer to this window and must be gone before Destroy.
        thread->Stop();
        while (renderThread.load())
            wxMilliSleep(1);
    }
    // 10-11.
    sim_setAfterGameLoadCallback(nullptr);
    sim_setBeforeGameLoadCallback(nullptr);
    // The network thread posts to the runtime: it stops before the runtime does.
    network_switchOff();
    NetworkLayer_Uninstall();
    // Comes after the sampler, the render thread and the network have been stopped, so none of
    // them still works on the runtime.
    ShutdownSimulator();
    if (gMainFrame && wxTheApp)
        wxTheApp->Unbind(wxEVT_ACTIVATE_APP, &MainFrame::OnAppActivate, gMainFrame);
    // 12. tool windows
    auto destroy = [](auto*& window) {
        if (window) {
            // Destroy and not delete: wxWidgets deletes a top-level window later, when its pending
            // events are done. The pointer is cleared at once, so the tests for null elsewhere
            // hold from here on.
            window->Destroy();
            window = nullptr;
        }
    };
    // Set before the first window goes, so that CreateLaterToolWindows cannot bring one back.
    toolWindowsGone = true;
    destroy(memoryFrame);
    destroy(samplerFrame);
    destroy(consoleFrame);
    destroy(mallocFrame);
    destroy(deviceInfoFrame);
    if (preferences) {
        preferences->Dismiss();
        delete preferences;
        preferences = nullptr;
    }
    // step 13: device connection
    DeviceConnection* connection = deviceConnection;
    // The member is cleared before the delete, so code reached while the connection is being
    // destroyed finds null and not a half-destroyed object.
    deviceConnection = nullptr;
    delete connection;
    // 14.
    Destroy();
}

// ---- title and control strip ----

void MainFrame::UpdateTitleAndMenus(int modifiers)
{
    // Works everything out from the current state, so any change of pause, recording or tool
    // windows can simply call it. The calls in this file pass 0, which also puts back the looks
    // shown for Alt and Shift.
    const bool paused = IsSimulatorPaused();
    const bool alt = (modifiers & wxMOD_ALT) != 0, shift = (modifiers & wxMOD_SHIFT) != 0;
    SetTitle(paused ? VX_APP_NAME " (Paused)" : VX_APP_NAME);
    // While controlDevice is set, the Docked box and the lit buttons are left alone and do not
    // follow the simulator.
    if (!controlDevice) {
        if (dockedCheck && dockedCheck->GetValue() != (sim_isCrankDocked() != 0))
            dockedCheck->SetValue(sim_isCrankDocked() != 0);
        for (int i = 0; i < 7; ++i)
            if (VWX::DeviceButton* b = face ? face->DeviceButtonAt(i) : nullptr)
                b->SetLit(sim_isButtonPressed(uint32_t(b->GetMask())) != 0);
    }
    // Until BuildControlStrip has run there are no strip buttons to bring up to date.
    if (!stripButtons[PauseButton])
        return;
    const MainWindowRules::ButtonLook pause = MainWindowRules::PauseButtonLook(paused, alt);
    stripButtons[PauseButton]->SetIcon(stateIcons[pause.icon]);
    stripButtons[PauseButton]->SetToolTip(pause.tooltip);
    const bool luaGame = gameLuaState != nullptr;
    // The button stands for the Lua memory window in a Lua game and for the malloc window
    // otherwise. The Lua window is kept when hidden, so it is asked whether it is shown; for the
    // malloc window, existing is enough.
    stripButtons[MemoryProfileButton]->SetHighlighted(luaGame ? (memoryFrame && memoryFrame->IsShown())
                                                              : mallocFrame != nullptr);
    stripButtons[ConsoleButton]->SetHighlighted(consoleFrame && consoleFrame->IsShown());
    stripButtons[SamplerButton]->SetHighlighted(samplerFrame && samplerFrame->IsShown());
    stripButtons[RecordButton]->Enable(!paused);
    stripButtons[RecordButton]->ShowSecondIcon(recording);
    // OnScreenshotButton reads which icon is shown to choose between copying and saving, so a
    // click does what the button displays.
    stripButtons[ScreenshotButton]->ShowSecondIcon(alt);
    stripButtons[ScreenshotButton]->SetToolTip(alt ? "Copy a Screenshot" : "Take a Screenshot");
    const MainWindowRules::ButtonLook restart = MainWindowRules::RestartButtonLook(alt, shift);
    stripButtons[RestartButton]->SetIcon(stateIcons[restart.icon]);
    stripButtons[RestartButton]->SetToolTip(restart.tooltip);
}

void MainFrame::OnPauseButton(wxCommandEvent&)
{
    // Alt on a user pause steps one frame. The User reason is lifted because UpdateSim draws
    // nothing while paused. The two calls change the reason alone and leave the render thread
    // paused, so exactly one frame runs.
    if (HasPauseReason(User) && wxGetKeyState(WXK_ALT)) {
        RemovePauseReason(User);
        RunFrame();
        AddPauseReason(User);
    } else {
        // Toggles the user's own reason and not the overall state: if the debugger has paused too,
        // lifting User leaves the simulator paused.
        SetPaused(!HasPauseReason(User), User);
    }
    UpdateTitleAndMenus(0);
}

void MainFrame::OnLockScreen(wxCommandEvent&)
{
    // Locking needs a running, unpaused game; otherwise the bell is the only answer.
    if (!gameRunning || IsSimulatorPaused()) {
        wxBell();
        return;
    }
    // An open system menu is closed before the lock state is switched.
    if (systemMenu_isOpen())
        systemMenu_close(0);
    system_setDeviceLocked(!system_isDeviceLocked());
    UpdateTitleAndMenus(0);
}

// ---- tool windows ----

void MainFrame::ShowLuaMemory(bool show)
{
    // The window may not exist yet when it is asked for before the first frame. Hiding never needs
    // to create it.
    if (show)
        CreateLaterToolWindows();
    if (!memoryFrame || memoryFrame->IsShown() == show)
        return;
    if (show) {
        // The pause comes before Show for two reasons: the window reads the Lua state, which must
        // stand still, and SetPaused hides this window whenever the simulator runs.
        SetPaused(true, User);
        memoryFrame->SetLuaState(gameLuaState);
        memoryFrame->Raise();
        memoryFrame->Show();
    } else {
        // The window lets go of the state before it is hidden, so it holds no pointer to it once
        // the game runs again.
        memoryFrame->SetLuaState(nullptr);
        memoryFrame->Hide();
    }
    UpdateTitleAndMenus(0);
}

void MainFrame::OnShowLuaMemory(wxCommandEvent& event) { ShowLuaMemory(event.IsChecked()); }

void MainFrame::OnLuaMemoryClose(wxCloseEvent& event)
{
    ShowLuaMemory(false);
    // A close by the user is vetoed: the window was only hidden and can be shown again. A close
    // that cannot be vetoed is passed on, and wxWidgets destroys the window. The sampler and the
    // console do the same.
    if (event.CanVeto())
        event.Veto();
    else
        event.Skip();
}

void MainFrame::ShowSampler(bool show)
{
    if (show)
        CreateLaterToolWindows();
    if (!samplerFrame || samplerFrame->IsShown() == show)
        return;
    samplerFrame->Show(show);
    // A hidden sampler does not go on sampling.
    if (!show)
        samplerFrame->StopSampling();
    UpdateTitleAndMenus(0);
}

void MainFrame::OnShowSampler(wxCommandEvent& event) { ShowSampler(event.IsChecked()); }

// A sampler window that has not been created yet counts as hidden, so the first press shows it.
void MainFrame::OnSamplerButton(wxCommandEvent&) { ShowSampler(!(samplerFrame && samplerFrame->IsShown())); }

void MainFrame::OnSamplerClose(wxCloseEvent& event)
{
    ShowSampler(false);
    if (event.CanVeto())
        event.Veto();
    else
        event.Skip();
}

void MainFrame::OnConsoleClose(wxCloseEvent& event)
{
    ShowConsole(false);
    if (event.CanVeto())
        event.Veto();
    else
        event.Skip();
}

// ---- screenshots and recordings (ScreenCapture) ----

void MainFrame::OnScreenshotButton(wxCommandEvent& event)
{
    // A sender that is not a DeviceButton gives null and so saves. Both ways use screenImage,
    // which holds the screen alone, without the overlays blended into compositeImage.
    auto* button = dynamic_cast<VWX::DeviceButton*>(event.GetEventObject());
    if (button && button->IsSecondIconShown())
        CopyImageToClipboard(screenImage);
    else
        SaveScreenShot(screenImage);
}

void MainFrame::SaveScreenShot(const wxImage& image)
{
    AddPauseReason(Modal); // the bit alone: the frame thread is left as it is
    AskAndSaveScreenshot(this, image);
    // SetPaused and not RemovePauseReason, so that the thread, the title and the buttons are
    // brought into line again afterwards.
    SetPaused(false, Modal);
}

void MainFrame::OnRecordButton(wxCommandEvent&)
{
    if (recording) {
        // Cleared before saving, because the save dialog runs an event loop and a frame in it
        // would otherwise be added to the recording.
        recording = false;
        SaveRecording();
    } else {
        gifRecorder.Clear();
        recording = true;
    }
    UpdateTitleAndMenus(0);
}

void MainFrame::SaveRecording()
{
    // A recording stopped before its first frame has nothing to save: the bell sounds and no
    // dialog opens.
    if (gifRecorder.IsEmpty()) {
        wxBell();
        return;
    }
    SetPaused(true, Modal);
    AskAndSaveRecording(this, gifRecorder, sim_getSimulateDeviceAppearance() != 0);
    gifRecorder.Clear(); // saved or not, the recording is over
    SetPaused(false, Modal);
}

void MainFrame::CancelRecording()
{
    // Throws the frames away without asking, unlike the record button, which offers to save them.
    recording = false;
    gifRecorder.Clear();
    UpdateTitleAndMenus(0);
    wxLogMessage("Recording cancelled.");
}

void MainFrame::AddRecordingFrame(uint16_t delay)
{
    // A full recorder ends the recording as the button would. The current frame is not added.
    if (gifRecorder.IsFull()) {
        recording = false;
        SaveRecording();
        UpdateTitleAndMenus(0);
        return;
    }
    gifRecorder.AddFrame(screenImage.IsOk() ? screenImage.GetData() : nullptr, screenImage.GetWidth(),
                         screenImage.GetHeight(), delay);
}

void MainFrame::OnDeviceMenuButton(wxCommandEvent&)
{
    if (devicePopupMenu && stripButtons[DeviceButton]) {
        if (wxMenuItem* caption = devicePopupMenu->FindItem(ID_SerialNumber))
            caption->SetItemLabel(deviceConnection && !deviceConnection->serialNumber.empty()
                                      ? deviceConnection->serialNumber
                                      : wxString("Device Unavailable"));
        // At the button's left edge, 2 pixels below it.
        const wxWindow* button = stripButtons[DeviceButton];
        // PopupMenu expects client coordinates of this window, while the button's position is
        // asked for on the screen, since the button sits inside a panel.
        const wxPoint at = ScreenToClient(button->GetScreenPosition());
        PopupMenu(devicePopupMenu, at + wxPoint(0, button->GetSize().y + 2));
    }
}

// ---- frames ----

void MainFrame::OnRenderTick(wxThreadEvent&) { RunFrame(); }

// Runs one frame: the runtime first, then the timing of the next frame, then the recording. It is
// called by the render thread's event and, for a single step, by OnPauseButton.
void MainFrame::RunFrame()
{
    VWX::LogFrameStart();
    if (!firstFrameRun) {
        firstFrameRun = true;
        // CallAfter puts the creation of the memory and sampler windows behind the first frame, so
        // they do not hold it up.
        CallAfter([this] { CreateLaterToolWindows(); });
    }
    // Read before the update, so that this frame's period and recording delay use the rate it
    // began with even if the game changes it meanwhile.
    const float rate = display_getRefreshRate();
    const int rows = UpdateSim();
    if (VWX::RenderThread* thread = renderThread.load())
        thread->SetFrameInterval(NextFramePeriod(rate, rows));
    if (recording) {
        if (rows != 0)
            gifRecorder.StopTiming();
        else
            gifRecorder.StartTiming();
        AddRecordingFrame(RecordingFrameDelay(rate, rows));
    }
    // Shows log messages gathered during the frame now and does not leave them until the
    // application is idle.
    wxLog::FlushActive();
}

// Returns the row count from RefreshLCD, or 0 when the update failed or the simulator is paused.
// RunFrame derives the next period from it.
int MainFrame::UpdateSim()
{
    int rows;
    StepCrankAutoSpin();
    if (sim_update() == 0) {
        // A failed update pauses as the user would, so the render thread stops asking for frames.
        // Clearing gameRunning below makes OnLockScreen refuse and OnClose forget the game.
        SetPaused(true, User);
        wxLogMessage("Update failed, simulator paused.");
        UpdateTitleAndMenus(0);
        gameRunning = false;
        rows = 0;
    } else {
        // The update itself can lead to a pause, for example through the error hook; the screen is
        // then not redrawn.
        rows = IsSimulatorPaused() ? 0 : RefreshLCD(false);
    }
    // The volume may have changed during the update, so the face's slider is kept in step with it.
    const int volume = sim_getVolume();
    if (volume != shownVolume) {
        face->SetVolume(volume);
        shownVolume = uint8_t(volume);
    }
    return rows;
}

float MainFrame::GetFrameInterval() const { return FrameIntervalForRate(display_getRefreshRate()); }

// ---- display ----

wxSize MainFrame::GetDisplayAreaSize() const
{
    // 400 by 240 is the size used if the runtime does not fill in its own.
    int w = 400, h = 240;
    sim_getScreenSize(&w, &h);
    return wxSize(w, h);
}

void MainFrame::CreateDisplayImages()
{
    // The new images are blank, so the next RefreshLCD must draw the whole picture even if no
    // input has changed.
    pictureValid = false;
    const wxSize size = GetDisplayAreaSize();
    VWX::VXImageWindow* window = face->screenBox->GetImageWindow();
    window->image = wxImage(size, true);
    window->Refresh(false);
    compositeImage = wxImage(size, true);
    screenImage = wxImage(size, true);
    for (wxImage* overlay : {&debugOverlay, &updateOverlay, &collisionOverlay}) {
        *overlay = wxImage(size, true);
        overlay->InitAlpha();
        // InitAlpha makes an image opaque; zeroing its one byte per pixel makes the overlay fully
        // transparent until a layer is drawn into it.
        std::memset(overlay->GetAlpha(), 0, size_t(size.x) * size_t(size.y));
    }
}

namespace {
// The size of one layer, 240 rows. Every saved copy has either this size or none, which is how the
// code below tells whether there is a copy.
constexpr size_t kLayerBytes = size_t(VWX::kDisplayRowBytes) * 240;
constexpr int kChangeRects = 16; // more: one around them all

bool LayerIsEmpty(const uint8_t* rows)
{
    // Eight rows at a time, OR-ed without a branch per byte, so it runs wide.
    constexpr size_t kBlock = size_t(VWX::kDisplayRowBytes) * 8;
    // 240 rows make exactly 30 blocks of eight, so no rest is left over. The first block with a
    // set bit ends the search.
    for (size_t at = 0; at < kLayerBytes; at += kBlock) {
        uint8_t any = 0;
        for (size_t i = 0; i < kBlock; ++i)
            any |= rows[at + i];
        if (any)
            return false;
    }
    return true;
}

// Keeps a copy of a layer's rows: true when they differ from the last copy.
bool LayerChanged(std::vector<uint8_t>& last, const uint8_t* rows)
{
    // Null means the layer is switched off. The copy is dropped, and the result is true just once,
    // on the frame where the layer goes away and the picture must lose it.
    if (!rows)
        return std::exchange(last, {}).size() != 0;
    if (last.size() == kLayerBytes && std::memcmp(last.data(), rows, kLayerBytes) == 0)
        return false;
    last.assign(rows, rows + kLayerBytes);
    return true;
}
} // namespace

// Brings the window up to date in one of three ways: repainting changed rectangles, doing nothing,
// or redrawing everything with its overlays. Each way returns the runtime's dirty row count, even
// when nothing was painted. With yield set, waiting events are handled before it returns.
int MainFrame::RefreshLCD(bool yield)
{
    // A changed screen size needs new images first; the size tests and copies below rely on them
    // all being equal.
    if (screenImage.GetSize() != GetDisplayAreaSize())
        CreateDisplayImages();
    const int rows = sim_copyDirtyRows(0);
    const int orientation = sim_getOrientation();
    const int scale = sim_getDisplayScale();
    int ox = 0, oy = 0;
    sim_getDisplayOffset(&ox, &oy);
    // Debug drawing is left out while the device is locked.
    const bool debug = sim_getDebugOverlayEnabled() && !system_isDeviceLocked();
    const bool updates = sim_getHighlightScreenUpdates() != 0, collisions = sim_getShowSpriteCollisions() != 0;
    // What the picture is made of: when none of it changed since the last
    // frame, neither does the picture, and nothing is drawn or painted.
    const LCDPictureInputs inputs{Pack(appearance.lightPixel), Pack(appearance.darkPixel),
                                  debug ? sim_getDebugDrawColor() : 0,
                                  updates ? sim_getUpdateHighlightColor() : 0,
                                  collisions ? sim_getCollisionOverlayColor() : 0,
                                  orientation, scale, ox, oy, screenImage.GetWidth(), screenImage.GetHeight()};
    // Compared before lastPictureInputs is overwritten a few lines below.
    const bool sameInputs = inputs == lastPictureInputs;
    bool layersChanged = LayerChanged(lastDebugRows, debug ? sim_getDebugRows() : nullptr);
    // Uses |= and not ||, because each call also refreshes its saved copy; a skipped call would
    // leave an old copy to compare with next time.
    layersChanged |= LayerChanged(lastUpdateRows, updates ? sim_getUpdateHighlightRows() : nullptr);
    layersChanged |= LayerChanged(lastCollisionRows, collisions ? sim_getCollisionOverlayRows() : nullptr);
    lastPictureInputs = inputs;
    // An empty layer would blend to nothing: most frames draw no debug shapes.
    const bool blendDebug = debug && !LayerIsEmpty(sim_getDebugRows());
    const bool blendUpdates = updates && !LayerIsEmpty(sim_getUpdateHighlightRows());
    const bool blendCollisions = collisions && !LayerIsEmpty(sim_getCollisionOverlayRows());
    const bool blending = blendDebug || blendUpdates || blendCollisions;
    const uint8_t* screenRows = sim_getScreenRows();
    VWX::VXImageWindow* window = face->screenBox->GetImageWindow();
    const int W = screenImage.GetWidth(), H = screenImage.GetHeight();

    // While nothing but the screen rows changed and no layer is blended
    // (now or in the shown picture), the composite is the screen image and
    // only the rows that changed are converted, and only what shows the
    // changed part is repainted.
    if (pictureValid && sameInputs && !layersChanged && !blending && !pictureBlended && screenRows &&
        lastScreenRows.size() == kLayerBytes) {
        VWX::DisplayRect changed[kChangeRects];
        // Needs the old rows, so they are replaced only afterwards. More than 16 changed areas
        // come back as one rectangle around them all.
        const int count = VWX::ChangedDisplayRects(lastScreenRows.data(), screenRows, VWX::kDisplayRowBytes, changed,
                                                   kChangeRects);
        if (count == 0) {
            // Yield(true) does nothing when a yield is already under way, so a refresh from inside
            // one does not nest.
            if (yield && wxTheApp)
                wxTheApp->Yield(true);
            return rows;
        }
        std::memcpy(lastScreenRows.data(), screenRows, kLayerBytes);
        // Every changed pixel lies in a rectangle; the rest shows the last rows already.
        rowPainter.SetColours(inputs.light, inputs.dark);
        // The painter takes whole bytes of eight pixels. A change at x 13 with width 6 covers
        // pixels 13 to 18: it starts at byte 1 and ends before byte 3 (26 / 8), so pixels 8 to 23
        // are converted.
        for (int i = 0; i < count; ++i)
            rowPainter.RenderRows(screenImage.GetData(), orientation, screenRows, VWX::kDisplayRowBytes, changed[i].y,
                                  changed[i].y + changed[i].h, changed[i].x / 8, (changed[i].x + changed[i].w + 7) / 8);
        window->image = compositeImage; // shared, not copied
        // GetData does not detach a shared wxImage, so what is copied into compositeImage here
        // also appears in the window's image.
        for (int i = 0; i < count; ++i) {
            // The rectangles are in the runtime's unrotated rows, while the images are already
            // turned, so each one is converted first.
            const VWX::DisplayRect area = VWX::OrientedDisplayRect(orientation, changed[i]);
            for (int y = area.y; y < area.y + area.h; ++y) {
                // Three bytes per pixel: with a width of 400, the pixel at x 10, y 2 starts at
                // byte 2430.
                const size_t at = (size_t(y) * W + area.x) * 3;
                std::memcpy(compositeImage.GetData() + at, screenImage.GetData() + at, size_t(area.w) * 3);
            }
            window->ImageChanged(wxRect(area.x, area.y, area.w, area.h));
        }
        window->PaintNow();
        if (yield && wxTheApp)
            wxTheApp->Yield(true);
        return rows;
    }

    // Missing rows, or no copy to compare with, count as changed.
    const bool rowsChanged = !screenRows || lastScreenRows.size() != kLayerBytes ||
                             std::memcmp(lastScreenRows.data(), screenRows, kLayerBytes) != 0;
    // Mostly for pictures with overlays, which the path above leaves out: if neither the rows nor
    // the layers changed, the shown picture is still right.
    if (pictureValid && sameInputs && !layersChanged && !rowsChanged) {
        if (yield && wxTheApp)
            wxTheApp->Yield(true);
        return rows;
    }
    if (screenRows)
        lastScreenRows.assign(screenRows, screenRows + kLayerBytes);
    else
        lastScreenRows.clear();
    pictureValid = true;
    // Remembered for the next frame. The path for single rectangles copies plain screen pixels
    // only where rows changed, so remains of an overlay elsewhere would stay visible; it is
    // therefore barred after a blended picture.
    pictureBlended = blending;
    rowPainter.SetColours(inputs.light, inputs.dark);
    rowPainter.RenderRows(screenImage.GetData(), orientation, screenRows, VWX::kDisplayRowBytes, 0, VWX::kDisplayHeight);
    // The composite starts as the plain screen. Debug shapes, updates and collisions are then laid
    // over it in this order, so a later one covers an earlier one.
    std::memcpy(compositeImage.GetData(), screenImage.GetData(), size_t(W) * H * 3);
    if (blendDebug) {
        RenderOverlay(debugOverlay, sim_getDebugRows(), orientation, sim_getDebugDrawColor(), scale, ox, oy);
        Blend(compositeImage, debugOverlay);
    }
    if (blendUpdates) {
        RenderOverlay(updateOverlay, sim_getUpdateHighlightRows(), orientation, sim_getUpdateHighlightColor(), scale, ox, oy);
        Blend(compositeImage, updateOverlay);
    }
    if (blendCollisions) {
        RenderOverlay(collisionOverlay, sim_getCollisionOverlayRows(), orientation, sim_getCollisionOverlayColor(), scale,
                      ox, oy);
        Blend(compositeImage, collisionOverlay);
    }
    window->image = compositeImage; // shared, not copied
    window->ImageChanged(wxRect(0, 0, W, H));
    window->Refresh(true); // and the margin around the picture
    window->PaintNow();
    if (yield && wxTheApp)
        wxTheApp->Yield(true);
    return rows;
}

void MainFrame::UpdateAppearance()
{
    // Fills in either the device's own colours or those of the system theme. The two pixel colours
    // are part of LCDPictureInputs, so a change of them makes the next RefreshLCD redraw
    // everything.
    if (sim_getSimulateDeviceAppearance()) {
        appearance.body = VWX::FaceYellow;
        appearance.shade = VWX::FaceInk;
        appearance.dark = false;
        appearance.lighting = -0.04;
        appearance.lightPixel = VWX::FaceLight;
        appearance.darkPixel = VWX::FaceDark;
    } else {
        appearance.body = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
        appearance.shade = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
        appearance.dark = VWX::IsDark(appearance.shade);
        appearance.lighting = 0.08;
        appearance.lightPixel = wxColour(255, 255, 255, 255);
        appearance.darkPixel = wxColour(0, 0, 0, 255);
    }
    // The face was given the address of appearance in BuildLayout, so the fields are changed in
    // place and it is then told to apply them.
    face->ApplyTheme();
    face->SetVolume(sim_getVolume());
    Refresh(true);
    // Paints at once and does not wait for the next paint event.
    Update();
}

void MainFrame::OnSysColourChanged(wxSysColourChangedEvent& event)
{
    UpdateAppearance();
    // Skip lets wxWidgets go on with its own handling of the colour change.
    event.Skip();
}

void MainFrame::LayoutDeviceFace() { face->SetScreenSize(GetDisplayAreaSize()); }

void MainFrame::RelayoutDeviceFace()
{
    LayoutDeviceFace();
    if (GetSizer()) {
        // Sets the window's minimum to what the contents need now. The client size is then set to
        // the same minimum, so the window can shrink as well as grow.
        GetSizer()->SetSizeHints(this);
        SetClientSize(GetSizer()->GetMinSize());
        // The face has just fitted itself to its own minimum; a window whose
        // size does not change (restored at it) gets no size event to
        // stretch it across the width again.
        Layout();
    }
    // The keys are bound to the face, so it gets the focus back after each relayout.
    face->SetFocus();
}

void MainFrame::SetZoom(int z)
{
    if (z == zoom)
        return;
    zoom = z;
    // The face needs the new zoom before the layout calls, because GetDisplayAreaSize gives the
    // runtime's size without any zoom.
    face->zoom = z;
    LayoutDeviceFace();
    RelayoutDeviceFace();
    Layout();
}

// ---- pause ----

void MainFrame::SetPaused(bool on, int reason)
{
    // Reasons add up: with User and Debugger both set, removing Debugger leaves the simulator
    // paused. The code below therefore asks IsSimulatorPaused and does not go by the argument.
    if (on)
        AddPauseReason(reason);
    else
        RemovePauseReason(reason);
    // The controller's screen block is held only while the simulator runs.
    HoldControllerScreenBlock(!IsSimulatorPaused());
    // Read once, so the test and the call use the same pointer. It is null before the thread is
    // made and after it has ended.
    VWX::RenderThread* thread = renderThread.load();
    if (IsSimulatorPaused()) {
        if (thread && thread->IsRunning())
            thread->Pause();
    } else {
        if (thread && thread->IsPaused())
            thread->Resume();
        // The Lua memory window is shown only while the simulator is paused.
        if (memoryFrame && memoryFrame->IsShown()) {
            // The Lua state is taken away from the window as in ShowLuaMemory, since the game is
            // about to change it.
            memoryFrame->SetLuaState(nullptr);
            memoryFrame->Hide();
        }
    }
    UpdateTitleAndMenus(0);
}

// The debugger has its own reason, so continuing there does not lift a pause made by the user.
void MainFrame::SetDebuggerPaused(bool on) { SetPaused(on, Debugger); }

bool MainFrame::IsDebuggerPaused() { return HasPauseReason(Debugger); }

// ---- game controllers ----

void MainFrame::SetCrankPosition(float fraction) { SetCrankAngle(fraction * 360.0f); }

void MainFrame::SetAccelerometer(float x, float y, float z) { ApplyAccelerometer(x, y, z); }

void MainFrame::HandleAction(int type, bool pressed)
{
    // The masks are those of the keyboard layouts (Left 1, Right 2, Up 4, Down 8, B 16, A 32),
    // with 64 for Menu, so controller and keyboard share HandleButton.
    static const struct { int action; int mask; } buttons[] = {
        {VWX::GamePadActionA, 32}, {VWX::GamePadActionB, 16},   {VWX::GamePadActionUp, 4},
        {VWX::GamePadActionDown, 8}, {VWX::GamePadActionLeft, 1}, {VWX::GamePadActionRight, 2},
        {VWX::GamePadActionMenu, 64},
    };
    if (type == VWX::GamePadActionPause) {
        // Unlike Space, decided by every pause reason, not by User alone.
        if (pressed) {
            // Pause, like the crank action below, acts on the press alone; acting on the release
            // too would switch it straight back.
            SetPaused(!IsSimulatorPaused(), User);
            UpdateTitleAndMenus(0);
        }
        return;
    }
    if (type == VWX::GamePadActionDockCrank) {
        if (pressed) {
            SetCrankDocked(!crank.DockedBox());
            UpdateTitleAndMenus(0);
        }
        return;
    }
    // An action that is not in the table matches nothing and is ignored.
    for (const auto& b : buttons)
        if (b.action == type)
            HandleButton(b.mask, pressed); // exactly as the keyboard's keys
}

// ---- input and forwarders ----

void MainFrame::AppendHostMessage(const wxString& text)
{
    // The debugger gets the text in addition to the console or standard output, not in their
    // place.
    if (debuggerConnection)
        debuggerConnection->SendOutput(text.utf8_string(), Stdout);
    if (consoleFrame) {
        consoleFrame->AppendText(text); // it echoes to standard output
        return;
    }
    // Used when there is no console window, as after OnClose has destroyed it. The buffer must be
    // a variable so that the bytes outlive the fputs call.
    const wxScopedCharBuffer utf8 = text.utf8_str();
    fputs(utf8.data() ? utf8.data() : "", stdout);
    fflush(stdout);
}

void MainFrame::ClearConsole()
{
    if (consoleFrame)
        consoleFrame->ClearLog();
}

void ErrorPauseHook(int flag)
{
    // Windows may be touched on the GUI thread only. The call is repeated there through CallAfter,
    // with the flag copied into it.
    if (!wxThread::IsMain()) {
        // An error logged on the audio or network thread: pause on the GUI thread.
        if (wxTheApp)
            wxTheApp->CallAfter([flag] { ErrorPauseHook(flag); });
        return;
    }
    // Tested on the GUI thread, when the pause is really made: a call queued earlier may arrive
    // after the window is gone.
    if (sMainWindow)
        sMainWindow->SetPaused(flag != 0, User);
}

void DisplayNowHook(int flag)
{
    // A request from another thread is dropped, not queued. A flag other than 0 also lets waiting
    // events be handled after the paint.
    if (sMainWindow && wxThread::IsMain())
        sMainWindow->RefreshLCD(flag != 0);
}

// Null before the window is constructed and after it is destroyed, so callers must test it.
MainFrame* MainFramePointer() { return sMainWindow; }

MainWindow* MainWindowPointer() { return sMainWindow; }
