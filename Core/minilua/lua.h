// The public C API of the interpreter: the Lua 5.4 API with 32-bit numbers,
// plus lua_gettablesize, lua_createtablelike and lua_seterrfunc, a few
// collector calls, and the hooks through which the program hosting the
// interpreter supplies its lock, allocator and the like. Entries that change
// a state take the host's lock themselves (when one is installed); callers never do.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "luaconf.h"

#define LUA_VERSION_MAJOR "5"
#define LUA_VERSION_MINOR "4"
#define LUA_VERSION_RELEASE "6"
#define LUA_VERSION_NUM 504
#define LUA_VERSION_RELEASE_NUM (LUA_VERSION_NUM * 100 + 6)
#define LUA_VERSION "Lua " LUA_VERSION_MAJOR "." LUA_VERSION_MINOR
#define LUA_RELEASE LUA_VERSION "." LUA_VERSION_RELEASE
#define LUA_COPYRIGHT LUA_RELEASE
#define LUA_AUTHORS ""

// Mark of precompiled chunks.
#define LUA_SIGNATURE "\x1bLua"

// Option for "all results" in lua_call / lua_pcall.
#define LUA_MULTRET (-1)

// Pseudo-indices: minus the stack limit, minus 1000.
#define LUA_REGISTRYINDEX (-LUAI_MAXSTACK - 1000)
#define lua_upvalueindex(i) (LUA_REGISTRYINDEX - (i))

// Status codes
#define LUA_OK 0
#define LUA_YIELD 1
#define LUA_ERRRUN 2
#define LUA_ERRSYNTAX 3
#define LUA_ERRMEM 4
#define LUA_ERRERR 5

typedef struct lua_State lua_State;

// Basic types
#define LUA_TNONE (-1)
#define LUA_TNIL 0
#define LUA_TBOOLEAN 1
#define LUA_TLIGHTUSERDATA 2
#define LUA_TNUMBER 3
#define LUA_TSTRING 4
#define LUA_TTABLE 5
#define LUA_TFUNCTION 6
#define LUA_TUSERDATA 7
#define LUA_TTHREAD 8
#define LUA_NUMTYPES 9

// Free slots a C function is given on entry.
#define LUA_MINSTACK 20

// Registry slots
#define LUA_RIDX_MAINTHREAD 1
#define LUA_RIDX_GLOBALS 2
#define LUA_RIDX_LAST LUA_RIDX_GLOBALS

typedef LUA_NUMBER lua_Number;
typedef LUA_INTEGER lua_Integer;
typedef LUA_UNSIGNED lua_Unsigned;
typedef LUA_KCONTEXT lua_KContext;

#ifdef __cplusplus
extern "C" {
#endif
typedef int (*lua_CFunction)(lua_State* L);
typedef int (*lua_KFunction)(lua_State* L, int status, lua_KContext ctx);
typedef const char* (*lua_Reader)(lua_State* L, void* ud, size_t* sz);
typedef int (*lua_Writer)(lua_State* L, const void* p, size_t sz, void* ud);
typedef void* (*lua_Alloc)(void* ud, void* ptr, size_t osize, size_t nsize);
typedef void (*lua_WarnFunction)(void* ud, const char* msg, int tocont);
struct lua_Debug;
typedef struct lua_Debug lua_Debug;
typedef void (*lua_Hook)(lua_State* L, lua_Debug* ar);
#ifdef __cplusplus
}
#endif

// State manipulation
LUA_API lua_State* lua_newstate(lua_Alloc f, void* ud);
LUA_API void lua_close(lua_State* L);
LUA_API lua_State* lua_newthread(lua_State* L);
LUA_API int lua_resetthread(lua_State* L);
LUA_API int lua_closethread(lua_State* L, lua_State* from);
LUA_API lua_CFunction lua_atpanic(lua_State* L, lua_CFunction panicf);
LUA_API lua_Number lua_version(lua_State* L);

