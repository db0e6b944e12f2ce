// The frame drive runs on the GUI thread: the render thread queues one frame
// event, RunFrame runs the runtime and paints, and SetFrameInterval releases
// the thread for the next frame, so frames never overlap.
#include "MainFrame.h"
#include "AppVersion.h"
#include "FrameTiming.h"
#include "PauseReason.h"
#include "RuntimeSeam.h"
#include "SimulatorSetup.h"
#include "graphics/LCDFrame.h"
#include "kit/DisplayConvert.h"
#include "kit/Theme.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <wx/filename.h>
#include <wx/app.h>
#include <wx/config.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/persist/toplevel.h>
#include <wx/settings.h>
#include <wx/utils.h>

namespace {
// The window's own pointer for the runtime's hooks (set while it exists).
MainFrame* sMainWindow = nullptr;

uint32_t Pack(const wxColour& c) { return VWX::PackColour(c.Red(), c.Green(), c.Blue(), c.Alpha()); }

// The overlay's alpha plane is filled here as well as its colours, because Blend needs it to tell
// marked pixels from see-through ones.
void RenderOverlay(wxImage& overlay, const uint8_t* rows, int orientation, uint32_t colour, int scale, int ox, int oy)
{
    VWX::RenderLCDToImage(overlay.GetData(), overlay.GetAlpha(), orientation, rows, colour, 0, scale, ox, oy,
                          VWX::kDisplayRowBytes);
}

void Blend(wxImage& dst, const wxImage& overlay)
{
    // One pixel count serves both buffers, so overlays of another size are skipped; blending them
    // would run past the end of the shorter one.
    if (dst.GetSize() == overlay.GetSize())
        VWX::BlendImageOver(dst.GetData(), overlay.GetData(), overlay.GetAlpha(), dst.GetWidth() * dst.GetHeight());
}
}

MainFrame::MainFrame(const wxString& title, const wxString& firstArgument, const wxString& launchArgs)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxCLIP_CHILDREN, "frame")
{
    // Set before the hooks are installed further down, since both hooks do nothing while this
    // pointer is null.
    sMainWindow = this;
    SetDoubleBuffered(true);
    // A link leaves commandLineGame empty, so LoadCommandLineGame returns false and start-up goes
    // on to the launcher.
    if (firstArgument.StartsWith("vantorix-simulator:"))
        linkText = firstArgument;
    else
        commandLineGame = firstArgument;
    launchArguments = launchArgs;
    Bind(VWX::EVT_RENDER_FRAME, &MainFrame::OnRenderTick, this);
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnClose, this);

    wxConfigBase* config = wxConfigBase::Get();
    config->Read("PauseInBackground", &pauseInBackground, false);
    wxString host;
    if (config->Read("/KOVA/override", &host) && !host.empty())
        platform_setServiceHostOverride(host.utf8_str().data());
    // One variable serves four settings; each Read passes its own default, so a missing key never
    // picks up the value read before it.
    bool flag = true;
    config->Read("SimulateDeviceAppearance", &flag, true);
    sim_setSimulateDeviceAppearance(flag);
    config->Read("EnableDebugOverlay", &flag, true);
    sim_setDebugOverlayEnabled(flag);
    config->Read("HighlightScreenUpdates", &flag, false);
    sim_setHighlightScreenUpdates(flag);
    config->Read("ShowSpriteCollisions", &flag, false);
    sim_setShowSpriteCollisions(flag);
    // The cast drops the fraction before the clamp: 2.7 becomes 2, while 0.5 becomes 0 and is then
    // raised to 1.
    double storedZoom = 1.0;
    config->Read("Zoom", &storedZoom, 1.0);
    // The menus store 1, 2 or 3; anything else (a hand-edited file) is kept in that range.
    zoom = std::clamp(int(storedZoom), 1, 3);
    // A stored value outside 0 to 3 is ignored and the runtime keeps its orientation. This comes
    // before the first GetDisplayAreaSize call, which sizes the face.
    long rotation = 0;
    if (config->Read("Rotation", &rotation, 0L) && rotation >= 0 && rotation <= 3)
        sim_setOrientation(int(rotation));

    mainSizer = new wxBoxSizer(wxVERTICAL);
    face = new VWX::DeviceInterfacePanel();
    // The face receives the address of the appearance member, whose colours UpdateAppearance fills
    // in below.
    face->Create(this, GetDisplayAreaSize(), 1, &appearance);
    face->zoom = zoom;
    face->SetScreenSize(GetDisplayAreaSize());
    face->SetVolume(sim_getVolume());
    // All seven buttons share one handler, which tells them apart by their mask.
    for (int i = 0; i < 7; ++i)
        face->DeviceButtonAt(i)->Bind(wxEVT_BUTTON, &MainFrame::OnDeviceButton, this);
    face->lockButton->Bind(wxEVT_BUTTON, &MainFrame::OnLockScreen, this);
    mainSizer->Add(face, 0, wxEXPAND);

    Bind(wxEVT_SYS_COLOUR_CHANGED, &MainFrame::OnSysColourChanged, this);
    UpdateAppearance();

    VWX::RenderThread* thread = new VWX::RenderThread(33.0f, this);
    // The pointer is published before Run, because RenderThreadDestroyed clears it; storing it
    // afterwards could leave a dangling pointer if the thread ended early. When Run fails, nothing
    // was started, so the object is deleted here and later code finds null.
    renderThread.store(thread);
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        renderThread.store(nullptr);
        delete thread;
    }
    // Installed once the face exists, as DisplayNowHook leads to RefreshLCD, which paints through
    // the face's screen box.
    platform_setErrorHook(ErrorPauseHook);
    platform_setDisplayHook(DisplayNowHook);
    VWX::GamePadControlManager::Get().SetHandler(this);

    CreateDisplayImages();
    LayoutDeviceFace();
    SetName("mainFrame");
    // Geometry is restored under the window's name. The fit that follows sets the size from the
    // face again, so it is the position that survives; without a stored one the window is centred.
    const bool restored = wxPersistentRegisterAndRestore(this, "mainFrame");
    SetSizerAndFit(mainSizer);
    if (!restored)
        Centre();
    UpdateTitleAndMenus(0);
    FinishStartup();
}

