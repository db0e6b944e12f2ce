// The game's Lua state and its environment: the vantorix namespace with its
// constants, metadata, system information and launch arguments, the host's
// print and load, import, and every binding module in a fixed order (later
// modules may overwrite fields of earlier ones). The SDK gate runs after the
// environment is built so a refused game sees exactly what a running one would.
#include <stdio.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/file.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_class.h"
#include "luahost/lua_host.h"
#include "luahost/lua_update.h"
#include "luahost/luahost_internal.h"
#include "foundation/sdk_version.h"
#include "foundation/vxxinfo.h"

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

#ifndef VX_BUILD_COMMIT
// Used when the build passes no commit of its own; scripts read it as the commit field of
// vantorix.systemInfo.
#define VX_BUILD_COMMIT "00000000-3.1.2-release.213590-simulator"
#endif

// While nonzero, luaPrint ends each call with a newline, on both of its outputs.
uint8_t lua_printNewline = 1;

namespace {
// Both bounds are inclusive. A version is major * 10000 + minor * 100 + patch, so 30199 lets in
// every 3.1 patch level and 30200 is refused.
enum { kMinimumSDK = 10000, kMaximumSDK = 30199 };

int luaPrint(lua_State* L)
{
    int n = lua_gettop(L);
    bool toHost = lua_hostServices.hasHostMessageCallback && lua_hostServices.hasHostMessageCallback() != 0;
    luaL_Buffer b;
    if (toHost) luaL_buffinit(L, &b);
    for (int i = 1; i <= n; ++i) {
        // tostring is looked up as a global for each argument, so a replacement made by the game
        // is honoured. Such a replacement may return a non-string, which is why the result is
        // tested.
        lua_getglobal(L, "tostring");
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        if (s == nullptr) return luaL_error(L, "'tostring' must return a string to 'print'");
        if (toHost) {
            if (i > 1) luaL_addchar(&b, '\t');
            // Between buffer calls the buffer may keep a value of its own on the stack. Arguments
            // are therefore reached by their absolute index, and each round must leave nothing
            // else behind.
            luaL_addvalue(&b);  // pops the text
        } else {
            // Standard output gets a tab before every argument, including the first; the host
            // message has tabs only between them.
            fputc('\t', stdout);
            fwrite(s, 1, len, stdout);
            lua_pop(L, 1);
        }
    }
    if (toHost) {
        if (lua_printNewline) luaL_addchar(&b, '\n');
        luaL_pushresult(&b);
        lua_hostServices.sendHostMessage(lua_tostring(L, -1));
    } else {
        if (lua_printNewline) fputc('\n', stdout);
        fflush(stdout);
    }
    return 0;
}

int luaLoad(lua_State* L)
{
    size_t available = 0;
    const char* text = luaL_checklstring(L, 1, &available);
    lua_Integer length = luaL_checkinteger(L, 2);
    // The length comes from the game: never read past the string.
    size_t n = length < 0 ? 0 : (size_t)length;
    if (n > available) n = available;
    // An explicit nil counts as an environment and is set as one; only a missing third argument
    // leaves the chunk with the globals.
    bool hasEnv = !lua_isnone(L, 3);
    int status = luaL_loadbufferx(L, text, n, "[loaded chunk]", nullptr);
    if (status == LUA_OK && hasEnv) {
        lua_pushvalue(L, 3);
        // The first upvalue of a loaded main chunk is its _ENV. lua_setupvalue pops the value when
        // it succeeds, so the pop is needed only if there was no upvalue to set.
        if (lua_setupvalue(L, -2, 1) == nullptr) lua_pop(L, 1);
    }
    // One value is returned in either case, the function or the error message, so a caller tells
    // them apart by type.
    return 1;
}

int luaExit(lua_State*)
{
    if (lua_hostServices.switchToLauncher) lua_hostServices.switchToLauncher();
    return 0;
}

int luaReboot(lua_State*)
{
    if (lua_hostServices.reboot) lua_hostServices.reboot();
    return 0;
}

void setIntegerField(lua_State* L, const char* key, lua_Integer v)
{
    lua_pushinteger(L, v);
    lua_setfield(L, -2, key);
}

// A null text leaves the field unset, so a script reads nil for metadata that the game doesn't
// give.
void setStringField(lua_State* L, const char* key, const char* s)
{
    if (s == nullptr) return;
    lua_pushstring(L, s);
    lua_setfield(L, -2, key);
}

// The bundle directory's name without ".vxx": the text between the last "/"
// before the last ".vxx" and that ".vxx"; false when there is none.
bool bundleName(const char* path, const char** start, size_t* length)
{
    if (path == nullptr) return false;
    const char* ext = nullptr;
    // Continues to the last match: "/Games/Hop.vxx/vxxinfo" yields "Hop". The result points into
    // path and isn't terminated, so it is valid only as long as path and must be used with its
    // length.
    for (const char* p = strstr(path, ".vxx"); p != nullptr; p = strstr(p + 1, ".vxx")) ext = p;
    if (ext == nullptr) return false;
    const char* s = ext;
    while (s > path && s[-1] != '/') --s;
    *start = s;
    *length = (size_t)(ext - s);
    return true;
}

// Whole file into a NUL-terminated runtime block; null when unreadable.
char* readWholeFile(const char* path, int* outSize)
{
    int size = vx_fileGetSize(path);
    if (size < 0) return nullptr;
    char* text = (char*)vx_malloc((size_t)size + 1);
    if (text == nullptr) return nullptr;
    FileHandle* f = vx_fileOpen(path, kFileReadBundle);
    if (f == nullptr) {
        vx_free(text);
        return nullptr;
    }
    int got = 0;
    // One read may return less than was asked for, so reading goes on until the size is reached.
    // An error or an early end counts as unreadable and no partial text is returned.
    while (got < size) {
        int r = vx_fileRead(f, text + got, (unsigned)(size - got));
        if (r <= 0) break;
        got += r;
    }
    vx_fileClose(f);
    if (got < size) {
        vx_free(text);
        return nullptr;
    }
    text[size] = '\0';
    *outSize = size;
    return text;
}

// Builds the environment; protected so that a memory failure while
// building it refuses the game instead of ending the process.
int buildState(lua_State* L)
{
    // The standard libraries come first because lua_setupEnvironment replaces their print and
    // load; the other way round they would overwrite the host's versions. It also creates the
    // vantorix table that the lines after it fill.
    luaL_openlibs(L);
    lua_setupEnvironment(L);
    lua_getglobal(L, "vantorix");
    lua_pushMetadata(L, "vxxinfo");
    lua_setfield(L, -2, "metadata");
    lua_pushSystemInfo(L);
    lua_setfield(L, -2, "systemInfo");
    lua_pop(L, 1);
    return 0;
}

int makeCoroutines(lua_State* L)
{
    lua_updateCoroutine = lua_newthread(L);
    // luaL_ref pops the thread and anchors it in the registry. Without the reference the collector
    // could free the coroutine while lua_updateCoroutine still points to it.
    lua_updateCoroutineRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_newthread(L);
    lua_eventCoroutineRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushArgv(L);
    return 0;
}

// Runs before a state is made and again after each failed one is closed, so that no pointer or
// registry reference of a closed state is left in the globals.
void resetHostGlobals()
{
    lua_waitDeadline = 0;
    lua_importsRef = LUA_NOREF;
    lua_updateCoroutine = nullptr;
    lua_updateCoroutineRef = LUA_NOREF;
    lua_eventCoroutineRef = LUA_NOREF;
    // A cache reference of the previous state means nothing in this one.
    lua_resetObjectCache();
}
}  // namespace