// Stack manipulation
LUA_API int lua_absindex(lua_State* L, int idx);
LUA_API int lua_gettop(lua_State* L);
LUA_API void lua_settop(lua_State* L, int idx);
LUA_API void lua_pushvalue(lua_State* L, int idx);
LUA_API void lua_rotate(lua_State* L, int idx, int n);
LUA_API void lua_copy(lua_State* L, int fromidx, int toidx);
LUA_API int lua_checkstack(lua_State* L, int n);
LUA_API void lua_xmove(lua_State* from, lua_State* to, int n);

// Access (stack -> C)
LUA_API int lua_isnumber(lua_State* L, int idx);
LUA_API int lua_isstring(lua_State* L, int idx);
LUA_API int lua_iscfunction(lua_State* L, int idx);
LUA_API int lua_isinteger(lua_State* L, int idx);
LUA_API int lua_isuserdata(lua_State* L, int idx);
LUA_API int lua_type(lua_State* L, int idx);
LUA_API const char* lua_typename(lua_State* L, int tp);

LUA_API lua_Number lua_tonumberx(lua_State* L, int idx, int* isnum);
LUA_API lua_Integer lua_tointegerx(lua_State* L, int idx, int* isnum);
LUA_API int lua_toboolean(lua_State* L, int idx);
LUA_API const char* lua_tolstring(lua_State* L, int idx, size_t* len);
LUA_API lua_Unsigned lua_rawlen(lua_State* L, int idx);
LUA_API lua_CFunction lua_tocfunction(lua_State* L, int idx);
LUA_API void* lua_touserdata(lua_State* L, int idx);
// The block of a full userdata whose metatable is the given one (the pointer
// lua_topointer gives for it), else NULL: a type check in one read.
LUA_API void* lua_touserdataof(lua_State* L, int idx, const void* metatable);
LUA_API lua_State* lua_tothread(lua_State* L, int idx);
LUA_API const void* lua_topointer(lua_State* L, int idx);

// Arithmetic and comparison
#define LUA_OPADD 0
#define LUA_OPSUB 1
#define LUA_OPMUL 2
#define LUA_OPMOD 3
#define LUA_OPPOW 4
#define LUA_OPDIV 5
#define LUA_OPIDIV 6
#define LUA_OPBAND 7
#define LUA_OPBOR 8
#define LUA_OPBXOR 9
#define LUA_OPSHL 10
#define LUA_OPSHR 11
#define LUA_OPUNM 12
#define LUA_OPBNOT 13

LUA_API void lua_arith(lua_State* L, int op);

#define LUA_OPEQ 0
#define LUA_OPLT 1
#define LUA_OPLE 2

LUA_API int lua_rawequal(lua_State* L, int idx1, int idx2);
LUA_API int lua_compare(lua_State* L, int idx1, int idx2, int op);

// Push (C -> stack)
LUA_API void lua_pushnil(lua_State* L);
LUA_API void lua_pushnumber(lua_State* L, lua_Number n);
LUA_API void lua_pushinteger(lua_State* L, lua_Integer n);
LUA_API const char* lua_pushlstring(lua_State* L, const char* s, size_t len);
LUA_API const char* lua_pushstring(lua_State* L, const char* s);
LUA_API const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp);
LUA_API const char* lua_pushfstring(lua_State* L, const char* fmt, ...);
LUA_API void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n);
LUA_API void lua_pushboolean(lua_State* L, int b);
LUA_API void lua_pushlightuserdata(lua_State* L, void* p);
LUA_API int lua_pushthread(lua_State* L);

