// The runtime entry points the application shell calls, in one place, so the
// shell's files depend on the runtime through this header only.
#pragma once
#include "foundation/allocation_log.h"
#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "foundation/sim.h"
#include "system/system.h"

#ifdef __cplusplus
extern "C" {
#endif

// Not yet provided by the runtime; stand-ins in stub_appshell.cpp.
float display_getRefreshRate(void);
void settings_save(void);
typedef void (*SystemHostMessageCallback)(const char* text, void* userdata);
void system_setHostMessageCallback(SystemHostMessageCallback callback, void* userdata);
typedef void (*LuaClearConsoleCallback)(void);
void lua_setClearConsoleCallback(LuaClearConsoleCallback callback);
void network_setEnabled(int flag);

#ifdef __cplusplus
}
#endif
