// minilua: runs a Lua script through the interpreter with the game's
// library set, plus what conformance scripts written for standard Lua need
// (load, dofile, io.write, os.clock, os.time, os.getenv, os.exit). These
// extras live only here: a game's state never gets them.
//
//   minilua [-e code]... [script [args...]]     ("-" reads the script from stdin)
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

// Interprets the command line, running each -e piece and then at most one script in a single Lua
// state. Main creates the state and calls protectedMain under lua_pcall; that opens the libraries,
// adds the extra functions, then loads chunks and runs them through callChunk, which attaches
// messageHandler for tracebacks. The outcome returns by two routes: protectedMain leaves the chunk
// status in Args, while an error raised outside callChunk surfaces as the outer pcall's status.
// The exit code is success only when both are LUA_OK. The write functions share a stdout handle
// kept in the registry, so openDriverExtras has to run before a script does.
static const char* s_progname = "minilua";

// ------------------------------------------------------------ base extras

// Slot where the reader keeps the piece it handed out, safe from the collector.
static const int kReaderSlot = 5;

// Lua's parser calls this repeatedly for the next piece of source. A nil or an empty string ends
// the chunk, since a size of zero means end of input. The string is moved into the fixed slot
// because the parser goes on reading it after this function has returned, and popping it would
// leave it open to collection.
static const char* functionReader(lua_State* L, void*, size_t* size)
{
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        *size = 0;
        return NULL;
    }
    if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
    lua_replace(L, kReaderSlot);
    return lua_tolstring(L, kReaderSlot, size);
}

// Turns a load status into Lua results: the function alone on success, or nil and the message on
// failure. A chunk without upvalues makes lua_setupvalue return NULL and leave the value on the
// stack, hence the pop that brings the function back to the top.
static int loadResult(lua_State* L, int status, int envidx)
{
    if (status == LUA_OK) {
        if (envidx != 0) {  // the environment becomes the first upvalue
            lua_pushvalue(L, envidx);
            if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);
        }
        return 1;
    }
    luaL_pushfail(L);
    lua_insert(L, -2);  // nil, message
    return 2;
}

static int driver_load(lua_State* L)
{
    int status;
    size_t len;
    const char* s = lua_tolstring(L, 1, &len);
    const char* mode = luaL_optstring(L, 3, "bt");
    // Tests for none rather than nil, so an explicit nil as fourth argument is installed as the
    // environment, while leaving it out keeps the globals.
    int env = (!lua_isnone(L, 4) ? 4 : 0);
    if (s != NULL) {
        const char* chunkname = luaL_optstring(L, 2, s);
        status = luaL_loadbufferx(L, s, len, chunkname, mode);
    } else {
        const char* chunkname = luaL_optstring(L, 2, "=(load)");
        luaL_checktype(L, 1, LUA_TFUNCTION);
        // The four possible arguments fill slots 1 to 4, so growing the stack to five reserves the
        // reader's slot above them and keeps the environment at index 4.
        lua_settop(L, kReaderSlot);
        status = lua_load(L, functionReader, NULL, chunkname, mode);
    }
    return loadResult(L, status, env);
}

// Serves as both the normal return path and the continuation after a yield. Index 1 holds the file
// name, so whatever lies above it is the chunk's results.
static int dofileCont(lua_State* L, int, lua_KContext) { return lua_gettop(L) - 1; }

static int driver_dofile(lua_State* L)
{
    const char* fname = luaL_optstring(L, 1, NULL);
    // Leaves exactly one slot below the results, even when no name was given; dofileCont counts on
    // that. A missing name stays NULL, which makes luaL_loadfile read stdin.
    lua_settop(L, 1);
    if (luaL_loadfile(L, fname) != LUA_OK) return lua_error(L);
    lua_callk(L, 0, LUA_MULTRET, 0, dofileCont);
    return dofileCont(L, 0, 0);
}

// ----------------------------------------------------------------- io

static int writeValues(lua_State* L, int first)
{
    int n = lua_gettop(L);
    for (int arg = first; arg <= n; arg++) {
        if (lua_type(L, arg) == LUA_TNUMBER) {
            if (lua_isinteger(L, arg))
                fprintf(stdout, LUA_INTEGER_FMT, (LUAI_UACINT)lua_tointeger(L, arg));
            else
                fprintf(stdout, LUA_NUMBER_FMT, (LUAI_UACNUMBER)lua_tonumber(L, arg));
        } else {
            size_t l;
            const char* s = luaL_checklstring(L, arg, &l);
            fwrite(s, 1, l, stdout);
        }
    }
    // Returning the handle lets calls be chained, as in io.write("a"):write("b"). It comes from
    // the registry, so the chain still works if a script has replaced io.stdout.
    lua_getfield(L, LUA_REGISTRYINDEX, "minilua.stdout");
    return 1;
}

