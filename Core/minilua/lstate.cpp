// State creation and destruction, threads, call records, the C-call
// counter and warnings. The main thread and the global state share one
// block, whose size is the initial byte count.
#include <stddef.h>
#include <string.h>
#include <time.h>

#include "lstate.h"

#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "llex.h"
#include "lmem.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"

// A thread with the host's extra space before it.
typedef struct LX {
    lu_byte extra_[LUA_EXTRASPACE];
    lua_State l;
} LX;

// The main thread and the global state.
typedef struct LG {
    LX l;
    global_State g;
} LG;

// Leads from a thread back to the start of its allocated block, the pointer the allocator must get
// when freeing. For the main thread LX is the first member of LG, so the result is also the start
// of the LG block.
#define fromstate(L) (cast(LX*, cast(lu_byte*, (L)) - offsetof(LX, l)))

// The hash seed mixes the time with addresses that change between runs.
static unsigned int luai_makeseed(lua_State* L)
{
    char buff[3 * sizeof(size_t)];
    unsigned int h = cast_uint(time(NULL));
    int p = 0;
    size_t a1 = (size_t)L;
    size_t a2 = (size_t)&h;
    size_t a3 = (size_t)&lua_newstate;
    memcpy(buff + p, &a1, sizeof(a1)); p += sizeof(a1);
    memcpy(buff + p, &a2, sizeof(a2)); p += sizeof(a2);
    memcpy(buff + p, &a3, sizeof(a3)); p += sizeof(a3);
    return luaS_hash(buff, p, h);
}

// Splits the byte count anew without changing its sum: with 1000 bytes in use and a debt of -200,
// totalbytes becomes 1200 and GCdebt -200, so gettotalbytes still gives 1000.
void luaE_setdebt(global_State* g, l_mem debt)
{
    l_mem tb = gettotalbytes(g);
    lua_assert(tb > 0);
    if (debt < tb - MAX_LMEM)
        debt = tb - MAX_LMEM;  // totalbytes must stay representable
    g->totalbytes = tb - debt;
    g->GCdebt = debt;
}

LUA_API int lua_setcstacklimit(lua_State* L, unsigned int limit)
{
    UNUSED(L);
    UNUSED(limit);
    return LUAI_MAXCCALLS;
}

// Appends a record after the current one, which must be the last in the list. The allocation comes
// first, so a memory error leaves the list as it was.
CallInfo* luaE_extendCI(lua_State* L)
{
    lua_assert(L->ci->next == NULL);
    CallInfo* ci = luaM_new(L, CallInfo);
    L->ci->next = ci;
    ci->previous = L->ci;
    ci->next = NULL;
    ci->u.l.trap = 0;
    L->nci++;
    return ci;
}

// Frees the records after L->ci and keeps L->ci itself, so the caller chooses how much goes by
// where it sets L->ci.
void luaE_freeCI(lua_State* L)
{
    CallInfo* ci = L->ci;
    CallInfo* next = ci->next;
    ci->next = NULL;
    while ((ci = next) != NULL) {
        next = ci->next;
        luaM_free(L, ci);
        L->nci--;
    }
}

// Frees about half of the unused records by dropping every second one: spares A B C D E become A C
// E. The first spare stays, ready for the next call.
void luaE_shrinkCI(lua_State* L)
{
    CallInfo* ci = L->ci->next;
    CallInfo* next;
    if (ci == NULL)
        return;
    while ((next = ci->next) != NULL) {  // two spare records: free the second
        CallInfo* next2 = next->next;
        ci->next = next2;
        L->nci--;
        luaM_free(L, next);
        if (next2 == NULL)
            break;
        next2->previous = ci;
        ci = next2;
    }
}

void luaE_checkcstack(lua_State* L)
{
    // Only the exact limit raises the ordinary error, which leaves the handler some room. Were the
    // limit 200, a count of 200 would raise it, 201 to 219 would pass silently, and 220 upwards
    // would throw LUA_ERRERR.
    if (getCcalls(L) == LUAI_MAXCCALLS)
        luaG_runerror(L, "C stack overflow");
    else if (getCcalls(L) >= (LUAI_MAXCCALLS / 10 * 11))
        luaD_throw(L, LUA_ERRERR);  // overflow while handling the overflow
}