// Get (Lua -> stack)
LUA_API int lua_getglobal(lua_State* L, const char* name);
LUA_API int lua_gettable(lua_State* L, int idx);
LUA_API int lua_getfield(lua_State* L, int idx, const char* k);
LUA_API int lua_geti(lua_State* L, int idx, lua_Integer n);
LUA_API int lua_rawget(lua_State* L, int idx);
// Pushes the raw value of the key at keyindex in the metatable of the value
// at objindex (nil without a metatable) and returns its type: a method
// lookup in one entry.
LUA_API int lua_rawgetmeta(lua_State* L, int objindex, int keyindex);
// Declares index, a C __index function, as one that answers every string key
// that special (when given) turns down with the raw entry of its object's
// metatable when that entry is not nil, doing nothing else for such a key.
// For a full userdata whose metatable's __index is index, the VM then reads
// such an entry itself instead of calling index. Returns 0 (and declares
// nothing) when the state's list of such functions is full.
typedef int (*lua_KeyFilter)(const char* key, size_t length);
LUA_API int lua_setmetaindex(lua_State* L, lua_CFunction index, lua_KeyFilter special);
LUA_API int lua_rawgeti(lua_State* L, int idx, lua_Integer n);
LUA_API int lua_rawgetp(lua_State* L, int idx, const void* p);

LUA_API void lua_createtable(lua_State* L, int narr, int nrec);
LUA_API void* lua_newuserdatauv(lua_State* L, size_t sz, int nuvalue);
LUA_API int lua_getmetatable(lua_State* L, int objindex);
LUA_API int lua_getiuservalue(lua_State* L, int idx, int n);

// Set (stack -> Lua)
LUA_API void lua_setglobal(lua_State* L, const char* name);
LUA_API void lua_settable(lua_State* L, int idx);
LUA_API void lua_setfield(lua_State* L, int idx, const char* k);
LUA_API void lua_seti(lua_State* L, int idx, lua_Integer n);
LUA_API void lua_rawset(lua_State* L, int idx);
LUA_API void lua_rawseti(lua_State* L, int idx, lua_Integer n);
LUA_API void lua_rawsetp(lua_State* L, int idx, const void* p);
LUA_API int lua_setmetatable(lua_State* L, int objindex);
LUA_API int lua_setiuservalue(lua_State* L, int idx, int n);

// Load and call
LUA_API void lua_callk(lua_State* L, int nargs, int nresults, lua_KContext ctx, lua_KFunction k);
#define lua_call(L, n, r) lua_callk(L, (n), (r), 0, NULL)

LUA_API int lua_pcallk(lua_State* L, int nargs, int nresults, int errfunc, lua_KContext ctx,
                       lua_KFunction k);
#define lua_pcall(L, n, r, f) lua_pcallk(L, (n), (r), (f), 0, NULL)

LUA_API int lua_load(lua_State* L, lua_Reader reader, void* dt, const char* chunkname,
                     const char* mode);
LUA_API int lua_dump(lua_State* L, lua_Writer writer, void* data, int strip);

// Coroutines
LUA_API int lua_yieldk(lua_State* L, int nresults, lua_KContext ctx, lua_KFunction k);
LUA_API int lua_resume(lua_State* L, lua_State* from, int narg, int* nres);
LUA_API int lua_status(lua_State* L);
LUA_API int lua_isyieldable(lua_State* L);
#define lua_yield(L, n) lua_yieldk(L, (n), 0, NULL)

// Warnings
LUA_API void lua_setwarnf(lua_State* L, lua_WarnFunction f, void* ud);
LUA_API void lua_warning(lua_State* L, const char* msg, int tocont);

// Garbage collection
#define LUA_GCSTOP 0
#define LUA_GCRESTART 1
#define LUA_GCCOLLECT 2
#define LUA_GCCOUNT 3
#define LUA_GCCOUNTB 4
#define LUA_GCSTEP 5
#define LUA_GCSETPAUSE 6
#define LUA_GCSETSTEPMUL 7
#define LUA_GCISRUNNING 9
#define LUA_GCGEN 10
#define LUA_GCINC 11

LUA_API int lua_gc(lua_State* L, int what, ...);

// Miscellaneous
LUA_API int lua_error(lua_State* L);
LUA_API int lua_next(lua_State* L, int idx);
LUA_API void lua_concat(lua_State* L, int n);
LUA_API void lua_len(lua_State* L, int idx);
LUA_API size_t lua_stringtonumber(lua_State* L, const char* s);
LUA_API lua_Alloc lua_getallocf(lua_State* L, void** ud);
LUA_API void lua_setallocf(lua_State* L, lua_Alloc f, void* ud);
LUA_API void lua_toclose(lua_State* L, int idx);

