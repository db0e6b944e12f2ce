// The auxiliary library, built on the C API alone: it holds no state of its
// own and reaches a state only through lua.h, hence always through the lock.
// Registration goes through luaL_setfuncs, which applies the SDK-version
// filter to every library and binding.
#include "lauxlib.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lhost.h"

// Traceback: levels written before and after the skip line.
static const int kLevelsHead = 10;
// Level numbers grow from the innermost call outward, so the tail holds the outermost calls. A
// trace is shortened once last - level exceeds 10 + 11: from level 1, a last level of 22 is still
// written whole, while 23 is cut.
static const int kLevelsTail = 11;

// ---------------------------------------------------------------- tracebacks

// Finds a value equal to the one on top among the string-keyed fields of the
// table below it, descending `level` tables; pushes the dotted name found.
static int findField(lua_State* L, int objidx, int level)
{
    // The depth limit ends the descent in tables that refer back to themselves, as the globals
    // table does through _G. Starting at 2 from the table of loaded modules, it reaches
    // "string.format" but nothing deeper.
    if (level == 0 || !lua_istable(L, -1)) return 0;
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        // Entries with other kinds of key are passed over, so a dotted name is built from string
        // parts alone.
        if (lua_type(L, -2) == LUA_TSTRING) {
            if (lua_rawequal(L, objidx, -1)) {
                lua_pop(L, 1);  // value; the key stays as the name
                return 1;
            }
            // The value now on top is the table to search next. A value that is no table gives 0
            // and leaves the stack as it was, so the loop can go on.
            if (findField(L, objidx, level - 1)) {
                // stack: key, value, subname
                lua_pushliteral(L, ".");
                // With "." on top, index -3 is the slot of the value, which is no longer needed.
                // Overwriting it puts the three parts in order for lua_concat.
                lua_replace(L, -3);  // key, ".", subname
                lua_concat(L, 3);    // key.subname
                return 1;
            }
        }
        // Drops the value but keeps the key, because lua_next needs the previous key on top to
        // find the following entry.
        lua_pop(L, 1);
    }
    return 0;
}

// Pushes the global name of the function of `ar` and returns 1, or pushes
// nothing and returns 0.
static int pushGlobalFuncName(lua_State* L, lua_Debug* ar)
{
    int top = lua_gettop(L);
    lua_getinfo(L, "f", ar);  // function on top
    lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    luaL_checkstack(L, 6, "not enough stack");
    // The function sits at the absolute index top + 1, so the index stays right while the
    // recursion pushes keys and values above it.
    if (findField(L, top + 1, 2)) {
        const char* name = lua_tostring(L, -1);
        // Globals can be found through the loaded module "_G", so "_G.print" is shortened to
        // "print".
        if (strncmp(name, "_G.", 3) == 0) {
            lua_pushstring(L, name + 3);
            lua_remove(L, -2);
        }
        // The name overwrites the function's slot before the stack is cut there, which leaves
        // exactly one new value for the caller.
        lua_copy(L, -1, top + 1);
        lua_settop(L, top + 1);
        return 1;
    }
    lua_settop(L, top);
    return 0;
}

static void pushFuncName(lua_State* L, lua_Debug* ar)
{
    // The global name comes first since it does not depend on how the call was written. The later
    // branches read namewhat, what, short_src and linedefined, so `ar` must already be filled with
    // the "n" and "S" options.
    if (pushGlobalFuncName(L, ar)) {
        lua_pushfstring(L, "function '%s'", lua_tostring(L, -1));
        lua_remove(L, -2);
    } else if (*ar->namewhat != '\0') {
        lua_pushfstring(L, "%s '%s'", ar->namewhat, ar->name);
    } else if (*ar->what == 'm') {
        lua_pushliteral(L, "main chunk");
    } else if (*ar->what != 'C') {
        lua_pushfstring(L, "function <%s:%d>", ar->short_src, ar->linedefined);
    } else {
        lua_pushliteral(L, "?");
    }
}

// Last valid level of L: doubling probes, then bisection.
static int lastLevel(lua_State* L)
{
    lua_Debug ar;
    int present = 1, missing = 1;
    // If 5 is the last valid level, the probes 1, 2 and 4 succeed and 8 fails. Bisection then
    // tries 6, which fails, and 5, which succeeds, so both bounds meet at 6 and the result is 5.
    // With no level 1 the loop does not run and the result is 0.
    while (lua_getstack(L, missing, &ar)) {
        present = missing;
        missing *= 2;
    }
    while (present < missing) {
        int mid = present + (missing - present) / 2;
        if (lua_getstack(L, mid, &ar))
            present = mid + 1;
        else
            missing = mid;
    }
    return missing - 1;
}

