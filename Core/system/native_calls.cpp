// Calls into a C game's native code (its event handler, its update). They
// are timed by the watchdog, and an exit() made by the game ends the process
// with the game's status at once: the process's own teardown (static
// destructors, threads still joinable) is for a normal close, and would
// abort a process the game ends from under the window. The game's code runs
// inside a native call, inside a Lua call into the game (a C function it
// registered), or on a thread of its own: the runtime calls exit() from none
// of them.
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
    // The process's own end comes from its first thread, outside the game.
    const bool byGame = nativeDepth.load() > 0 || gettid() != getpid() || lua_watchdogInGame() != 0;
    if (!byGame) return;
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