// Collector calls for the host. lua_gcstepwhile runs incremental steps while
// more() answers non-zero and the cycle has not reached its pause (it takes
// the lock around each step, so another thread may get in between).
// lua_gcemergency runs one full emergency collection (no finalizers) unless
// a collection step is running already; 1 when it ran.
typedef struct lua_GCInfo {
    int state;               // the collector's phase (0 propagate ... 8 pause)
    int instep;              // a collection step is running
    size_t totalbytes;       // bytes allocated by the state
    size_t estimate;         // the estimate of live bytes
    ptrdiff_t debt;          // bytes allocated and not yet paid for by steps
} lua_GCInfo;
LUA_API void lua_gcstepwhile(lua_State* L, int (*more)(void));
LUA_API int lua_gcemergency(lua_State* L);
LUA_API void lua_getgcinfo(lua_State* L, lua_GCInfo* info);
// 1 while the collector runs a __gc finalizer (at a collection or at close,
// a Lua finalizer's own calls included); 0 for a __gc a game calls by hand
// outside any finalizer.
LUA_API int lua_infinalizer(lua_State* L);
LUA_API lua_WarnFunction lua_getwarnf(lua_State* L, void** ud);

// ---- the host ----
// Set at start by the program hosting the interpreter, before any state
// exists; each setter replaces one hook and null removes it. Unset hooks
// do nothing: no lock, no current-state slot, an SDK version of 0, a failed
// API check raises the Lua error "<check> at <file>:<line>", luaL_newstate
// uses malloc, realloc and free, and no read error is ever reported.
//
// The lock every API entry takes and releases; handoff releases and retakes
// it to let a waiting thread in, and is called between VM instructions only
// while lua_lockwaiters is not zero (the host's lock counts its waiters there).
LUA_API void lua_setlockhooks(void (*lock)(void), void (*unlock)(void), void (*handoff)(void));
LUA_API void lua_lockhandoff(void);  // the handoff, when someone waits
// The host's lock counts a thread in (+1) or out (-1) of lua_lockwaiters
// through this only: the VM sees the change at its next instruction.
LUA_API void lua_lockwaiting(int delta);
// Called after the in-line path left the biased lock (level 0, not active)
// and found a waiter: the host gives the lock up to it.
LUA_API void lua_setlockleavehook(void (*leave)(void));
// lua_resume stores the coroutine it runs in *slot for the duration of the resume.
LUA_API void lua_setcurrentstateslot(lua_State** slot);
// luaL_setfuncs skips entries whose minSDKVersion is above *word.
LUA_API void lua_setsdkversionword(const unsigned int* word);
// A failed API check; a sink raises a Lua error or ends the program, and
// when it returns the default error is raised.
typedef void (*lua_APICheckSink)(lua_State* L, const char* file, int line, const char* message);
LUA_API void lua_setapichecksink(lua_APICheckSink sink);
// The allocator of luaL_newstate.
LUA_API void lua_setdefaultalloc(lua_Alloc f, void* ud);
// The reason the reader of a text chunk failed: cleared before the parser
// runs; when set afterwards the load fails with "load failed: <text>".
LUA_API void lua_setreaderrorhooks(void (*clear)(void), const char* (*text)(void));
// Hook events a host wants at the moment, for hosts that keep a hook set but
// need its events only now and then (a debugger with nothing to stop at):
// LUA_MASKCALL (also tail calls), LUA_MASKRET, LUA_MASKLINE (lines of every
// function) and LUA_MASKLINEFILTERED (lines only of functions the line filter
// accepts). Applies to every state; the default wants everything. Count
// events are not affected.
#define LUA_MASKLINEFILTERED (1 << 5)
LUA_API void lua_sethookdemand(int mask);
// Asked once per function prototype and filter generation, from the thread
// running it under the lock: does the function from source (its chunk name)
// spanning these lines need line events?
typedef int (*lua_LineFilter)(const char* source, int linedefined, int lastlinedefined);
LUA_API void lua_setlinefilter(lua_LineFilter filter);
LUA_API void lua_linefilterchanged(void);  // every function is asked again
// Stopping code that runs too long. A host asks from any thread with
// lua_requeststop(1); the VM looks at its next hand-off point (the host makes
// one with a waiter), the library's long loops every few thousand steps, and
// each look calls the stop hook in the running thread, under the lock. The
// hook decides and raises with lua_stop, or returns. lua_requeststop(0)
// withdraws the request.
LUA_API void lua_requeststop(int on);
LUA_API void lua_setstophook(void (*hook)(lua_State* L));
// The look, for a C function's own long loop (costs one relaxed load).
LUA_API void lua_checkstop(lua_State* L);
// Raises the value on top as a stop. No message handler runs for it, and
// until lua_endstop the library's protected calls (pcall, xpcall, coroutine
// resume, wrap and close) pass it on, lua_pcall and lua_resume fail with it
// at once, and a Lua frame that gets control back after a protected call or
// a finalizer swallowed it raises it again.
LUA_API int lua_stop(lua_State* L);
LUA_API int lua_isstopping(lua_State* L);
LUA_API void lua_endstop(lua_State* L);