// The text is built on the stack of L while the levels are read from L1, which may be another
// thread or L itself. Each piece is pushed on L and moved at once into the buffer, as the buffer
// calls expect their slot at a fixed place near the top.
LUALIB_API void luaL_traceback(lua_State* L, lua_State* L1, const char* msg, int level)
{
    luaL_Buffer b;
    lua_Debug ar;
    int last = lastLevel(L1);
    int headLeft = (last - level > kLevelsHead + kLevelsTail) ? kLevelsHead : -1;
    luaL_buffinit(L, &b);
    if (msg) {
        luaL_addstring(&b, msg);
        luaL_addchar(&b, '\n');
    }
    luaL_addstring(&b, "stack traceback:");
    while (lua_getstack(L1, level++, &ar)) {
        // The counter is tested before it is lowered, so a start of 10 lets ten levels through and
        // stops at the eleventh. A start of -1 moves away from zero and the whole trace is
        // written.
        if (headLeft-- == 0) {
            // `level` is now one past the first level not written
            int firstUnwritten = level - 1;
            lua_pushfstring(L, "\n\t...\t(skipping %d levels)", last - firstUnwritten - kLevelsTail);
            luaL_addvalue(&b);
            // Resumes where kLevelsTail levels remain: with last 30 the next level is 20, and 20
            // to 30 are eleven levels.
            level = last - kLevelsTail + 1;
            continue;
        }
        lua_getinfo(L1, "Slnt", &ar);
        // Functions without line information, such as C functions, have no positive current line
        // and are shown by source name alone.
        if (ar.currentline <= 0)
            lua_pushfstring(L, "\n\t%s: in ", ar.short_src);
        else
            lua_pushfstring(L, "\n\t%s:%d: in ", ar.short_src, ar.currentline);
        luaL_addvalue(&b);
        pushFuncName(L, &ar);
        luaL_addvalue(&b);
        if (ar.istailcall) luaL_addstring(&b, "\n\t(...tail calls...)");
    }
    luaL_pushresult(&b);
}

// ------------------------------------------------------------ error raisers

LUALIB_API int luaL_argerror(lua_State* L, int arg, const char* extramsg)
{
    lua_Debug ar;
    // Without a running function there is no name to report, so the message carries just the
    // argument number.
    if (!lua_getstack(L, 0, &ar)) return luaL_error(L, "bad argument #%d (%s)", arg, extramsg);
    lua_getinfo(L, "n", &ar);
    // In a method call self is the first stack argument but is not written between the
    // parentheses. For s:rep(x), a bad x is argument 2 on the stack and is reported as #1; a bad
    // self comes out as 0 and gets its own message.
    if (ar.namewhat && strcmp(ar.namewhat, "method") == 0) {
        arg--;
        if (arg == 0) return luaL_error(L, "calling '%s' on bad self (%s)", ar.name, extramsg);
    }
    // The name found stays on the stack, which keeps the pointer valid until luaL_error has
    // formatted it.
    if (ar.name == NULL) ar.name = pushGlobalFuncName(L, &ar) ? lua_tostring(L, -1) : "?";
    return luaL_error(L, "bad argument #%d to '%s' (%s)", arg, ar.name, extramsg);
}

LUALIB_API int luaL_typeerror(lua_State* L, int arg, const char* tname)
{
    const char* actual;
    // A string in __name takes precedence over the basic type name. It is left on the stack so
    // that `actual` stays valid while the message is formatted; luaL_argerror raises afterwards,
    // so nothing needs popping.
    if (luaL_getmetafield(L, arg, "__name") == LUA_TSTRING)
        actual = lua_tostring(L, -1);
    else if (lua_type(L, arg) == LUA_TLIGHTUSERDATA)
        actual = "light userdata";
    else
        actual = luaL_typename(L, arg);
    const char* msg = lua_pushfstring(L, "%s expected, got %s", tname, actual);
    return luaL_argerror(L, arg, msg);
}

static void tagError(lua_State* L, int arg, int tag) { luaL_typeerror(L, arg, lua_typename(L, tag)); }

LUALIB_API void luaL_where(lua_State* L, int level)
{
    lua_Debug ar;
    if (lua_getstack(L, level, &ar)) {
        lua_getinfo(L, "Sl", &ar);
        if (ar.currentline > 0) {
            lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
            return;
        }
    }
    // Pushes an empty string when no position is known, because luaL_error joins exactly two
    // values.
    lua_pushfstring(L, "");
}