void luaE_incCstack(lua_State* L)
{
    L->nCcalls++;
    if (l_unlikely(getCcalls(L) >= LUAI_MAXCCALLS))
        luaE_checkcstack(L);
}

// The memory is charged to L, which also receives a memory error, while L1 gets the stack.
// L1->stack is set only once the allocation has succeeded, so after a failure freestack still
// finds NULL.
static void stack_init(lua_State* L1, lua_State* L)
{
    L1->stack = luaM_newvector(L, BASIC_STACK_SIZE + EXTRA_STACK, StackValue);
    L1->tbclist = L1->stack;
    for (int i = 0; i < BASIC_STACK_SIZE + EXTRA_STACK; i++)
        setnilvalue(s2v(L1->stack + i));
    L1->top = L1->stack;
    // The EXTRA_STACK slots are allocated and cleared but lie beyond stack_last, so stacksize
    // doesn't count them; freestack has to add them back.
    L1->stack_last = L1->stack + BASIC_STACK_SIZE;
    CallInfo* ci = &L1->base_ci;
    ci->next = ci->previous = NULL;
    ci->callstatus = CIST_C;
    ci->func = L1->top;
    ci->u.c.k = NULL;
    ci->nresults = 0;
    setnilvalue(s2v(L1->top));  // the base record's function slot
    L1->top++;
    ci->top = L1->top + LUA_MINSTACK;
    L1->ci = ci;
}

static void freestack(lua_State* L)
{
    if (L->stack == NULL)
        return;
    // Back to the base record, so that luaE_freeCI releases the whole list. The base record is
    // part of lua_State and not counted in nci, hence the zero expected below.
    L->ci = &L->base_ci;
    luaE_freeCI(L);
    lua_assert(L->nci == 0);
    luaM_freearray(L, L->stack, cast_sizet(stacksize(L) + EXTRA_STACK));
}

static void init_registry(lua_State* L, global_State* g)
{
    Table* registry = luaH_new(L);
    sethvalue(L, &g->l_registry, registry);
    // Makes the array part large enough for both predefined entries set below.
    luaH_resize(L, registry, LUA_RIDX_LAST, 0);
    TValue aux;
    setthvalue(L, &aux, L);
    luaH_setint(L, registry, LUA_RIDX_MAINTHREAD, &aux);
    sethvalue(L, &aux, luaH_new(L));
    luaH_setint(L, registry, LUA_RIDX_GLOBALS, &aux);
}

// The part of state creation that may fail, run in protected mode.
static void f_luaopen(lua_State* L, void* ud)
{
    global_State* g = G(L);
    UNUSED(ud);
    stack_init(L, L);
    init_registry(L, g);
    luaS_init(L);
    luaT_init(L);
    luaX_init(L);
    g->gcrunning = 1;
    // An error raised before this point leaves the integer 0 here, and close_state then skips the
    // closing of variables and the user hook.
    setnilvalue(&g->nilvalue);  // the state is complete
    luai_userstateopen(L);
}

// Allocates nothing and so cannot fail. The NULL stack marks a thread that can already be freed
// but not yet run; stack_init must follow.
static void preinit_thread(lua_State* L, global_State* g)
{
    G(L) = g;
    L->stack = NULL;
    L->ci = NULL;
    L->nci = 0;
    L->twups = L;  // not in the list of threads with upvalues
    L->nCcalls = 0;
    L->errorJmp = NULL;
    L->vmexit = 0;
    L->hook = NULL;
    L->hookmask = 0;
    L->basehookcount = 0;
    L->allowhook = 1;
    resethookcount(L);
    L->openupval = NULL;
    L->status = LUA_OK;
    L->errfunc = 0;
    L->oldpc = 0;
    L->gclist = NULL;
    L->tbclist = NULL;
    L->top = NULL;
    L->stack_last = NULL;
}

