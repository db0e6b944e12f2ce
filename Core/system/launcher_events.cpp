// The launcher's events (vantorix.<name> of the running Lua game) and the
// library's queued steps. Events go through the deferred-callback queue, so
// they reach the launcher on the game loop before its next update, and
// carry the record's uuid: a record freed meanwhile arrives as nil, never
// as a dangling object. None is sent while the device is locked.
#include <string.h>

#include "foundation/allocator.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"
#include "system/launcher_internal.h"
#include "system/system.h"

#include "lua.h"

namespace {

struct Event {
    const char* name;
    char uuid[32];
    LauncherGame* game;
    bool hasGame;
    bool hasCode;
    int code;
    bool hasMessage;
    char* message;
    uint32_t generation;
};

void pushGame(lua_State* L, const Event* e)
{
    LauncherGame* g = nullptr;
    if (e->game != nullptr && e->generation == gLauncher.passGeneration) {
        LauncherGame* found = gameList_findGameWithUUID(e->uuid);
        if (found == e->game) g = found;
    }
    lua_pushLauncherGame(L, g);
}

int runEvent(void* userdata)
{
    Event* e = (Event*)userdata;
    lua_State* L = gameLuaState;
    if (L != nullptr && system_isLuaGame() && !system_isDeviceLocked()) {
        int top = lua_gettop(L);
        int n = 0;
        if (e->hasGame) {
            pushGame(L, e);
            ++n;
        }
        if (e->hasCode) {
            lua_pushinteger(L, e->code);
            ++n;
        }
        if (e->hasMessage) {
            if (e->message) lua_pushstring(L, e->message);
            else lua_pushnil(L);
            ++n;
        }
        int status = lua_callOptionalHandler(L, e->name, n);
        if (status <= 1 && lua_gettop(L) > top) lua_settop(L, top);
    }
    vx_free(e->message);
    vx_free(e);
    return 0;
}

Event* newEvent(const char* name)
{
    if (system_isDeviceLocked()) return nullptr;
    Event* e = (Event*)vx_calloc(1, sizeof(Event));
    if (e == nullptr) return nullptr;
    e->name = name;
    e->generation = gLauncher.passGeneration;
    return e;
}

void setGame(Event* e, LauncherGame* game)
{
    e->hasGame = true;
    e->game = game;
    if (game != nullptr) memcpy(e->uuid, LauncherGame_getUUID(game), 32);
}

void post(Event* e)
{
    if (e != nullptr && system_queueCallback(runEvent, e) < 0) {
        vx_free(e->message);
        vx_free(e);
    }
}

// Runs an event now (the record it names is about to be freed).
void sendNow(const char* name, LauncherGame* game, const char* text)
{
    lua_State* L = gameLuaState;
    if (L == nullptr || !system_isLuaGame() || system_isDeviceLocked()) return;
    int top = lua_gettop(L);
    int n = 0;
    if (game != nullptr) {
        lua_pushLauncherGame(L, game);
        ++n;
    }
    lua_pushstring(L, text ? text : "");
    ++n;
    int status = lua_callOptionalHandler(L, name, n);
    if (status <= 1 && lua_gettop(L) > top) lua_settop(L, top);
}

struct Step {
    int (*fn)(void*);
    void* userdata;
    uint32_t generation;
};

int runStep(void* userdata)
{
    Step* s = (Step*)userdata;
    if (s->generation != gLauncher.passGeneration) {
        vx_free(s);
        return 0;
    }
    int again = s->fn(s->userdata);
    if (again) return 1;
    vx_free(s);
    return 0;
}

}  // namespace

extern "C" {

void launcher_sendGameEvent(const char* name, LauncherGame* game)
{
    Event* e = newEvent(name);
    if (e == nullptr) return;
    setGame(e, game);
    post(e);
}

void launcher_sendEvent(const char* name) { post(newEvent(name)); }

void launcher_sendCodeEvent(const char* name, int code)
{
    Event* e = newEvent(name);
    if (e == nullptr) return;
    e->hasCode = true;
    e->code = code;
    post(e);
}

void launcher_sendDownloadFinished(LauncherGame* game, int code, const char* message)
{
    Event* e = newEvent("gameDownloadFinished");
    if (e == nullptr) return;
    setGame(e, game);
    e->hasCode = true;
    e->code = code;
    e->hasMessage = true;
    e->message = message ? vx_strdup(message) : nullptr;
    post(e);
}

void launcher_sendGroupWillBeDeleted(const char* name)
{
    Event* e = newEvent("groupWillBeDeleted");
    if (e == nullptr) return;
    e->hasMessage = true;
    e->message = vx_strdup(name ? name : "");
    post(e);
}

// These two run from the queued removal step itself, right before the
// record or group is freed.
void launcher_sendGroupWillBeDeletedNow(const char* name) { sendNow("groupWillBeDeleted", nullptr, name); }

void launcher_sendGameWillBeDeleted(LauncherGame* game, const char* groupName)
{
    sendNow("gameWillBeDeleted", game, groupName);
}

void launcher_queueStep(int (*fn)(void* userdata), void* userdata)
{
    Step* s = (Step*)vx_malloc(sizeof(Step));
    if (s == nullptr) return;
    s->fn = fn;
    s->userdata = userdata;
    s->generation = gLauncher.passGeneration;
    if (system_queueCallback(runStep, s) < 0) vx_free(s);
}

}  // extern "C"
