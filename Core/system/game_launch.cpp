// Game launch and switching: the teardown of the running game, the bundle's
// info file, the C part, the Lua state and the main archive, and the
// running game's identity. Runs only at the start of a frame (sim_loadGame).
// The teardown closes the deferred-callback queue first, stops the threads
// that post into it, then frees its entries and re-creates the game heap,
// and only then opens the queue again: nothing queued for the old game can
// reach the next one or outlive the heap it was allocated from.
#include "system/system.h"
#include "system/system_internal.h"
#include "system/system_services.h"
#include "system/web/scores.h"
#include "system/lua/lua_system_api.h"
#include "system/permissions.h"
#include "foundation/sdk_version.h"
#include "foundation/vxxinfo.h"
#include "foundation/allocator.h"
#include "foundation/asset_reader.h"
#include "foundation/buffer_origin.h"
#include "foundation/file.h"
#include "foundation/file_backend.h"
#include "foundation/platform.h"
#include "foundation/read_error.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"
#include "sound/SoundLib.h"

#include "lua.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

void requestGameSwitch(const char* devicePath)
{
    if (system_simHooks.requestGameSwitch) system_simHooks.requestGameSwitch(devicePath, nullptr);
}

// Identity texts live on the game heap and are freed before it is re-created.
char* gamePath = nullptr;
char* gameName = nullptr;
char* bundleID = nullptr;
char* gameVersion = nullptr;
char* buildNumber = nullptr;
char* menuTitleFont = nullptr;
char* menuMessageFont = nullptr;
int catalogApp = 0;
// Host memory: set before a launch and read by the game it starts.
char* launchArgs = nullptr;

VXGameLibraryLoader libraryLoader = nullptr;

const char kLoadYieldText[] = "yielding at load time isn't supported";

void freeText(char** s)
{
    vx_free(*s);
    *s = nullptr;
}

void freeIdentity(void)
{
    freeText(&gamePath);
    freeText(&gameName);
    freeText(&bundleID);
    freeText(&gameVersion);
    freeText(&buildNumber);
    freeText(&menuTitleFont);
    freeText(&menuMessageFont);
    catalogApp = 0;
}

void setText(char** slot, const char* value, int length)
{
    vx_free(*slot);
    *slot = vx_strndup(value, (size_t)length);
}

uint32_t parseSDKVersion(const char* value, int length)
{
    char buf[32];
    int n = length < (int)sizeof buf - 1 ? length : (int)sizeof buf - 1;
    memcpy(buf, value, (size_t)n);
    buf[n] = '\0';
    long v = strtol(buf, nullptr, 10);
    // Below 0 reads as too old, beyond 32 bits as too new.
    if (v < 0) return 0;
    if ((unsigned long)v > UINT32_MAX) return UINT32_MAX;
    return (uint32_t)v;
}

// The launch's info-file keys; the first name the key leads (or is) wins.
int launchKey(const char* key, int keyLength, const char* value, int valueLength, void*)
{
    if (vxxinfo_keyMatches(key, keyLength, "name", 0)) setText(&gameName, value, valueLength);
    else if (vxxinfo_keyMatches(key, keyLength, "bundleID", 1)) setText(&bundleID, value, valueLength);
    else if (vxxinfo_keyMatches(key, keyLength, "vxxversion", 0)) vx_gameSDKVersion = parseSDKVersion(value, valueLength);
    else if (vxxinfo_keyMatches(key, keyLength, "buildNumber", 1)) setText(&buildNumber, value, valueLength);
    else if (vxxinfo_keyMatches(key, keyLength, "version", 0)) setText(&gameVersion, value, valueLength);
    else if (vxxinfo_keyMatches(key, keyLength, "menuTitleFont", 0)) setText(&menuTitleFont, value, valueLength);
    else if (vxxinfo_keyMatches(key, keyLength, "menuMessageFont", 0)) setText(&menuMessageFont, value, valueLength);
    return 1;
}

bool hasSuffix(const char* s, size_t n, const char* suffix)
{
    size_t k = strlen(suffix);
    return n >= k && memcmp(s + n - k, suffix, k) == 0;
}