static void close_state(lua_State* L)
{
    global_State* g = G(L);
    if (!completestate(g)) {
        luaC_freeallobjects(L);
    } else {
        L->ci = &L->base_ci;
        // Pending variables are closed while their objects still exist, since closing methods run
        // code. Slot 0 holds the base function, so closing starts at slot 1.
        luaD_closeprotected(L, savestack(L, L->stack + 1), LUA_OK);
        luaC_freeallobjects(L);
        luai_userstateclose(L);
    }
    // Released after the objects, because freeing a short string unlinks it from this table.
    luaM_freearray(L, G(L)->strt.hash, cast_sizet(G(L)->strt.size));
    freestack(L);
    // Only the LG block is left by now. It holds the global state itself, so it goes straight to
    // the allocator, with no accounting afterwards.
    lua_assert(gettotalbytes(g) == sizeof(LG));
    (*g->frealloc)(g->ud, fromstate(L), sizeof(LG), 0);
}

LUA_API lua_State* lua_newthread(lua_State* L)
{
    global_State* g = G(L);
    lua_lock(L);
    luaC_checkGC(L);
    GCObject* o = luaC_newobjdt(L, LUA_TTHREAD, sizeof(LX), offsetof(LX, l));
    lua_State* L1 = gco2th(o);
    // The thread is anchored on L's stack before stack_init allocates, as a collection started
    // there could otherwise free it.
    setthvalue2s(L, L->top, L1);
    L->top++;
    preinit_thread(L1, g);
    L1->hookmask = L->hookmask;
    L1->basehookcount = L->basehookcount;
    L1->hook = L->hook;
    resethookcount(L1);
    // The extra space is copied from the main thread, whereas the hooks above come from the
    // creating thread L.
    memcpy(lua_getextraspace(L1), lua_getextraspace(g->mainthread), LUA_EXTRASPACE);
    luai_userstatethread(L, L1);
    stack_init(L1, L);
    lua_unlock(L);
    return L1;
}

void luaE_freethread(lua_State* L, lua_State* L1)
{
    LX* l = fromstate(L1);
    // Closures may outlive the thread, so open upvalues take over their values before the stack is
    // freed.
    luaF_closeupval(L1, L1->stack);
    lua_assert(L1->openupval == NULL);
    luai_userstatefree(L, L1);
    freestack(L1);
    luaM_free(L, l);
}

// Unwinds the thread to its base record, closes its pending variables and returns the final
// status. On an error the error object stays in slot 1, just below the top; otherwise only the
// base slot remains.
int luaE_resetthread(lua_State* L, int status)
{
    CallInfo* ci = L->ci = &L->base_ci;
    setnilvalue(s2v(L->stack));
    ci->func = L->stack;
    ci->callstatus = CIST_C;
    // A suspended coroutine is no failure, so its variables are closed without an error.
    if (status == LUA_YIELD)
        status = LUA_OK;
    // The closing methods run on a thread that can take calls, with no
    // message handler of the frames just dropped; afterwards the thread is
    // dead (LUA_OK, empty) whatever the closing gave.
    L->status = LUA_OK;
    L->errfunc = 0;
    L->allowhook = 1;  // an error raised by a hook left it off
    // An error in a closing method replaces the status passed in.
    status = luaD_closeprotected(L, savestack(L, L->stack + 1), status);
    if (status != LUA_OK)
        luaD_seterrorobj(L, status, L->stack + 1);
    else
        L->top = L->stack + 1;
    ci->top = L->top + LUA_MINSTACK;
    // Shrinks the stack to what the base record needs. The last argument 0 asks for no error on
    // failure, so the old stack may simply stay.
    luaD_reallocstack(L, cast_int(ci->top - L->stack), 0);
    return status;
}

LUA_API int lua_closethread(lua_State* L, lua_State* from)
{
    lua_lock(L);
    // Takes over only the C-call depth of from; the mask drops the non-yieldable count, so 0x10005
    // gives 5.
    L->nCcalls = (from) ? getCcalls(from) : 0;
    int status = luaE_resetthread(L, L->status);
    lua_unlock(L);
    return status;
}

// Unlike lua_closethread, keeps the thread's own nCcalls.
LUA_API int lua_resetthread(lua_State* L)
{
    lua_lock(L);
    int status = luaE_resetthread(L, L->status);
    lua_unlock(L);
    return status;
}

