// The main window: the device face with the screen, the control strip and
// the device-controls strip, the menus, the render thread that paces frames,
// the per-frame drive of the runtime and the painting of the display with its
// overlays, the pause state, game loading and the orderly close.
// Its code is split by concern: MainFrame.cpp (construction, lifecycle, frames,
// display), MainMenus.cpp (menus and update rules), GameLoading.cpp,
// ViewOptions.cpp, and the input files (KeyInput, ButtonRouting, CrankControl).
#pragma once
#include <vector>
#include "debugger/DebuggerConnectionHandler.h"
#include "device/DeviceConnection.h"
#include "device/DeviceInfoFrame.h"
#include "kit/linux/VantorixSerial.h"
#include "window/CrankControl.h"
#include "window/GifRecorder.h"
#include "window/MainCommand.h"
#include "shared/MainWindow.h"
#include "window/MainWindowRules.h"
#include "kit/DeviceInterfacePanel.h"
#include "kit/DevicePalette.h"
#include "kit/DisplayConvert.h"
#include "kit/GamePadControlManager.h"
#include "kit/RenderThread.h"
#include <cstdint>
#include <wx/dnd.h>
#include <wx/filehistory.h>
#include <wx/frame.h>
#include <wx/image.h>

class ConsoleFrame;
class MemoryFrame;
class SamplerFrame;
class MallocFrame;
class DebuggerConnection;
class DeviceDirectional;
class wxCheckBox;
class wxSpinCtrl;
class wxSlider;
class wxSpinEvent;
class wxPreferencesEditor;
class wxProgressDialog;
class wxFlexGridSizer;
namespace VWX {
class VXBox;
class Tidings;
enum class OnlineService;
class TidingsFrame;
}

class MainFrame;

// The window's drop target: the first dropped path is opened.
class GameFileDropTarget : public wxFileDropTarget {
public:
    explicit GameFileDropTarget(MainFrame* frame) : frame(frame) {}
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& paths) override;
    wxDragResult OnDragOver(wxCoord, wxCoord, wxDragResult) override { return wxDragCopy; }

private:
    MainFrame* frame;
};

