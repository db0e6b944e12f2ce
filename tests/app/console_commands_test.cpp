// The console's logic without a window: history, search positions, command
// routing, device chunks and evaluation in a Lua state.
#include "console/ConsoleCommands.h"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
#include <gtest/gtest.h>

// Checks the console's logic through plain calls, from typed text to a result in Lua. The history
// and search tests work on strings and positions, the routing test on what a command line turns
// into, and the last two on compiling and running chunks in real Lua states. Most cases sit in
// tables whose rows carry their expected result, so a new rule usually means a new row. Each Lua
// state is opened and closed inside its own test.
TEST(ConsoleHistory, DedupesTheNewestCapsAtFiftyAndSteps)
{
    ConsoleHistory h;
    wxString text;
    EXPECT_FALSE(h.Step(true, &text)) << "nothing to step to";
    h.Add("a");
    h.Add("a");
    h.Add("b");
    h.Add("a"); // only the newest entry is compared
    EXPECT_EQ(h.Entries(), (std::vector<wxString>{"a", "b", "a"}));
    // Up: newest first, then stays at the oldest.
    const char* up[] = {"a", "b", "a", "a"};
    // Four steps over three entries: the fourth still succeeds and gives the oldest again. Index
    // counts back from the newest at 0, so it rests at 2.
    for (const char* expected : up) {
        ASSERT_TRUE(h.Step(true, &text));
        EXPECT_EQ(text, expected);
    }
    EXPECT_EQ(h.Index(), 2);
    ASSERT_TRUE(h.Step(false, &text));
    EXPECT_EQ(text, "b");
    ASSERT_TRUE(h.Step(false, &text));
    // Stepping down from index 0 returns false and sets the index to -1, meaning no walk; a
    // further step down stays there.
    EXPECT_FALSE(h.Step(false, &text)) << "down from the newest clears";
    EXPECT_EQ(h.Index(), -1);
    EXPECT_FALSE(h.Step(false, &text));
    // Adding ends a walk.
    h.Step(true, &text);
    h.Add("c");
    EXPECT_EQ(h.Index(), -1);
    for (int i = 0; i < 60; ++i)
        h.Add(wxString::Format("%d", i));
    ASSERT_EQ(h.Entries().size(), ConsoleHistory::Limit);
    // Four entries (a, b, a, c) and 60 numbers make 64. The limit of 50 drops the oldest 14, which
    // are those four and 0 to 9, so 10 is at the front.
    EXPECT_EQ(h.Entries().front(), "10");
    EXPECT_EQ(h.Entries().back(), "59");
}

TEST(ConsoleSearch, StartsEndsAndIgnoresCase)
{
    const wxString text = wxString::FromUTF8("one Two three two\nÄrger ärger");
    // from and to bound the selection, and equal values are a bare caret. Next starts at to;
    // Previous accepts only a match that ends at or before from. So with the caret at 6 the "Two"
    // at 4 to 7 is not found backwards, but with the caret at 7 it is. A wrapped search ignores
    // the selection and starts from the far end.
    const struct {
        bool next;
        const char* needle;
        long from, to;
        bool wrapped;
        long expected;
    } cases[] = {
        {true, "two", 10, 10, false, 14},  // a caret elsewhere: from the caret
        {true, "two", 29, 29, false, 4},   // bare caret at the very end: from the start
        {true, "TWO", 0, 0, false, 4},
        {true, "two", 4, 7, false, 14},    // after the selection
        {true, "two", 14, 17, false, -1},
        {true, "two", 14, 17, true, 4},
        {true, "", 0, 0, false, -1},
        {true, "ärger", 0, 0, false, 18},  // case folding beyond ASCII, positions in characters
        {false, "two", 0, 0, false, 14},   // bare caret at 0: the whole text from the end
        {false, "two", 14, 17, false, 4},  // before the selection
        {false, "two", 4, 7, false, -1},
        {false, "two", 4, 7, true, 14},
        {false, "two", 6, 6, false, -1},   // a match must end before the start
        {false, "two", 7, 7, false, 4},
        {false, "ÄRGER", 29, 29, false, 24},
        {false, "x", 0, 0, false, -1},
    };
    // The expected positions count characters. Ä and ä take two bytes each in UTF-8, so byte
    // offsets would go wrong after position 18.
    ASSERT_EQ(text.length(), 29u);
    for (const auto& c : cases) {
        const wxString needle = wxString::FromUTF8(c.needle);
        const long got = c.next ? ConsoleSearch::Next(text, needle, c.from, c.to, c.wrapped)
                                : ConsoleSearch::Previous(text, needle, c.from, c.to, c.wrapped);
        EXPECT_EQ(got, c.expected) << (c.next ? "next " : "previous ") << c.needle << " " << c.from << ".." << c.to
                                   << (c.wrapped ? " wrapped" : "");
    }
}

