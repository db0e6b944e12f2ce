// Calls into a C game's native code (its event handler, its update). They
// are timed by the watchdog, and an exit() made inside one ends the process
// with the game's status at once: the process's own teardown (static
// destructors, threads still joinable) is for a normal close, and would
// abort a process the game ends from under the window.
#include "system/system.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include "luahost/lua_host.h"

namespace {

std::atomic<int> nativeDepth{0};
std::atomic<bool> registered{false};

void onExit(int status, void*)
{
    if (nativeDepth.load() == 0) return;
    fflush(nullptr);
    _exit(status);
}

}  // namespace

extern "C" {

void system_enterNativeCode(void)
{
    // Registered late, so that it runs before the destructors of what the
    // program set up until now.
    if (!registered.exchange(true)) on_exit(onExit, nullptr);
    nativeDepth.fetch_add(1);
    lua_watchdogEnterNative();
}

void system_leaveNativeCode(void)
{
    lua_watchdogLeave();
    nativeDepth.fetch_sub(1);
}

}  // extern "C"