extern "C" {

lua_State* lua_newGameState(const char** outError)
{
    resetHostGlobals();
    lua_State* L = lua_newstate(vx_luaAlloc, nullptr);
    if (L == nullptr) {
        if (outError) *outError = "out of memory";
        return nullptr;
    }
    lua_pushcfunction(L, buildState);
    // An error raised outside a protected call would end the process. This catches failures in
    // building the environment, and the second protected call below does the same for the
    // coroutines and argv.
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        // The message lives in the state; keep a static copy for the caller.
        static char message[256];
        const char* m = lua_tostring(L, -1);
        snprintf(message, sizeof message, "%s", m ? m : "out of memory");
        lua_close(L);
        resetHostGlobals();
        if (outError) *outError = message;
        return nullptr;
    }

    uint32_t v = vx_gameSDKVersion;
    if (v < kMinimumSDK) {
        printf("This game was built with an old version of the SDK.\n\nThe Vantorix OS has introduced an incompatible "
               "change since this VXX file was compiled. (VXX version is %d, but the OS is compatible with %d and "
               "up.)\n\nPlease update and try again. Thanks!",
               (int)v, (int)kMinimumSDK);
        fflush(stdout);
        // The angle-bracket codes are literals, so they stay valid after the state is closed, and
        // they let the caller tell a version refusal from an error message.
        if (outError) *outError = "<game_incompatible>";
        lua_close(L);
        resetHostGlobals();
        return nullptr;
    }
    if (v > kMaximumSDK) {
        printf("The Vantorix OS is too old to run this game.\n\nThe VXX file was compiled against a newer version of "
               "the SDK than this OS supports. (OS version: %d.%d, VXX version: %d.%d.)\n\nPlease update and try "
               "again. Thanks!",
               3, 1, (int)(v / 10000), (int)((v / 100) % 100));
        fflush(stdout);
        if (outError) *outError = "<os_incompatible>";
        lua_close(L);
        resetHostGlobals();
        return nullptr;
    }

    lua_pushcfunction(L, makeCoroutines);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        lua_close(L);
        resetHostGlobals();
        if (outError) *outError = "out of memory";
        return nullptr;
    }
    // The state is published in the globals only after every step has succeeded, so a refused or
    // failed game is never set as gameLuaState here.
    lua_updateEnabled = 1;
    lua_settop(L, 0);
    gameLuaState = L;
    lua_setButtonQueueState(L);
    return L;
}

