// The runtime headers memory/ uses, in one place: its files include Core/
// headers through this header only, apart from the interpreter's lua.h and
// lauxlib.h (the source_seam test checks it). One per room, so that a change
// to a runtime header recompiles only the rooms that use it.
#pragma once
#include "foundation/allocation_log.h"
#include "foundation/allocator.h"
#include "foundation/buffer_origin.h"
#include "foundation/gameheap.h"
#include "graphics/LCDBitmap.h"
#include "graphics/LCDBitmapTable.h"
#include "graphics/LCDFont.h"
#include "luahost/lua_class.h"
#include "sound/SamplePlayer.h"
