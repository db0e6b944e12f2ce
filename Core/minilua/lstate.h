// Threads (lua_State), the global state shared by all threads of one state,
// and call records. A state is touched only by the thread of the program
// that holds the process-wide Lua lock.
#pragma once

#include "lobject.h"
#include "ltm.h"
#include "lzio.h"

// Extra stack slots beyond stack_last, for metamethod calls that push
// without checking.
#define EXTRA_STACK 5
#define BASIC_STACK_SIZE (2 * LUA_MINSTACK)
#define stacksize(th) cast_int((th)->stack_last - (th)->stack)

// Collector kinds
#define KGC_INC 0
#define KGC_GEN 1

typedef struct stringtable {
    TString** hash;
    int nuse;  // number of strings
    int size;  // number of buckets (power of 2)
} stringtable;

// The innermost recovery point of a thread (see ldo.cpp).
struct lua_longjmp;

// Call status bits
#define CIST_OAH (1 << 0)
#define CIST_C (1 << 1)
#define CIST_FRESH (1 << 2)
#define CIST_HOOKED (1 << 3)
#define CIST_YPCALL (1 << 4)
#define CIST_TAIL (1 << 5)
#define CIST_HOOKYIELD (1 << 6)
#define CIST_FIN (1 << 7)
#define CIST_TRAN (1 << 8)
#define CIST_CLSRET (1 << 9)
#define CIST_RECST 10  // bits 10-12: status a yieldable pcall recovers from
#define CIST_LEQ (1 << 13)

#define getcistrecst(ci) (((ci)->callstatus >> CIST_RECST) & 7)
#define setcistrecst(ci, st) \
    ((ci)->callstatus = cast(unsigned short, ((ci)->callstatus & ~(7 << CIST_RECST)) | ((st) << CIST_RECST)))

typedef struct CallInfo {
    StkId func;  // the called function; its arguments follow
    StkId top;   // end of the stack part this call may use
    struct CallInfo *previous, *next;
    union {
        struct {  // Lua functions
            const Instruction* savedpc;
            volatile int trap;  // look at hooks or a moved stack
            int nextraargs;     // extra arguments of a vararg function
        } l;
        struct {  // C functions
            lua_KFunction k;
            ptrdiff_t old_errfunc;
            lua_KContext ctx;
        } c;
    } u;
    union {
        int funcidx;  // function slot of a protected call
        int nyield;   // values yielded
        int nres;     // values returned, while closing variables
        struct {
            unsigned short ftransfer;
            unsigned short ntransfer;
        } transferinfo;
    } u2;
    short nresults;  // results wanted (-1 all; below -1: C call with variables to close)
    unsigned short callstatus;
} CallInfo;

#define isLua(ci) (!((ci)->callstatus & CIST_C))
#define isLuacode(ci) (!((ci)->callstatus & (CIST_C | CIST_HOOKED)))
#define setoah(st, v) ((st) = ((st) & ~CIST_OAH) | (v))
#define getoah(st) ((st) & CIST_OAH)

typedef struct global_State {
    lua_Alloc frealloc;
    void* ud;
    l_mem totalbytes;  // bytes allocated minus GCdebt
    l_mem GCdebt;      // bytes allocated and not yet paid for
    lu_mem GCestimate; // estimate of live bytes
    lu_mem lastatomic; // generational: work of the last bad atomic phase
    stringtable strt;
    TValue l_registry;
    TValue nilvalue;   // nil once the state is complete; integer 0 while building
    unsigned int seed;
    lu_byte currentwhite;
    lu_byte gcstate;
    lu_byte gckind;
    lu_byte gcstopem;  // no emergency collection while set
    lu_byte gcinfin;   // set while a finalizer runs: lua_gc refuses requests
    lu_byte genminormul;
    lu_byte genmajormul;
    lu_byte gcrunning;
    lu_byte gcemergency;
    lu_byte gcpause;
    lu_byte gcstepmul;
    lu_byte gcstepsize;
    GCObject* allgc;
    GCObject** sweepgc;
    GCObject* finobj;
    GCObject* gray;
    GCObject* grayagain;
    GCObject* weak;
    GCObject* ephemeron;
    GCObject* allweak;
    GCObject* tobefnz;
    GCObject* fixedgc;
    GCObject* survival;
    GCObject* old1;
    GCObject* reallyold;
    GCObject* firstold1;
    GCObject* finobjsur;
    GCObject* finobjold1;
    GCObject* finobjrold;
    struct lua_State* twups;  // threads with open upvalues
    lua_CFunction panic;
    struct lua_State* mainthread;
    TString* memerrmsg;
    TString* tmname[TM_N];
    struct Table* mt[LUA_NUMTYPES];
    TString* strcache[STRCACHE_N][STRCACHE_M];
    lua_WarnFunction warnf;
    void* ud_warn;
    lu_byte gcinstep;  // set while an incremental step runs (read by the sampler)
    lu_byte nmetaindex;
    lu_byte stopping;  // a host's stop unwinds (lua_stop .. lua_endstop)
    // C __index functions whose answer the VM may read from the metatable
    // itself (lua_setmetaindex).
    struct { lua_CFunction index; lua_KeyFilter special; } metaindex[LUAI_MAXMETAINDEX];
    // Methods OP_SELF found through a declared __index, by metatable and key.
    // Only pointers: an entry counts while the metatable still has the same
    // node array and both nodes still hold their keys (udmethod).
    struct {
        const struct Table* mt;
        const union Node* nodes;
        const union Node* index;  // the __index node
        const union Node* entry;  // the method's node
        lua_CFunction f;
        lu_byte lsizenode;
    } methodcache[LUAI_METHODCACHE];
} global_State;

