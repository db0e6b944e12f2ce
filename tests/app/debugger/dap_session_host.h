// The harness around a debug session for the tests and the DAP host program:
// the runtime on a temporary disk with the fixture game copied in, a handler
// that loads games and runs frames as the main window does, and a pump that
// plays the GUI thread (events, then one frame unless paused).
#pragma once
#include "debugger/DebuggerConnection.h"
#include "debugger/DebuggerConnectionHandler.h"
#include "debugger/RuntimeSeam.h"
#include "harness/runtime_harness.h"
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/utils.h>

class DapSessionHost : public DebuggerConnectionHandler {
public:
    // gameBundle: a packed bundle folder, copied to "/Games/DapGame.vxx".
    explicit DapSessionHost(const std::string& gameBundle)
    {
        vxh::RuntimeOptions options;
        options.loadGame = false;
        runtime = std::make_unique<vxh::Runtime>(options);
        gamePath = runtime->diskRoot() + "/Games/DapGame.vxx/";
        std::filesystem::copy(gameBundle, gamePath, std::filesystem::copy_options::recursive);
        cGamePath = runtime->addBundle("/Games/CGame.vxx") + "/";
        connection = std::make_unique<DebuggerConnection>(this, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (connection->GetPort() == 0 && std::chrono::steady_clock::now() < deadline)
            wxMilliSleep(1);
    }
    ~DapSessionHost() override
    {
        connection.reset();
        runtime.reset();
    }

    bool LoadGame(const wxString& path) override
    {
        const std::string host = path.empty() ? runtime->diskRoot() + "/System/Launcher.vxx/" : path.utf8_string();
        connection->OnGameLoad(wxString::FromUTF8(host));
        const int status = sim_loadGame(host.c_str());
        const char* error = system_getErrorMessage();
        loadError = status == 0 ? "" : (error ? error : "");
        connection->OnGameDidLoad(wxString::FromUTF8(host));
        ++loads;
        if (status == 0)
            paused = false;
        return status == 0;
    }
    wxString GetLoadError() override { return wxString::FromUTF8(loadError); }
    void SetDebuggerPaused(bool on) override { paused = on; }
    void StepFrame() override { RunFrame(); }
    bool IsDebuggerPaused() override { return paused; }

    void RunFrame()
    {
        runtime->runFrames(1);
        ++frames;
    }
    // One turn of the GUI thread.
    void Pump()
    {
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        if (!paused)
            RunFrame();
        wxMilliSleep(2);
    }
    // Runs script on a client thread while this thread pumps; false on time-out.
    bool RunClient(const std::function<void()>& script, int timeoutMs = 90000)
    {
        std::atomic<bool> done{false};
        std::thread client([&] {
            script();
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done && std::chrono::steady_clock::now() < deadline)
            Pump();
        const bool finished = done;
        if (!finished)
            connection->ReleaseStop();
        client.join();
        return finished;
    }
    int Port() const { return connection->GetPort(); }

    std::unique_ptr<vxh::Runtime> runtime;
    std::unique_ptr<DebuggerConnection> connection;
    std::string gamePath, cGamePath, loadError;
    std::atomic<bool> paused{false};
    std::atomic<int> frames{0}, loads{0};
};
