// Calls, returns, stack growth, errors and coroutines. Errors unwind with a
// C++ exception of type luaD_Exception, caught only by luaD_rawrunprotected;
// the thrower stores the status in the recovery point. luaD_throw keeps the
// Lua lock level it was raised with: the API entry that owns the protected
// call releases it when it returns.
#pragma once

#include "llimits.h"
#include "lobject.h"
#include "lstate.h"
#include "lzio.h"

// The exception thrown by luaD_throw. Nothing but the interpreter catches it.
struct luaD_Exception {
    int status;
};

// The recovery point of a protected run (the thread's errorJmp).
struct lua_longjmp {
    struct lua_longjmp* previous;
    volatile int status;
    // The C-call count of the VM run this protected call starts directly
    // (LUAI_NOVMLEVEL when its body does more after the call returns).
    uint32_t vmlevel;
};

#define LUAI_NOVMLEVEL 0xFFFFFFFFu

// Makes sure n slots are free, running pre before a reallocation and pos after.
#define luaD_checkstackaux(L, n, pre, pos) \
    if (l_unlikely(L->stack_last - L->top <= (n))) { pre; luaD_growstack(L, n, 1); pos; } \
    else { condmovestack(L, pre, pos); }

#define luaD_checkstack(L, n) luaD_checkstackaux(L, n, (void)0, (void)0)

#define savestack(L, p) (cast_charp(p) - cast_charp(L->stack))
#define restorestack(L, n) cast(StkId, cast_charp(L->stack) + (n))

// Checks the stack, running a collection step first when the debt is positive;
// p (a stack pointer) is preserved across the possible reallocation.
#define checkstackGCp(L, n, p) \
    luaD_checkstackaux(L, n, ptrdiff_t t__ = savestack(L, p); luaC_checkGC(L), \
                       p = restorestack(L, t__))

#define checkstackGC(L, fsize) luaD_checkstackaux(L, (fsize), luaC_checkGC(L), (void)0)

// A function run in protected mode.
typedef void (*Pfunc)(lua_State* L, void* ud);

LUAI_FUNC void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop);
LUAI_FUNC int luaD_protectedparser(lua_State* L, ZIO* z, const char* name, const char* mode);
LUAI_FUNC void luaD_hook(lua_State* L, int event, int line, int fTransfer, int nTransfer);
LUAI_FUNC void luaD_hookcall(lua_State* L, CallInfo* ci);
LUAI_FUNC int luaD_pretailcall(lua_State* L, CallInfo* ci, StkId func, int narg1, int delta);
LUAI_FUNC CallInfo* luaD_precall(lua_State* L, StkId func, int nResults);
LUAI_FUNC void luaD_call(lua_State* L, StkId func, int nResults);
LUAI_FUNC void luaD_callnoyield(lua_State* L, StkId func, int nResults);
LUAI_FUNC StkId luaD_tryfuncTM(lua_State* L, StkId func);
LUAI_FUNC int luaD_closeprotected(lua_State* L, ptrdiff_t level, int status);
LUAI_FUNC int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t oldtop, ptrdiff_t ef,
                         uint32_t vmlevel = LUAI_NOVMLEVEL);
LUAI_FUNC int luaD_canreturnraise(lua_State* L);
LUAI_FUNC void luaD_returnraise(lua_State* L, int status);
LUAI_FUNC void luaD_poscall(lua_State* L, CallInfo* ci, int nres);
LUAI_FUNC int luaD_reallocstack(lua_State* L, int newsize, int raiseerror);
LUAI_FUNC int luaD_growstack(lua_State* L, int n, int raiseerror);
LUAI_FUNC void luaD_shrinkstack(lua_State* L);
LUAI_FUNC void luaD_inctop(lua_State* L);

[[noreturn]] LUAI_FUNC void luaD_throw(lua_State* L, int errcode);
// A host's stop (lua_stop): its value pushed, raised again, and the Lua
// frames of L trapped so that the next instruction of any raises it. The
// look, with the lock held: raises while stopping, else asks the host.
LUAI_FUNC void luaD_pushstop(lua_State* L);
[[noreturn]] LUAI_FUNC void luaD_throwstop(lua_State* L);
LUAI_FUNC void luaD_trapstop(lua_State* L);
LUAI_FUNC void luaD_checkstop(lua_State* L);
// The coroutine library's resume steps (see ldo.cpp).
LUAI_FUNC int luaD_resumemove(lua_State* L, lua_State* co, int narg, int* nres);
LUAI_FUNC int luaD_resumewrapped(lua_State* L, int* nres);
// Test switch: the libraries' one-lock steps (resume, pcall's setup,
// setmetatable) go through the C API entry by entry instead, as the
// plain twin that tests compare them with.
extern int luaD_plainsteps;
LUAI_FUNC int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud, uint32_t vmlevel = LUAI_NOVMLEVEL);
