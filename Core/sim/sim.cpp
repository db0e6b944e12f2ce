// Runtime start, the frame drive, game loads and switches, input and pause.
// One runtime instance of global state; a requested switch waits for the
// start of the next frame so that no game is torn down mid-frame.
#include "gameapi/gameapi.h"
#include "sim/sim.h"
#include "sim/sim_internal.h"
#include "foundation/allocator.h"
#include "foundation/buttons.h"
#include "foundation/file_backend.h"
#include "foundation/platform.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"
#include "system/system.h"

#include <atomic>
#include <ctype.h>
#include <stdio.h>
#include <string.h>

namespace {
// Host directory of the disk, without a trailing slash: device paths such as "/Games/a.vxx" are
// appended to it and cut from it again.
char diskRoot[1024];
char gamePath[128];
// Set by sim_requestGameSwitch and acted on by sim_update; until then gamePath already names the
// requested game, not the running one.
int switchPending = 0;
// Both get the host path, and run only around a switch done in sim_update, not when the
// application calls sim_loadGame itself.
SimGameLoadCallback beforeLoad = nullptr;
SimGameLoadCallback afterLoad = nullptr;
// Why the runtime is paused, one bit per reason; paused while any is set.
// Changed on the GUI thread, read by any (the sampler asks too).
std::atomic<uint32_t> pauseReasons{0};

// Relaxed order is enough, since no other data is published through this flag.
inline bool isPaused() { return pauseReasons.load(std::memory_order_relaxed) != 0; }

// The result is always terminated; a null source gives an empty string.
void copyTruncated(char* dst, size_t size, const char* src)
{
    snprintf(dst, size, "%s", src ? src : "");
}
}