// The bundle id of a game whose info file names none: its folder name up to
// the first ".vxx"; for a host-folder game ("/") the host folder's name
// without a trailing ".vxx".
char* deriveBundleID(const char* path)
{
    size_t n = strlen(path);
    const char* lastSlash = nullptr;
    for (size_t i = 0; i + 1 < n; ++i)
        if (path[i] == '/') lastSlash = path + i;
    if (lastSlash != nullptr) {
        const char* name = lastSlash + 1;
        size_t len = strlen(name);
        if (len > 0 && name[len - 1] == '/') --len;
        const char* cut = (const char*)memmem(name, len, ".vxx", 4);
        if (cut != nullptr) len = (size_t)(cut - name);
        return vx_strndup(name, len);
    }
    const char* root = map_device_path("");
    if (root == nullptr) return nullptr;
    size_t len = strlen(root);
    if (len > 0 && root[len - 1] == '/') --len;
    size_t start = len;
    while (start > 0 && root[start - 1] != '/') --start;
    const char* name = root + start;
    len -= start;
    if (hasSuffix(name, len, ".vxx")) len -= 4;
    return vx_strndup(name, len);
}

// An id from a bundle is outside data and later names folders ("/Data/<id>",
// "/Scores/<id>"): only ids the file layer accepts are kept.
void dropInvalidBundleID(const char* source)
{
    if (bundleID == nullptr || bundleID[0] == '\0' || vx_fileIsValidBundleID(bundleID)) return;
    platform_logWarning("%s bundle id \"%.64s\" is not a valid identifier; ignored", source, bundleID);
    freeText(&bundleID);
}

int statDevicePath(const char* path, FileStat* st)
{
    const FileBackend* backend = vx_fileGetBackend();
    return backend != nullptr ? backend->stat(path, st) : -1;
}

bool devicePathExists(const char* path)
{
    FileStat st;
    return statDevicePath(path, &st) == 0;
}

// Returns the launch status of a failure with the error text set.
int fail(const char* text)
{
    system_setErrorMessage("%s", text);
    return 6;
}

// The text of a failed read of a bundle file, with the disk's reason.
const char* readFailure(const char* what, const char* name, int e)
{
    static char text[160];
    errno = e;
    snprintf(text, sizeof text, "Couldn't %s %s: %s", what, name, vx_fileGetLastErrorText());
    return text;
}

// Null on success, else the launch's failure text. An info file that cannot
// be read fails the launch with the reason: read in part it would pass for
// another game's (no version, no id).
const char* readInfoFile(void)
{
    int size = vx_fileGetSize("vxxinfo");
    if (size < 0) return errno == ENOENT ? "vxxinfo file not found." : readFailure("read", "vxxinfo", errno);
    char* text = (char*)vx_malloc((size_t)size + 1);
    if (text == nullptr) return "out of memory";
    int length = 0;
    FileHandle* f = vx_fileOpen("vxxinfo", kFileReadBundle);
    if (f == nullptr) {
        int e = errno;
        vx_free(text);
        return readFailure("open", "vxxinfo", e);
    }
    while (length < size) {
        int got = vx_fileRead(f, text + length, (unsigned)(size - length));
        if (got < 0) {
            int e = errno;
            vx_fileClose(f);
            vx_free(text);
            return readFailure("read", "vxxinfo", e);
        }
        if (got == 0) break;
        length += got;
    }
    vx_fileClose(f);
    text[length] = '\0';
    vxxinfo_parse(text, length, launchKey, nullptr);
    vx_free(text);
    return nullptr;
}

VXEventHandler currentHandler = nullptr;

int deliverInitLua(lua_State*)
{
    if (currentHandler) {
        system_enterNativeCode();
        currentHandler(system_getGameAPI(), kEventInitLua, 0);
        system_leaveNativeCode();
    }
    return 0;
}