MainFrame::~MainFrame()
{
    // The application object outlives this window, so a handler left bound to it would be called
    // on a destroyed frame.
    if (wxTheApp)
        wxTheApp->Unbind(wxEVT_ACTIVATE_APP, &MainFrame::OnAppActivate, this);
    if (sMainWindow == this)
        sMainWindow = nullptr;
    if (gMainFrame == this)
        gMainFrame = nullptr;
}

// ---- start-up and close ----

void MainFrame::FinishStartup()
{
    Show();
    face->SetFocus();
    // With a start-up error the window stays open, paused for the User reason, and no game or
    // launcher is loaded.
    if (!gStartupErrorText.empty()) {
        platform_logError("%s", gStartupErrorText.utf8_str().data());
        SetPaused(true, User);
        return;
    }
    if (!CheckSDKPath()) {
        Close(true);
        return;
    }
    // shownVolume starts at 0, so any other volume is pushed to the face here and remembered;
    // UpdateSim then repeats this only on a change.
    const int volume = sim_getVolume();
    if (volume != shownVolume) {
        face->SetVolume(volume);
        shownVolume = uint8_t(volume);
    }
    // The launcher is the fallback in three cases: no game was named, its path does not exist, or
    // the runtime refused to load it.
    if (!LoadCommandLineGame())
        LoadLauncher();
    wxConfigBase* config = wxConfigBase::Get();
    config->Write("/LastUsed/Release", VX_RELEASE);
    config->Flush();
}

bool MainFrame::CheckSDKPath()
{
    if (IsSDKPathValid())
        return true;
    // The message box runs its own event loop, in which frame events would still be handled, so
    // the Modal reason holds the simulator while the box is open.
    SetPaused(true, Modal);
    wxFileName disk = SimulatorDiskDir();
    disk.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
    wxMessageBox(wxString::Format("The Vantorix SDK was not found at:\n\"%s\".\n\nPlease make sure the SDK is "
                                  "configured correctly or reinstall it.",
                                  disk.GetFullPath()),
                 "Vantorix SDK Not Found.", wxOK | wxICON_ERROR, this);
    SetPaused(false, Modal);
    return false;
}