extern "C" {

void sim_setDiskRoot(const char* hostPath)
{
    copyTruncated(diskRoot, sizeof diskRoot, hostPath);
    simfs_setDiskRoot(hostPath);
}

void sim_setDataRoot(const char* hostPath) { simfs_setDataRoot(hostPath); }

// The heap comes first. The audio hooks must be registered before this call, or no output device
// opens. The output opens paused and is started only after the system is set up.
void sim_init(void)
{
    vx_heapInit();
    sim_displayInit();
    sim_audioOpenOutput();
    system_initDataFolders();
    system_setDeviceLocked(1);
    sim_pauseAudioOutput(0);
    sim_displayAttachOverlays();
}

void sim_shutdown(void)
{
    system_gameWillTerminate();
    sim_audioShutdown();
    sim_displayShutdown();
    vx_freeButtonQueue();
    // The library goes last: freeing the game state closes an open system
    // menu, which resumes the game through its event handler.
    system_freeGameState();
    platform_unloadGameLibrary();
    gameapi_freeRecords();
    // A pending switch or pause must not carry over into a later start. The disk root and load
    // callbacks are kept.
    switchPending = 0;
    pauseReasons.store(0, std::memory_order_relaxed);
    gamePath[0] = '\0';
}

int sim_update(void)
{
    // While paused nothing below runs, so a requested switch also waits until the last pause
    // reason is cleared.
    if (isPaused()) return 1;
    if (switchPending) {
        char hostPath[4096];
        hostPath[0] = '\0';
        const char* running = system_getGamePath();
        // A different game is looked up under the disk root: "/disk" and "/Games/a.vxx" give
        // "/disk/Games/a.vxx". Restarting the running game maps its device path instead, because
        // it may have been loaded from outside the disk root.
        if (running == nullptr || strcmp(running, gamePath) != 0) {
            snprintf(hostPath, sizeof hostPath, "%s%s", diskRoot, gamePath);
        } else {
            const char* mapped = map_device_path(running);
            if (mapped) copyTruncated(hostPath, sizeof hostPath, mapped);
        }
        // Empty when the running game's path could not be mapped; the request is then dropped
        // without a load or callbacks.
        if (hostPath[0] != '\0') {
            if (beforeLoad) beforeLoad(hostPath);
            if (sim_loadGame(hostPath) != 0) {
                // The launcher's load clears the reason: say it first.
                const char* why = system_getErrorMessage();
                if (why != nullptr) platform_logError("Couldn't launch %s: %s", gamePath, why);
                // hostPath is overwritten so that the after-load callback gets the launcher's
                // path, the one last loaded, and not the failed one.
                snprintf(hostPath, sizeof hostPath, "%s/System/Launcher.vxx", diskRoot);
                sim_loadGame(hostPath);
            }
            if (afterLoad) afterLoad(hostPath);
        }
        switchPending = 0;
    }
    vx_latchButtonEvents();
    int ok = system_update();
    if (!ok) {
        const char* message = system_getErrorMessage();
        if (message) {
            // A stopped game reports its error at every frame: log it once.
            static uint32_t loggedSerial = 0;
            // The serial is compared, not the text, so a new error with the same wording is still
            // logged.
            if (system_getErrorSerial() != loggedSerial) {
                loggedSerial = system_getErrorSerial();
                platform_logError("Update error: %s", message);
            }
            return 0;
        }
    } else if (sim_getDebugOverlayEnabled() && gameLuaState != nullptr && lua_waitElapsed() &&
               !system_isDeviceLocked() && !(gfx_hasPushedContexts() && lua_isUpdateSuspended(gameLuaState))) {
        sim_callDebugDraw();
    }
    system_runAnimators();
    system_recordFrameTime();
    return 1;
}

// Converts to milliseconds: 5 becomes 5000, while zero and negative values pass 0.
void sim_setWatchdogSeconds(int seconds) { lua_watchdogSetLimit(seconds > 0 ? (uint32_t)seconds * 1000u : 0u); }
void sim_holdWatchdog(int hold) { lua_watchdogHold(hold); }
void sim_beginEvaluation(void) { lua_watchdogEvaluationEnter(); }
void sim_endEvaluation(void) { lua_watchdogEvaluationLeave(); }

// Runs before each load, the launcher fallback included, so that nothing of the previous game's
// input, menus, display or open file count reaches the next. Held buttons are pressed again only
// after the reset, which would otherwise undo it.
static void resetRuntime(void)
{
    sim_displayClearDebugFrame();
    platform_stopMicrophone();
    vx_resetButtons();
    vx_repressHeldButtons();
    systemMenu_close(0);
    systemOverlay_close(0);
    sim_displayMakeScreenFrameCurrent();  // also resets the debug-draw colour
    display_resetRefreshRate();
    gameList_clear();
    simfs_resetOpenFileCount();
}

// Returns 0 on success; sim_update treats other values as failure. A path under the disk root
// launches by its device path: "/disk/Games/a.vxx" becomes "/Games/a.vxx". Elsewhere the game
// itself becomes the file root and is launched as "/", with gamePath holding just its last path
// component.
int sim_loadGame(const char* hostPath)
{
    if (hostPath == nullptr) {
        platform_reportNullArgument("sim_loadGame", "path");
        return 6;
    }
    resetRuntime();
    size_t rootLen = strlen(diskRoot);
    if (rootLen > 0 && strncmp(hostPath, diskRoot, rootLen) == 0) {
        simfs_setGameRoot(diskRoot);
        copyTruncated(gamePath, sizeof gamePath, hostPath + rootLen);
        return system_launchGame(gamePath, nullptr);
    }
    char copy[4096];
    copyTruncated(copy, sizeof copy, hostPath);
    size_t len = strlen(copy);
    // Without this "/x/Foo.vxx/" would yield an empty name after the last slash instead of
    // "Foo.vxx".
    if (len > 0 && copy[len - 1] == '/') copy[--len] = '\0';
    const char* slash = strrchr(copy, '/');
    copyTruncated(gamePath, sizeof gamePath, slash ? slash + 1 : copy);
    simfs_setGameRoot(hostPath);
    return system_launchGame("/", nullptr);
}

// Only records the request, so it can be called from a running game; the load happens in
// sim_update. A second request before then replaces the first. A missing leading slash is added,
// and 126 characters plus slash and terminator exactly fill gamePath.
void sim_requestGameSwitch(const char* devicePath, const char* launchArgs)
{
    if (devicePath == nullptr) {
        platform_reportNullArgument("sim_requestGameSwitch", "path");
        return;
    }
    if (devicePath[0] == '/') copyTruncated(gamePath, sizeof gamePath, devicePath);
    else snprintf(gamePath, sizeof gamePath, "/%.126s", devicePath);
    system_setLaunchArgs(launchArgs);
    switchPending = 1;
}

const char* sim_getGamePath(void) { return gamePath; }

// Asks the system for the running game, as gamePath may already name a pending one. No game counts
// as a system game.
int sim_isSystemGame(void)
{
    const char* p = system_getGamePath();
    return p == nullptr || strncmp(p, "/System/", 8) == 0;
}

void sim_setBeforeGameLoadCallback(SimGameLoadCallback fn) { beforeLoad = fn; }
void sim_setAfterGameLoadCallback(SimGameLoadCallback fn) { afterLoad = fn; }

// ---- input ----

void sim_keyEvent(int key, int pressed)
{
    // The range test must precede isprint, which is defined only for unsigned char values and EOF.
    if (isPaused() || key < 1 || key > 254 || !isprint(key)) return;
    char c = (char)(signed char)key;
    if (pressed) system_keyPressed(c);
    else system_keyReleased(c);
}

int sim_buttonEvent(uint32_t mask, int pressed)
{
    if (isPaused()) return 0;
    if (pressed) vx_pressButton(mask);
    else vx_releaseButton(mask);
    return 1;
}

int sim_isButtonPressed(uint32_t mask) { return vx_isButtonDown(mask); }

// Only capital letters match. On 0 the mask is left untouched; a null mask just asks whether the
// letter names a button.
int sim_buttonForLetter(int letter, uint32_t* mask)
{
    uint32_t m;
    switch (letter & 0xFF) {
    case 'A': m = kButtonA; break;
    case 'B': m = kButtonB; break;
    case 'D': m = kButtonDown; break;
    case 'L': m = kButtonLeft; break;
    case 'M': m = kButtonMenu; break;
    case 'R': m = kButtonRight; break;
    case 'U': m = kButtonUp; break;
    default: return 0;
    }
    if (mask) *mask = m;
    return 1;
}

void sim_setCrankAngle(float degrees) { platform_setCrankAngle(degrees); }
float sim_getCrankAngle(void) { return platform_getCrankAngle(); }
void sim_setCrankDocked(int flag) { platform_setCrankDocked(flag); }
int sim_isCrankDocked(void) { return platform_isCrankDocked(); }

// Turns x and y by quarter turns to follow the screen orientation; z stays. In orientation 1 a
// reading of (1, 0, 0) becomes (0, -1, 0), and case 3 is the inverse of case 1.
void sim_setAccelerometer(float x, float y, float z)
{
    switch (sim_getOrientation()) {
    case 1: platform_setAccelerometer(y, -x, z); break;
    case 2: platform_setAccelerometer(-x, -y, z); break;
    case 3: platform_setAccelerometer(-y, x, z); break;
    default: platform_setAccelerometer(x, y, z); break;
    }
}

int sim_isAccelerometerEnabled(void) { return platform_isAccelerometerEnabled(); }

// ---- sound and pause ----

void sim_setVolume(int volume) { platform_setSystemVolume(volume); }
int sim_getVolume(void) { return platform_getSystemVolume(); }

void sim_setPauseReasons(uint32_t bits, int set)
{
    uint32_t before = set ? pauseReasons.fetch_or(bits) : pauseReasons.fetch_and(~bits);
    uint32_t after = set ? before | bits : before & ~bits;
    // Only the change between no reason and some reason acts. Setting 1 then 2 suspends once;
    // clearing 1 leaves 2 and does nothing, and clearing 2 resumes.
    if ((before != 0) == (after != 0)) return;
    if (after != 0) {
        system_suspend(1);
        sim_pauseAudioOutput(1);
    } else {
        // Resuming undoes the steps of pausing in reverse order.
        sim_pauseAudioOutput(0);
        system_suspend(0);
    }
}

uint32_t sim_getPauseReasons(void) { return pauseReasons.load(std::memory_order_relaxed); }

// Touches only the host's bit, so the runtime stays paused after a 0 here if another reason is
// set.
void sim_setPaused(int paused) { sim_setPauseReasons(kSimPauseHost, paused != 0); }

int sim_isPaused(void) { return isPaused() ? 1 : 0; }

}  // extern "C"