// Protected: loads the archive and answers (main function or message, status).
int loadArchive(lua_State* L)
{
    void* file = lua_touserdata(L, 1);
    int length = (int)lua_tointeger(L, 2);
    lua_settop(L, 0);
    int status = lua_loadVXZ(L, file, length, 0);
    if (status == 1) {
        const char* message = system_getLoadYieldMessage();
        lua_pushstring(L, message ? message : kLoadYieldText);
    } else if (lua_gettop(L) == 0) {
        lua_pushnil(L);
    }
    lua_pushinteger(L, status);
    return 2;
}

struct SavedHooks {
    lua_Hook hook = nullptr;
    int mask = 0, count = 0;
    lua_WarnFunction warn = nullptr;
    void* warnData = nullptr;
    bool warnDataIsState = false;
};

void teardown(SavedHooks* saved)
{
    system_closeCallbackQueue();
    system_resetLockState();
    system_gameWillTerminate();

    systemMenu_reset();
    systemOverlay_close(0);
    settings_save();
    system_setCrankSoundsDisabled(0);
    system_setFrameOverride(nullptr);
    lua_clearSoundCallbackQueue();

    systemSounds_deinit();
    localization_reset();
    systemFonts_forgetMenuFonts();
    gameDownload_resetState();

    // A debugger's hook and warning function survive the switch.
    if (lua_State* L = gameLuaState) {
        saved->hook = lua_gethook(L);
        saved->mask = lua_gethookmask(L);
        saved->count = lua_gethookcount(L);
        saved->warn = lua_getwarnf(L, &saved->warnData);
        saved->warnDataIsState = saved->warnData == (void*)L;
    }

    // The posters first (network completions), then their queue, then the
    // heap its entries live on.
    network_switchOff();
    system_tearDownCallbackQueue();
    ClearBufferOrigins();
    animators_freeAll();
    freeIdentity();
    // The file layer keeps its copy of the data folder on the game heap.
    simfs_setGameDataDir(nullptr);
    system_setEventHandler(nullptr);
    if (lua_State* L = gameLuaState) {
        // Under the host allocator no heap reset reclaims the old state.
        if (vx_getHeapSize() <= 0) lua_watchdogClose(L);
        gameLuaState = nullptr;
        lua_setButtonQueueState(nullptr);
    }
    // The mixer lets go of the old game's sources here: after the state's
    // finalizers took them out of their channels (host allocator), before
    // the heap they live in is reset (game heap).
    SoundLib_reset();
    vx_heapInit();
    system_reopenCallbackQueue();

    system_resetFrameState();
    system_clearErrorMessage();
    system_setLuaGame(0);

    gfx_resetState();
    LCDFont_resetGlyphRunCache();
    lua_resetSoundAPI();
    gameList_resetState();
    lua_resetObjectCache();
    system_setSerialMessageCallback(nullptr);
}