LUALIB_API int luaL_error(lua_State* L, const char* fmt, ...)
{
    va_list argp;
    va_start(argp, fmt);
    // The position is pushed before the message so that it becomes the prefix. Level 1 is the
    // function that called the one raising the error, counting the running function as level 0.
    luaL_where(L, 1);
    lua_pushvfstring(L, fmt, argp);
    va_end(argp);
    lua_concat(L, 2);
    return lua_error(L);
}

LUALIB_API int luaL_fileresult(lua_State* L, int stat, const char* fname)
{
    int en = errno;  // later calls may change it
    // Here a nonzero stat means success, the reverse of luaL_execresult, which therefore passes 0
    // to report its failure. Success returns one value; failure returns fail, the message and the
    // error number.
    if (stat) {
        lua_pushboolean(L, 1);
        return 1;
    }
    luaL_pushfail(L);
    if (fname)
        lua_pushfstring(L, "%s: %s", fname, strerror(en));
    else
        lua_pushstring(L, strerror(en));
    lua_pushinteger(L, en);
    return 3;
}

LUALIB_API int luaL_execresult(lua_State* L, int stat)
{
    // A nonzero stat counts as a system error only when errno is set as well. Otherwise it is
    // returned as an exit code, so a caller should clear errno before running the command.
    if (stat != 0 && errno != 0) return luaL_fileresult(L, 0, NULL);
    if (stat == 0)
        lua_pushboolean(L, 1);
    else
        luaL_pushfail(L);
    lua_pushstring(L, "exit");
    lua_pushinteger(L, stat);
    return 3;
}

// --------------------------------------------------------- userdata, metas

LUALIB_API int luaL_newmetatable(lua_State* L, const char* tname)
{
    if (luaL_getmetatable(L, tname) != LUA_TNIL) return 0;  // leaves the existing value
    lua_pop(L, 1);
    lua_createtable(L, 0, 2);
    lua_pushstring(L, tname);
    lua_setfield(L, -2, "__name");
    // lua_setfield pops what it stores, so a second reference is pushed to leave the metatable on
    // the stack for the caller.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, tname);
    return 1;
}

LUALIB_API void luaL_setmetatable(lua_State* L, const char* tname)
{
    luaL_getmetatable(L, tname);
    lua_setmetatable(L, -2);
}

LUALIB_API void* luaL_testudata(lua_State* L, int ud, const char* tname)
{
    void* p = lua_touserdata(L, ud);
    // lua_getmetatable pushes nothing when there is no metatable, so this early return leaves the
    // stack balanced.
    if (p == NULL || !lua_getmetatable(L, ud)) return NULL;
    luaL_getmetatable(L, tname);
    // The metatables are compared by identity, without metamethods. An unregistered tname gives
    // nil here, which differs from the object's metatable and so yields NULL.
    if (!lua_rawequal(L, -1, -2)) p = NULL;
    lua_pop(L, 2);
    return p;
}

LUALIB_API void* luaL_checkudata(lua_State* L, int ud, const char* tname)
{
    void* p = luaL_testudata(L, ud, tname);
    luaL_argexpected(L, p != NULL, ud, tname);
    return p;
}

LUALIB_API int luaL_getmetafield(lua_State* L, int obj, const char* event)
{
    if (!lua_getmetatable(L, obj)) return LUA_TNIL;
    lua_pushstring(L, event);
    int tt = lua_rawget(L, -2);
    // A missing field removes both the nil and the metatable, so a caller that gets LUA_TNIL has
    // nothing to pop. A field that is found is left alone on top.
    if (tt == LUA_TNIL)
        lua_pop(L, 2);
    else
        lua_remove(L, -2);
    return tt;
}

LUALIB_API int luaL_callmeta(lua_State* L, int obj, const char* event)
{
    // Made absolute first, because luaL_getmetafield pushes the handler and a relative index would
    // then name another slot.
    obj = lua_absindex(L, obj);
    if (luaL_getmetafield(L, obj, event) == LUA_TNIL) return 0;
    lua_pushvalue(L, obj);
    lua_call(L, 1, 1);
    return 1;
}

// --------------------------------------------------------- argument checks

LUALIB_API int luaL_checkoption(lua_State* L, int arg, const char* def, const char* const lst[])
{
    const char* name = def ? luaL_optstring(L, arg, def) : luaL_checkstring(L, arg);
    // The list must end with NULL, and the result is the position in it: with {"set", "cur",
    // "end", NULL}, "cur" gives 1.
    for (int i = 0; lst[i]; i++)
        if (strcmp(lst[i], name) == 0) return i;
    return luaL_argerror(L, arg, lua_pushfstring(L, "invalid option '%s'", name));
}

