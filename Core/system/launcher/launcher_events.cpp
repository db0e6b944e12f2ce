// The launcher's events (vantorix.<name> of the running Lua game) and the
// library's queued steps. Events go through the deferred-callback queue, so
// they reach the launcher on the game loop before its next update, and
// carry the record's uuid: a record freed meanwhile arrives as nil, never
// as a dangling object. None is sent while the device is locked.
#include <string.h>

#include <mutex>

#include "foundation/allocator.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"
#include "system/launcher/launcher_internal.h"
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

void freeEvent(Event* e);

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
    freeEvent(e);
    return 0;
}

Event* newEvent(const char* name)
{
    if (system_isDeviceLocked()) return nullptr;
    Event* e = (Event*)launcher_newPosted(sizeof(Event));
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

void freeEvent(Event* e)
{
    vx_free(e->message);
    launcher_freePosted(e);
}

void post(Event* e)
{
    if (e != nullptr && launcher_post(runEvent, e) < 0) freeEvent(e);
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

// Queued steps need no memory: one record per step function, queued at
// most once at a time, dropped when its generation is old.
struct Step {
    int (*fn)(void*);
    void* userdata;
    uint32_t generation;
    bool queued;   // waiting in the queue
    bool running;  // in its run (not free for another step)
};
Step steps[24];

int runStep(void* userdata)
{
    Step* s = (Step*)userdata;
    if (s->generation != gLauncher.passGeneration) {
        s->queued = false;
        return 0;
    }
    // Not waiting while it runs: a step that queues its own function again
    // gets a new run.
    s->queued = false;
    s->running = true;
    int again = s->fn(s->userdata);
    s->running = false;
    s->queued = again != 0;
    return again;
}

// Entries waiting in the deferred-callback queue, kept on one list so that
// a launch, which tears the queue down without running them, frees them.
struct Posted {
    Posted* prev;
    Posted* next;
};
std::mutex postedLock;
Posted postedHead = {&postedHead, &postedHead};

Posted* headerOf(void* entry) { return (Posted*)((char*)entry - sizeof(Posted)); }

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
    Step* free = nullptr;
    for (Step& s : steps) {
        if (s.queued && s.fn == fn && s.userdata == userdata) {
            s.generation = gLauncher.passGeneration;  // already waiting: it runs once, now
            return;
        }
        if (!s.queued && !s.running && free == nullptr) free = &s;
    }
    if (free == nullptr) return;  // NEVER: there are fewer step functions than records
    free->fn = fn;
    free->userdata = userdata;
    free->generation = gLauncher.passGeneration;
    free->queued = system_queueCallback(runStep, free) >= 0;
}

void* launcher_newPosted(size_t size)
{
    Posted* p = (Posted*)vx_calloc(1, sizeof(Posted) + size);
    return p ? (void*)(p + 1) : nullptr;
}

int launcher_post(int (*fn)(void* entry), void* entry)
{
    Posted* p = headerOf(entry);
    {
        std::lock_guard<std::mutex> g(postedLock);
        p->next = postedHead.next;
        p->prev = &postedHead;
        postedHead.next->prev = p;
        postedHead.next = p;
    }
    if (system_queueCallback(fn, entry) >= 0) return 0;
    std::lock_guard<std::mutex> g(postedLock);
    p->prev->next = p->next;
    p->next->prev = p->prev;
    p->prev = p->next = nullptr;
    return -1;
}

void launcher_freePosted(void* entry)
{
    if (entry == nullptr) return;
    Posted* p = headerOf(entry);
    {
        std::lock_guard<std::mutex> g(postedLock);
        if (p->next != nullptr) {
            p->prev->next = p->next;
            p->next->prev = p->prev;
        }
    }
    vx_free(p);
}

void launcher_dropPosted(int freeThem)
{
    std::lock_guard<std::mutex> g(postedLock);
    // Under the game heap a launch has emptied the heap already: only forget.
    for (Posted* p = postedHead.next; freeThem && p != &postedHead;) {
        Posted* next = p->next;
        vx_free(p);
        p = next;
    }
    postedHead.next = postedHead.prev = &postedHead;
    for (Step& s : steps) s.queued = s.running = false;
}

}  // extern "C"