static int io_write(lua_State* L) { return writeValues(L, 1); }
static int stdout_write(lua_State* L) { return writeValues(L, 2); }  // file:write(...)

static int stdout_flush(lua_State* L)
{
    fflush(stdout);
    lua_getfield(L, LUA_REGISTRYINDEX, "minilua.stdout");
    return 1;
}

// ----------------------------------------------------------------- os

static int os_clock(lua_State* L)
{
    lua_pushnumber(L, ((lua_Number)clock()) / (lua_Number)CLOCKS_PER_SEC);
    return 1;
}

// Reads one field from the table at the top of the stack and pops it again, so calls can follow
// one another. A negative d marks the field as required; otherwise d replaces a nil. Values that
// convert exactly pass, such as 12.0 or "12", while 12.5 raises an error.
static int getField(lua_State* L, const char* key, int d)
{
    int isnum;
    int t = lua_getfield(L, -1, key);
    lua_Integer res = lua_tointegerx(L, -1, &isnum);
    if (!isnum) {
        if (t != LUA_TNIL) return luaL_error(L, "field '%s' is not an integer", key);
        if (d < 0) return luaL_error(L, "field '%s' missing in date table", key);
        res = d;
    }
    lua_pop(L, 1);
    return (int)res;
}

static int os_time(lua_State* L)
{
    time_t t;
    if (lua_isnoneornil(L, 1)) {
        t = time(NULL);
    } else {
        struct tm ts;
        luaL_checktype(L, 1, LUA_TTABLE);
        lua_settop(L, 1);
        memset(&ts, 0, sizeof(ts));
        // The C structure counts years from 1900 and months from 0: year 2024, month 3 becomes 124
        // and 2. mktime also normalizes values out of range, so month 14 runs into the next year.
        ts.tm_year = getField(L, "year", -1) - 1900;
        ts.tm_mon = getField(L, "month", -1) - 1;
        ts.tm_mday = getField(L, "day", -1);
        ts.tm_hour = getField(L, "hour", 12);
        ts.tm_min = getField(L, "min", 0);
        ts.tm_sec = getField(L, "sec", 0);
        // A negative value lets mktime work out whether daylight saving time applies on that date.
        ts.tm_isdst = -1;
        t = mktime(&ts);
    }
    if ((lua_Integer)t != t) return luaL_error(L, "time result cannot be represented in this installation");
    lua_pushinteger(L, (lua_Integer)t);
    return 1;
}

static int os_getenv(lua_State* L)
{
    lua_pushstring(L, getenv(luaL_checkstring(L, 1)));  // nil when unset
    return 1;
}

static int os_exit(lua_State* L)
{
    int status;
    if (lua_isboolean(L, 1))
        status = (lua_toboolean(L, 1) ? EXIT_SUCCESS : EXIT_FAILURE);
    else
        status = (int)luaL_optinteger(L, 1, EXIT_SUCCESS);
    fflush(stdout);
    // Closing the state runs pending finalizers before the process ends. Without a true second
    // argument they are skipped.
    if (lua_toboolean(L, 2)) lua_close(L);
    exit(status);
}

static const luaL_Reg kIoFuncs[] = {
    {"write", io_write, 0},
    {NULL, NULL, 0},
};

static const luaL_Reg kStdoutFuncs[] = {
    {"write", stdout_write, 0},
    {"flush", stdout_flush, 0},
    {NULL, NULL, 0},
};

static const luaL_Reg kOsFuncs[] = {
    {"clock", os_clock, 0},
    {"time", os_time, 0},
    {"getenv", os_getenv, 0},
    {"exit", os_exit, 0},
    {NULL, NULL, 0},
};

static void openDriverExtras(lua_State* L)
{
    lua_pushcfunction(L, driver_load);
    lua_setglobal(L, "load");
    lua_pushcfunction(L, driver_dofile);
    lua_setglobal(L, "dofile");

    // io and os are modules as in standard Lua, so that error messages and
    // tracebacks name their functions "io.write", "os.exit" and so on.
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    // Stack from here: the loaded table, then the io table, then the stdout table. Each pushvalue
    // makes a copy because setfield and setglobal consume the value they store.
    luaL_newlib(L, kIoFuncs);
    luaL_newlib(L, kStdoutFuncs);  // io.stdout: write and flush as methods
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, "minilua.stdout");
    lua_setfield(L, -2, "stdout");
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "io");
    lua_setglobal(L, "io");

    luaL_newlib(L, kOsFuncs);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "os");
    lua_setglobal(L, "os");
    lua_pop(L, 1);  // _LOADED
}

