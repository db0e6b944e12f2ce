// Pending Lua callbacks of the system apps: each slot keeps the registry
// reference of its callback and a ticket; a delivery runs the callback only
// when its ticket is still the slot's, so a late answer for an earlier game
// (or an earlier request) never reaches a new callback. Deliveries live in
// host memory on a list until they run, so that those a launch drops from
// the queue can be freed.
#include "system/lua/lua_system_async.h"

#include <stdlib.h>

#include <atomic>
#include <mutex>

#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"
#include "system/system.h"

#include "lauxlib.h"

namespace {
struct Slot {
    int ref = kSlotNone;
    uint32_t ticket = 0;
};
Slot slots[kSlotCount];
uint32_t lastTicket = 0;
// The ticket of each slot's latest request, for completions on other threads.
std::atomic<uint32_t> requestTickets[kSlotCount];

struct Delivery {
    int slot;
    uint32_t ticket;
    LuaAsyncPush push;
    LuaAsyncFree release;
    void* data;
    bool keep;
    Delivery* next;
};
std::mutex listMutex;
Delivery* deliveries = nullptr;  // queued and not yet run

void unlink(Delivery* d)
{
    std::lock_guard<std::mutex> g(listMutex);
    for (Delivery** p = &deliveries; *p != nullptr; p = &(*p)->next) {
        if (*p == d) {
            *p = d->next;
            return;
        }
    }
}

void destroy(Delivery* d)
{
    if (d->release) d->release(d->data);
    free(d);
}

int run(void* userdata)
{
    Delivery* d = (Delivery*)userdata;
    unlink(d);
    Slot& s = slots[d->slot];
    lua_State* L = gameLuaState;
    if (L != nullptr && s.ticket == d->ticket && s.ref != kSlotNone) {
        int ref = s.ref;
        if (!d->keep) {
            s.ref = kSlotNone;
            s.ticket = 0;
        }
        if (ref >= 0) {
            int top = lua_gettop(L);
            lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
            if (!d->keep) luaL_unref(L, LUA_REGISTRYINDEX, ref);
            if (lua_type(L, -1) == LUA_TFUNCTION) {
                int n = d->push(L, d->data);
                if (n < 0) {
                    lua_settop(L, top);  // the push ran its own calls
                } else if (lua_pcallWithErrorHandler(L, n, 0) != 0) {
                    system_captureLuaError();
                }
            }
            lua_settop(L, top);
        }
    }
    destroy(d);
    return 0;
}
}  // namespace

bool luaAsync_isPending(int slot) { return slots[slot].ref != kSlotNone; }

uint32_t luaAsync_ticket(int slot) { return requestTickets[slot].load(std::memory_order_acquire); }

uint32_t luaAsync_start(lua_State* L, int slot, int index)
{
    Slot& s = slots[slot];
    if (s.ref >= 0) luaL_unref(L, LUA_REGISTRYINDEX, s.ref);
    if (index != 0 && lua_type(L, index) == LUA_TFUNCTION) {
        lua_pushvalue(L, index);
        s.ref = luaL_ref(L, LUA_REGISTRYINDEX);
    } else {
        s.ref = kSlotNoCallback;
    }
    if (++lastTicket == 0) lastTicket = 1;
    s.ticket = lastTicket;
    requestTickets[slot].store(lastTicket, std::memory_order_release);
    return s.ticket;
}

void luaAsync_reset(lua_State* L, int slot)
{
    Slot& s = slots[slot];
    // A reference of an earlier game's state means nothing in this one.
    if (s.ref >= 0 && L != nullptr && L == gameLuaState) luaL_unref(L, LUA_REGISTRYINDEX, s.ref);
    s.ref = kSlotNone;
    s.ticket = 0;
}

void luaAsync_deliver(int slot, uint32_t ticket, LuaAsyncPush push, LuaAsyncFree release, void* data, bool keep)
{
    Delivery* d = (Delivery*)malloc(sizeof(Delivery));
    if (d == nullptr) {
        if (release) release(data);
        return;
    }
    *d = Delivery{slot, ticket, push, release, data, keep, nullptr};
    {
        std::lock_guard<std::mutex> g(listMutex);
        d->next = deliveries;
        deliveries = d;
    }
    if (system_queueCallback(run, d) < 0) {
        unlink(d);
        destroy(d);
    }
}

void luaAsync_freeOrphans(void)
{
    Delivery* list;
    {
        std::lock_guard<std::mutex> g(listMutex);
        list = deliveries;
        deliveries = nullptr;
    }
    while (list != nullptr) {
        Delivery* next = list->next;
        destroy(list);
        list = next;
    }
}