class MainFrame : public wxFrame,
                  public MainWindow,
                  public DeviceInterface,
                  public VWX::GamePadHandler,
                  public DebuggerConnectionHandler,
                  public VWX::RenderInterface {
public:
    MainFrame(const wxString& title, const wxString& firstArgument, const wxString& launchArguments);
    ~MainFrame() override;

    // Frames (render thread tick, debugger step).
    void OnRenderTick(wxThreadEvent& event);
    void StepFrame() override { RunFrame(); }
    void RunFrame();
    int UpdateSim();
    float GetFrameInterval() const;

    // Display.
    int RefreshLCD(bool yield);
    void CreateDisplayImages();
    void UpdateAppearance();
    void RelayoutDeviceFace();
    void LayoutDeviceFace();
    wxSize GetDisplayAreaSize() const;
    void SetZoom(int zoom);
    int GetZoom() const { return zoom; }
    const wxImage& GetCompositeImage() const { return compositeImage; }
    void ClearForGameLoad(const wxString& gamePath, bool clearScreen);
    // The plain display image, without overlays.
    const wxImage& GetScreenImage() const { return screenImage; }

    // Screenshots and recordings (ScreenCapture.cpp holds the dialogs and files).
    void SaveScreenShot(const wxImage& image);
    void SaveRecording();
    void CancelRecording();
    void AddRecordingFrame(uint16_t delay);
    bool IsRecording() const { return recording; }
    GifRecorder& GetRecorder() { return gifRecorder; }
    void OnLCDPaint();

    // Pause.
    void SetPaused(bool on, int reason);
    void SetDebuggerPaused(bool on) override;
    bool IsDebuggerPaused() override;

    // Game loading (GameLoading.cpp).
    bool LoadVXX(const wxFileName& bundle, bool keepLaunchArgs);
    bool LoadLauncher();
    bool LoadCommandLineGame();
    void LoadLastGame(const wxString& excludedPath);
    bool LoadGame(const wxString& gamePath) override;
    wxString GetLoadError() override { return lastLoadError; }
    void OpenFile(const wxString& path);
    void SendBitmapToDevice(const wxString& path);
    void NotifyGameLoaded(const wxString& path);
    void RemoveFromRecentFiles(const wxString& path);
    wxFileHistory& GetFileHistory() { return fileHistory; }
    const wxString& GetLaunchArguments() const { return launchArguments; }

    // The device connection's listener (MainFrameDevice.cpp).
    void ConnectionChanged(bool connected) override;
    void ReceiveScreenshot(ByteBuffer* screen) override;
    void ReceiveCrankDock(bool docked) override;
    void ReceiveCrankAngle(double degrees) override;
    void ReceiveAccelerometer(double x, double y, double z) override;
    void ReceiveButton(int mask, bool pressed) override;
    DeviceConnection* GetDeviceConnection() const { return deviceConnection; }

    // Games and pictures to and from the device (MainFrameDevice.cpp over
    // DeviceInstall): each wait and the install pulse the caller's dialog.
    void OnRunGameOnDevice(wxCommandEvent& event);
    void OnDeviceUploadGame(wxCommandEvent& event);
    void OnSendBitmap(wxCommandEvent& event);
    bool InstallVXXToDevice(const wxString& bundlePath, wxProgressDialog* dialog);
    bool WaitForDataDisk(wxProgressDialog* dialog);
    bool EjectDataDisk(wxProgressDialog* dialog);
    bool WaitForDevice(wxProgressDialog* dialog);

    // Game controllers (the crank and accelerometer controls are CrankControl's).
    void SetCrankPosition(float fractionOfTurn) override;
    void StepCrank(int actionType, float amount) override;
    void SetAccelerometer(float x, float y, float z) override;
    void HandleAction(int actionType, bool pressed) override;

    // Input: keys, wheel, button routing, device control, crank and
    // accelerometer (MainFrameInput.cpp over KeyInput, ButtonRouting and
    // CrankControl).
    bool HandleKey(int keyCode, bool pressed, int modifiers);
    bool MapKeyToButton(int keyCode, int* mask) const;
    void SendKeyToGame(int keyCode, bool pressed);
    void SetKeyLayout(int layout);
    int GetKeyLayout() const { return keyLayout; }
    wxString KeyLabelForButton(int mask) const;
    void UpdateFaceKeyLabels();
    void HandleButton(int mask, bool pressed);
    void HoldControllerScreenBlock(bool on);
    bool IsControllingDevice() const { return controlDevice; }
    void SetCrankAngle(double degrees);
    void SetCrankDocked(bool docked);
    void StepCrankAutoSpin();
    void ApplyAccelerometer(double x, double y, double z);
    void UpdateAccelerometerFromDial();
    void RotateScreen(bool clockwise);
    CrankControl& GetCrankControl() { return crank; }
    void OnKeyDown(wxKeyEvent& event);
    // Whether the key is the accelerator of a menu command that is greyed out.
    bool IsDisabledMenuAccelerator(int keyCode, int modifiers);
    void OnKeyUp(wxKeyEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnMouseWheel(wxMouseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void OnKillFocus(wxFocusEvent& event);
    void OnKeyLayout(wxCommandEvent& event);
    void OnUpdateKeyLayout(wxUpdateUIEvent& event);
    void OnVolumeSlider(wxCommandEvent& event);
    void OnVolumeButton(wxCommandEvent& event);
    void OnUseDeviceAsController(wxCommandEvent& event);
    void OnUpdateUseDeviceAsController(wxUpdateUIEvent& event);
    void OnControlDevice(wxCommandEvent& event);
    void OnUpdateControlDevice(wxUpdateUIEvent& event);
    void OnBootDataDisk(wxCommandEvent& event);
    void OnBootRecoveryDisk(wxCommandEvent& event);
    void OnGetDeviceScreenshot(wxCommandEvent& event);
    void OnEjectDisk(wxCommandEvent& event);
    void OnUpdateEjectDisk(wxUpdateUIEvent& event);
    void OnShowDeviceInfo(wxCommandEvent& event);
    void OnUpdateShowDeviceInfo(wxUpdateUIEvent& event);
    void OnUpdateDeviceCommand(wxUpdateUIEvent& event);
    void OnToolWindowClosed(wxCloseEvent& event);
    void OnRotateRight(wxCommandEvent& event);
    void OnRotateLeft(wxCommandEvent& event);
    void OnCrankDial(wxCommandEvent& event);
    void OnCrankAngleSpin(wxSpinEvent& event);
    void OnCrankDocked(wxCommandEvent& event);
    void OnCrankSpeedSlider(wxCommandEvent& event);
    void OnAccelerometerDial(wxCommandEvent& event);
    // Binds the device-controls strip's events and shows the crank state on it.
    void BindDeviceControls();

    // Lifecycle.
    void UpdateTitleAndMenus(int modifiers = 0);
    // A modal message box over the window, with the simulator paused (Modal) while it is up.
    int ModalMessageBox(const wxString& message, const wxString& caption, long style);
    // The key press being dispatched acted as a device key (HandleKey consumed
    // it): a menu command with that key as accelerator is dropped.
    void NoteKeyConsumed(int keyCode, int modifiers);
    bool IsCommandOfConsumedKey(int id) const;
    // Whether a key with Ctrl or Alt is the accelerator of a menu item: the
    // game's keys carry neither, so such a key is left to the menu.
    bool IsMenuAcceleratorKey(int keyCode, int modifiers) const;
    bool CheckSDKPath();

    // View options and tool windows (ViewOptions.cpp, MainFrame.cpp).
    void ShowDeviceControls(bool show);
    bool AreDeviceControlsShown() const;
    void ShowConsole(bool show);
    void SetConsoleFont(const wxFont& font) override;
    void ShowLuaMemory(bool show);
    void ShowMallocLog(bool show);
    void ShowSampler(bool show);
    ConsoleFrame* GetConsoleFrame() const { return consoleFrame; }
    // Made after the first frame, or at first use if that comes sooner.
    MemoryFrame* GetMemoryFrame()
    {
        CreateLaterToolWindows();
        return memoryFrame;
    }
    SamplerFrame* GetSamplerFrame()
    {
        CreateLaterToolWindows();
        return samplerFrame;
    }
    MallocFrame* GetMallocFrame() const { return mallocFrame; }

    // Runtime forwarders.
    void AppendHostMessage(const wxString& text) override;
    void ClearConsole() override;
    void RequestClose() override { Close(true); }
    void OnAppActivate(wxActivateEvent& event);

    // Render thread owner.
    wxEvtHandler* GetRenderEventHandler() override { return this; }
    void RenderThreadDestroyed() override { renderThread.store(nullptr); }

    bool AcceptsFocus() const override { return true; }
    bool AcceptsFocusFromKeyboard() const override { return true; }

    bool IsGameRunning() const { return gameRunning; }
    VWX::DeviceInterfacePanel* GetFace() const { return face; }
    wxMenu* GetDevicePopupMenu() const { return devicePopupMenu; }
    VWX::DeviceButton* GetStripButton(int index) const; // 0 Pause ... 8 Device Controls

    // The control strip's buttons, in their order along the strip.
    enum StripButton { PauseButton, RestartButton, ConsoleButton, SamplerButton, MemoryProfileButton,
                       ScreenshotButton, RecordButton, DeviceButton, DeviceControlsButton, StripButtonCount };
    // The prepared state icons of the Pause and Restart buttons.
    using StateIcon = MainWindowRules::StateIcon;
    using enum MainWindowRules::StateIcon;

private:
    void FinishStartup();
    void OnClose(wxCloseEvent& event);
    void OnDeviceButton(wxCommandEvent& event);
    void OnLockScreen(wxCommandEvent& event);
    void OnSysColourChanged(wxSysColourChangedEvent& event);
    void OnPauseButton(wxCommandEvent& event);
    void OnSamplerButton(wxCommandEvent& event);
    void OnLuaMemoryClose(wxCloseEvent& event);
    void OnSamplerClose(wxCloseEvent& event);
    void OnConsoleClose(wxCloseEvent& event);
    void OnShowLuaMemory(wxCommandEvent& event);
    void OnShowSampler(wxCommandEvent& event);
    void OnMemoryProfileButton(wxCommandEvent& event);
    void OnScreenshotButton(wxCommandEvent& event);
    void OnRecordButton(wxCommandEvent& event);
    void OnDeviceMenuButton(wxCommandEvent& event);
    // Online services (MainFrameOnline.cpp).
    void OnNoticeCheckResult(wxThreadEvent& event);
    void OnCheckForUpdates(wxCommandEvent& event);
    void OnNoticeWindowClose(wxCloseEvent& event);
    // A menu command whose service has no address: says so and names the setting.
    void ShowNotConfigured(const wxString& caption, const wxString& service, VWX::OnlineService which);
    void SendLaunchSignal();
    void HandleLink();
    void CreateToolWindows();
    // The memory and sampler windows: a tenth of a second of start-up that
    // no first frame needs. Does nothing once made or once closing began.
    void CreateLaterToolWindows();
    void BuildLayout();
    wxWindow* BuildControlStrip();
    wxWindow* BuildDeviceControls();
    wxBitmap StripIcon(const char* name, bool dimmed = false);

    // Menus (MainMenus.cpp).
    void BuildMenus();
    void OnQuit(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnHelp(wxCommandEvent& event);
    void OnShowJoinElist(wxCommandEvent& event);
    void OnRegisterSimulator(wxCommandEvent& event);
    void OnSerialNumberAndAccessToken(wxCommandEvent& event);
    void OnShowMetadata(wxCommandEvent& event);
    void OnShowMallocLog(wxCommandEvent& event);
    void OnRevealDataFolder(wxCommandEvent& event);
    void OnWrapCurrentGame(wxCommandEvent& event);
    void OnPause(wxCommandEvent& event);
    void OnUpdateMenuItem(wxUpdateUIEvent& event);
    void OnUpdateZoom(wxUpdateUIEvent& event);
    void OnUpdateSimulateDeviceAppearance(wxUpdateUIEvent& event);
    void OnUpdateEnableDebugOverlay(wxUpdateUIEvent& event);
    void OnUpdateHighlightScreenUpdates(wxUpdateUIEvent& event);
    void OnUpdateShowSpriteCollisions(wxUpdateUIEvent& event);
    void OnUpdateShowConsole(wxUpdateUIEvent& event);
    void OnUpdateShowLuaMemory(wxUpdateUIEvent& event);
    void OnUpdateShowSampler(wxUpdateUIEvent& event);
    void OnUpdatePause(wxUpdateUIEvent& event);
    void OnUpdatePauseInBackground(wxUpdateUIEvent& event);
    void OnUpdateLockScreen(wxUpdateUIEvent& event);
    void OnUpdateCheckForUpdates(wxUpdateUIEvent& event);
    bool TryBefore(wxEvent& event) override;

    // Game loading (GameLoading.cpp).
    void OnReset(wxCommandEvent& event);
    void OnOpen(wxCommandEvent& event);
    void OnRecentFile(wxCommandEvent& event);

    // View options (ViewOptions.cpp).
    void OnZoom(wxCommandEvent& event);
    void OnSimulateDeviceAppearance(wxCommandEvent& event);
    void OnEnableDebugOverlay(wxCommandEvent& event);
    void OnHighlightScreenUpdates(wxCommandEvent& event);
    void OnShowSpriteCollisions(wxCommandEvent& event);
    void OnMallocPool(wxCommandEvent& event);
    void OnPauseInBackground(wxCommandEvent& event);
    void OnPreferences(wxCommandEvent& event);
    void OnShowDeviceControls(wxCommandEvent& event);
    void OnDeviceControlsButton(wxCommandEvent& event);
    void OnShowConsole(wxCommandEvent& event);
    void OnConsoleButton(wxCommandEvent& event);

    DebuggerConnection* debuggerConnection = nullptr;
    wxString lastLoadError; // why the last bundle load failed, for the debugger's launch reply
    VWX::DeviceAppearance appearance;
    VWX::DeviceInterfacePanel* face = nullptr;
    wxBoxSizer* mainSizer = nullptr;
    wxMenu* devicePopupMenu = nullptr;
    VWX::VXBox* upperStripBox = nullptr;
    wxWindow* controlStrip = nullptr;
    VWX::VXBox* lowerStripBox = nullptr;
    wxWindow* deviceControlsPanel = nullptr;
    wxFlexGridSizer* deviceControlsGrid = nullptr;
    bool gameRunning = false;
    wxString commandLineGame, linkText, launchArguments;
    wxFileHistory fileHistory{6, wxID_FILE1};
    int zoom = 1;
    uint8_t shownVolume = 0;
    bool pauseInBackground = false;
    wxColour themeBackground, themeText;
    wxFont labelFont, smallLabelFont;
    VWX::DeviceButton* stripButtons[StripButtonCount] = {};
    wxBitmap stateIcons[StateIconCount];
    wxImage screenImage, compositeImage, debugOverlay, updateOverlay, collisionOverlay;
    // What the last picture was made of (RefreshLCD skips an unchanged one).
    struct LCDPictureInputs {
        uint32_t light = 0, dark = 0, debugColour = 0, updateColour = 0, collisionColour = 0;
        int orientation = 0, scale = 0, ox = 0, oy = 0, width = 0, height = 0;
        bool operator==(const LCDPictureInputs&) const = default;
    } lastPictureInputs;
    std::vector<uint8_t> lastDebugRows, lastUpdateRows, lastCollisionRows, lastScreenRows;
    bool pictureValid = false;
    bool pictureBlended = false; // a layer was blended into the shown picture
    VWX::DisplayRowPainter rowPainter; // the screen rows in the pixel colours
    int consumedKeyCode = 0, consumedKeyModifiers = 0;

protected:
    // Input state (used by KeyInput, ButtonRouting and CrankControl).
    int crankSpeed = 0;
    uint8_t userVolume = 0;
    bool recording = false;
    GifRecorder gifRecorder;
    bool screenBlockHeld = false;
    bool controlDevice = false;
    int keyLayout = 0;
    // The crank and accelerometer state and rules (it keeps the auto-spin speed).
    CrankControl crank;

    // The device-controls strip, built by BuildDeviceControls; CrankControl
    // binds their events.
    DeviceDirectional* accelerometerDial = nullptr;
    DeviceDirectional* crankDial = nullptr;
    wxCheckBox* dockedCheck = nullptr;
    wxSpinCtrl* crankAngleSpin = nullptr;
    wxSlider* crankSpeedSlider = nullptr;

    // Tool windows and services.
    ConsoleFrame* consoleFrame = nullptr;
    MemoryFrame* memoryFrame = nullptr;
    SamplerFrame* samplerFrame = nullptr;
    bool toolWindowsGone = false; // the close took them down: make none again
    bool firstFrameRun = false;
    wxFrame* deviceInfoFrame = nullptr;
    DeviceConnection* deviceConnection = nullptr;
    MallocFrame* mallocFrame = nullptr;
    wxPreferencesEditor* preferences = nullptr;
    VWX::Tidings* tidings = nullptr;          // the check under way, or null
    VWX::TidingsFrame* noticeWindow = nullptr; // the notice shown, or null

    friend class MainFrameTestAccess;
    wxDECLARE_EVENT_TABLE();
};

// The runtime's hooks into the main window.
void ErrorPauseHook(int flag);
void DisplayNowHook(int flag);
void OnGameDidLoad(const char* hostPath);
void OnGameWillLoad(const char* hostPath);
// MainWindowPointer() as the window itself, for the window's own files.
MainFrame* MainFramePointer();

// A device's 12000-byte screen dump (rows of 50 bytes, most significant bit
// leftmost, set = light) as an upright 400 x 240 image in the two colours.
wxImage DeviceScreenToImage(const ByteBuffer& dump, const wxColour& light, const wxColour& dark);
// The other way: a 400 x 240 image as the device's 12000 screen bytes, a bit
// set where the pixel's BT.709 luminance is at least 0.5 (alpha ignored).
std::string ImageToDeviceScreen(const wxImage& image);
