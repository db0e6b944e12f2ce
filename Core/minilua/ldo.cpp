// Calls, returns, stack growth, protected calls, coroutines and the
// protected parser. Errors unwind as a C++ exception (luaD_Exception) to the
// innermost luaD_rawrunprotected, so no destructor is skipped. The Lua lock
// is released around every call into C (functions, continuations, hooks,
// the panic function); luaD_throw keeps the level it was raised with.
#include <stdlib.h>
#include <string.h>

#include "ldo.h"

#include "ldebug.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lparser.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"
#include "lundump.h"
#include "lvm.h"
#include "lzio.h"
#include "lhost.h"

#define errorstatus(s) ((s) > LUA_YIELD)

// Checks made with the lock held: release the entry's level before raising.
#define api_checknelems(L, n) \
    api_checklocked(L, (n) < (L->top - L->ci->func), "not enough elements in the stack")

void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop)
{
    switch (errcode) {
    case LUA_ERRMEM:
        setsvalue2s(L, oldtop, G(L)->memerrmsg);  // preallocated: needs no memory
        break;
    case LUA_ERRERR:
        setsvalue2s(L, oldtop, luaS_newliteral(L, "error in error handling"));
        break;
    case LUA_OK:
        setnilvalue(s2v(oldtop));  // closing only: no error
        break;
    default:
        lua_assert(errorstatus(errcode));
        setobjs2s(L, oldtop, L->top - 1);  // the message is on top
        break;
    }
    L->top = oldtop + 1;
}

// The exception names the recovery point it is meant for.
struct luaD_Raise : luaD_Exception {
    struct lua_longjmp* target;
};

l_noret luaD_throw(lua_State* L, int errcode)
{
    if (L->errorJmp) {
        L->errorJmp->status = errcode;
        luaD_Raise e;
        e.status = errcode;
        e.target = L->errorJmp;
        throw e;
    }
    global_State* g = G(L);
    errcode = luaE_resetthread(L, errcode);  // closes its pending variables
    if (g->mainthread->errorJmp) {
        // Pass the error on to the main thread's recovery point.
        setobjs2s(L, g->mainthread->top, L->top - 1);
        g->mainthread->top++;
        luaD_throw(g->mainthread, errcode);
    }
    if (g->panic) {
        lua_unlock(L);
        g->panic(L);
    }
    abort();
}

// The stop's value lives in the registry under this key until lua_endstop.
static const char stopkey = 0;

void luaD_pushstop(lua_State* L)
{
    TValue k;
    setpvalue(&k, cast_voidp(&stopkey));
    const TValue* v = luaH_get(hvalue(&G(L)->l_registry), &k);
    if (ttisnil(v)) {
        setsvalue2s(L, L->top, luaS_newliteral(L, "stopped"));
    } else {
        setobj2s(L, L->top, v);
    }
    L->top++;
}

l_noret luaD_throwstop(lua_State* L)
{
    luaD_pushstop(L);
    luaD_throw(L, LUA_ERRRUN);
}

void luaD_trapstop(lua_State* L)
{
    for (CallInfo* ci = L->ci; ci != NULL; ci = ci->previous)
        if (isLua(ci))
            ci->u.l.trap = 1;
}

void luaD_checkstop(lua_State* L)
{
    if (G(L)->stopping)
        luaD_throwstop(L);
    if (luai_host.stop) {  // as a hook is called: a raise in it keeps its own level
        lua_unlock(L);
        luai_host.stop(L);
        lua_lock(L);
    }
}

LUA_API void lua_requeststop(int on) { lua_stoprequested.store(on, std::memory_order_relaxed); }

LUA_API void lua_setstophook(void (*hook)(lua_State* L)) { luai_host.stop = hook; }

LUA_API void lua_checkstop(lua_State* L)
{
    if (l_likely(lua_stoprequested.load(std::memory_order_relaxed) == 0))
        return;
    lua_lock(L);  // released by the protected call that catches a raise
    if (G(L)->stopping)
        luaD_throwstop(L);
    lua_unlock(L);
    if (luai_host.stop)
        luai_host.stop(L);
}

LUA_API int lua_stop(lua_State* L)
{
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &stopkey);
    lua_lock(L);  // released by the protected call that catches it
    G(L)->stopping = 1;
    luaD_throw(L, LUA_ERRRUN);
}

// Without the lock: asked on every failed pcall, by the thread running L,
// and the flag changes only in a thread that holds the lock.
LUA_API int lua_isstopping(lua_State* L) { return G(L)->stopping; }

