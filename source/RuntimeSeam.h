// The runtime as the application sees it, in one place: the application's
// files include Core/ headers through this header only, apart from the
// interpreter's lua.h and lauxlib.h (the source_seam test checks it).
#pragma once
// Entry points, platform services and the allocator.
#include "foundation/allocation_log.h"
#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "foundation/sdk_version.h"
#include "foundation/vxxinfo.h"
// The GIF LZW coder the screen recorder shares.
#include "graphics/gif_writer.h"
#include "sim/sim.h"
// The system's services, settings and identity (menus, registration, notices).
#include "system/device_identity.h"
#include "system/lua/lua_launcher_api.h"
#include "system/lua_vantorix.h"
#include "system/permissions.h"
#include "system/settings.h"
#include "system/system.h"
#include "system/system_api_services.h"
#include "system/system_menu.h"
#include "system/system_services.h"
// The network layer behind the runtime's NetworkHost seam.
#include "system/web/network.h"
#include "system/web/network_host.h"
#include "system/web/sysweb.h"
// The game's Lua state and its lock (console, debugger, sampler).
#include "foundation/lua_lock.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"
#include "luahost/lua_class.h"
#include "luahost/lua_graphics_state.h"
// The objects the memory tools size and the screen the window paints.
#include "foundation/buffer_origin.h"
#include "foundation/gameheap.h"
#include "graphics/LCDBitmap.h"
#include "graphics/LCDBitmapTable.h"
#include "graphics/LCDFont.h"
#include "graphics/LCDFrame.h"
#include "sound/AudioSample.h"
#include "sound/SamplePlayer.h"

#ifdef __cplusplus
extern "C" {
#endif

// The simulated Wi-Fi and the network layer (NetworkCommandThread.cpp).
void network_buildSimulatedWifiList(void);

#ifdef __cplusplus
}
#endif