void MainFrame::ClearForGameLoad(const wxString&, bool clearScreen)
{
    vx_clearAllocationLog(); // no malloc log window yet
    // The cleared screen is painted at once, without yielding, so no other event is handled in the
    // middle of a load.
    if (clearScreen) {
        LCD_clear(LCD_getFrame(), 1);
        RefreshLCD(false);
    }
}

void MainFrame::OnLCDPaint()
{
    fputs("OnLCDPaint\n", stdout);
    fflush(stdout);
}

bool MainFrame::LoadGamePath(const wxString& hostPath)
{
    // Log and screen are cleared before the load, so a failed one leaves a blank screen.
    // sim_loadGame returns 0 on success, and gameRunning follows that result; while it is false,
    // button input is not passed on.
    ClearForGameLoad(hostPath, true);
    const wxScopedCharBuffer utf8 = hostPath.utf8_str();
    gameRunning = utf8.data() && sim_loadGame(utf8.data()) == 0;
    return gameRunning;
}

bool MainFrame::LoadCommandLineGame()
{
    if (commandLineGame.empty())
        return false;
    // Relative paths, dots and a leading tilde are resolved first, so the existence test, the
    // message and the runtime see the same full path. A game may be a directory or a single file.
    wxFileName path(commandLineGame);
    path.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
    const wxString full = path.GetFullPath();
    if (!wxFileName::DirExists(full) && !wxFileName::FileExists(full)) {
        wxLogMessage("Game not found: %s", full);
        return false;
    }
    return LoadGamePath(full);
}

void MainFrame::LoadLauncher()
{
    const wxString launcher = SimulatorDiskDir().GetPath(wxPATH_GET_VOLUME) + "/System/Launcher.vxx";
    if (!wxFileName::DirExists(launcher) && !wxFileName::FileExists(launcher)) {
        wxLogMessage("No game to run: %s is missing", launcher);
        return; // the screen stays blank
    }
    LoadGamePath(launcher);
}

void MainFrame::OnClose(wxCloseEvent&)
{
    wxConfigBase* config = wxConfigBase::Get();
    // Closing without a running game forgets the stored directory; the second argument also
    // removes the group if that leaves it empty.
    if (!gameRunning) {
        config->DeleteEntry("/LastUsed/VXXDirectory", true);
        config->Flush();
    }
    // Frame events and hooks are disconnected first, so neither a queued frame nor an error during
    // shutdown reaches a window that is closing.
    Unbind(VWX::EVT_RENDER_FRAME, &MainFrame::OnRenderTick, this);
    platform_setErrorHook(nullptr);
    platform_setDisplayHook(nullptr);
    VWX::GamePadControlManager::Get().SetHandler(nullptr);
    settings_save();
    // The thread reports to this window, so it must be gone before Destroy. Stop only asks it to
    // end; RenderThreadDestroyed then sets the pointer to null, which ends the wait. The runtime
    // is shut down only after that.
    if (VWX::RenderThread* thread = renderThread.load()) {
        thread->Stop();
        while (renderThread.load())
            wxMilliSleep(1); // at most one frame period
    }
    ShutdownSimulator();
    network_setEnabled(0);
    Destroy();
}

// ---- frames ----

void MainFrame::OnRenderTick(wxThreadEvent&) { RunFrame(); }

void MainFrame::RunFrame()
{
    const float rate = display_getRefreshRate();
    if (rate != lastFrameRate)
        lastFrameRate = rate;
    const int rows = UpdateSim();
    // This comes last because it releases the thread to queue the next frame. The pointer is null
    // if the thread could not be started.
    if (VWX::RenderThread* thread = renderThread.load())
        thread->SetFrameInterval(NextFramePeriod(rate, rows));
    // Shows messages logged during this frame now instead of at the next idle moment.
    wxLog::FlushActive();
}