LUA_API void lua_endstop(lua_State* L)
{
    lua_pushnil(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &stopkey);
    lua_lock(L);
    G(L)->stopping = 0;
    lua_unlock(L);
}

int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud, uint32_t vmlevel)
{
    uint32_t oldnCcalls = L->nCcalls;
    struct lua_longjmp lj;
    lj.status = LUA_OK;
    lj.previous = L->errorJmp;
    lj.vmlevel = vmlevel;
    L->errorJmp = &lj;
    try {
        (*f)(L, ud);
        L->vmexit = 0;  // a raise that returned through the VM ends here
    } catch (luaD_Raise& e) {
        if (e.target != &lj) {  // meant for a recovery point further out
            L->errorJmp = lj.previous;
            L->nCcalls = oldnCcalls;
            throw;
        }
        if (lj.status == LUA_OK)
            lj.status = -1;
    }
    L->errorJmp = lj.previous;
    L->nCcalls = oldnCcalls;
    return lj.status;
}

// A raise from a C function that the innermost protected call's own VM run
// called directly (every frame back to that call is a Lua frame, or the
// function is the call's body) may leave by returning: the VM, the call
// step and the resume return at once while vmexit is set. Anything else
// unwinds by exception. Hooks and finalizers (allowhook 0) always throw.
int luaD_canreturnraise(lua_State* L)
{
    struct lua_longjmp* lj = L->errorJmp;
    CallInfo* ci = L->ci;
    return lj != NULL && lj->vmlevel == getCcalls(L) && ci != &L->base_ci && !isLua(ci) && L->allowhook &&
           !(ci->callstatus & CIST_HOOKED);
}

void luaD_returnraise(lua_State* L, int status)
{
    L->errorJmp->status = status;
    L->vmexit = 1;
}

// Stack

#define ERRORSTACKSIZE (LUAI_MAXSTACK + 200)

#define relocate(p, oldstack, newstack) ((newstack) + ((p) - (oldstack)))

// Moves the stack into a new array, so every pointer into the old one can
// be corrected by its offset before the old array is freed.
int luaD_reallocstack(lua_State* L, int newsize, int raiseerror)
{
    int oldsize = stacksize(L);
    StkId oldstack = L->stack;
    lua_assert(newsize <= LUAI_MAXSTACK || newsize == ERRORSTACKSIZE);
    StkId newstack = cast(StkId, luaM_realloc_(L, NULL, 0,
                                               cast_sizet(newsize + EXTRA_STACK) * sizeof(StackValue)));
    if (l_unlikely(newstack == NULL)) {
        if (raiseerror)
            luaM_error(L);
        return 0;
    }
    int ncopy = (oldsize < newsize ? oldsize : newsize) + EXTRA_STACK;
    memcpy(newstack, oldstack, cast_sizet(ncopy) * sizeof(StackValue));
    for (int i = ncopy; i < newsize + EXTRA_STACK; i++)
        setnilvalue(s2v(newstack + i));
    L->top = relocate(L->top, oldstack, newstack);
    L->tbclist = relocate(L->tbclist, oldstack, newstack);
    for (UpVal* up = L->openupval; up != NULL; up = up->u.open.next)
        up->v.p = s2v(relocate(uplevel(up), oldstack, newstack));
    for (CallInfo* ci = L->ci; ci != NULL; ci = ci->previous) {
        ci->top = relocate(ci->top, oldstack, newstack);
        ci->func = relocate(ci->func, oldstack, newstack);
        if (isLua(ci))
            ci->u.l.trap = 1;  // the running code must recompute base
    }
    L->stack = newstack;
    L->stack_last = newstack + newsize;
    luaM_freearray(L, oldstack, cast_sizet(oldsize + EXTRA_STACK));
    return 1;
}

int luaD_growstack(lua_State* L, int n, int raiseerror)
{
    int size = stacksize(L);
    if (l_unlikely(size > LUAI_MAXSTACK)) {
        // Already at the error size: overflow while handling an overflow.
        lua_assert(stacksize(L) == ERRORSTACKSIZE);
        if (raiseerror)
            luaD_throw(L, LUA_ERRERR);
        return 0;
    }
    if (n < LUAI_MAXSTACK) {
        int newsize = 2 * size;
        int needed = cast_int(L->top - L->stack) + n;
        if (newsize > LUAI_MAXSTACK)
            newsize = LUAI_MAXSTACK;
        if (newsize < needed)
            newsize = needed;
        if (l_likely(newsize <= LUAI_MAXSTACK))
            return luaD_reallocstack(L, newsize, raiseerror);
    }
    // Room to handle the error, then the error.
    luaD_reallocstack(L, ERRORSTACKSIZE, raiseerror);
    if (raiseerror)
        luaG_runerror(L, "stack overflow");
    return 0;
}

