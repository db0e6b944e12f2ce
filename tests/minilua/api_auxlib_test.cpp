// The auxiliary library and the library set: SDK-filtered registration,
// buffers, references, tracebacks, argument errors, warnings and print.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
#include "foundation/sdk_version.h"

namespace {

// Checks the auxiliary library and the set of opened libraries, each test on an interpreter of its
// own. A test drives the C API on s.L, gives a Lua chunk to run, or gives a C function to pcallC,
// which folds result or error into one string. After a successful run the chunk's results stay on
// the stack, so the checks read them by index and then pop or clear them. Two settings live
// outside the interpreter: the game's SDK version, which SdkVersion puts back, and the print
// writer, which the print test sets to a stdout writer when it is done.
struct AuxState {
    lua_State* L;
    AuxState() : L(luaL_newstate()) { luaL_openlibs(L); }
    ~AuxState() { lua_close(L); }
    // A copy would hold the same lua_State and close it a second time.
    AuxState(const AuxState&) = delete;
    AuxState& operator=(const AuxState&) = delete;

    // Returns "" on success and otherwise the error text, popped from the stack. A load error and
    // a call error both leave one message on top, so one branch serves both. LUA_MULTRET keeps
    // however many results the chunk returns.
    std::string run(const char* chunk)
    {
        if (luaL_loadstring(L, chunk) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
            std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(not a string)";
            lua_pop(L, 1);
            return msg;
        }
        return "";
    }
    // Asks for exactly one result, so a function that returns 0 leaves nil, which reads as "". The
    // "error: " prefix keeps a raised message apart from a returned string with the same text.
    std::string pcallC(lua_CFunction f)
    {
        lua_pushcfunction(L, f);
        if (lua_pcall(L, 0, 1, 0) == LUA_OK) {
            // The text is copied before the pop, since the interpreter may free a string that
            // nothing on the stack holds any more.
            std::string r = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
            lua_pop(L, 1);
            return r;
        }
        std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(not a string)";
        lua_pop(L, 1);
        return "error: " + msg;
    }
};

// Restores the game's SDK version after a test changed it.
struct SdkVersion {
    // Member initialisers run before the constructor body, so this holds the old version by the
    // time the body overwrites it.
    uint32_t saved = vx_gameSDKVersion;
    explicit SdkVersion(uint32_t v) { vx_gameSDKVersion = v; }
    ~SdkVersion() { vx_gameSDKVersion = saved; }
};

int returnsOne(lua_State* L)
{
    lua_pushinteger(L, 1);
    return 1;
}

// The third field is the lowest game version that gets the entry, with 0 for all of them. A null
// function installs a boolean instead of a function. Read as signed, 0xFFFFFFFF would be -1 and
// pass for every game, which is what the "huge" row rules out.
const luaL_Reg kVersioned[] = {
    {"always", returnsOne, 0},
    {"newer", returnsOne, 30100},
    {"placeholder", nullptr, 0},
    {"laterPlaceholder", nullptr, 40000},
    {"huge", returnsOne, 0xFFFFFFFFu},  // compared unsigned: never installed
    {nullptr, nullptr, 0},
};

// Expects the table on top and leaves it there, so calls can follow one another.
int fieldType(lua_State* L, const char* name)
{
    int t = lua_getfield(L, -1, name);
    lua_pop(L, 1);
    return t;
}

}  // namespace