int startLua(const char* archive, VXEventHandler handler, const SavedHooks& saved)
{
    const char* error = nullptr;
    lua_State* L = lua_newGameState(&error);
    if (L == nullptr) return fail(error ? error : "");
    system_setLuaGame(1);
    lua_registerSystemAPI(L);
    lua_registerSystemGameAPI(L);
    if (handler != nullptr) {
        currentHandler = handler;
        int status = lua_pcallCFunction(L, deliverInitLua);
        currentHandler = nullptr;
        if (status != 0) {
            system_captureLuaError();
            return status;
        }
    }
    lua_resetthread(L);

    if (saved.hook != nullptr) lua_sethook(L, saved.hook, saved.mask, saved.count);
    if (saved.warn != nullptr) lua_setwarnf(L, saved.warn, saved.warnDataIsState ? (void*)L : saved.warnData);

    const char* path = archive ? archive : "main.vxz";
    __atomic_store_n(&system_frameNumber, 0, __ATOMIC_RELAXED);  // read by the sampler thread
    int size = vx_fileGetSize(path);
    if (size < 0) {
        if (errno != ENOENT) return fail(readFailure("read", path, errno));
        system_setErrorMessage("Couldn't find vxz file %s", path);
        return 6;
    }
    if (size < kAssetHeaderSize) {
        system_setErrorMessage("vxz file is too small %s", path);
        return 6;
    }
    FileHandle* file = vx_fileOpen(path, kFileReadBundle | kFileReadData);
    if (file == nullptr) {
        errno = errno != 0 ? errno : EIO;
        system_setErrorMessage("Couldn't open vxz file %s: %s", path, vx_fileGetLastErrorText());
        return 6;
    }
    vx_clearReadError();
    if (vx_readAssetHeader(file, kAssetArchive, nullptr, nullptr, nullptr) != kAssetOK) {
        vx_fileClose(file);
        const char* why = vx_getReadError();
        return fail(why ? why : "");
    }

    lua_settop(L, 0);
    lua_pushErrorHandler(L);
    lua_pushcfunction(L, loadArchive);
    lua_pushlightuserdata(L, file);
    lua_pushinteger(L, size - kAssetHeaderSize);
    int status = lua_pcall(L, 2, 2, 1);
    vx_fileClose(file);
    if (status == LUA_OK) {
        status = (int)lua_tointeger(L, -1);
        lua_pop(L, 1);
    }
    if (status != 0) {
        const char* message = lua_gettop(L) > 1 ? lua_tostring(L, -1) : nullptr;
        if (status == 6) system_setErrorMessage("%s: %s", path, message ? message : "");
        else system_setErrorMessage("%s", message ? message : "");
        return status;
    }
    if (lua_type(L, -1) != LUA_TFUNCTION) {  // the archive ended before its main chunk
        system_setErrorMessage("%s: the archive is truncated or corrupt (it holds no main chunk)", path);
        return 6;
    }

    // Stack: error handler, main function. Both move into the update
    // coroutine, which sits at the bottom of the main stack; the first Lua
    // update resumes it and so runs the main chunk.
    lua_State* co = lua_newthread(L);
    lua_insert(L, 1);
    lua_xmove(L, co, 2);
    lua_seterrfunc(co, 1);

    if (handler != nullptr && system_getUpdateCallback() != system_luaUpdate) {
        int r = lua_resumeSuspendedUpdate(L);
        if (r == 0 || r == -1) return 0;
        if (r == 1) return 1;
        system_captureLuaError();
        return r;
    }
    return 0;
}

}  // namespace