static int stackinuse(lua_State* L)
{
    StkId lim = L->top;
    for (CallInfo* ci = L->ci; ci != NULL; ci = ci->previous) {
        if (lim < ci->top)
            lim = ci->top;
    }
    lua_assert(lim <= L->stack_last + EXTRA_STACK);
    int res = cast_int(lim - L->stack) + 1;
    if (res < LUA_MINSTACK)
        res = LUA_MINSTACK;
    return res;
}

void luaD_shrinkstack(lua_State* L)
{
    int inuse = stackinuse(L);
    int max = (inuse > LUAI_MAXSTACK / 3) ? LUAI_MAXSTACK : inuse * 3;
    if (inuse <= LUAI_MAXSTACK && stacksize(L) > max) {
        int nsize = (inuse > LUAI_MAXSTACK / 2) ? LUAI_MAXSTACK : inuse * 2;
        luaD_reallocstack(L, nsize, 0);  // failure is harmless
    }
    luaE_shrinkCI(L);
}

void luaD_inctop(lua_State* L)
{
    luaD_checkstack(L, 1);
    L->top++;
}

// Hooks

void luaD_hook(lua_State* L, int event, int line, int ftransfer, int ntransfer)
{
    lua_Hook hook = L->hook;
    const int wanted = event == LUA_HOOKTAILCALL ? LUA_MASKCALL : (1 << event);
    if (event != LUA_HOOKLINE && event != LUA_HOOKCOUNT &&
        !(lua_hookdemand.load(std::memory_order_relaxed) & wanted))
        return;
    if (hook && L->allowhook) {
        int mask = CIST_HOOKED;
        CallInfo* ci = L->ci;
        ptrdiff_t top = savestack(L, L->top);
        ptrdiff_t ci_top = savestack(L, ci->top);
        lua_Debug ar;
        ar.event = event;
        ar.currentline = line;
        ar.i_ci = ci;
        if (ntransfer != 0) {
            mask |= CIST_TRAN;
            ci->u2.transferinfo.ftransfer = cast(unsigned short, ftransfer);
            ci->u2.transferinfo.ntransfer = cast(unsigned short, ntransfer);
        }
        if (isLua(ci) && L->top < ci->top)
            L->top = ci->top;  // protect the whole frame
        luaD_checkstack(L, LUA_MINSTACK);
        if (ci->top < L->top + LUA_MINSTACK)
            ci->top = L->top + LUA_MINSTACK;
        L->allowhook = 0;
        ci->callstatus |= mask;
        lua_unlock(L);
        (*hook)(L, &ar);
        lua_lock(L);
        lua_assert(!L->allowhook);
        L->allowhook = 1;
        ci->top = restorestack(L, ci_top);
        L->top = restorestack(L, top);
        ci->callstatus &= ~mask;
    }
}

void luaD_hookcall(lua_State* L, CallInfo* ci)
{
    L->oldpc = 0;
    if ((L->hookmask & LUA_MASKCALL) && (lua_hookdemand.load(std::memory_order_relaxed) & LUA_MASKCALL)) {
        int event = (ci->callstatus & CIST_TAIL) ? LUA_HOOKTAILCALL : LUA_HOOKCALL;
        Proto* p = ci_func(ci)->p;
        ci->u.l.savedpc++;  // the current line is the first line of the body
        luaD_hook(L, event, -1, 1, p->numparams);
        ci->u.l.savedpc--;
    }
}

static void rethook(lua_State* L, CallInfo* ci, int nres)
{
    if ((L->hookmask & LUA_MASKRET) && (lua_hookdemand.load(std::memory_order_relaxed) & LUA_MASKRET)) {
        StkId firstres = L->top - nres;
        int delta = 0;
        if (isLua(ci)) {
            Proto* p = ci_func(ci)->p;
            if (p->is_vararg)
                delta = ci->u.l.nextraargs + p->numparams + 1;
        }
        ci->func += delta;  // the function's slot while it ran
        int ftransfer = cast(unsigned short, firstres - ci->func);
        luaD_hook(L, LUA_HOOKRET, -1, ftransfer, nres);
        ci->func -= delta;
    }
    if (isLua(ci = ci->previous))
        L->oldpc = pcRel(ci->u.l.savedpc, ci_func(ci)->p);
}

