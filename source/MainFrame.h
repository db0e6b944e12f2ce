// The main window: the device face with the screen, the render thread that
// paces frames, the per-frame drive of the runtime and the painting of the
// display with its overlays, the pause state, the first game from the command
// line and the orderly close. Menus, tool windows and the device link are
// added by the main-window work that extends this class.
#pragma once
#include "DebuggerConnectionHandler.h"
#include "kit/DeviceInterfacePanel.h"
#include "kit/GamePadControl.h"
#include "kit/DevicePalette.h"
#include "kit/RenderThread.h"
#include <cstdint>
#include <wx/frame.h>
#include <wx/image.h>

class MainFrame : public wxFrame,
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
    const wxImage& GetCompositeImage() const { return compositeImage; }
    void ClearForGameLoad(const wxString& gamePath, bool clearScreen);
    void OnLCDPaint();

    // Pause.
    void SetPaused(bool on, int reason);
    void SetDebuggerPaused(bool on) override;
    bool IsDebuggerPaused() override;
    void LoadGame(const wxString& gamePath) override;

    // Game controllers (the crank and accelerometer controls come later).
    void SetCrankPosition(float fractionOfTurn) override;
    void StepCrank(int actionType, float amount) override;
    void SetAccelerometer(float x, float y, float z) override;
    void HandleAction(int actionType, bool pressed) override;
    void UpdateTitleAndMenus(int modifiers);

    // Runtime forwarders.
    void AppendHostMessage(const wxString& text);
    void ClearConsole();
    void OnAppActivate(wxActivateEvent& event);

    // Render thread owner.
    wxEvtHandler* GetRenderEventHandler() override { return this; }
    void RenderThreadDestroyed() override { renderThread.store(nullptr); }

    bool AcceptsFocus() const override { return true; }
    bool AcceptsFocusFromKeyboard() const override { return true; }

    bool IsGameRunning() const { return gameRunning; }

private:
    void FinishStartup();
    bool CheckSDKPath();
    bool LoadCommandLineGame();
    bool LoadGamePath(const wxString& hostPath);
    void LoadLauncher();
    void OnClose(wxCloseEvent& event);
    void OnDeviceButton(wxCommandEvent& event);
    void OnLockScreen(wxCommandEvent& event);
    void OnSysColourChanged(wxSysColourChangedEvent& event);

    VWX::DeviceAppearance appearance;
    VWX::DeviceInterfacePanel* face = nullptr;
    wxBoxSizer* mainSizer = nullptr;
    bool gameRunning = false;
    wxString commandLineGame, linkText, launchArguments;
    int zoom = 1;
    float lastFrameRate = -1.0f;
    uint8_t shownVolume = 0;
    bool pauseInBackground = false;
    wxImage screenImage, compositeImage, debugOverlay, updateOverlay, collisionOverlay;
};

// The runtime's hooks into the main window.
void ErrorPauseHook(int flag);
void DisplayNowHook(int flag);
