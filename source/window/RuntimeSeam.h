// The runtime headers window/ uses, in one place: its files include Core/
// headers through this header only, apart from the interpreter's lua.h and
// lauxlib.h (the source_seam test checks it). One per room, so that a change
// to a runtime header recompiles only the rooms that use it.
#pragma once
#include "foundation/allocation_log.h"
#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "foundation/vxxinfo.h"
#include "graphics/LCDFrame.h"
#include "graphics/gif_writer.h"
#include "luahost/game_lua_state.h"
#include "sim/sim.h"
#include "system/device_identity.h"
#include "system/lua/lua_launcher_api.h"
#include "system/settings.h"
#include "system/system.h"
#include "system/system_menu.h"
#include "system/system_services.h"
#include "system/web/sysweb.h"