StkId luaD_tryfuncTM(lua_State* L, StkId func)
{
    checkstackGCp(L, 1, func);
    const TValue* tm = luaT_gettmbyobj(L, s2v(func), TM_CALL);
    if (l_unlikely(ttisnil(tm)))
        luaG_callerror(L, s2v(func));
    for (StkId p = L->top; p > func; p--)
        setobjs2s(L, p, p - 1);
    L->top++;
    setobj2s(L, func, tm);  // the called value becomes the first argument
    return func;
}

// Results wanted by a C function with variables to close: -(wanted) - 3.
#define hastocloseCfunc(n) ((n) < LUA_MULTRET)
#define codeNresults(n) (-(n) - 3)
#define decodeNresults(n) (-(n) - 3)

static inline void moveresults(lua_State* L, StkId res, int nres, int wanted)
{
    StkId firstresult;
    switch (wanted) {
    case 0:
        L->top = res;
        return;
    case 1:
        if (nres == 0)
            setnilvalue(s2v(res));
        else
            setobjs2s(L, res, L->top - nres);
        L->top = res + 1;
        return;
    case LUA_MULTRET:
        wanted = nres;
        break;
    default:
        if (hastocloseCfunc(wanted)) {
            L->ci->callstatus |= CIST_CLSRET;
            L->ci->u2.nres = nres;
            res = luaF_close(L, res, CLOSEKTOP, 1);
            L->ci->callstatus &= ~CIST_CLSRET;
            if (L->hookmask) {
                ptrdiff_t savedres = savestack(L, res);
                rethook(L, L->ci, nres);
                res = restorestack(L, savedres);
            }
            wanted = decodeNresults(wanted);
            if (wanted == LUA_MULTRET)
                wanted = nres;
        }
        break;
    }
    firstresult = L->top - nres;
    if (nres > wanted)
        nres = wanted;
    int i;
    for (i = 0; i < nres; i++)
        setobjs2s(L, res + i, firstresult + i);
    for (; i < wanted; i++)
        setnilvalue(s2v(res + i));
    L->top = res + wanted;
}

static inline void poscall(lua_State* L, CallInfo* ci, int nres)
{
    int wanted = ci->nresults;
    if (l_unlikely(L->hookmask && !hastocloseCfunc(wanted)))
        rethook(L, ci, nres);
    moveresults(L, ci->func, nres, wanted);
    lua_assert(!(ci->callstatus & (CIST_HOOKED | CIST_YPCALL | CIST_FIN | CIST_TRAN | CIST_CLSRET)));
    L->ci = ci->previous;
}

void luaD_poscall(lua_State* L, CallInfo* ci, int nres) { poscall(L, ci, nres); }

#define next_ci(L) (L->ci->next ? L->ci->next : luaE_extendCI(L))

static inline CallInfo* prepCallInfo(lua_State* L, StkId func, int nret, int mask, StkId top)
{
    CallInfo* ci = L->ci = next_ci(L);
    ci->func = func;
    ci->nresults = cast(short, nret);
    ci->callstatus = cast(unsigned short, mask);
    ci->top = top;
    return ci;
}

// Runs a C function to completion with the lock released; returns its
// result count (the results are already in place).
[[gnu::always_inline]] static inline int precallC(lua_State* L, StkId func, int nresults, lua_CFunction f)
{
    checkstackGCp(L, LUA_MINSTACK, func);
    CallInfo* ci = prepCallInfo(L, func, nresults, CIST_C, L->top + LUA_MINSTACK);
    lua_assert(ci->top <= L->stack_last);
    if (l_unlikely(L->hookmask & LUA_MASKCALL)) {
        int narg = cast_int(L->top - func) - 1;
        luaD_hook(L, LUA_HOOKCALL, -1, 1, narg);
    }
    lua_LockThread* me = lua_lockself;  // once for both steps
    luai_unlockas(me);
    int n = (*f)(L);
    luai_lockas(me);
    if (l_unlikely(L->vmexit))
        return -2;  // it yielded or raised by returning: leave ci as it is
    api_checknelems(L, n);
    poscall(L, ci, n);  // in line: most calls from Lua are to C functions
    return n;
}