LUA_API lua_State* lua_newstate(lua_Alloc f, void* ud)
{
    // No state exists yet, so the allocator is called directly. With a NULL block the third
    // argument gives the kind of object, not an old size.
    LG* l = cast(LG*, (*f)(ud, NULL, LUA_TTHREAD, sizeof(LG)));
    if (l == NULL)
        return NULL;
    lua_State* L = &l->l.l;
    global_State* g = &l->g;
    L->tt = LUA_VTHREAD;
    // Must be set before luaC_white reads it for the thread's mark.
    g->currentwhite = bitmask(WHITE0BIT);
    L->marked = luaC_white(g);
    preinit_thread(L, g);
    g->allgc = obj2gco(L);
    L->next = NULL;
    // Has to follow preinit_thread, which clears nCcalls.
    incnny(L);  // the main thread is never yieldable
    g->frealloc = f;
    g->ud = ud;
    g->warnf = NULL;
    g->ud_warn = NULL;
    g->mainthread = L;
    g->seed = luai_makeseed(L);
    g->gcstopem = 0;
    g->gcinfin = 0;
    g->strt.size = g->strt.nuse = 0;
    g->strt.hash = NULL;
    setnilvalue(&g->l_registry);
    g->panic = NULL;
    g->gcstate = GCSpause;
    g->gckind = KGC_INC;
    g->gcemergency = 0;
    // Keeps the collector off until f_luaopen has built the registry, strings and other basics.
    g->gcrunning = 0;
    g->gcinstep = 0;
    g->finobj = g->tobefnz = g->fixedgc = NULL;
    g->firstold1 = g->survival = g->old1 = g->reallyold = NULL;
    g->finobjsur = g->finobjold1 = g->finobjrold = NULL;
    g->sweepgc = NULL;
    g->gray = g->grayagain = NULL;
    g->weak = g->ephemeron = g->allweak = NULL;
    g->twups = NULL;
    // The count starts with the block itself, which is why close_state expects exactly sizeof(LG)
    // at the end.
    g->totalbytes = sizeof(LG);
    g->GCdebt = 0;
    g->GCestimate = 0;
    g->lastatomic = 0;
    setivalue(&g->nilvalue, 0);  // the state is being built
    setgcparam(g->gcpause, LUAI_GCPAUSE);
    setgcparam(g->gcstepmul, LUAI_GCMUL);
    g->gcstepsize = LUAI_GCSTEPSIZE;
    setgcparam(g->genmajormul, LUAI_GENMAJORMUL);
    g->genminormul = LUAI_GENMINORMUL;
    for (int i = 0; i < LUA_NUMTYPES; i++)
        g->mt[i] = NULL;
    for (int i = 0; i < TM_N; i++)
        g->tmname[i] = NULL;
    g->nmetaindex = 0;
    memset(g->methodcache, 0, sizeof(g->methodcache));
    g->stopping = 0;
    g->memerrmsg = NULL;
    for (int i = 0; i < STRCACHE_N; i++)
        for (int j = 0; j < STRCACHE_M; j++)
            g->strcache[i][j] = NULL;
    memset(lua_getextraspace(L), 0, LUA_EXTRASPACE);
    // Whatever can raise an error runs inside this call; on failure the partly built state is torn
    // down and the caller gets NULL.
    if (luaD_rawrunprotected(L, f_luaopen, NULL) != LUA_OK) {
        close_state(L);
        L = NULL;
    }
    return L;
}

LUA_API void lua_close(lua_State* L)
{
    lua_lock(L);
    // Any thread of the state may be passed in; closing works on the main one.
    L = G(L)->mainthread;
    close_state(L);
    // Takes no state, as L was freed with its block.
    luai_unlock();
}

void luaE_warning(lua_State* L, const char* msg, int tocont)
{
    lua_WarnFunction wf = G(L)->warnf;
    if (wf != NULL)
        wf(G(L)->ud_warn, msg, tocont);
}

// Expects the error object on top of the stack and leaves it there. The message goes out in five
// pieces, so no string is created: "boom" in "__gc" reads "error in __gc (boom)". Only the last
// piece has tocont 0, which ends the message.
void luaE_warnerror(lua_State* L, const char* where)
{
    TValue* errobj = s2v(L->top - 1);
    const char* msg = (ttisstring(errobj)) ? svalue(errobj) : "error object is not a string";
    luaE_warning(L, "error in ", 1);
    luaE_warning(L, where, 1);
    luaE_warning(L, " (", 1);
    luaE_warning(L, msg, 1);
    luaE_warning(L, ")", 0);
}