// ------------------------------------------------------------- running

static int messageHandler(lua_State* L)
{
    const char* msg = lua_tostring(L, 1);
    if (msg == NULL) {
        // An error object with a __tostring metamethod supplies the whole message, and no
        // traceback is added to it.
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) return 1;
        msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    // This runs before the stack unwinds, while the failing calls can still be listed. Level 1
    // leaves the handler itself out.
    luaL_traceback(L, L, msg, 1);
    return 1;
}

static int report(lua_State* L, int status)
{
    if (status != LUA_OK) {
        const char* msg = lua_tostring(L, -1);
        // Pushes out buffered script output first, so that it appears before the error message
        // when both streams go to the same place.
        fflush(stdout);
        fprintf(stderr, "%s: %s\n", s_progname, msg ? msg : "(error object is not a string)");
        fflush(stderr);
        lua_pop(L, 1);
    }
    return status;
}

static int callChunk(lua_State* L, int narg)
{
    // Index of the function to call. With the chunk at 2 and two arguments above it, the top is 4
    // and base is 2; inserting the handler there shifts the chunk to 3. On failure only the
    // message remains above the handler, which is then removed.
    int base = lua_gettop(L) - narg;
    lua_pushcfunction(L, messageHandler);
    lua_insert(L, base);
    int status = lua_pcall(L, narg, 0, base);
    lua_remove(L, base);
    return status;
}

// Places the script at index 0, its arguments from 1 up and whatever came before it at negative
// indexes. For "minilua -e x s.lua a", script is 3, so arg[-3] is the program and arg[1] is "a".
static void createArgTable(lua_State* L, char** argv, int argc, int script)
{
    lua_createtable(L, argc - script - 1, script + 1);
    for (int i = 0; i < argc; i++) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i - script);
    }
    lua_setglobal(L, "arg");
}

namespace {
struct Args {
    int argc;
    char** argv;
    int status;
};
}  // namespace

// Everything runs inside this C function, as in the standard interpreter,
// so that tracebacks of scripts end with the same "[C]: in ?" level.
static int protectedMain(lua_State* L)
{
    Args* args = (Args*)lua_touserdata(L, 1);
    int argc = args->argc;
    char** argv = args->argv;
    luaL_openlibs(L);
    openDriverExtras(L);

    int status = LUA_OK;
    int i = 1;
    // Pieces of code run in order in the same state, so later ones and the script see their
    // globals. The first failure stops the loop and also keeps the script from running.
    for (; i < argc && status == LUA_OK; i++) {
        if (strcmp(argv[i], "-e") == 0 && i + 1 < argc) {
            const char* code = argv[++i];
            status = luaL_loadbuffer(L, code, strlen(code), "=(command line)");
            if (status == LUA_OK) status = callChunk(L, 0);
            report(L, status);
        } else {
            break;
        }
    }
    if (status == LUA_OK && i < argc) {
        int script = i;
        createArgTable(L, argv, argc, script);
        const char* fname = argv[script];
        if (strcmp(fname, "-") == 0) fname = NULL;  // stdin
        status = luaL_loadfile(L, fname);
        if (status == LUA_OK) {
            int n = argc - script - 1;
            luaL_checkstack(L, n + 3, "too many arguments to script");
            for (int a = script + 1; a < argc; a++) lua_pushstring(L, argv[a]);
            status = callChunk(L, n);
        }
        report(L, status);
    }
    args->status = status;
    return 0;
}

int main(int argc, char** argv)
{
    lua_State* L = luaL_newstate();
    if (L == NULL) {
        fprintf(stderr, "%s: cannot create state: not enough memory\n", s_progname);
        return EXIT_FAILURE;
    }
    // Lives in main's frame and is passed by address, which holds because lua_pcall finishes
    // before main returns.
    Args args = {argc, argv, LUA_OK};
    lua_pushcfunction(L, protectedMain);
    lua_pushlightuserdata(L, &args);
    int status = lua_pcall(L, 1, 0, 0);
    report(L, status);
    fflush(stdout);
    lua_close(L);
    return (status == LUA_OK && args.status == LUA_OK) ? EXIT_SUCCESS : EXIT_FAILURE;
}