LUALIB_API void luaL_checkstack(lua_State* L, int space, const char* msg)
{
    if (!lua_checkstack(L, space)) {
        if (msg)
            luaL_error(L, "stack overflow (%s)", msg);
        else
            luaL_error(L, "stack overflow");
    }
}

LUALIB_API void luaL_checktype(lua_State* L, int arg, int t)
{
    if (lua_type(L, arg) != t) tagError(L, arg, t);
}

LUALIB_API void luaL_checkany(lua_State* L, int arg)
{
    if (lua_type(L, arg) == LUA_TNONE) luaL_argerror(L, arg, "value expected");
}

LUALIB_API const char* luaL_checklstring(lua_State* L, int arg, size_t* len)
{
    const char* s = lua_tolstring(L, arg, len);
    if (!s) tagError(L, arg, LUA_TSTRING);
    return s;
}

LUALIB_API const char* luaL_optlstring(lua_State* L, int arg, const char* def, size_t* len)
{
    if (lua_isnoneornil(L, arg)) {
        if (len) *len = def ? strlen(def) : 0;
        return def;
    }
    return luaL_checklstring(L, arg, len);
}

LUALIB_API lua_Number luaL_checknumber(lua_State* L, int arg)
{
    int isnum;
    lua_Number d = lua_tonumberx(L, arg, &isnum);
    if (!isnum) tagError(L, arg, LUA_TNUMBER);
    return d;
}

LUALIB_API lua_Number luaL_optnumber(lua_State* L, int arg, lua_Number def)
{
    return luaL_opt(L, luaL_checknumber, arg, def);
}

static void integerError(lua_State* L, int arg)
{
    // Tells the two failures apart: 3.5 is a number and gets the message about its representation,
    // while a table or "abc" is reported as a wrong type.
    if (lua_isnumber(L, arg))
        luaL_argerror(L, arg, "number has no integer representation");
    else
        tagError(L, arg, LUA_TNUMBER);
}

LUALIB_API lua_Integer luaL_checkinteger(lua_State* L, int arg)
{
    int isnum;
    lua_Integer d = lua_tointegerx(L, arg, &isnum);
    if (!isnum) integerError(L, arg);
    return d;
}

LUALIB_API lua_Integer luaL_optinteger(lua_State* L, int arg, lua_Integer def)
{
    return luaL_opt(L, luaL_checkinteger, arg, def);
}

// ------------------------------------------------------------ string buffers

// The box behind a grown buffer: a block from the state's allocator.
typedef struct UBox {
    // NULL together with size 0 marks an empty box. The size must match the block exactly, since
    // it is handed to the allocator as the old size.
    void* block;
    size_t size;
} UBox;

static void* resizeBox(lua_State* L, int idx, size_t newsize)
{
    void* ud;
    lua_Alloc allocf = lua_getallocf(L, &ud);
    UBox* box = (UBox*)lua_touserdata(L, idx);
    // A new size of 0 frees the block. When growth fails, the box is left untouched and still owns
    // the old block, so its finalizer can release it after the error.
    void* temp = allocf(ud, box->block, box->size, newsize);
    if (temp == NULL && newsize > 0) {
        lua_pushliteral(L, "not enough memory");
        lua_error(L);  // the preallocated message: raised as a memory error
    }
    box->block = temp;
    box->size = newsize;
    return temp;
}

static int boxRelease(lua_State* L)
{
    // Leaves the box at NULL and 0, so a __gc run after __close finds nothing left to free.
    resizeBox(L, 1, 0);
    return 0;
}

static const luaL_Reg kBoxMeta[] = {
    {"__gc", boxRelease, 0},
    {"__close", boxRelease, 0},
    {NULL, NULL, 0},
};

static void newBox(lua_State* L)
{
    UBox* box = (UBox*)lua_newuserdatauv(L, sizeof(UBox), 0);
    // The fields are set before the metatable is attached, because from then on boxRelease may
    // read them.
    box->block = NULL;
    box->size = 0;
    if (luaL_newmetatable(L, "_UBOX*")) luaL_setfuncs(L, kBoxMeta, 0);
    lua_setmetatable(L, -2);
}

static bool buffOnStack(const luaL_Buffer* B) { return B->b != B->init.b; }

static size_t newBuffSize(luaL_Buffer* B, size_t sz)
{
    size_t newsize = B->size * 2;
    // Tested before B->n + sz is computed, so that sum cannot wrap. Doubling keeps repeated
    // appends cheap, and the sum wins when it is larger: with size 1024 and 1000 bytes used, 100
    // more give 2048 and 5000 more give 6000.
    if ((size_t)-1 - sz < B->n) return luaL_error(B->L, "buffer too large");
    if (newsize < B->n + sz) newsize = B->n + sz;
    return newsize;
}