int luaD_pretailcall(lua_State* L, CallInfo* ci, StkId func, int narg1, int delta)
{
retry:
    switch (ttypetag(s2v(func))) {
    case LUA_VCCL:
        return precallC(L, func, LUA_MULTRET, clCvalue(s2v(func))->f);
    case LUA_VLCF:
        return precallC(L, func, LUA_MULTRET, fvalue(s2v(func)));
    case LUA_VLCL: {
        Proto* p = clLvalue(s2v(func))->p;
        int fsize = p->maxstacksize;
        int nfixparams = p->numparams;
        checkstackGCp(L, fsize - delta, func);
        ci->func -= delta;  // back to where the caller put the function
        for (int i = 0; i < narg1; i++)
            setobjs2s(L, ci->func + i, func + i);
        func = ci->func;
        for (; narg1 <= nfixparams; narg1++)
            setnilvalue(s2v(func + narg1));
        ci->top = func + 1 + fsize;
        lua_assert(ci->top <= L->stack_last);
        ci->u.l.savedpc = p->code;
        ci->callstatus |= CIST_TAIL;
        L->top = func + narg1;
        return -1;
    }
    default:
        func = luaD_tryfuncTM(L, func);
        narg1++;
        goto retry;
    }
}

CallInfo* luaD_precall(lua_State* L, StkId func, int nresults)
{
retry:
    switch (ttypetag(s2v(func))) {
    case LUA_VCCL:
        precallC(L, func, nresults, clCvalue(s2v(func))->f);
        return NULL;
    case LUA_VLCF:
        precallC(L, func, nresults, fvalue(s2v(func)));
        return NULL;
    case LUA_VLCL: {
        Proto* p = clLvalue(s2v(func))->p;
        int narg = cast_int(L->top - func) - 1;
        int nfixparams = p->numparams;
        int fsize = p->maxstacksize;
        checkstackGCp(L, fsize, func);
        CallInfo* ci = prepCallInfo(L, func, nresults, 0, func + 1 + fsize);
        ci->u.l.savedpc = p->code;
        ci->u.l.trap = 0;  // not what a C call left in the record: the VM dispatches by it
        for (; narg < nfixparams; narg++)
            setnilvalue(s2v(L->top++));  // missing parameters
        lua_assert(ci->top <= L->stack_last);
        return ci;
    }
    default:
        func = luaD_tryfuncTM(L, func);
        goto retry;
    }
}

static inline void ccall(lua_State* L, StkId func, int nResults, uint32_t inc)
{
    CallInfo* ci;
    L->nCcalls += inc;
    if (l_unlikely(getCcalls(L) >= LUAI_MAXCCALLS)) {
        checkstackGCp(L, 0, func);
        luaE_checkcstack(L);
    }
    if ((ci = luaD_precall(L, func, nResults)) != NULL) {
        ci->callstatus = CIST_FRESH;
        luaV_execute(L, ci);
    }
    L->nCcalls -= inc;
}

void luaD_call(lua_State* L, StkId func, int nResults)
{
    ccall(L, func, nResults, 1);
}

void luaD_callnoyield(lua_State* L, StkId func, int nResults)
{
    ccall(L, func, nResults, nyci);
}

// Coroutines

// Completes a yieldable pcall interrupted by a yield or recovering from an
// error; returns the status for the continuation.
static int finishpcallk(lua_State* L, CallInfo* ci)
{
    int status = getcistrecst(ci);
    if (l_likely(status == LUA_OK)) {
        status = LUA_YIELD;  // it was a plain yield
    } else {
        StkId func = restorestack(L, ci->u2.funcidx);
        L->allowhook = getoah(ci->callstatus);
        func = luaF_close(L, func, status, 1);  // may yield again
        luaD_seterrorobj(L, status, func);
        luaD_shrinkstack(L);
        setcistrecst(ci, LUA_OK);
    }
    ci->callstatus &= ~CIST_YPCALL;
    L->errfunc = ci->u.c.old_errfunc;
    return status;
}

static void finishCcall(lua_State* L, CallInfo* ci)
{
    int n;
    if (ci->callstatus & CIST_CLSRET) {  // it was closing variables while returning
        lua_assert(hastocloseCfunc(ci->nresults));
        n = ci->u2.nres;
    } else {
        int status = LUA_YIELD;
        lua_assert(ci->u.c.k != NULL && yieldable(L));
        if (ci->callstatus & CIST_YPCALL)
            status = finishpcallk(L, ci);
        if (ci->nresults == LUA_MULTRET && ci->top < L->top)
            ci->top = L->top;  // the results stay on the stack
        lua_unlock(L);
        L->nCcalls++;  // a continuation's raise always throws
        n = (*ci->u.c.k)(L, status, ci->u.c.ctx);
        L->nCcalls--;
        lua_lock(L);
        api_checknelems(L, n);
    }
    luaD_poscall(L, ci, n);
}