int MainFrame::UpdateSim()
{
    int rows;
    // A result of 0 means the update failed: the simulator pauses for the User reason, gameRunning
    // goes false, and the frame counts as 0 changed rows.
    if (sim_update() == 0) {
        SetPaused(true, User);
        wxLogMessage("Update failed, simulator paused.");
        UpdateTitleAndMenus(0);
        gameRunning = false;
        rows = 0;
    } else {
        // The state is tested after the update because the game may have paused the simulator
        // during it, through ErrorPauseHook. Nothing is painted then.
        rows = IsSimulatorPaused() ? 0 : RefreshLCD(false);
    }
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
    int w = 400, h = 240;
    sim_getScreenSize(&w, &h);
    return wxSize(w, h);
}

void MainFrame::CreateDisplayImages()
{
    const wxSize size = GetDisplayAreaSize();
    VWX::VXImageWindow* window = face->screenBox->GetImageWindow();
    window->image = wxImage(size, true);
    window->Refresh(false);
    compositeImage = wxImage(size, true);
    screenImage = wxImage(size, true);
    for (wxImage* overlay : {&debugOverlay, &updateOverlay, &collisionOverlay}) {
        *overlay = wxImage(size, true);
        // InitAlpha makes an image fully opaque, so the plane is zeroed to start transparent. It
        // holds one byte per pixel: 400 by 240 takes 96,000 bytes.
        overlay->InitAlpha();
        std::memset(overlay->GetAlpha(), 0, size_t(size.x) * size_t(size.y));
    }
}

int MainFrame::RefreshLCD(bool yield)
{
    // The images follow the display area, so a change of size rebuilds all of them before anything
    // is drawn into them.
    if (screenImage.GetSize() != GetDisplayAreaSize())
        CreateDisplayImages();
    // The row count is only passed back, for frame pacing; the whole screen is rendered below
    // whatever it is.
    const int rows = sim_copyDirtyRows(0);
    const int orientation = sim_getOrientation();
    VWX::RenderLCDToImage(screenImage.GetData(), nullptr, orientation, sim_getScreenRows(), Pack(appearance.lightPixel),
                          Pack(appearance.darkPixel), 0, 0, 0, VWX::kDisplayRowBytes);
    // Overlays are blended into this copy, so screenImage keeps the bare display. At three bytes
    // per pixel, 400 by 240 copies 288,000 bytes.
    std::memcpy(compositeImage.GetData(), screenImage.GetData(), size_t(screenImage.GetWidth()) * screenImage.GetHeight() * 3);
    const int scale = sim_getDisplayScale();
    int ox = 0, oy = 0;
    sim_getDisplayOffset(&ox, &oy);
    // The order of the three blocks is the stacking order: collisions lie over update highlights,
    // and those over the debug drawing, which is left out while the device is locked.
    if (sim_getDebugOverlayEnabled() && !system_isDeviceLocked()) {
        RenderOverlay(debugOverlay, sim_getDebugRows(), orientation, sim_getDebugDrawColor(), scale, ox, oy);
        Blend(compositeImage, debugOverlay);
    }
    if (sim_getHighlightScreenUpdates()) {
        RenderOverlay(updateOverlay, sim_getUpdateHighlightRows(), orientation, sim_getUpdateHighlightColor(), scale, ox, oy);
        Blend(compositeImage, updateOverlay);
    }
    if (sim_getShowSpriteCollisions()) {
        RenderOverlay(collisionOverlay, sim_getCollisionOverlayRows(), orientation, sim_getCollisionOverlayColor(), scale,
                      ox, oy);
        Blend(compositeImage, collisionOverlay);
    }
    VWX::VXImageWindow* window = face->screenBox->GetImageWindow();
    // Both images now refer to the same pixels, and the next frame's copy writes straight into
    // them through GetData. Painting and copying must therefore stay on the GUI thread.
    window->image = compositeImage; // shared, not copied
    window->Refresh(true);
    // Paints now instead of waiting for a paint event, so the frame is visible when this returns.
    window->Update();
    // Yielding handles pending events, so other handlers can run before this call returns.
    if (yield && wxTheApp)
        wxTheApp->Yield(true);
    return rows;
}