// Makes room for sz bytes; the buffer's slot is at boxidx (relative to top).
static char* prepBuffSize(luaL_Buffer* B, size_t sz, int boxidx)
{
    if (B->size - B->n >= sz) return B->b + B->n;
    lua_State* L = B->L;
    size_t newsize = newBuffSize(B, sz);
    char* newbuff;
    if (buffOnStack(B)) {
        newbuff = (char*)resizeBox(L, boxidx, newsize);
    } else {
        // The box takes over the slot of the placeholder, so the buffer occupies one stack slot
        // before and after growth and the callers' indices stay right. The slot is marked to be
        // closed before the block is allocated, so a later error releases the memory.
        lua_remove(L, boxidx);  // the placeholder
        newBox(L);
        lua_insert(L, boxidx);
        lua_toclose(L, boxidx);
        newbuff = (char*)resizeBox(L, boxidx, newsize);
        // Copying is needed only for this first move out of the initial array. Later growth goes
        // through the allocator, which keeps the contents.
        memcpy(newbuff, B->b, B->n);
    }
    // Growth may move the data, so a pointer from an earlier prepare call must not be used after
    // another one.
    B->b = newbuff;
    B->size = newsize;
    return newbuff + B->n;
}

LUALIB_API char* luaL_prepbuffsize(luaL_Buffer* B, size_t sz) { return prepBuffSize(B, sz, -1); }

LUALIB_API void luaL_addlstring(luaL_Buffer* B, const char* s, size_t l)
{
    if (l > 0) {
        char* b = prepBuffSize(B, l, -1);
        memcpy(b, s, l);
        luaL_addsize(B, l);
    }
}

LUALIB_API void luaL_addstring(luaL_Buffer* B, const char* s) { luaL_addlstring(B, s, strlen(s)); }

LUALIB_API void luaL_pushresult(luaL_Buffer* B)
{
    lua_State* L = B->L;
    // The string is created before the box is closed, since closing frees the bytes it is copied
    // from.
    lua_pushlstring(L, B->b, B->n);
    if (buffOnStack(B)) lua_closeslot(L, -2);  // releases the box's block now
    lua_remove(L, -2);
}

LUALIB_API void luaL_pushresultsize(luaL_Buffer* B, size_t sz)
{
    luaL_addsize(B, sz);
    luaL_pushresult(B);
}

LUALIB_API void luaL_addvalue(luaL_Buffer* B)
{
    lua_State* L = B->L;
    size_t len;
    const char* s = lua_tolstring(L, -1, &len);
    // The value lies above the buffer's slot, hence -2 instead of -1. It is popped only after the
    // copy, as `s` points into the string held on the stack.
    char* b = prepBuffSize(B, len, -2);
    memcpy(b, s, len);
    luaL_addsize(B, len);
    lua_pop(L, 1);
}

LUALIB_API void luaL_buffinit(lua_State* L, luaL_Buffer* B)
{
    B->L = L;
    B->b = B->init.b;
    B->n = 0;
    B->size = LUAL_BUFFERSIZE;
    // Reserves the slot that a box may take later. Between buffer calls the caller has to leave
    // the stack at the same height, or the fixed indices would miss this slot.
    lua_pushlightuserdata(L, (void*)B);
}

LUALIB_API char* luaL_buffinitsize(lua_State* L, luaL_Buffer* B, size_t sz)
{
    luaL_buffinit(L, B);
    return prepBuffSize(B, sz, -1);
}

LUALIB_API void luaL_addgsub(luaL_Buffer* b, const char* s, const char* p, const char* r)
{
    size_t pl = strlen(p);
    const char* wild;
    while ((wild = strstr(s, p)) != NULL) {
        luaL_addlstring(b, s, (size_t)(wild - s));
        luaL_addstring(b, r);
        // Searching goes on behind the match in the source, so replaced text is not scanned again:
        // "aXbX" with "X" replaced by "XX" gives "aXXbXX".
        s = wild + pl;
    }
    luaL_addstring(b, s);
}

LUALIB_API const char* luaL_gsub(lua_State* L, const char* s, const char* p, const char* r)
{
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    luaL_addgsub(&b, s, p, r);
    luaL_pushresult(&b);
    // The pointer belongs to the string left on top of the stack and is valid while that string
    // stays reachable.
    return lua_tostring(L, -1);
}

// ---------------------------------------------------------------- references