TEST(AuxRegistration, EntriesNewerThanTheGameAreLeftOut)
{
    AuxState s;
    // 30100 equals the entry's version and gets it, 30099 is one short. 0x7FFFFFFF passes even the
    // 40000 entry, yet stays below "huge".
    struct Case {
        uint32_t game;
        bool newer;
    } cases[] = {{30100, true}, {30099, false}, {0, false}, {0x7FFFFFFF, true}};
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so the saved version is back before the next case sets
        // its own.
        SdkVersion v(c.game);
        lua_newtable(s.L);
        luaL_setfuncs(s.L, kVersioned, 0);
        EXPECT_EQ(fieldType(s.L, "always"), LUA_TFUNCTION) << c.game;
        EXPECT_EQ(fieldType(s.L, "newer"), c.newer ? LUA_TFUNCTION : LUA_TNIL) << c.game;
        EXPECT_EQ(fieldType(s.L, "placeholder"), LUA_TBOOLEAN) << c.game;
        EXPECT_EQ(fieldType(s.L, "laterPlaceholder"), c.game >= 40000 ? LUA_TBOOLEAN : LUA_TNIL) << c.game;
        EXPECT_EQ(fieldType(s.L, "huge"), LUA_TNIL) << c.game;
        lua_pop(s.L, 1);
    }
}

TEST(AuxRegistration, SkippedEntriesLeaveFieldsUntouched)
{
    AuxState s;
    SdkVersion v(100);
    lua_newtable(s.L);
    lua_pushliteral(s.L, "kept");
    lua_setfield(s.L, -2, "newer");
    // Version 100 is below 30100, so "newer" is skipped outright. Writing nil for it instead would
    // erase the string stored above.
    luaL_setfuncs(s.L, kVersioned, 0);
    lua_getfield(s.L, -1, "newer");
    EXPECT_STREQ(lua_tostring(s.L, -1), "kept");
    lua_pop(s.L, 2);
}

TEST(AuxRegistration, UpvaluesAreSharedAndPopped)
{
    AuxState s;
    static const luaL_Reg kPair[] = {
        {"first", [](lua_State* L) { lua_pushvalue(L, lua_upvalueindex(1)); return 1; }, 0},
        {"second", [](lua_State* L) { lua_pushvalue(L, lua_upvalueindex(2)); return 1; }, 0},
        {nullptr, nullptr, 0},
    };
    lua_newtable(s.L);
    // Measured with the library table in place but before the upvalues. An equal top afterwards
    // means both upvalues were popped and the table was kept.
    int top = lua_gettop(s.L);
    lua_newtable(s.L);  // a shared table upvalue
    lua_pushinteger(s.L, 7);
    luaL_setfuncs(s.L, kPair, 2);
    EXPECT_EQ(lua_gettop(s.L), top);
    lua_setglobal(s.L, "pair");
    // The mark is written through one call of first and read through another, which works only if
    // the closure holds the table itself. Both closures report 2 upvalues although each uses one.
    ASSERT_EQ(s.run("local a, b = pair.first, pair.second "
                    "assert(debug.getinfo(a, 'u').nups == 2) "
                    "local ua = a() ua.mark = 1 "
                    "assert(pair.second == b) "
                    "return a().mark, debug.getinfo(b, 'u').nups"),
              "");
    EXPECT_EQ(lua_tointeger(s.L, -2), 1);
    EXPECT_EQ(lua_tointeger(s.L, -1), 2);
    lua_settop(s.L, 0);
    lua_getglobal(s.L, "pair");
    lua_getfield(s.L, -1, "first");
    lua_getfield(s.L, -2, "second");
    // "pair" is at 1, first at 2, second at 3. Each lua_getupvalue pushes a value, so the pair
    // under comparison is at -2 and -1 and has to be popped on each pass.
    for (int n = 1; n <= 2; n++) {
        lua_getupvalue(s.L, 2, n);
        lua_getupvalue(s.L, 3, n);
        EXPECT_TRUE(lua_rawequal(s.L, -1, -2)) << n;  // the same values in both closures
        lua_pop(s.L, 2);
    }
}

TEST(AuxRegistration, NewLibCountsEveryEntry)
{
    AuxState s;
    SdkVersion v(0);
    // The size comes from the array, not from what passes the version check: with version 0 only
    // "always" and "placeholder" are installed, yet there is room for all five.
    luaL_newlib(s.L, kVersioned);
    int a = -1, h = -1;
    lua_gettablesize(s.L, -1, &a, &h);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(h, 8);  // 5 entries, skipped ones included, rounded up
}