void MainFrame::UpdateAppearance()
{
    if (sim_getSimulateDeviceAppearance()) {
        appearance.body = VWX::FaceYellow;
        appearance.shade = VWX::FaceInk;
        appearance.dark = false;
        appearance.lighting = -0.04;
        appearance.lightPixel = VWX::FaceLight;
        appearance.darkPixel = VWX::FaceDark;
    } else {
        // System colours are read anew on each call, which is why OnSysColourChanged only has to
        // call this method.
        appearance.body = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
        appearance.shade = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
        appearance.dark = VWX::IsDark(appearance.shade);
        appearance.lighting = 0.08;
        appearance.lightPixel = wxColour(255, 255, 255, 255);
        appearance.darkPixel = wxColour(0, 0, 0, 255);
    }
    face->ApplyTheme();
    face->SetVolume(sim_getVolume());
    Refresh(true);
    Update();
}

void MainFrame::OnSysColourChanged(wxSysColourChangedEvent& event)
{
    UpdateAppearance();
    // Skipping lets the default handling run too, which passes the colour change on to child
    // windows.
    event.Skip();
}

void MainFrame::LayoutDeviceFace() { face->SetScreenSize(GetDisplayAreaSize()); }

void MainFrame::RelayoutDeviceFace()
{
    LayoutDeviceFace();
    if (GetSizer()) {
        // The minimum size is renewed from the face before the client area is set to it, so the
        // window can shrink as well as grow. Focus then returns to the face.
        GetSizer()->SetSizeHints(this);
        SetClientSize(GetSizer()->GetMinSize());
    }
    face->SetFocus();
}

void MainFrame::SetZoom(int z)
{
    if (z == zoom)
        return;
    // The face needs the new factor before the layout calls, which size it. The value is not
    // clamped here, only when it is read from the settings.
    zoom = z;
    face->zoom = z;
    LayoutDeviceFace();
    RelayoutDeviceFace();
    Layout();
}

// ---- pause ----

void MainFrame::SetPaused(bool on, int reason)
{
    // Reasons add up as bits. With User (2) and Modal (4) set the mask is 6; removing Modal leaves
    // 2, so the simulator stays paused and the thread is not resumed.
    if (on)
        AddPauseReason(reason);
    else
        RemovePauseReason(reason);
    VWX::RenderThread* thread = renderThread.load();
    // The thread's own state is checked before each switch, so repeated calls with the same
    // outcome do not pause or resume it twice.
    if (IsSimulatorPaused()) {
        if (thread && thread->IsRunning())
            thread->Pause();
    } else if (thread && thread->IsPaused()) {
        thread->Resume();
    }
    UpdateTitleAndMenus(0);
}

void MainFrame::SetDebuggerPaused(bool on) { SetPaused(on, Debugger); }

bool MainFrame::IsDebuggerPaused() { return HasPauseReason(Debugger); }

void MainFrame::LoadGame(const wxString& gamePath)
{
    // Both bits go in one call, so a game stopped by the user or the debugger starts running
    // again; a Modal or Background pause stays in force.
    SetPaused(false, User | Debugger);
    if (gamePath.empty())
        LoadLauncher();
    else
        LoadGamePath(gamePath);
}

// ---- game controllers ----

void MainFrame::SetCrankPosition(float fraction) { sim_setCrankAngle(fraction * 360.0f); }

void MainFrame::StepCrank(int type, float amount)
{
    // Works in turns, not degrees. Forward by 0.1 from 0.95 gives 1.05, wrapped to 0.05, or 18
    // degrees. Only one turn is corrected, so amount must not exceed 1.
    float a = sim_getCrankAngle() / 360.0f;
    if (type == VWX::GamePadActionCrankForward)
        a += amount;
    else if (type == VWX::GamePadActionCrankBack)
        a -= amount;
    if (a > 1)
        a -= 1;
    else if (a < 0)
        a += 1;
    sim_setCrankAngle(a * 360.0f);
}

