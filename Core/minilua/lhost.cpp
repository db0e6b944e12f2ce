// The host's hooks and the waiter word of its lock. The waiter word lives
// here, beside the VM that reads it between instructions; the host's lock
// raises and lowers it.
#include "lhost.h"

#include <stdlib.h>
#include <string.h>

#include "lauxlib.h"

std::atomic<int> lua_lockwaiters{0};
constinit thread_local lua_LockThread* lua_lockself = nullptr;
constinit std::atomic<lua_LockThread*> lua_lockbias{nullptr};
std::atomic<int> lua_hookdemand{~0};
std::atomic<int> lua_stoprequested{0};
std::atomic<unsigned> luai_linefiltergen{1};
std::atomic<lua_LineFilter> luai_linefilter{nullptr};

LUA_API void lua_sethookdemand(int mask) { lua_hookdemand.store(mask, std::memory_order_relaxed); }
LUA_API void lua_setlinefilter(lua_LineFilter filter)
{
    luai_linefilter.store(filter, std::memory_order_relaxed);
    lua_linefilterchanged();
}
LUA_API void lua_linefilterchanged(void) { luai_linefiltergen.fetch_add(1, std::memory_order_relaxed); }

// Constant initialised: hosts set their hooks from static constructors.
constinit luai_Host luai_host = {};

// Without a sink a failed check ends in a Lua error that a protected call
// can catch, never in a stopped process: "<message> at <file base name>:<line>".
void luai_apicheckfailed(lua_State* L, const char* file, int line, const char* message)
{
    if (luai_host.apicheck) luai_host.apicheck(L, file, line, message);
    const char* slash = strrchr(file, '/');
    luaL_error(L, "%s at %s:%d", message, slash ? slash + 1 : file, line);
    abort();  // luaL_error does not return
}

LUA_API void lua_setlockhooks(void (*lock)(void), void (*unlock)(void), void (*handoff)(void))
{
    luai_host.lock = lock;
    luai_host.unlock = unlock;
    luai_host.handoff = handoff;
}

constinit std::atomic<const void* const*> luai_vmcells[2] = {};

namespace {
constinit std::atomic<const void* const*> vmplain{nullptr}, vmhandoff{nullptr};

// Makes the VM's cell agree with the waiter count. Callers race: each one
// looks at the count again after its store, and the last store is made
// after the last change of the count has been seen.
void signalvm()
{
    const void* const* plain = vmplain.load(std::memory_order_seq_cst);
    if (plain == nullptr) return;  // no VM ran yet: the tables' giver does it
    const void* const* handoff = vmhandoff.load(std::memory_order_relaxed);
    for (;;) {
        bool waiting = lua_lockwaiters.load(std::memory_order_seq_cst) != 0;
        luai_vmcells[0].store(waiting ? handoff : plain, std::memory_order_seq_cst);
        if ((lua_lockwaiters.load(std::memory_order_seq_cst) != 0) == waiting) return;
    }
}
}  // namespace

void luai_vmsettables(const void* const* plain, const void* const* handoff)
{
    vmhandoff.store(handoff, std::memory_order_relaxed);
    vmplain.store(plain, std::memory_order_seq_cst);
    signalvm();
    luai_vmcells[1].store(handoff, std::memory_order_release);  // last: the VM tests this one
}

LUA_API void lua_lockwaiting(int delta)
{
    lua_lockwaiters.fetch_add(delta, std::memory_order_seq_cst);
    signalvm();
}

LUA_API void lua_setlockleavehook(void (*leave)(void)) { luai_host.leave = leave; }
LUA_API void lua_lockhandoff(void) { luai_handoff(); }
LUA_API void lua_setcurrentstateslot(lua_State** slot) { luai_host.current = slot; }
LUA_API void lua_setsdkversionword(const unsigned int* word) { luai_host.sdkversion = word; }
LUA_API void lua_setapichecksink(lua_APICheckSink sink) { luai_host.apicheck = sink; }

LUA_API void lua_setdefaultalloc(lua_Alloc f, void* ud)
{
    luai_host.alloc = f;
    luai_host.allocud = ud;
}

LUA_API void lua_setreaderrorhooks(void (*clear)(void), const char* (*text)(void))
{
    luai_host.clearreaderror = clear;
    luai_host.readerror = text;
}