static void unroll(lua_State* L, void* ud)
{
    CallInfo* ci;
    UNUSED(ud);
    while (!L->vmexit && (ci = L->ci) != &L->base_ci) {
        if (!isLua(ci)) {
            finishCcall(L, ci);
        } else {
            luaV_finishOp(L);
            luaV_execute(L, ci);
        }
    }
}

static CallInfo* findpcall(lua_State* L)
{
    for (CallInfo* ci = L->ci; ci != NULL; ci = ci->previous) {
        if (ci->callstatus & CIST_YPCALL)
            return ci;
    }
    return NULL;
}

// Refuses a resume: the message replaces the arguments.
static int resume_error(lua_State* L, const char* msg, int narg)
{
    L->top -= narg;
    setsvalue2s(L, L->top, luaS_new(L, msg));
    L->top++;
    return LUA_ERRRUN;
}

static void resume(lua_State* L, void* ud)
{
    int n = *(cast(int*, ud));
    StkId firstArg = L->top - n;
    CallInfo* ci = L->ci;
    if (L->status == LUA_OK) {
        ccall(L, firstArg - 1, LUA_MULTRET, 0);  // start the body
    } else {
        lua_assert(L->status == LUA_YIELD);
        L->status = LUA_OK;
        if (isLua(ci)) {  // yielded inside a hook
            L->top = firstArg;
            luaV_execute(L, ci);
        } else {
            if (ci->u.c.k != NULL) {
                lua_unlock(L);
                L->nCcalls++;  // a continuation's raise always throws
                n = (*ci->u.c.k)(L, LUA_YIELD, ci->u.c.ctx);
                L->nCcalls--;
                lua_lock(L);
                api_checknelems(L, n);
            }
            luaD_poscall(L, ci, n);
        }
        unroll(L, NULL);
    }
}

// Errors inside a coroutine that a yieldable pcall can catch: unroll from
// that pcall with the error as its recover status.
static int precover(lua_State* L, int status)
{
    CallInfo* ci;
    while (errorstatus(status) && (ci = findpcall(L)) != NULL) {
        L->ci = ci;
        setcistrecst(ci, status);
        status = luaD_rawrunprotected(L, unroll, NULL, getCcalls(L));
    }
    return status;
}

// lua_resume with the lock held (and kept).
static int resumelocked(lua_State* L, lua_State* from, int nargs, int* nresults)
{
    if (L->status == LUA_OK) {
        if (L->ci != &L->base_ci)
            return resume_error(L, "cannot resume non-suspended coroutine", nargs);
        if (L->top - (L->ci->func + 1) == nargs)  // no function
            return resume_error(L, "cannot resume dead coroutine", nargs);
    } else if (L->status != LUA_YIELD) {
        return resume_error(L, "cannot resume dead coroutine", nargs);
    }
    if (l_unlikely(G(L)->stopping)) {  // no game code runs until the stop has unwound
        L->top -= nargs;
        luaD_pushstop(L);
        if (from != NULL) luaD_trapstop(from);
        return LUA_ERRRUN;
    }
    L->nCcalls = (from) ? getCcalls(from) : 0;
    if (getCcalls(L) >= LUAI_MAXCCALLS)
        return resume_error(L, "C stack overflow", nargs);
    L->nCcalls++;
    luai_userstateresume(L, nargs);
    api_checknelems(L, (L->status == LUA_OK) ? nargs + 1 : nargs);
    luai_setcurrent(L);
    // The body's VM runs at this C level (the first run through a call
    // that adds nothing, later runs from unroll).
    int status = luaD_rawrunprotected(L, resume, &nargs, getCcalls(L));
    status = precover(L, status);
    if (l_likely(!errorstatus(status))) {
        lua_assert(status == L->status);
    } else {  // the coroutine dies
        L->status = cast_byte(status);
        luaD_seterrorobj(L, status, L->top);
        L->ci->top = L->top;
        if (G(L)->stopping && from != NULL) luaD_trapstop(from);
    }
    *nresults = (status == LUA_YIELD) ? L->ci->u2.nyield : cast_int(L->top - (L->ci->func + 1));
    luai_setcurrent(from);
    return status;
}

LUA_API int lua_resume(lua_State* L, lua_State* from, int nargs, int* nresults)
{
    lua_lock(L);
    int status = resumelocked(L, from, nargs, nresults);
    lua_unlock(L);
    return status;
}