TEST(ConsoleRouting, BangGreaterAndPrint)
{
    // A "!" line depends on the device flag alone: without it only "!msg " with its space gets
    // through, even when targetDevice is set. In these rows ">" goes to the device whatever the
    // flags, with its text unchanged. Other lines follow targetDevice, and only there does "p 1+1"
    // become print(1+1); a bare "p" stays as it is.
    const struct {
        const char* command;
        bool device, targetDevice;
        ConsoleRoute::Kind kind;
        const char* text;
    } cases[] = {
        {"!reset", true, false, ConsoleRoute::DeviceLine, "reset"},
        {"!msg hi", true, false, ConsoleRoute::DeviceLine, "msg hi"},
        {"!msg hi", false, false, ConsoleRoute::GameMessage, "hi"},
        {"!msghi", false, false, ConsoleRoute::Bell, ""},
        {"!reset", false, true, ConsoleRoute::Bell, ""},
        {">x = 1", false, false, ConsoleRoute::DeviceEval, "x = 1"},
        {">p 1", true, false, ConsoleRoute::DeviceEval, "p 1"},
        {"p 1+1", false, false, ConsoleRoute::SimulatorEval, "print(1+1)"},
        {"p 1+1", true, true, ConsoleRoute::DeviceEval, "print(1+1)"},
        {"print(2)", false, true, ConsoleRoute::DeviceEval, "print(2)"},
        {"p", false, false, ConsoleRoute::SimulatorEval, "p"},
    };
    for (const auto& c : cases) {
        const ConsoleRoute r = RouteConsoleCommand(c.command, c.device, c.targetDevice);
        EXPECT_EQ(r.kind, c.kind) << c.command;
        EXPECT_EQ(r.text, c.text) << c.command;
    }
}

TEST(ConsoleChunks, ThirtyTwoBitChunksThatLoadAndRun)
{
    std::vector<unsigned char> chunk;
    std::string error;
    ASSERT_TRUE(CompileConsoleChunk(wxString::FromUTF8("result = 'ü' .. (6 * 7)"), &chunk, &error)) << error;
    // The header checks below read up to index 14, so a shorter chunk has to stop the test here.
    ASSERT_GT(chunk.size(), 15u);
    EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + 4), "\x1bLua");
    EXPECT_EQ(chunk[12], 4) << "instruction size";
    EXPECT_EQ(chunk[13], 4) << "integer size";
    EXPECT_EQ(chunk[14], 4) << "number size";
    // The chunk runs in another state, with its debug information kept.
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // Mode "b" accepts binary chunks only. Lua compares the sizes in the header with its own, so
    // this load also needs the test's Lua library to use 4-byte integers and numbers.
    ASSERT_EQ(luaL_loadbufferx(L, reinterpret_cast<const char*>(chunk.data()), chunk.size(), "device", "b"), LUA_OK);
    ASSERT_EQ(lua_pcallk(L, 0, 0, 0, 0, nullptr), LUA_OK);
    lua_getglobal(L, "result");
    // The literal is split because a hex escape takes every hex digit that follows; joined, the 4
    // and 2 would become part of \xBC.
    EXPECT_STREQ(lua_tostring(L, -1), "\xC3\xBC" "42");
    lua_close(L);
    ASSERT_TRUE(CompileConsoleChunk("error('x')", &chunk, &error));
    L = luaL_newstate();
    luaL_openlibs(L);
    luaL_loadbufferx(L, reinterpret_cast<const char*>(chunk.data()), chunk.size(), "device", "b");
    EXPECT_NE(lua_pcallk(L, 0, 0, 0, 0, nullptr), LUA_OK);
    // The name is "console" although the load passed "device": the source name and the line come
    // from the debug information inside the chunk.
    EXPECT_STREQ(lua_tostring(L, -1), "[string \"console\"]:1: x") << "line information kept";
    lua_close(L);

    // The "p" shorthand belongs to routing, so here it is a plain syntax error. The vector still
    // held the previous chunk, and a failed compile must leave it empty.
    EXPECT_FALSE(CompileConsoleChunk("p 1", &chunk, &error));
    EXPECT_EQ(error.rfind("[string \"console\"]:1:", 0), 0u) << error;
    EXPECT_TRUE(chunk.empty());
}

TEST(ConsoleChunks, EvaluationKeepsTheStackAndReportsErrors)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // A marker value: after each evaluation the stack must hold this one entry and nothing more.
    lua_pushinteger(L, 7);
    std::string error;
    EXPECT_TRUE(EvalConsoleChunk(L, "x = 1 + 1", &error));
    EXPECT_EQ(lua_gettop(L), 1);
    lua_getglobal(L, "x");
    EXPECT_EQ(lua_tointegerx(L, -1, nullptr), 2);
    // Removes the x fetched by the test itself, so the checks in the loop start from one entry
    // again.
    lua_settop(L, 1);
    // Lua adds a position to string errors only, so error(12) arrives as a bare 12, and a table,
    // which has no text form, gives an empty message.
    const struct {
        const char* code;
        const char* error;
    } failures[] = {
        {"error('boom')", "[string \"console\"]:1: boom"},
        {"error(12)", "12"},
        {"error({})", ""},
        {"x = = 1", "[string \"console\"]:1: unexpected symbol near '='"},
    };
    for (const auto& f : failures) {
        // Without this reset, the row that expects an empty message could pass although nothing
        // was written.
        error = "unset";
        EXPECT_FALSE(EvalConsoleChunk(L, f.code, &error)) << f.code;
        EXPECT_EQ(error, f.error) << f.code;
        EXPECT_EQ(lua_gettop(L), 1) << f.code;
    }
    lua_close(L);
}