void MainFrame::SetAccelerometer(float x, float y, float z) { sim_setAccelerometer(x, y, z); }

void MainFrame::HandleAction(int type, bool pressed)
{
    static const struct { int action; uint32_t mask; } buttons[] = {
        {VWX::GamePadActionA, 32}, {VWX::GamePadActionB, 16},   {VWX::GamePadActionUp, 4},
        {VWX::GamePadActionDown, 8}, {VWX::GamePadActionLeft, 1}, {VWX::GamePadActionRight, 2},
        {VWX::GamePadActionMenu, 64},
    };
    // Only the press toggles, since acting on the release would undo it. The User bit alone is
    // tested, so other pause reasons are left as they are.
    if (type == VWX::GamePadActionPause) {
        if (pressed)
            SetPaused(!HasPauseReason(User), User);
        return;
    }
    for (const auto& b : buttons)
        if (b.action == type && gameRunning && !IsSimulatorPaused())
            sim_buttonEvent(b.mask, pressed ? 1 : 0);
}

void MainFrame::UpdateTitleAndMenus(int)
{
    SetTitle(IsSimulatorPaused() ? VX_APP_NAME " (Paused)" : VX_APP_NAME);
    // Lamps follow the runtime's button state rather than the mouse, so presses from a game
    // controller light them too.
    for (int i = 0; i < 7; ++i)
        if (VWX::DeviceButton* b = face->DeviceButtonAt(i))
            b->SetLit(sim_isButtonPressed(uint32_t(b->GetMask())) != 0);
}

// ---- input and forwarders ----

void MainFrame::OnDeviceButton(wxCommandEvent& event)
{
    auto* button = dynamic_cast<VWX::DeviceButton*>(event.GetEventObject());
    // A mask of 0 stands for no button, so such an event is dropped before it reaches the runtime.
    if (!button || !button->GetMask())
        return;
    if (gameRunning && !IsSimulatorPaused())
        sim_buttonEvent(uint32_t(button->GetMask()), button->IsPressed() ? 1 : 0);
}

void MainFrame::OnLockScreen(wxCommandEvent&)
{
    // Locking needs a running, unpaused game; otherwise the bell is the only response. An open
    // system menu is closed before the lock is toggled.
    if (!gameRunning || IsSimulatorPaused()) {
        wxBell();
        return;
    }
    systemMenu_close(0);
    system_setDeviceLocked(!system_isDeviceLocked());
    UpdateTitleAndMenus(0);
}

void MainFrame::OnAppActivate(wxActivateEvent& event)
{
    // Activation clears the reason whatever the preference says; clearing a bit that is not set
    // changes nothing.
    if (event.GetActive())
        SetPaused(false, Background);
    else if (pauseInBackground)
        SetPaused(true, Background);
    event.Skip();
}

void MainFrame::AppendHostMessage(const wxString& text)
{
    // No console window yet: game output goes to standard output, as the
    // console window also echoes it there.
    const wxScopedCharBuffer utf8 = text.utf8_str();
    fputs(utf8.data() ? utf8.data() : "", stdout);
    fflush(stdout);
}

void MainFrame::ClearConsole() {}

void ErrorPauseHook(int flag)
{
    // The queued call enters this function again on the GUI thread and falls through to the pause.
    // sMainWindow is read only there, so a window destroyed in the meantime is seen as null.
    if (!wxThread::IsMain()) {
        // An error logged on the audio or network thread: pause on the GUI thread.
        if (wxTheApp)
            wxTheApp->CallAfter([flag] { ErrorPauseHook(flag); });
        return;
    }
    if (sMainWindow)
        sMainWindow->SetPaused(flag != 0, User);
}

void DisplayNowHook(int flag)
{
    // Calls from other threads are dropped, not queued, because painting belongs to the GUI
    // thread. A nonzero flag asks RefreshLCD to yield afterwards.
    if (sMainWindow && wxThread::IsMain())
        sMainWindow->RefreshLCD(flag != 0);
}