// Key of the free-list head in a reference table (1 and 2 are taken in the
// registry by the main thread and the globals).
static const int kFreeList = 3;

LUALIB_API int luaL_ref(lua_State* L, int t)
{
    // All nils share one fixed reference and use no slot in the table.
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return LUA_REFNIL;
    }
    t = lua_absindex(L, t);
    int ref;
    // The free slots form a linked list: the head entry holds the first free reference, each free
    // slot holds the next, and 0 ends the list. The first use of a table creates the empty list.
    if (lua_rawgeti(L, t, kFreeList) == LUA_TNIL) {
        ref = 0;
        lua_pushinteger(L, 0);
        lua_rawseti(L, t, kFreeList);
    } else {
        ref = (int)lua_tointeger(L, -1);
    }
    lua_pop(L, 1);
    if (ref != 0) {
        // Takes the first free slot by moving its successor into the head. After references 5 and
        // then 7 are released, the head is 7 and slot 7 holds 5, so 7 is given out and 5 becomes
        // the head.
        lua_rawgeti(L, t, ref);
        lua_rawseti(L, t, kFreeList);
    } else {
        ref = (int)lua_rawlen(L, t) + 1;
    }
    lua_rawseti(L, t, ref);
    return ref;
}

LUALIB_API void luaL_unref(lua_State* L, int t, int ref)
{
    // LUA_REFNIL and LUA_NOREF are negative and own no slot, so releasing them does nothing.
    if (ref >= 0) {
        t = lua_absindex(L, t);
        // The old head goes into the released slot before the head is overwritten, or the rest of
        // the list would be lost. A reference must be released just once: doing it twice in a row
        // makes the slot point to itself, and it would be handed out again and again.
        lua_rawgeti(L, t, kFreeList);
        lua_rawseti(L, t, ref);
        lua_pushinteger(L, ref);
        lua_rawseti(L, t, kFreeList);
    }
}

// --------------------------------------------------------------- loading

namespace {
struct FileReader {
    int pending;  // bytes of buff not yet handed out by a first read
    FILE* f;
    char buff[8192];
};
}  // namespace

static const char* readFile(lua_State*, void* ud, size_t* size)
{
    FileReader* lf = (FileReader*)ud;
    if (lf->pending > 0) {
        *size = (size_t)lf->pending;
        lf->pending = 0;
    } else {
        // Checks for the end first, so that a terminal which has already signalled it is not read
        // again.
        if (feof(lf->f)) return NULL;
        *size = fread(lf->buff, 1, sizeof(lf->buff), lf->f);
    }
    return lf->buff;
}

static int fileError(lua_State* L, const char* what, int fnameindex)
{
    // errno is read before the Lua calls below, which could change it.
    const char* serr = strerror(errno);
    // Steps over the '@' or '=' that marks the kind of chunk name.
    const char* filename = lua_tostring(L, fnameindex) + 1;
    lua_pushfstring(L, "cannot %s %s: %s", what, filename, serr);
    lua_remove(L, fnameindex);
    return LUA_ERRFILE;
}

// Drops a UTF-8 byte-order mark; returns the first character after it.
static int skipBOM(FILE* f)
{
    int c = getc(f);
    if (c == 0xEF && getc(f) == 0xBB && getc(f) == 0xBF) return getc(f);
    return c;
}

// Skips a first line starting with '#', leaving its line break; *cp gets the
// first character to hand to the parser. Returns true when a line was skipped.
static bool skipComment(FILE* f, int* cp)
{
    int c = *cp = skipBOM(f);
    if (c == '#') {
        do {
            c = getc(f);
        } while (c != EOF && c != '\n');
        *cp = getc(f);
        return true;
    }
    return false;
}