TEST(AuxBuffer, GrowsIntoABoxPastTheInlineArea)
{
    AuxState s;
    luaL_Buffer b;
    // Initialising pushes a placeholder, a light userdata while the text is inline. The buffer
    // owns that slot, so values pushed later must be gone again before the next buffer call,
    // except the one luaL_addvalue consumes.
    luaL_buffinit(s.L, &b);
    std::string exact(512, 'x');
    luaL_addlstring(&b, exact.data(), exact.size());
    EXPECT_EQ(b.b, b.init.b);  // 512 bytes stay inline
    EXPECT_EQ(lua_type(s.L, -1), LUA_TLIGHTUSERDATA);
    // Byte 513 is the first that does not fit: the text moves to a userdata box, which takes over
    // the placeholder's slot.
    luaL_addchar(&b, 'y');
    EXPECT_NE(b.b, b.init.b);
    EXPECT_EQ(lua_type(s.L, -1), LUA_TUSERDATA);
    lua_pushliteral(s.L, "tail");
    luaL_addvalue(&b);
    luaL_pushresult(&b);
    EXPECT_EQ(lua_gettop(s.L), 1);
    size_t len;
    const char* r = lua_tolstring(s.L, -1, &len);
    // 512 + 1 + 4 = 517. Offsets 510 and 511 are the last two x's, 512 is the y that forced the
    // move, and 513 to 516 are "tail".
    EXPECT_EQ(len, 517u);
    EXPECT_EQ(std::string(r + 510, 7), "xxytail");
}

TEST(AuxBuffer, ErrorsReleaseTheBox)
{
    AuxState s;
    // Many buffers abandoned by errors: the to-be-closed box frees each block.
    ASSERT_EQ(s.run("for i = 1, 200 do pcall(string.format, string.rep('x', 2000) .. '%d', 'bad') end "
                    "collectgarbage() return collectgarbage('count')"),
              "");
    EXPECT_LT(lua_tonumber(s.L, -1), 2000.0f);
    // luaL_addsize only moves the count, so the bytes must be written into the prepared area
    // first. Taking 4998 off 5000 leaves the first two.
    EXPECT_EQ(s.pcallC([](lua_State* L) {
        luaL_Buffer b;
        luaL_buffinit(L, &b);
        char* p = luaL_prepbuffsize(&b, 5000);
        memset(p, 'a', 5000);
        luaL_addsize(&b, 5000);
        luaL_buffsub(&b, 4998);
        luaL_pushresult(&b);
        return 1;
    }), "aa");
    // The search text is plain, not a pattern: as a pattern "." would match the letters too.
    EXPECT_EQ(s.pcallC([](lua_State* L) {
        luaL_gsub(L, "a.b.c", ".", "::");
        return 1;
    }), "a::b::c");
}

TEST(AuxReferences, RefUnrefAndNil)
{
    AuxState s;
    int top = lua_gettop(s.L);
    lua_pushnil(s.L);
    // nil takes no slot in the table: the fixed LUA_REFNIL stands for it, and the value is still
    // popped.
    EXPECT_EQ(luaL_ref(s.L, LUA_REGISTRYINDEX), LUA_REFNIL);
    EXPECT_EQ(lua_gettop(s.L), top);
    // A bare state, without the libraries opened, so that the first free reference number is
    // predictable.
    lua_State* fresh = luaL_newstate();
    lua_pushliteral(fresh, "a");
    int r1 = luaL_ref(fresh, LUA_REGISTRYINDEX);
    EXPECT_EQ(r1, 4);  // keys 1 to 3 of the registry are taken
    luaL_unref(fresh, LUA_REGISTRYINDEX, r1);
    lua_pushliteral(fresh, "b");
    // A released number goes on a free list and is handed out before a new one, so 4 comes back
    // with the new value behind it.
    EXPECT_EQ(luaL_ref(fresh, LUA_REGISTRYINDEX), 4);
    lua_rawgeti(fresh, LUA_REGISTRYINDEX, 4);
    EXPECT_STREQ(lua_tostring(fresh, -1), "b");
    lua_close(fresh);
    lua_newtable(s.L);
    std::vector<int> refs;
    for (int i = 0; i < 5; i++) {
        lua_pushinteger(s.L, i);
        refs.push_back(luaL_ref(s.L, -2));
    }
    for (int i = 0; i < 5; i++) {
        lua_rawgeti(s.L, -1, refs[i]);
        EXPECT_EQ(lua_tointeger(s.L, -1), i);
        lua_pop(s.L, 1);
    }
    luaL_unref(s.L, -1, refs[1]);
    // Were -5 put on the free list, the next luaL_ref would return it instead of refs[1].
    luaL_unref(s.L, -1, -5);  // negative references are ignored
    lua_pushliteral(s.L, "again");
    EXPECT_EQ(luaL_ref(s.L, -2), refs[1]);
}

