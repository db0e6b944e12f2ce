// Helpers of the C API entries: stack checks with the lock discipline of
// the entry that makes them. A check inside an entry that took the lock
// releases that level before it raises, so the levels balance once the
// protected call that catches the error returns.
#pragma once

#include "llimits.h"
#include "lstate.h"

// The condition text of a failed check is the expanded condition in
// parentheses, as "failed expression: (cond) && \"reason\"".
#define lapi_check(L, e, msg) api_check(L, (e), msg)
#define lapi_checklocked(L, e, msg) api_checklocked(L, (e), msg)

// Pushes one slot; the entry holds the lock.
#define api_incr_top(L) \
    { L->top++; lapi_checklocked(L, L->top <= L->ci->top, "stack overflow"); }

// After a call with LUA_MULTRET the call's limit must cover the results.
#define adjustresults(L, nres) \
    { if ((nres) <= LUA_MULTRET && L->ci->top < L->top) L->ci->top = L->top; }

// At least n values above the call's function; the entry holds the lock.
#define api_checknelems(L, n) \
    lapi_checklocked(L, (n) < (L->top - L->ci->func), "not enough elements in the stack")

// A C call with to-be-closed slots records its expected results coded
// below LUA_MULTRET.
#define hastocloseCfunc(n) ((n) < LUA_MULTRET)
#define codeNresults(n) (-(n) - 3)
#define decodeNresults(n) (-(n) - 3)

// lua_error that may return (see lapi.cpp); for error() only.
LUAI_FUNC int luai_errorreturn(lua_State* L);