LUALIB_API int luaL_loadfilex(lua_State* L, const char* filename, const char* mode)
{
    FileReader lf;
    int c;
    // The chunk name stays at this index during loading, below whatever lua_load pushes, and is
    // removed on the way out.
    int fnameindex = lua_gettop(L) + 1;
    if (filename == NULL) {
        lua_pushliteral(L, "=stdin");
        lf.f = stdin;
    } else {
        lua_pushfstring(L, "@%s", filename);
        lf.f = fopen(filename, "r");
        if (lf.f == NULL) return fileError(L, "open", fnameindex);
    }
    lf.pending = 0;
    if (skipComment(lf.f, &c)) lf.buff[lf.pending++] = '\n';  // keeps line numbers right
    if (c == LUA_SIGNATURE[0]) {
        lf.pending = 0;  // a binary chunk: no comment line, reopen in binary mode
        if (filename) {
            // Text mode may translate bytes on some platforms, which would damage a binary chunk.
            // Reopening starts again at the first byte, so the mark and the comment line have to
            // be skipped a second time.
            lf.f = freopen(filename, "rb", lf.f);
            if (lf.f == NULL) return fileError(L, "reopen", fnameindex);
            skipComment(lf.f, &c);
        }
    }
    // This character has already been taken from the stream, so it is passed on through the
    // buffer. Together with the line break, at most two bytes wait there for the first read.
    if (c != EOF) lf.buff[lf.pending++] = (char)c;
    int status = lua_load(L, readFile, &lf, lua_tostring(L, -1), mode);
    // The error flag has to be read before the file is closed.
    int readstatus = ferror(lf.f);
    if (filename) fclose(lf.f);
    if (readstatus) {
        // A read error outranks the status of lua_load, which may have accepted a truncated text.
        // Its result is dropped, leaving the name on top for fileError.
        lua_settop(L, fnameindex);
        return fileError(L, "read", fnameindex);
    }
    lua_remove(L, fnameindex);
    return status;
}

namespace {
struct StringReader {
    const char* s;
    size_t size;
};
}  // namespace

static const char* readString(lua_State*, void* ud, size_t* size)
{
    StringReader* ls = (StringReader*)ud;
    // The whole buffer is handed out as one piece; the zeroed size makes the next call report the
    // end.
    if (ls->size == 0) return NULL;
    *size = ls->size;
    ls->size = 0;
    return ls->s;
}

LUALIB_API int luaL_loadbufferx(lua_State* L, const char* buff, size_t size, const char* name,
                                const char* mode)
{
    StringReader ls = {buff, size};
    return lua_load(L, readString, &ls, name, mode);
}

LUALIB_API int luaL_loadstring(lua_State* L, const char* s) { return luaL_loadbuffer(L, s, strlen(s), s); }

// --------------------------------------------------------------- misc

LUALIB_API lua_Integer luaL_len(lua_State* L, int idx)
{
    int isnum;
    // lua_len respects __len, which can return a value of another type, hence the check of the
    // result.
    lua_len(L, idx);
    lua_Integer l = lua_tointegerx(L, -1, &isnum);
    if (!isnum) luaL_error(L, "object length is not an integer");
    lua_pop(L, 1);
    return l;
}

LUALIB_API const char* luaL_tolstring(lua_State* L, int idx, size_t* len)
{
    idx = lua_absindex(L, idx);
    if (luaL_callmeta(L, idx, "__tostring")) {
        if (!lua_isstring(L, -1)) luaL_error(L, "'__tostring' must return a string");
    } else {
        switch (lua_type(L, idx)) {
            case LUA_TNUMBER:
                // Numbers are formatted into a new string, because lua_tolstring on the original
                // index would turn the caller's value itself into a string.
                if (lua_isinteger(L, idx))
                    lua_pushfstring(L, "%I", (LUAI_UACINT)lua_tointeger(L, idx));
                else
                    lua_pushfstring(L, "%f", (LUAI_UACNUMBER)lua_tonumber(L, idx));
                break;
            case LUA_TSTRING:
                lua_pushvalue(L, idx);
                break;
            case LUA_TBOOLEAN:
                lua_pushstring(L, lua_toboolean(L, idx) ? "true" : "false");
                break;
            case LUA_TNIL:
                lua_pushliteral(L, "nil");
                break;
            default: {
                int tt = luaL_getmetafield(L, idx, "__name");
                const char* kind = (tt == LUA_TSTRING) ? lua_tostring(L, -1) : luaL_typename(L, idx);
                lua_pushfstring(L, "%s: %p", kind, lua_topointer(L, idx));
                // The __name value is removed only after formatting, since `kind` may point into
                // it. When the field is missing, nothing was pushed.
                if (tt != LUA_TNIL) lua_remove(L, -2);
                break;
            }
        }
    }
    return lua_tolstring(L, -1, len);
}

LUALIB_API void luaL_setfuncs(lua_State* L, const luaL_Reg* l, int nup)
{
    luaL_checkstack(L, nup, "too many upvalues");
    for (; l->name != NULL; l++) {
        // A filtered entry leaves its field unset, unlike an entry without a function, which
        // stores false as a placeholder.
        if (l->minSDKVersion > luai_sdkversion()) continue;  // newer than the game
        if (l->func == NULL) {
            lua_pushboolean(L, 0);
        } else {
            // The same index works in each round because every push shifts the stack by one: with
            // upvalues a and b, -2 names a first and b next.
            for (int i = 0; i < nup; i++) lua_pushvalue(L, -nup);
            lua_pushcclosure(L, l->func, nup);
        }
        // The table lies below the nup upvalues and the new value, so without upvalues the index
        // is -2.
        lua_setfield(L, -(nup + 2), l->name);
    }
    lua_pop(L, nup);
}