TEST(AuxTraceback, SkipsTheMiddleOfLongStacks)
{
    AuxState s;
    lua_pushcfunction(s.L, [](lua_State* L) {
        // Level 0 would be this C function itself; starting at 1 makes its caller the first entry.
        luaL_traceback(L, L, NULL, 1);
        return 1;
    });
    lua_setglobal(s.L, "tb");
    // rec(0) is level 1, rec(28) level 29, the main chunk level 30.
    ASSERT_EQ(s.run("local function rec(n) if n == 0 then return (tb()) end local r = rec(n - 1) return r end "
                    "local r = rec(28) return r"),
              "");
    std::string t = lua_tostring(s.L, -1);
    size_t entries = 0;
    for (size_t p = t.find("\n\t"); p != std::string::npos; p = t.find("\n\t", p + 1)) entries++;
    EXPECT_EQ(entries, 22u) << t;  // 10 levels, the skip line, 11 levels
    EXPECT_NE(t.find("\n\t...\t(skipping 8 levels)\n"), std::string::npos) << t;
    EXPECT_EQ(t.rfind("stack traceback:", 0), 0u);
    EXPECT_NE(t.find("in main chunk"), std::string::npos);
    lua_pop(s.L, 1);
    // rec(0) to rec(18) and the main chunk make 20 levels, few enough to be listed without a gap.
    ASSERT_EQ(s.run("local function rec(n) if n == 0 then return (tb()) end local r = rec(n - 1) return r end "
                    "local r = rec(18) return r"),
              "");
    t = lua_tostring(s.L, -1);
    EXPECT_EQ(t.find("skipping"), std::string::npos) << t;
}