void lua_setupEnvironment(lua_State* L)
{
    luaL_checkversion(L);
    lua_createtable(L, 0, 52);
    if (lua_hostServices.coreFunctions) luaL_setfuncs(L, lua_hostServices.coreFunctions, 0);
    setIntegerField(L, "isSimulator", 1);
    lua_setglobal(L, "vantorix");
    lua_getglobal(L, "vantorix");
    // Each button is a bit of its own, so a set of buttons fits in one integer: A and Up together
    // are 32 + 4 = 36.
    setIntegerField(L, "kButtonA", 32);
    setIntegerField(L, "kButtonB", 16);
    setIntegerField(L, "kButtonUp", 4);
    setIntegerField(L, "kButtonDown", 8);
    setIntegerField(L, "kButtonLeft", 1);
    setIntegerField(L, "kButtonRight", 2);
    // The language constants exist from SDK 30100 on; a game built for an older one reads nil for
    // them.
    if (vx_gameSDKVersion > 30099) {
        setIntegerField(L, "kLanguageEnglish", 0);
        setIntegerField(L, "kLanguageJapanese", 1);
    }
    lua_pop(L, 1);

    // Ordinary games don't get these two functions at all; the fields are added only when the host
    // reports a system game.
    if (lua_hostServices.isSystemGame && lua_hostServices.isSystemGame()) {
        lua_registerGlobalFunction(L, luaExit, "vantorix.exit");
        lua_registerGlobalFunction(L, luaReboot, "vantorix.reboot");
    }

    lua_pushcfunction(L, luaPrint);
    lua_setglobal(L, "print");
    lua_pushcfunction(L, luaLoad);
    lua_setglobal(L, "load");
    // import is a closure with one upvalue of its own, which starts as nil.
    lua_pushnil(L);
    lua_pushcclosure(L, lua_import, 1);
    lua_setglobal(L, "import");

    lua_registerGraphicsAPI(L);
    lua_registerVideoAPI(L);
    lua_registerGeometryAPI(L);
    lua_registerInputHandlersAPI(L);
    lua_registerMenuAPI(L);
    lua_registerSpriteAPI(L);
    lua_registerFileAPI(L);
    lua_registerSoundAPI(L);
    lua_registerDatastoreAPI(L);
    lua_registerScoreboardsAPI(L);
    lua_registerPathfinderAPI(L);
    lua_registerServerAPI(L);
    if (vx_gameSDKVersion > 20699) lua_registerNetworkAPI(L);
    lua_registerJSONAPI(L);
    platform_registerSimulatorLuaFunctions(L);
}