LUALIB_API int luaL_getsubtable(lua_State* L, int idx, const char* fname)
{
    if (lua_getfield(L, idx, fname) == LUA_TTABLE) return 1;
    // A value that is not a table is dropped and replaced by a new one. The pop comes before
    // lua_absindex so that a relative idx still names the slot the caller meant.
    lua_pop(L, 1);
    idx = lua_absindex(L, idx);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, idx, fname);
    return 0;
}

LUALIB_API void luaL_requiref(lua_State* L, const char* modname, lua_CFunction openf, int glb)
{
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_getfield(L, -1, modname);
    // A false entry counts as not loaded, so the opener runs again. Its result is stored under the
    // module name, so a later call with a true entry reuses it.
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        lua_pushcfunction(L, openf);
        lua_pushstring(L, modname);
        lua_call(L, 1, 1);
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, modname);
    }
    lua_remove(L, -2);  // _LOADED
    if (glb) {
        lua_pushvalue(L, -1);
        lua_setglobal(L, modname);
    }
}

LUALIB_API void luaL_checkversion_(lua_State* L, lua_Number ver, size_t sz)
{
    lua_Number v = lua_version(L);
    if (sz != LUAL_NUMSIZES)
        luaL_error(L, "core and library have incompatible numeric types");
    else if (v != ver)
        luaL_error(L, "version mismatch: app. needs %f, Lua core provides %f", (LUAI_UACNUMBER)ver,
                   (LUAI_UACNUMBER)v);
}

// ------------------------------------------------------------- new states

// Without a host allocator: the C library's.
static void* defaultAlloc(void*, void* ptr, size_t, size_t nsize)
{
    if (nsize == 0) {
        free(ptr);
        return NULL;
    }
    // most requests are new objects: straight to malloc, not realloc(NULL)
    return ptr == NULL ? malloc(nsize) : realloc(ptr, nsize);
}

static int panic(lua_State* L)
{
    const char* msg = (lua_type(L, -1) == LUA_TSTRING) ? lua_tostring(L, -1) : "error object is not a string";
    fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", msg);
    fflush(stderr);
    // Returning from the panic function lets Lua abort the program.
    return 0;
}

static void warnOff(void* ud, const char* message, int tocont);
static void warnOn(void* ud, const char* message, int tocont);
static void warnCont(void* ud, const char* message, int tocont);

// A control message ("@on", "@off") is a whole single-part message.
static bool controlMessage(lua_State* L, const char* message, int tocont)
{
    // Other messages starting with '@' are swallowed without effect, as they too return true. A
    // message in several parts is treated as plain text.
    if (tocont || *message != '@') return false;
    if (strcmp(message + 1, "off") == 0)
        lua_setwarnf(L, warnOff, L);
    else if (strcmp(message + 1, "on") == 0)
        lua_setwarnf(L, warnOn, L);
    return true;
}

static void warnOff(void* ud, const char* message, int tocont)
{
    // Nothing is printed while warnings are off, but control messages are still read so that "@on"
    // can take effect.
    controlMessage((lua_State*)ud, message, tocont);
}

static void warnCont(void* ud, const char* message, int tocont)
{
    lua_State* L = (lua_State*)ud;
    fputs(message, stderr);
    fflush(stderr);
    // The installed function records the state: warnCont expects a further piece, so the prefix is
    // not repeated, and warnOn expects a new message. A final piece ends the line and switches
    // back.
    if (tocont) {
        lua_setwarnf(L, warnCont, L);
    } else {
        fputs("\n", stderr);
        fflush(stderr);
        lua_setwarnf(L, warnOn, L);
    }
}

static void warnOn(void* ud, const char* message, int tocont)
{
    if (controlMessage((lua_State*)ud, message, tocont)) return;
    fputs("Lua warning: ", stderr);
    fflush(stderr);
    warnCont(ud, message, tocont);
}

LUALIB_API lua_State* luaL_newstate(void)
{
    lua_State* L = luai_host.alloc ? lua_newstate(luai_host.alloc, luai_host.allocud) : lua_newstate(defaultAlloc, NULL);
    if (L) {
        lua_atpanic(L, panic);
        // Warnings start switched off and stay silent until "@on" arrives. The state itself is the
        // user data, since the functions replace one another through it.
        lua_setwarnf(L, warnOff, L);
    }
    return L;
}