TEST(AuxErrors, ArgumentAndTypeErrors)
{
    AuxState s;
    lua_pushcfunction(s.L, [](lua_State* L) { return luaL_argerror(L, 1, "extra"); });
    lua_setglobal(s.L, "needsself");
    // In a method call argument 1 is the object, so the numbers shift down by one and the error
    // names self. With a dot the same function reports argument 1.
    EXPECT_EQ(s.run("local o = {m = needsself} o:m()"), "[string \"local o = {m = needsself} o:m()\"]:1: calling 'm' on bad self (extra)");
    EXPECT_EQ(s.run("local o = {m = needsself} o.m()"), "[string \"local o = {m = needsself} o.m()\"]:1: bad argument #1 to 'm' (extra)");
    // Called straight from C there is no Lua caller, hence neither a function name nor a position
    // in front of the message.
    EXPECT_EQ(s.pcallC([](lua_State* L) { return luaL_argerror(L, 2, "x"); }), "error: bad argument #2 to '?' (x)");
    EXPECT_EQ(s.pcallC([](lua_State* L) {
        lua_pushlightuserdata(L, L);
        return luaL_typeerror(L, 1, "table");
    }), "error: bad argument #1 to '?' (table expected, got light userdata)");
    EXPECT_EQ(s.run("return select(2, pcall(setmetatable, 1))"), "");
    EXPECT_STREQ(lua_tostring(s.L, -1), "bad argument #1 to 'setmetatable' (table or userdata expected, got number)");
    lua_pop(s.L, 1);
    EXPECT_EQ(s.pcallC([](lua_State* L) {
        // The version is right, so only the sizes can fail. 72 is 4 * 16 + 8, 4-byte integers with
        // 8-byte floats, while this build has 4-byte floats.
        luaL_checkversion_(L, 504, 72);
        return 0;
    }), "error: core and library have incompatible numeric types");
    EXPECT_EQ(s.pcallC([](lua_State* L) {
        luaL_checkversion_(L, 503, LUAL_NUMSIZES);
        return 0;
    }), "error: version mismatch: app. needs 503.0, Lua core provides 504.0");
    EXPECT_EQ(s.pcallC([](lua_State* L) {
        luaL_checkversion(L);
        lua_pushliteral(L, "fine");
        return 1;
    }), "fine");
    EXPECT_EQ(s.pcallC([](lua_State* L) {
        luaL_checkstack(L, 2000000, "too deep");
        return 0;
    }), "error: stack overflow (too deep)");
    EXPECT_EQ(s.pcallC([](lua_State* L) {
        static const char* const opts[] = {"a", "b", NULL};
        lua_pushliteral(L, "c");
        // The default "a" stands in only for a missing argument; "c" is present and so must be in
        // the list, which ends at NULL.
        return luaL_checkoption(L, 1, "a", opts);
    }), "error: bad argument #1 to '?' (invalid option 'c')");
    EXPECT_EQ(s.pcallC([](lua_State* L) {
        lua_newtable(L);
        lua_newtable(L);
        lua_pushcfunction(L, [](lua_State* L2) { lua_pushliteral(L2, "x"); return 1; });
        lua_setfield(L, -2, "__len");
        lua_setmetatable(L, -2);
        luaL_len(L, -1);
        return 0;
    }), "error: object length is not an integer");
}

TEST(AuxUserdata, MetatablesByName)
{
    AuxState s;
    EXPECT_EQ(luaL_newmetatable(s.L, "Thing"), 1);
    lua_getfield(s.L, -1, "__name");
    EXPECT_STREQ(lua_tostring(s.L, -1), "Thing");
    lua_pop(s.L, 2);
    // The second call finds the registered table, returns 0 and still pushes it, hence the pop.
    EXPECT_EQ(luaL_newmetatable(s.L, "Thing"), 0);
    lua_pop(s.L, 1);
    void* p = lua_newuserdatauv(s.L, 4, 0);
    luaL_setmetatable(s.L, "Thing");
    EXPECT_EQ(luaL_testudata(s.L, -1, "Thing"), p);
    EXPECT_EQ(luaL_testudata(s.L, -1, "Other"), nullptr);
    size_t len;
    // The text is also pushed, above the userdata, so two values are popped below. An address
    // follows the name, so only the prefix is compared.
    std::string str = luaL_tolstring(s.L, -1, &len);
    EXPECT_EQ(str.rfind("Thing: ", 0), 0u) << str;
    lua_pop(s.L, 2);
    EXPECT_EQ(s.pcallC([](lua_State* L) {
        lua_newuserdatauv(L, 4, 0);
        luaL_setmetatable(L, "Thing");
        luaL_checkudata(L, 1, "Other");
        return 0;
    }), "error: bad argument #1 to '?' (Other expected, got Thing)");
}

