// The runtime headers app/ uses, in one place: its files include Core/
// headers through this header only, apart from the interpreter's lua.h and
// lauxlib.h (the source_seam test checks it). One per room, so that a change
// to a runtime header recompiles only the rooms that use it.
#pragma once
#include "foundation/allocation_log.h"
#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "graphics/LCDBitmap.h"
#include "luahost/lua_class.h"
#include "luahost/lua_graphics_state.h"
#include "luahost/lua_host.h"
#include "sim/sim.h"
#include "system/lua_vantorix.h"
#include "system/permissions.h"
#include "system/system.h"