extern "C" {

int system_launchGame(const char* path, const char* archive)
{
    SavedHooks saved;
    teardown(&saved);

    if (path == nullptr) return fail("Game does not exist.");
    vx_fileSetBundlePath(path);
    vx_fileSetDataDirectory(nullptr);
    FileStat st;
    if (statDevicePath(path, &st) != 0) return fail("File not found.");
    if (!st.isdir) return fail("VXX path is not a directory.");

    gamePath = vx_strdup(path);
    vx_gameSDKVersion = 0;
    if (const char* failure = readInfoFile()) return fail(failure);
    dropInvalidBundleID("the info file's");
    catalogApp = bundleID != nullptr && strcmp(bundleID, "com.ormel.catalog") == 0;
    if (bundleID == nullptr || bundleID[0] == '\0') {
        freeText(&bundleID);
        bundleID = deriveBundleID(path);
        dropInvalidBundleID("the derived");
    }

    vx_fileSetDataDirectory(bundleID);
    platform_setCurrentTimeMilliseconds(0);
    platform_resetElapsedTime(0.0f);

    const char* libraryError = nullptr;
    VXGameLibraryLoader load = libraryLoader ? libraryLoader : platform_loadGameLibrary;
    VXEventHandler handler = (VXEventHandler)load(bundleID, "vxex", &libraryError);
    if (libraryError != nullptr) {
        // The next frame fails with the loader's report.
        system_setErrorMessage("%s", libraryError);
        return 0;
    }

    if (strncmp(path, "/Games/", 7) == 0 || strcmp(path, "/") == 0) scores_uploadPending(bundleID, nullptr);
    permissions_load();
    systemSounds_init();
    system_setUpdateCallback(system_luaUpdate, nullptr);
    system_updateSystemAppCallbacks();

    system_setEventHandler(handler);
    if (handler != nullptr) {
        system_enterNativeCode();
        handler(system_getGameAPI(), kEventInit, 0);
        system_leaveNativeCode();
    }

    if (menuTitleFont) systemFonts_loadMenuTitleFont(menuTitleFont);
    if (menuMessageFont) systemFonts_loadMenuMessageFont(menuMessageFont);
    freeText(&menuTitleFont);
    freeText(&menuMessageFont);

    // A C game that installed its own update during init has no Lua part.
    if (system_getUpdateCallback() != system_luaUpdate) return 0;
    return startLua(archive, handler, saved);
}

void system_setGameLibraryLoader(VXGameLibraryLoader loader) { libraryLoader = loader; }

void system_setLaunchArgs(const char* text)
{
    free(launchArgs);
    launchArgs = text ? strdup(text) : nullptr;
}

const char* system_getLaunchArgs(void) { return launchArgs; }
const char* system_getGamePath(void) { return gamePath; }
const char* system_getGameName(void) { return gameName ? gameName : "(null)"; }
const char* vx_getCurrentBundleID(void) { return bundleID; }
const char* system_getGameVersion(void) { return gameVersion; }
const char* system_getGameBuildNumber(void) { return buildNumber; }
int system_isCatalogApp(void) { return catalogApp; }

int system_isIntroAvailable(void) { return devicePathExists("/System/SetupIntro.vxx"); }
int system_isCatalogInstalled(void) { return devicePathExists("/System/Catalog.vxx"); }
int system_hasCatalogInfo(void) { return devicePathExists("/System/Catalog.vxx/vxxinfo"); }

void system_switchToLauncher(void)
{
    settings_save();
    if (settings_getFirstLaunchStatus() == 100 && system_isIntroAvailable())
        requestGameSwitch("/System/SetupIntro.vxx");
    else
        requestGameSwitch("/System/Launcher.vxx");
    system_clearSuspension();
}

int system_compareVersionStrings(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr) {
        platform_reportNullArgument("system_compareVersionStrings", a == nullptr ? "a" : "b");
        return 0;
    }
    bool negA = a[0] == '-', negB = b[0] == '-';
    if (negA != negB) return negA ? -1 : 1;
    auto skip = [](const char* s) {
        size_t n = strlen(s);
        size_t i = 0;
        while (i + 1 < n && !(s[i] >= '1' && s[i] <= '9')) ++i;
        return s + i;
    };
    const char* x = skip(a);
    const char* y = skip(b);
    size_t lx = strlen(x), ly = strlen(y);
    int order = 0;
    if (lx != ly) {
        order = lx > ly ? 1 : -1;
    } else {
        for (size_t i = 0; i < lx && order == 0; ++i)
            if (x[i] != y[i]) order = (unsigned char)x[i] > (unsigned char)y[i] ? 1 : -1;
    }
    return negA ? -order : order;
}

void system_freeGameState(void)
{
    // Before the Lua state goes: the items' callbacks are its references.
    systemMenu_reset();
    permissions_forget();
    gameDownload_resetState();
    system_tearDownCallbackQueue();
    gameList_clear();
    gameList_resetState();
    freeIdentity();
    simfs_setGameDataDir(nullptr);
    system_setEventHandler(nullptr);
    free(launchArgs);
    launchArgs = nullptr;
    system_clearErrorMessage();
    system_resetFrameState();
    system_resetLockState();
    system_resetDeviceSounds();
    // The string tables live on the game heap, which goes after this.
    localization_reset();
    system_setLuaGame(0);
    if (lua_State* L = gameLuaState) {
        if (vx_getHeapSize() <= 0) lua_watchdogClose(L);
        gameLuaState = nullptr;
        lua_setButtonQueueState(nullptr);
    }
    // After the state: its sprites' finalizers still use the display list.
    lua_resetSpriteGlobals();
    // Freed now, while the allocator that made them is still the one in use.
    gfx_freeContexts();
    LCDFont_resetGlyphRunCache();
    lua_clearSoundCallbackQueue();
    lua_resetSoundAPI();
}

}  // extern "C"