TEST(AuxToString, Formats)
{
    AuxState s;
    // Integers have 32 bits: 2147483648 does not fit, is read as a float and then negated, so it
    // prints with 7 digits. The ^ operator gives a float in any case, // on two integers an
    // integer.
    struct Case {
        const char* chunk;
        const char* text;
    } cases[] = {
        {"return 42", "42"},          {"return -2147483648", "-2.147484e+09"}, {"return 2.5", "2.5"},
        {"return 1e8", "1e+08"},      {"return true", "true"},                {"return nil", "nil"},
        {"return 'str'", "str"},      {"return 10 // 3", "3"},                 {"return 2^31", "2.147484e+09"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(s.run(c.chunk), "");
        EXPECT_STREQ(luaL_tolstring(s.L, -1, NULL), c.text) << c.chunk;
        lua_pop(s.L, 2);
    }
}

namespace {
// The joined text shows what was printed; the pieces show how it was split into writer calls.
std::string s_printed;
std::vector<std::string> s_pieces;
void capturePrint(const char* text, size_t len)
{
    s_printed.append(text, len);
    s_pieces.emplace_back(text, len);
}
}  // namespace

TEST(LibrarySet, PrintGoesThroughTheWriter)
{
    AuxState s;
    lua_setprintwriter(capturePrint);
    s_printed.clear();
    s_pieces.clear();
    EXPECT_EQ(s.run("print()"), "");
    EXPECT_EQ(s_printed, "\n");
    s_pieces.clear();
    EXPECT_EQ(s.run("print(1, 2.5, nil)"), "");
    EXPECT_EQ(s_pieces, (std::vector<std::string>{"1", "\t", "2.5", "\t", "nil", "\n"}));
    s_printed.clear();
    // The doubled backslash passes the escape on to Lua. A real zero byte here would end the chunk
    // text early.
    EXPECT_EQ(s.run("print(setmetatable({}, {__tostring = function() return 'me' end}), 'a\\0b')"), "");
    EXPECT_EQ(s_printed, std::string("me\ta\0b\n", 7));
    // The writer is set without a state, so it outlasts this one; later prints must not go on
    // filling the buffers above.
    lua_setprintwriter([](const char* text, size_t len) { fwrite(text, 1, len, stdout); });
}

TEST(LibrarySet, GameStateHasNoLoaders)
{
    AuxState s;
    ASSERT_EQ(s.run("return load, loadfile, dofile, require, package, io, os"), "");
    for (int i = 1; i <= 7; i++) EXPECT_TRUE(lua_isnil(s.L, i)) << i;
    lua_settop(s.L, 0);
    ASSERT_EQ(s.run("return _VERSION, _G == _G._G, math.pi"), "");
    EXPECT_STREQ(lua_tostring(s.L, 1), "Lua 5.4");
    EXPECT_TRUE(lua_toboolean(s.L, 2));
    lua_getfield(s.L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    for (const char* name : {"_G", "coroutine", "table", "string", "math", "utf8", "debug"}) {
        EXPECT_EQ(lua_getfield(s.L, -1, name), LUA_TTABLE) << name;
        lua_pop(s.L, 1);
    }
    int a, h;
    lua_getglobal(s.L, "table");
    lua_gettablesize(s.L, -1, &a, &h);
    // Sizes are powers of two, so this pins a range: 9 to 16 entries give 16, and 33 to 64 give
    // 64.
    EXPECT_EQ(h, 16);  // 12 entries
    lua_getglobal(s.L, "math");
    lua_gettablesize(s.L, -1, &a, &h);
    EXPECT_EQ(h, 64);  // 35 entries
}

TEST(LibrarySet, WarningsFollowTheirThreeStates)
{
    AuxState s;
    testing::internal::CaptureStderr();
    lua_warning(s.L, "hidden", 0);  // starts off
    lua_warning(s.L, "@on", 0);
    lua_warning(s.L, "first", 0);
    // The 1 says that more follows: the prefix is written once, and the newline only after the
    // last part. Control messages such as "@on" print nothing, an unknown one included.
    lua_warning(s.L, "two ", 1);
    lua_warning(s.L, "parts", 0);
    lua_warning(s.L, "@unknown", 0);
    lua_warning(s.L, "@off", 0);
    lua_warning(s.L, "hidden again", 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Lua warning: first\nLua warning: two parts\n");
}