struct lua_State {
    CommonHeader;
    lu_byte status;
    lu_byte allowhook;
    unsigned short nci;
    StkId top;
    global_State* l_G;
    CallInfo* ci;
    StkId stack_last;  // end of the usable stack (EXTRA_STACK slots follow)
    StkId stack;
    UpVal* openupval;
    StkId tbclist;
    GCObject* gclist;
    struct lua_State* twups;  // self when not in the global list
    struct lua_longjmp* errorJmp;
    CallInfo base_ci;
    volatile lua_Hook hook;
    ptrdiff_t errfunc;  // byte offset of the message handler from the stack base; 0 none
    uint32_t nCcalls;   // bits 0-15 C calls, bits 16-31 non-yieldable calls
    lu_byte vmexit;     // a yield or error is leaving by return (see luaD_canreturnraise)
    int oldpc;
    int basehookcount;
    int hookcount;
    volatile int hookmask;
};

#define G(L) (L->l_G)
#define completestate(g) ttisnil(&g->nilvalue)

// nCcalls
#define yieldable(L) (((L)->nCcalls & 0xffff0000) == 0)
#define getCcalls(L) ((L)->nCcalls & 0xffff)
#define incnny(L) ((L)->nCcalls += 0x10000)
#define decnny(L) ((L)->nCcalls -= 0x10000)
#define nyci (0x10000 | 1)

// Every collectable object viewed as the union of all kinds.
union GCUnion {
    GCObject gc;
    struct TString ts;
    struct Udata u;
    union Closure cl;
    struct Table h;
    struct Proto p;
    struct lua_State th;
    struct UpVal upv;
};

#define cast_u(o) cast(union GCUnion*, (o))
#define gco2ts(o) check_exp(novariant((o)->tt) == LUA_TSTRING, &((cast_u(o))->ts))
#define gco2u(o) check_exp((o)->tt == LUA_VUSERDATA, &((cast_u(o))->u))
#define gco2lcl(o) check_exp((o)->tt == LUA_VLCL, &((cast_u(o))->cl.l))
#define gco2ccl(o) check_exp((o)->tt == LUA_VCCL, &((cast_u(o))->cl.c))
#define gco2cl(o) check_exp(novariant((o)->tt) == LUA_TFUNCTION, &((cast_u(o))->cl))
#define gco2t(o) check_exp((o)->tt == LUA_VTABLE, &((cast_u(o))->h))
#define gco2p(o) check_exp((o)->tt == LUA_VPROTO, &((cast_u(o))->p))
#define gco2th(o) check_exp((o)->tt == LUA_VTHREAD, &((cast_u(o))->th))
#define gco2upv(o) check_exp((o)->tt == LUA_VUPVAL, &((cast_u(o))->upv))

#define obj2gco(v) check_exp((v)->tt < LUA_TDEADKEY, (&(cast_u(v)->gc)))

// Real number of bytes in use.
#define gettotalbytes(g) cast(lu_mem, (g)->totalbytes + (g)->GCdebt)

LUAI_FUNC void luaE_setdebt(global_State* g, l_mem debt);
LUAI_FUNC void luaE_freethread(lua_State* L, lua_State* L1);
LUAI_FUNC CallInfo* luaE_extendCI(lua_State* L);
LUAI_FUNC void luaE_freeCI(lua_State* L);
LUAI_FUNC void luaE_shrinkCI(lua_State* L);
LUAI_FUNC void luaE_checkcstack(lua_State* L);
LUAI_FUNC void luaE_incCstack(lua_State* L);
LUAI_FUNC void luaE_warning(lua_State* L, const char* msg, int tocont);
LUAI_FUNC void luaE_warnerror(lua_State* L, const char* where);
LUAI_FUNC int luaE_resetthread(lua_State* L, int status);