#ifdef __cplusplus
#include <atomic>
// Threads waiting for the host's lock (changed through lua_lockwaiting).
extern std::atomic<int> lua_lockwaiters;
extern std::atomic<int> lua_hookdemand;
// Set while a host's stop request stands (lua_requeststop).
extern std::atomic<int> lua_stoprequested;
// A host lock biased to one thread can let the interpreter enter and leave
// it in line on that thread while nobody waits, with no call through the
// hooks. The host keeps a record per thread and publishes it in
// lua_lockself (null, the default, means every boundary calls the hooks);
// lua_lockbias names the thread the lock is biased to. The in-line path
// only sets its level and tests lua_lockwaiters, so the host must make a
// waiter's view of it exact (a process-wide barrier on the waiter's side).
struct lua_LockThread {
    // Written only by its thread: the levels it holds (in units of
    // LUA_LOCKLEVEL1) and LUA_LOCKBIASED while it is inside under the bias
    // (nobody takes the bias from a thread that is inside). The biased
    // thread is idle, and a waiter may take the lock from it, at 0.
    std::atomic<int> level{0};
};
#define LUA_LOCKBIASED 1
#define LUA_LOCKLEVEL1 2
extern constinit thread_local lua_LockThread* lua_lockself;
extern std::atomic<lua_LockThread*> lua_lockbias;
#endif
LUA_API void lua_closeslot(lua_State* L, int idx);

// Additions of this interpreter
LUA_API void lua_gettablesize(lua_State* L, int idx, int* arraysize, int* hashsize);
// The sizes of a Lua function's prototype, for the memory views: code,
// nested prototypes, upvalues and constants; 0 (all zero) for anything else.
typedef struct lua_ProtoSizes {
    int sizecode, sizep, sizeupvalues, sizek;
} lua_ProtoSizes;
LUA_API int lua_getprotosizes(lua_State* L, int idx, lua_ProtoSizes* sizes);
LUA_API void lua_createtablelike(lua_State* L, int idx);
LUA_API void lua_seterrfunc(lua_State* L, int idx);
// The usual arguments of a method in one read: when the stack holds just
// the object (full userdata with this metatable) and n numbers (strings are
// not converted), the numbers go to out and the object's block is returned;
// null otherwise, for the general path.
LUA_API void* lua_tomethodargs(lua_State* L, const void* metatable, int n, lua_Number* out);

// Useful macros
#define lua_getextraspace(L) ((void*)((char*)(L) - LUA_EXTRASPACE))

#define lua_tonumber(L, i) lua_tonumberx(L, (i), NULL)
#define lua_tointeger(L, i) lua_tointegerx(L, (i), NULL)

#define lua_pop(L, n) lua_settop(L, -(n)-1)
#define lua_newtable(L) lua_createtable(L, 0, 0)
#define lua_register(L, n, f) (lua_pushcfunction(L, (f)), lua_setglobal(L, (n)))
#define lua_pushcfunction(L, f) lua_pushcclosure(L, (f), 0)

