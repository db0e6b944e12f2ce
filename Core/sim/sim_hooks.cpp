// The hooks through which the lower layers of the runtime reach the layers
// above them, all installed here when the program starts (static
// initialisation, before main and before any other thread): the platform
// services, the heap, the file layer's game identity, the asset checks, the
// info-file language, the Lua host's system services and the system's
// entry-point hooks. Each setter copies a table of plain function pointers.
#include "foundation/allocator.h"
#include "foundation/asset_reader.h"
#include "foundation/datetime.h"
#include "foundation/file_internal.h"
#include "foundation/platform.h"
#include "foundation/vxxinfo.h"
#include "gameapi/gameapi.h"
#include "graphics/LCDFont.h"
#include "graphics/graphics_api.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_class.h"
#include "luahost/lua_host.h"
#include "sim/sim.h"
#include "sim/sim_internal.h"
#include "sound/AudioSample.h"
#include "sound/FilePlayer.h"
#include "system/lua_services.h"
#include "system/lua/lua_system_api.h"
#include "system/lua_vantorix.h"
#include "system/web/network.h"
#include "system/permissions.h"
#include "system/settings.h"
#include "system/system.h"
#include "system/system_services.h"
#include "system/system_sounds.h"

#include "lauxlib.h"


namespace {

// Wires the runtime together by handing function pointers to the setters of the lower layers,
// which can then call upward. The constant at the end of the file runs the two installers in order
// as its initialiser. Tables start zeroed, so a hook that is not assigned stays null. The two
// asset checks take a loaded block, its length and a packed value, and return 1 on success:
// checkFont reduces the value to a 0 or 1 flag, while layOutSample unpacks it and fills in the
// record.
int checkFont(void* block, uint32_t length, uint32_t value)
{
    return LCDFont_validate((LCDFont*)block, value != 0 ? 1 : 0, length) ? 1 : 0;
}

// A loaded audio asset becomes the sound engine's sample record.
int layOutSample(void* block, uint32_t length, uint32_t value)
{
    AudioSample* sample = (AudioSample*)block;
    // The format sits in bits 24-29 and the rate in the low 24 bits: 0x0300AC44 gives format 3,
    // 16-bit stereo, at 44100 frames per second.
    int format = (int)((value >> 24) & 0x3F);
    uint32_t rate = value & 0xFFFFFF;
    uint32_t currentRate = 0;
    AudioSample_getData(sample, nullptr, nullptr, &currentRate, nullptr);
    // A rate of 0 marks a block that was never set up. A live record must skip the init, which
    // would reset its reference count to 1.
    if (currentRate == 0)
        AudioSample_init(sample, length, format, rate);
    // Null data means the bytes sit inline behind the header. For ADPCM this call has no effect,
    // so on a first load the fields written by AudioSample_init stand.
    AudioSample_setData(sample, nullptr, format, rate, length, 0);
    return 1;
}

void installPlatformHooks()
{
    platform_RuntimeHooks hooks = {};
    // Durations measured from the frame start stay the same across a clock jump.
    hooks.clockJumped = [](float seconds) { system_frameStartTime -= seconds; };
    hooks.frameShown = system_recordFrameTime;
    hooks.volumeChanged = settings_setVolume;
    // System games pass without a permission check; for other games only a result of exactly 2
    // grants access.
    hooks.mayUseMicrophone = [] { return sim_isSystemGame() || permissions_check(1, nullptr, 0) == 2 ? 1 : 0; };
    hooks.lockAudio = sim_lockAudio;
    hooks.setMicCapturePaused = sim_setMicCapturePaused;
    hooks.debugBitmap = sim_debugBitmap;
    platform_setRuntimeHooks(&hooks);

    vx_HeapHooks heap = {};
    // Wrapped in functions so the heap reads the current value at each call, not the one at
    // startup. These lambdas must stay free of captures to convert to plain function pointers.
    heap.gameState = [] { return gameLuaState; };
    heap.frameNumber = [] { return system_frameNumber; };
    vx_setHeapHooks(&heap);

    vx_fileGameIdentity identity = {sim_getGamePath, sim_isSystemGame};
    vx_fileSetRuntimeIdentity(&identity);

    // Ties the asset kind to its check, so the cast inside each check relies on this pairing.
    vx_setAssetCheck(kAssetFont, checkFont);
    vx_setAssetCheck(kAssetAudio, layOutSample);
    vx_setAssetCatalogAppHook(system_isCatalogApp);
    vxxinfo_setLanguageHook(system_getLanguage);
    vx_setTimezoneOffsetHook(settings_getTimezoneOffset);
    gfx_setBitmapAdoptHook([](LCDBitmap* bitmap) { return lua_adoptCachedObject(bitmap); });

    // Filled by position, so the order here must follow the struct's declaration.
    FilePlayerHTTPHooks http = {HTTPConnection_retain, HTTPConnection_release, HTTPConnection_getBytesAvailable,
                                HTTPConnection_read};
    FilePlayer_setHTTPHooks(&http);

    SystemGameAPIHooks gameAPI = {vx_getGameAPI, vx_updateSystemAppCallbacks};
    system_setGameAPIHooks(&gameAPI);
}

void installLuaHostServices()
{
    LuaHostServices s = {};
    s.coreFunctions = lua_coreFunctions;
    s.resetCoreFunctionState = lua_resetCoreFunctionState;
    s.hasHostMessageCallback = system_hasHostMessageCallback;
    s.sendHostMessage = system_sendHostMessage;
    s.switchToLauncher = system_switchToLauncher;
    // A reboot here is a switch to the launcher without launch arguments, not a process restart.
    // Settings are saved before the switch is requested.
    s.reboot = [] {
        settings_save();
        sim_requestGameSwitch("/System/Launcher.vxx", nullptr);
    };
    s.isSystemGame = sim_isSystemGame;
    s.registerServerAPI = system_registerServerAPI;
    s.registerNetworkAPI = system_registerNetworkAPI;
    s.registerScoreboardsAPI = system_registerScoreboardsAPI;
    s.registerVideoStreamAPI = system_registerVideoStreamAPI;
    s.queueCallback = system_queueCallback;
    s.requestMicrophoneAccess = vx_requestMicrophoneAccess;
    s.setLoadYieldMessage = system_setLoadYieldMessage;
    s.playSystemSound = loadSoundData;
    // The launched and requested paths come from different layers, system and sim; do not swap
    // them.
    s.launchedGamePath = system_getGamePath;
    s.requestedGamePath = sim_getGamePath;
    s.launchArgs = system_getLaunchArgs;
    s.getRefreshRate = display_getRefreshRate;
    s.setRefreshRate = display_setRefreshRate;
    s.isFlipped = settings_getFlipped;
    s.languageFromName = localization_languageFromName;
    s.localizedText = system_getLocalizedText;
    s.crankChange = system_getCrankChange;
    s.captureLuaError = system_captureLuaError;
    // Relaxed ordering is enough to read the flag itself, but it orders no other memory. Do not
    // use the result to decide that other shared data is ready.
    s.isCollecting = [] { return __atomic_load_n(&system_isCollecting, __ATOMIC_RELAXED); };
    // The three loads are separate, so each value is whole but the set may mix two frames. The
    // pointers are written without a null test.
    s.frameStats = [](int* frame, float* update, float* gc) {
        __atomic_load(&system_frameNumber, frame, __ATOMIC_RELAXED);
        __atomic_load(&system_lastUpdateDuration, update, __ATOMIC_RELAXED);
        __atomic_load(&system_lastGCDuration, gc, __ATOMIC_RELAXED);
    };
    lua_setHostServices(&s);

    // The opposite direction from the table above: these let the system layer call into sim.
    SystemSimHooks sim = {};
    sim.requestGameSwitch = sim_requestGameSwitch;
    sim.setDebugDrawColor = sim_setDebugDrawColor;
    system_setSimHooks(&sim);
}

// The comma expression runs both installers and then yields true; the attribute is there because
// nothing reads the constant. C++ leaves the order of static initialisation between source files
// open, so the setters must not depend on globals that other files initialise dynamically.
[[maybe_unused]] const bool installed = (installPlatformHooks(), installLuaHostServices(), true);

}  // namespace
