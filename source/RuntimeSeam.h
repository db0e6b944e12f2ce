// The runtime entry points the application shell calls, in one place, so the
// shell's files depend on the runtime through this header only.
#pragma once
#include "foundation/allocation_log.h"
#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "sim/sim.h"
#include "system/lua/lua_launcher_api.h"
#include "system/lua_vantorix.h"
#include "system/permissions.h"
#include "system/system.h"
#include "system/system_menu.h"
#include "system/system_services.h"

#ifdef __cplusplus
extern "C" {
#endif

// The simulated Wi-Fi and the network layer (NetworkCommandThread.cpp).
void network_buildSimulatedWifiList(void);

#ifdef __cplusplus
}
#endif
