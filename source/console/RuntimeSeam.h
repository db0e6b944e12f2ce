// The runtime headers console/ uses, in one place: its files include Core/
// headers through this header only, apart from the interpreter's lua.h and
// lauxlib.h (the source_seam test checks it). One per room, so that a change
// to a runtime header recompiles only the rooms that use it.
#pragma once
#include "foundation/lua_lock.h"
#include "foundation/platform.h"
#include "luahost/game_lua_state.h"
#include "sim/sim.h"
#include "system/system.h"