// Leaves exactly one value on the stack, the table or nil, since buildState stores it as a field
// right after the call.
void lua_pushMetadata(lua_State* L, const char* path)
{
    int size = 0;
    char* text = readWholeFile(path, &size);
    if (text == nullptr) {
        lua_pushnil(L);
        return;
    }
    GameMetadata m;
    vxxinfo_readMetadata(&m, text, size);
    // The text is freed before the fields are read, so this relies on the metadata holding copies
    // of its own; they are released at the end, once Lua has copied them.
    vx_free(text);

    lua_newtable(L);
    setIntegerField(L, "vxxversion", m.sdkVersion);
    if (m.name != nullptr) {
        setStringField(L, "name", m.name);
    } else {
        const char* start = nullptr;
        size_t length = 0;
        // Without a name in the metadata the bundle directory supplies it. A bare "vxxinfo"
        // contains no ".vxx", so buildState's call goes on to the launched game's path; if that
        // has none either, name stays unset.
        if (bundleName(path, &start, &length) || bundleName(lua_hostServices.launchedGamePath ? lua_hostServices.launchedGamePath() : nullptr, &start, &length)) {
            lua_pushlstring(L, start, length);
            lua_setfield(L, -2, "name");
        }
    }
    setStringField(L, "author", m.author);
    setStringField(L, "description", m.description);
    setStringField(L, "imagePath", m.imagePath);
    setStringField(L, "launchSoundPath", m.launchSoundPath);
    setStringField(L, "musicPath", m.musicPath);
    setStringField(L, "author", m.author);
    setStringField(L, "bundleID", m.bundleID);
    setStringField(L, "contentWarning", m.contentWarning);
    setStringField(L, "contentWarning2", m.contentWarning2);
    setStringField(L, "version", m.version);
    if (vx_gameSDKVersion < 11300) {
        // The number the text converts to (integer or float), else 0.
        if (m.buildNumber != nullptr && lua_stringtonumber(L, m.buildNumber) != 0)
            lua_setfield(L, -2, "buildNumber");
        else
            setIntegerField(L, "buildNumber", 0);
    } else {
        setStringField(L, "buildNumber", m.buildNumber);
    }
    vxxinfo_freeMetadata(&m);
}

void lua_pushSystemInfo(lua_State* L)
{
    lua_createtable(L, 0, 5);
    setStringField(L, "sdk", "3.1.2");
    setStringField(L, "commit", VX_BUILD_COMMIT);
    setStringField(L, "buildtime", "260916");
    setIntegerField(L, "vxxversion", 30101);
    // The same value as kMinimumSDK, the lowest version that lua_newGameState accepts; the two
    // have to be changed together.
    setIntegerField(L, "vxxcompatversion", 10000);
}

void lua_pushArgv(lua_State* L)
{
    lua_getglobal(L, "vantorix");
    lua_newtable(L);
    const char* gamePath = lua_hostServices.requestedGamePath ? lua_hostServices.requestedGamePath() : nullptr;
    // Slot 1 is filled even without a path, with an empty string, so launch arguments start at 2
    // in every case.
    lua_pushstring(L, gamePath ? gamePath : "");
    lua_rawseti(L, -2, 1);
    const char* args = lua_hostServices.launchArgs ? lua_hostServices.launchArgs() : nullptr;
    int index = 2;
    if (args != nullptr) {
        // One word holds at most 1023 bytes; further characters of it are dropped, while the words
        // after it are still read in full.
        char word[1024];
        size_t n = 0;
        bool quoted = false;
        for (const char* p = args; *p != '\0'; ++p) {
            char c = *p;
            if (c == '\\') {
                if (p[1] == '\0') break;  // a trailing backslash escapes nothing
                c = *++p;
            } else if (c == '"') {
                // Quotes switch the meaning of spaces and aren't stored, and they may open in the
                // middle of a word: x"a b"y gives "xa by".
                quoted = !quoted;
                continue;
            } else if (c == ' ' && !quoted) {
                // Each unquoted space ends a word, even an empty one, so two spaces in a row put
                // an empty string between their neighbours. For -lvl 3 "big map" the slots 2 to 4
                // become "-lvl", "3" and "big map".
                lua_pushlstring(L, word, n);
                lua_rawseti(L, -2, index++);
                n = 0;
                quoted = false;
                continue;
            }
            if (n < sizeof word - 1) word[n++] = c;
        }
        // The last word has no space after it and is stored here; an empty one is left out, so a
        // trailing space adds no argument.
        if (n > 0) {
            lua_pushlstring(L, word, n);
            lua_rawseti(L, -2, index);
        }
    }
    lua_setfield(L, -2, "argv");
    lua_pop(L, 1);
}

}  // extern "C"
