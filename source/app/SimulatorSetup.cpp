// The runtime's audio devices are SDL devices opened here on its request; the
// runtime itself never includes SDL.
#include "app/SimulatorSetup.h"
#include "shared/MainWindow.h"
#include "RuntimeSeam.h"
#include "app/SDKPaths.h"
#include "app/SimulatorLua.h"
#include <SDL.h>
#include <cstdlib>
#include <mutex>
#include <wx/app.h>
#include <wx/config.h>
#include <wx/log.h>

// Connects the runtime to the application and disconnects it again. SetupSimulator hands over the
// callbacks, folders, heap size and audio functions and then calls sim_init; ShutdownSimulator
// stops the runtime and then withdraws hooks. In between, the runtime's messages come back through
// the forwarders, which reach the window only while gMainFrame is set, and through
// SetupLogCallback, which also gathers errors in gStartupErrorText.
MainFrame* gMainFrame = nullptr;

MainWindow* BuiltMainWindow() { return gMainFrame ? MainWindowPointer() : nullptr; }
wxString gStartupErrorText;

// The process-wide SDK paths, made on first use.
static const SDKPaths& Paths()
{
    // Built by the first caller; the language makes that initialisation happen once even if two
    // threads arrive together.
    static const SDKPaths paths;
    return paths;
}

wxString SimulatorSDKRoot() { return Paths().Subdirectory(wxEmptyString); }

wxFileName SimulatorDiskDir() { return Paths().DiskDir(); }

namespace {

void ForwardHostMessage(const char* text, void*)
{
    if (MainWindow* window = BuiltMainWindow(); text && window)
        window->AppendHostMessage(wxString::FromUTF8(text));
}

void ForwardClearConsole()
{
    if (MainWindow* window = BuiltMainWindow())
        window->ClearConsole();
}

uint32_t AudioOpen(int capture, const SimAudioSpec* spec, SimAudioCallback callback, void* userdata)
{
    SDL_AudioSpec want{}, have{};
    want.freq = spec->frequency;
    want.format = AUDIO_S16LSB;
    want.channels = Uint8(spec->channels);
    want.samples = Uint16(spec->samples);
    want.callback = callback;
    want.userdata = userdata;
    // The last argument, 0, allows no change of format, so SDL converts where needed and the
    // callback gets what the runtime asked for. A null name selects the default device. The new
    // device starts paused and is silent until AudioPause is called with 0.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, capture, &want, &have, 0);
    if (id == 0)
        wxLogMessage("Audio device could not be opened: %s", SDL_GetError());
    return id;
}

void AudioPause(uint32_t device, int paused) { SDL_PauseAudioDevice(device, paused); }
void AudioLock(uint32_t device) { SDL_LockAudioDevice(device); }
void AudioUnlock(uint32_t device) { SDL_UnlockAudioDevice(device); }
void AudioClose(uint32_t device) { SDL_CloseAudioDevice(device); }

const SimAudioHooks kAudioHooks = {AudioOpen, AudioPause, AudioLock, AudioUnlock, AudioClose};

} // namespace

void SetupLogCallback(int level, const char* text)
{
    if (!text)
        return;
    const wxString line = wxString::FromUTF8(text);
    // Lines of level 4 and up are gathered as well as logged; level 3 and below are just logged.
    if (level > 3) {
        // The runtime may log from the audio thread too.
        static std::mutex guard;
        std::lock_guard<std::mutex> lock(guard);
        gStartupErrorText << line << "\n";
    }
    // The text goes in as an argument, not as the format, so a percent sign in a game's output is
    // printed as it stands.
    wxLogMessage("%s", line);
}

bool SetupSimulator()
{
    system_setHostMessageCallback(ForwardHostMessage, nullptr);
    lua_setClearConsoleCallback(ForwardClearConsole);
    const wxFileName disk = SimulatorDiskDir();
    const wxString diskPath = disk.GetPath(wxPATH_GET_VOLUME);
    if (!disk.DirExists())
        wxLogMessage("Disk path does not exist: %s", diskPath);
    // The named buffer keeps the bytes alive for the call on the next line.
    const wxScopedCharBuffer diskUtf8 = diskPath.utf8_str();
    sim_setDiskRoot(diskUtf8.data() ? diskUtf8.data() : "");
    const wxString dataPath = diskPath + "/Data";
    sim_setDataRoot(dataPath.utf8_str().data());
    long pool = 0;
    // Get(false) does not create a configuration when none is set; the pool size then stays 0,
    // which also leaves allocation logging off.
    if (wxConfigBase* config = wxConfigBase::Get(false))
        config->Read("MallocPoolSize", &pool, 0L);
    vx_setHeapSize(pool);
    vx_setAllocationLogging(pool > 0);
    platform_setConsoleSink(SetupLogCallback);
    platform_setSimulatorLuaRegistrar(RegisterSimulatorLuaFunctions);
    SimulatorLua_setScreenshotFolder(diskPath + "/Screenshots");
    sim_setAudioHooks(&kAudioHooks);
    // The runtime starts after everything above is in place. It starts even when the folders are
    // missing; the result tells the caller whether both the disk and its Data folder exist.
    sim_init();
    return disk.DirExists() && wxFileName::DirExists(dataPath);
}

// Checks the disk folder alone, while SetupSimulator's result also needs Data inside it.
bool IsSDKPathValid()
{
    const wxFileName disk = SimulatorDiskDir();
    if (!disk.DirExists()) {
        wxLogMessage("Virtual Disk Path Not Found: %s", disk.GetFullPath());
        return false;
    }
    return true;
}

void ShutdownSimulator()
{
    // Shutdown comes first, while the audio and message hooks are still set, so the runtime can
    // use them as it stops.
    sim_shutdown();
    sim_setAudioHooks(nullptr);
    platform_setSimulatorLuaRegistrar(nullptr);
    system_setHostMessageCallback(nullptr, nullptr);
    lua_setClearConsoleCallback(nullptr);
}