// Room for n more values on L's stack, as lua_checkstack makes it.
static int roomfor(lua_State* L, int n)
{
    int res = 1;
    if (L->stack_last - L->top <= n) {
        int inuse = cast_int(L->top - L->stack) + EXTRA_STACK;
        res = inuse > LUAI_MAXSTACK - n ? 0 : luaD_growstack(L, n, 0);
    }
    if (res && L->ci->top < L->top + n)
        L->ci->top = L->top + n;
    return res;
}

static void movevalues(lua_State* from, lua_State* to, int n)
{
    from->top -= n;
    for (int i = 0; i < n; i++) {
        setobjs2s(to, to->top, from->top + i);
        to->top++;
    }
}

int luaD_plainsteps = 0;

// The coroutine library's resume through the C API, one entry a step.
static int resumemoveplain(lua_State* L, lua_State* co, int narg, int* nres)
{
    if (!lua_checkstack(co, narg)) {
        lua_pushliteral(L, "too many arguments to resume");
        return -1;
    }
    lua_xmove(L, co, narg);
    int status = lua_resume(co, L, narg, nres);
    if (status == LUA_OK || status == LUA_YIELD) {
        if (!lua_checkstack(L, *nres + 1)) {
            lua_pop(co, *nres);
            lua_pushliteral(L, "too many results to resume");
            return -1;
        }
        lua_xmove(co, L, *nres);
    } else {
        lua_xmove(co, L, 1);  // the error object
    }
    return status;
}

static int resumemovelocked(lua_State* L, lua_State* co, int narg, int* nres);

// Moves narg values from L's top to co, resumes co and moves what it
// yielded or returned (or its error object) to L, all at one lock level:
// a resume from Lua pays one lock step instead of five. Returns the
// resume's status, or -1 with the refusal's message on L's top.
int luaD_resumemove(lua_State* L, lua_State* co, int narg, int* nres)
{
    if (l_unlikely(luaD_plainsteps))
        return resumemoveplain(L, co, narg, nres);
    lua_lock(L);
    int status = resumemovelocked(L, co, narg, nres);
    lua_unlock(L);
    return status;
}

// The same for a wrapped coroutine's step: the coroutine is the running C
// closure's first upvalue, the arguments all the values of its frame.
int luaD_resumewrapped(lua_State* L, int* nres)
{
    if (l_unlikely(luaD_plainsteps))
        return resumemoveplain(L, lua_tothread(L, lua_upvalueindex(1)), lua_gettop(L), nres);
    lua_lock(L);
    lua_State* co = thvalue(&clCvalue(s2v(L->ci->func))->upvalue[0]);
    int status = resumemovelocked(L, co, cast_int(L->top - (L->ci->func + 1)), nres);
    lua_unlock(L);
    return status;
}

static int resumemovelocked(lua_State* L, lua_State* co, int narg, int* nres)
{
    api_checknelems(L, narg);
    api_checklocked(L, G(L) == G(co), "moving among independent states");
    const char* refusal = NULL;
    int status = -1;
    if (l_unlikely(!roomfor(co, narg))) {
        refusal = "too many arguments to resume";
    } else {
        movevalues(L, co, narg);
        status = resumelocked(co, L, narg, nres);
        if (status == LUA_OK || status == LUA_YIELD) {
            if (l_unlikely(!roomfor(L, *nres + 1))) {
                co->top -= *nres;
                refusal = "too many results to resume";
                status = -1;
            } else {
                movevalues(co, L, *nres);
            }
        } else {
            movevalues(co, L, 1);  // the error object
        }
    }
    if (refusal != NULL) {
        setsvalue2s(L, L->top, luaS_new(L, refusal));
        L->top++;  // the values moved out left room
    }
    return status;
}

LUA_API int lua_isyieldable(lua_State* L)
{
    return yieldable(L);
}

LUA_API int lua_yieldk(lua_State* L, int nresults, lua_KContext ctx, lua_KFunction k)
{
    luai_userstateyield(L, nresults);
    lua_lock(L);
    CallInfo* ci = L->ci;
    api_checknelems(L, nresults);
    if (l_unlikely(!yieldable(L))) {
        if (L != G(L)->mainthread)
            luaG_runerror(L, "attempt to yield across a C-call boundary");
        else
            luaG_runerror(L, "attempt to yield from outside a coroutine");
    }
    L->status = LUA_YIELD;
    ci->u2.nyield = nresults;
    if (isLua(ci)) {  // inside a hook: the hook dispatcher finishes the yield
        lua_assert(!isLuacode(ci));
        api_checklocked(L, nresults == 0, "hooks cannot yield values");
        api_checklocked(L, k == NULL, "hooks cannot continue after yielding");
    } else {
        if ((ci->u.c.k = k) != NULL)
            ci->u.c.ctx = ctx;
        if (luaD_canreturnraise(L)) {  // back to the resume through the VM
            luaD_returnraise(L, LUA_YIELD);
            lua_unlock(L);
            return 0;
        }
        luaD_throw(L, LUA_YIELD);  // lua_resume releases the lock
    }
    lua_assert(ci->callstatus & CIST_HOOKED);
    lua_unlock(L);
    return 0;
}

