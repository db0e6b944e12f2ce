// Pending Lua callbacks of the system apps' asynchronous calls: one slot
// per operation holding a registry reference (-2 none pending, -1 started
// without a callback). Answers arrive on any thread, are copied and queued
// on the deferred-callback queue, and run on the game loop; an answer for a
// request of an earlier game (its slot was reset since) is dropped. Slots
// are touched on the game thread only.
#pragma once
#include <stdint.h>

#include "lua.h"

enum LuaAsyncSlot {
    kSlotWifiScan,
    kSlotWifiJoin,
    kSlotFirmware,
    kSlotPlayerInfo,
    kSlotPIN,
    kSlotCompletion,
    kSlotDeviceInfo,
    kSlotRegistrationCheck,
    kSlotAddScore,
    kSlotPersonalBest,
    kSlotScoreboards,
    kSlotScores,
    kSlotCount
};

enum { kSlotNone = -2, kSlotNoCallback = -1 };

// Whether a request of the slot is pending.
bool luaAsync_isPending(int slot);
// Takes the function at index (or none when it is not a function) into the
// slot; the request's ticket, which the answer carries back.
uint32_t luaAsync_start(lua_State* L, int slot, int index);
// Drops the slot's callback (it will not be called).
void luaAsync_reset(lua_State* L, int slot);

// An answer being delivered: pushes its arguments and returns how many.
typedef int (*LuaAsyncPush)(lua_State* L, void* data);
typedef void (*LuaAsyncFree)(void* data);
// Queues the delivery of data (host memory, freed with release) for the
// request with the ticket; keep: the slot stays registered afterwards.
// Any thread.
void luaAsync_deliver(int slot, uint32_t ticket, LuaAsyncPush push, LuaAsyncFree release, void* data, bool keep);
// The ticket of the slot's latest request (any thread): a completion that
// carries no userdata of its own answers the latest request.
uint32_t luaAsync_ticket(int slot);
// Frees deliveries that a launch dropped from the queue unrun.
void luaAsync_freeOrphans(void);