#define lua_isfunction(L, n) (lua_type(L, (n)) == LUA_TFUNCTION)
#define lua_istable(L, n) (lua_type(L, (n)) == LUA_TTABLE)
#define lua_islightuserdata(L, n) (lua_type(L, (n)) == LUA_TLIGHTUSERDATA)
#define lua_isnil(L, n) (lua_type(L, (n)) == LUA_TNIL)
#define lua_isboolean(L, n) (lua_type(L, (n)) == LUA_TBOOLEAN)
#define lua_isthread(L, n) (lua_type(L, (n)) == LUA_TTHREAD)
#define lua_isnone(L, n) (lua_type(L, (n)) == LUA_TNONE)
#define lua_isnoneornil(L, n) (lua_type(L, (n)) <= 0)

#define lua_pushliteral(L, s) lua_pushstring(L, "" s)
#define lua_pushglobaltable(L) ((void)lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS))
#define lua_tostring(L, i) lua_tolstring(L, (i), NULL)

#define lua_insert(L, idx) lua_rotate(L, (idx), 1)
#define lua_remove(L, idx) (lua_rotate(L, (idx), -1), lua_pop(L, 1))
#define lua_replace(L, idx) (lua_copy(L, -1, (idx)), lua_pop(L, 1))

#define lua_newuserdata(L, s) lua_newuserdatauv(L, s, 1)
#define lua_getuservalue(L, idx) lua_getiuservalue(L, idx, 1)
#define lua_setuservalue(L, idx) lua_setiuservalue(L, idx, 1)

#define lua_numbertointeger_(n, p) lua_numbertointeger(n, p)

// Debug API
#define LUA_HOOKCALL 0
#define LUA_HOOKRET 1
#define LUA_HOOKLINE 2
#define LUA_HOOKCOUNT 3
#define LUA_HOOKTAILCALL 4

#define LUA_MASKCALL (1 << LUA_HOOKCALL)
#define LUA_MASKRET (1 << LUA_HOOKRET)
#define LUA_MASKLINE (1 << LUA_HOOKLINE)
#define LUA_MASKCOUNT (1 << LUA_HOOKCOUNT)

LUA_API int lua_getstack(lua_State* L, int level, lua_Debug* ar);
LUA_API int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar);
LUA_API const char* lua_getlocal(lua_State* L, const lua_Debug* ar, int n);
LUA_API const char* lua_setlocal(lua_State* L, const lua_Debug* ar, int n);
LUA_API const char* lua_getupvalue(lua_State* L, int funcindex, int n);
LUA_API const char* lua_setupvalue(lua_State* L, int funcindex, int n);

LUA_API void* lua_upvalueid(lua_State* L, int fidx, int n);
LUA_API void lua_upvaluejoin(lua_State* L, int fidx1, int n1, int fidx2, int n2);

LUA_API void lua_sethook(lua_State* L, lua_Hook func, int mask, int count);
LUA_API lua_Hook lua_gethook(lua_State* L);
LUA_API int lua_gethookmask(lua_State* L);
LUA_API int lua_gethookcount(lua_State* L);

LUA_API int lua_setcstacklimit(lua_State* L, unsigned int limit);

struct CallInfo;

struct lua_Debug {
    int event;
    const char* name;          // (n)
    const char* namewhat;      // (n) "global", "local", "field", "method", "upvalue", ...
    const char* what;          // (S) "Lua", "C", "main", "tail"
    const char* source;        // (S)
    size_t srclen;             // (S)
    int currentline;           // (l)
    int linedefined;           // (S)
    int lastlinedefined;       // (S)
    unsigned char nups;        // (u) number of upvalues
    unsigned char nparams;     // (u) number of parameters
    char isvararg;             // (u)
    char istailcall;           // (t)
    unsigned short ftransfer;  // (r) index of first value transferred
    unsigned short ntransfer;  // (r) number of transferred values
    char short_src[LUA_IDSIZE];  // (S)
    // private part
    struct CallInfo* i_ci;     // active function
};