// Protected closing

struct CloseP {
    StkId level;
    int status;
};

static void closepaux(lua_State* L, void* ud)
{
    struct CloseP* pcl = cast(struct CloseP*, ud);
    luaF_close(L, pcl->level, pcl->status, 0);
}

int luaD_closeprotected(lua_State* L, ptrdiff_t level, int status)
{
    CallInfo* old_ci = L->ci;
    lu_byte old_allowhooks = L->allowhook;
    for (;;) {  // until every variable is closed; the last error wins
        struct CloseP pcl;
        pcl.level = restorestack(L, level);
        pcl.status = status;
        status = luaD_rawrunprotected(L, &closepaux, &pcl);
        if (l_likely(status == LUA_OK))
            return pcl.status;
        L->ci = old_ci;
        L->allowhook = old_allowhooks;
    }
}

int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t old_top, ptrdiff_t ef, uint32_t vmlevel)
{
    CallInfo* old_ci = L->ci;
    lu_byte old_allowhooks = L->allowhook;
    ptrdiff_t old_errfunc = L->errfunc;
    L->errfunc = ef;
    int status = luaD_rawrunprotected(L, func, u, vmlevel);
    if (l_unlikely(status != LUA_OK)) {
        L->ci = old_ci;
        L->allowhook = old_allowhooks;
        status = luaD_closeprotected(L, old_top, status);
        luaD_seterrorobj(L, status, restorestack(L, old_top));
        luaD_shrinkstack(L);
    }
    L->errfunc = old_errfunc;
    return status;
}

// The protected parser

struct SParser {
    ZIO* z;
    Mbuffer buff;  // the lexer's buffer
    Dyndata dyd;   // the parser's pending locals, gotos and labels
    const char* mode;
    const char* name;
};

static void checkmode(lua_State* L, const char* mode, const char* x)
{
    if (mode && strchr(mode, x[0]) == NULL) {
        luaO_pushfstring(L, "attempt to load a %s chunk (mode is '%s')", x, mode);
        luaD_throw(L, LUA_ERRSYNTAX);
    }
}

static void f_parser(lua_State* L, void* ud)
{
    LClosure* cl;
    struct SParser* p = cast(struct SParser*, ud);
    if (luai_host.clearreaderror) luai_host.clearreaderror();
    int c = zgetc(p->z);
    if (c == LUA_SIGNATURE[0]) {
        checkmode(L, p->mode, "binary");
        cl = luaU_undump(L, p->z, p->name);
    } else {
        checkmode(L, p->mode, "text");
        cl = luaY_parser(L, p->z, &p->buff, &p->dyd, p->name, c);
        const char* readerr = luai_host.readerror ? luai_host.readerror() : NULL;
        if (readerr != NULL) {
            // The source came from an asset whose reading failed: a runtime
            // error that the message handler sees. Raised here rather than
            // through lua_error, which would take one more lock level.
            luaO_pushfstring(L, "load failed: %s", readerr);
            luaG_errormsg(L);
        }
    }
    lua_assert(cl->nupvalues == cl->p->sizeupvalues);
    luaF_initupvals(L, cl);
}

int luaD_protectedparser(lua_State* L, ZIO* z, const char* name, const char* mode)
{
    struct SParser p;
    incnny(L);  // no yields while parsing
    p.z = z;
    p.name = name;
    p.mode = mode;
    p.dyd.actvar.arr = NULL;
    p.dyd.actvar.size = 0;
    p.dyd.gt.arr = NULL;
    p.dyd.gt.size = 0;
    p.dyd.label.arr = NULL;
    p.dyd.label.size = 0;
    luaZ_initbuffer(L, &p.buff);
    int status = luaD_pcall(L, f_parser, &p, savestack(L, L->top), L->errfunc);
    luaZ_freebuffer(L, &p.buff);
    luaM_freearray(L, p.dyd.actvar.arr, p.dyd.actvar.size);
    luaM_freearray(L, p.dyd.gt.arr, p.dyd.gt.size);
    luaM_freearray(L, p.dyd.label.arr, p.dyd.label.size);
    decnny(L);
    return status;
}
