// Calls, errors, the lock level across errors, C-level limits, closures,
// to-be-closed variables and coroutines.
#include <gtest/gtest.h>

#include "core_test_support.h"
#include "foundation/lua_lock.h"
#include "luahost/game_lua_state.h"
#include "ldo.h"

// Runs small Lua chunks and direct C API calls against the interpreter and compares results, error
// texts and status codes with exact expectations. Each test works on its own CoreState, so Lua
// globals and stack contents do not carry over; process-wide variables such as closeCount,
// luaD_plainsteps and gameLuaState do, and the tests that use them set them first. Scripts usually
// join several observations into one string, because eval hands back text to compare. Many tests
// also ask for lock level 0, since an error or a yield leaves frames early and must not leave the
// lock held.
extern "C" int core_errlib_deep(lua_State* L);
extern "C" int core_errlib_callthrough(lua_State* L);

TEST(CoreCalls, ErrorsUnwindThroughCLibraryFrames)
{
    CoreState s;
    lua_register(s.L, "deep", core_errlib_deep);
    lua_register(s.L, "through", core_errlib_callthrough);
    // The error starts in a C function and is caught by Lua's pcall, so the chunk can join the
    // false status and the message into one string.
    EXPECT_EQ(s.eval("local ok, e = pcall(deep) return tostring(ok) .. ' ' .. e"), "false deep error 0");
    // The level is process-wide, not part of the Lua state, so a level left behind by the
    // abandoned frames would show here even though the script saw a normal pcall result.
    EXPECT_EQ(lua_lockLevel(), 0);
    // Here the error starts in a Lua function that a C function called, so it has to cross that C
    // frame on its way to pcall. Level 0 in error() keeps the position prefix off, which allows an
    // exact comparison.
    EXPECT_EQ(s.eval("local ok, e = pcall(through, function() error('from lua', 0) end) return e"),
              "from lua");
    // The same C function without an error: it returns normally and its result, 7, reaches the
    // script.
    EXPECT_EQ(s.eval("return through(function() end)"), "7");
    EXPECT_EQ(lua_lockLevel(), 0);
    // Unprotected at the outer level: the host's pcall gets it.
    EXPECT_EQ(s.run("deep()"), "deep error 0");
    EXPECT_EQ(lua_lockLevel(), 0);
}

TEST(CoreCalls, LockLevelsBalanceAfterErrors)
{
    CoreState s;
    // Different ways to fail: an explicit error, indexing nil, integer division by zero, a missing
    // method on the empty string that rep gives for a negative count, and an error leaving a
    // wrapped coroutine. The pcall chunk catches its error itself and therefore ends normally.
    const char* chunks[] = {
        "error('x')", "local t = nil; return t.x", "return 1 // 0",
        "return pcall(error, 'y')", "string.rep('x', -1, 5):bad()", "coroutine.wrap(function() error('z') end)()",
    };
    for (const char* c : chunks) {
        // The outcome is ignored on purpose, as some chunks fail and one succeeds; what counts is
        // the level afterwards. The state is reused, so each chunk also runs after the errors of
        // the ones before it.
        s.run(c);
        EXPECT_EQ(lua_lockLevel(), 0) << c;
    }
}

TEST(CoreCalls, StackAndCStackLimits)
{
    CoreState s;
    // Every level goes through the C function pcall, so nesting uses up the C limit long before
    // the Lua stack. The innermost pcall gets the message and each outer level returns it as an
    // ordinary value, so it arrives unchanged.
    EXPECT_EQ(s.eval("local function f() local ok, e = pcall(f) return e end return f()"), "C stack overflow");
    // The pending addition keeps f() from being a tail call, so each level holds its frame until a
    // limit is hit. The search is for a part of the text because the message carries a position
    // and further detail.
    std::string r = s.eval("local function f() return f() + 1 end local ok, e = pcall(f) return e");
    EXPECT_NE(r.find("stack overflow"), std::string::npos) << r;
    // The answer is 200 although 1000 is requested, so the return value must not be read as the
    // new limit.
    EXPECT_EQ(lua_setcstacklimit(s.L, 1000), 200);
    // The thread is usable afterwards and its stack shrinks back.
    EXPECT_EQ(s.eval("collectgarbage() return 1 + 1"), "2");
    EXPECT_LT(lua_gettop(s.L) + 0, 5);
}

TEST(CoreCalls, ClosuresShareUpvalues)
{
    CoreState s;
    // mk runs once, so both closures refer to the same x. Two calls of inc raise it to 2 and get
    // has to see that, also after mk has returned and x has left the stack.
    EXPECT_EQ(s.eval("local function mk() local x = 0 return function() x = x + 1 return x end, "
                     "function() return x end end local inc, get = mk() inc() inc() return get()"),
              "2");
    // Each iteration has its own i, and the factors give each closure its own digit: 1 + 2 * 10 +
    // 3 * 100 = 321. One variable shared at its last value would give 333.
    EXPECT_EQ(s.eval("local fs = {} for i = 1, 3 do fs[i] = function() return i end end "
                     "return fs[1]() + fs[2]() * 10 + fs[3]() * 100"),
              "321");
}

TEST(CoreCalls, ToBeClosedVariables)
{
    CoreState s;
    // Each use starts with a fresh global log. c(n) builds an object whose __close appends its
    // name and the error it was given, so 'a:nil' means a normal exit and 'a:E' an exit by error
    // E. The prelude must be in the same chunk as the test code because c is a local.
    const char* prelude =
        "log = {} local function c(n) return setmetatable({}, {__close = function(_, e) "
        "log[#log + 1] = n .. ':' .. tostring(e) end}) end ";
    std::string base(prelude);
    // Variables close in reverse order of declaration, so b comes before a. nil and false are
    // accepted as values of a <close> variable and add nothing to the log.
    EXPECT_EQ(s.eval((base + "do local a <close> = c'a' local b <close> = c'b' local n <close> = nil "
                             "local f <close> = false end return table.concat(log, ' ')").c_str()),
              "b:nil a:nil");
    // Covers two ways out of a loop body: the first iteration leaves through goto and the end of
    // the block, the second through break. Each must close its own a exactly once.
    EXPECT_EQ(s.eval((base + "for i = 1, 2 do local a <close> = c(i) if i == 1 then goto cont end break ::cont:: end "
                             "return table.concat(log, ' ')").c_str()),
              "1:nil 2:nil");
    // Both handlers receive the error object and have run by the time pcall returns, so the log is
    // complete when it is read.
    EXPECT_EQ(s.eval((base + "pcall(function() local a <close> = c'a' local b <close> = c'b' error('E', 0) end) "
                             "return table.concat(log, ' ')").c_str()),
              "b:E a:E");
    // The value is checked when the variable is declared, not when it goes out of scope. The
    // message starts with a position, hence the search instead of an equality.
    EXPECT_NE(s.eval("local x <close> = 42").find("variable 'x' got a non-closable value"), std::string::npos);
}

// Has static storage because the callback is a lambda without captures; one with captures would
// not convert to a lua_CFunction.
static int closeCount;

TEST(CoreCalls, ToBeClosedAcrossLongGaps)
{
    CoreState s;
    lua_State* L = s.L;
    closeCount = 0;
    // The handler looks up closecount when it runs, so registering the global after creating the
    // object is early enough.
    luaL_dostring(L, "return setmetatable({}, {__close = function() closecount() end})");
    lua_pushcfunction(L, [](lua_State*) -> int { closeCount++; return 0; });
    lua_setglobal(L, "closecount");
    int obj = lua_gettop(L);
    lua_toclose(L, obj);
    // Room for the 70000 nils, the second copy of the object and some spare slots. Pushing without
    // this reservation would run past the end of the stack.
    ASSERT_TRUE(lua_checkstack(L, 70010));
    for (int i = 0; i < 70000; i++)
        lua_pushnil(L);
    // The object is at index 1 and the nils fill 2 to 70001, so the copy lands at 70002, a
    // distance of 70001 slots. That does not fit in 16 bits, which is the case under test.
    lua_pushvalue(L, obj);
    lua_toclose(L, -1);  // more than 65535 slots above the previous one
    // Dropping the slots closes both marked entries. They hold the same object, but marking
    // belongs to the slot, so its handler runs twice.
    lua_settop(L, 0);
    EXPECT_EQ(closeCount, 2);
}

TEST(CoreCalls, CoroutineStatusAndErrors)
{
    CoreState s;
    // Trace: resume with 1 yields 1 + 1 = 2 and leaves the coroutine suspended; resume with 10
    // makes b = 10, returns 20 and leaves it dead; the third resume fails and gives its message as
    // the second result.
    EXPECT_EQ(s.eval("local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b * 2 end) "
                     "local r = {} local _, x = coroutine.resume(co, 1) r[#r+1] = x r[#r+1] = coroutine.status(co) "
                     "_, x = coroutine.resume(co, 10) r[#r+1] = x r[#r+1] = coroutine.status(co) "
                     "r[#r+1] = select(2, coroutine.resume(co)) return table.concat(r, ' ')"),
              "2 suspended 20 dead cannot resume dead coroutine");
    // The coroutine tries to resume itself while running. The inner resume returns false and the
    // message, the outer one puts true in front, so the message is the third value.
    EXPECT_EQ(s.eval("local co co = coroutine.create(function() return coroutine.resume(co) end) "
                     "return select(3, coroutine.resume(co))"),
              "cannot resume non-suspended coroutine");
    EXPECT_EQ(s.eval("return select(2, pcall(coroutine.yield))"), "attempt to yield from outside a coroutine");
    // Yields inside metamethods, iterators, pcall and __close resume where they stopped.
    EXPECT_EQ(s.eval("local t = setmetatable({}, {__index = function(_, k) return coroutine.yield(k) end}) "
                     "local co = coroutine.wrap(function() return t.key .. '!' end) "
                     "local k = co() return k .. ' ' .. co('val')"),
              "key val!");
    // The first co() starts the loop and stops in the iterator. 'a' and 'b' then become loop
    // values, and nil ends the loop, so the collected string comes back.
    EXPECT_EQ(s.eval("local co = coroutine.wrap(function() local s = '' "
                     "for v in function() return coroutine.yield('next') end do s = s .. v end return s end) "
                     "co() co('a') co('b') return co(nil)"),
              "ab");
    // The error is raised after the yield and resume, so the pcall entered before the yield must
    // still be in force to catch it.
    EXPECT_EQ(s.eval("local co = coroutine.wrap(function() local ok, e = pcall(function() coroutine.yield(1) error('after', 0) end) "
                     "return tostring(ok) .. ' ' .. e end) co() return co()"),
              "false after");
    // The yield happens while the block is being left; the second call has to finish the close
    // before it goes on to return 'done'.
    EXPECT_EQ(s.eval("local co = coroutine.wrap(function() do local x <close> = setmetatable({}, {__close = function() "
                     "coroutine.yield('in close') end}) end return 'done' end) return co() .. ' ' .. co()"),
              "in close done");
}

// The libraries' one-lock steps (coroutine resume, pcall's setup,
// setmetatable) against the same work done through the C API entry by
// entry: values both ways, refusals and their texts, errors, yields across
// pcall and metamethods, a host's stop inside a coroutine, protected and
// weak metatables, finalizers, full userdata and the collector's barrier.
TEST(CoreCalls, OneLockLibraryStepsMatchThePlainApiPath)
{
    // A table shared by both passes below. In the first case co(1, nil, 3) yields the count 3 and
    // then the three values, so r holds four entries with a nil at index 3. The cases with 600000
    // values rely on two such lots not fitting on one stack; a refused resume with too many
    // arguments must leave the coroutine suspended, as the next resume still returns 'done'. The
    // last case sums 1 to 20000, which is 20000 * 20001 / 2 = 200010000.
    const struct {
        const char* name;
        const char* chunk;
        const char* expected;
    } cases[] = {
        {"values both ways",
         "local co = coroutine.wrap(function(...) local a, b, c = coroutine.yield(select('#', ...), ...) "
         "return select('#', coroutine.yield(a, b, c)), 'end' end) "
         "local r = {co(1, nil, 3)} local s = #r .. ':' .. tostring(r[1]) .. tostring(r[3]) .. tostring(r[4]) "
         "r = {co('x', nil, 'z')} s = s .. ' ' .. #r .. ':' .. r[1] .. tostring(r[2]) .. r[3] "
         "return s .. ' ' .. table.concat({co()}, ',')",
         "4:3nil3 3:xnilz 0,end"},
        {"resume results and status",
         "local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b * 2 end) "
         "local r = {} r[#r + 1] = select('#', coroutine.resume(co, 1)) r[#r + 1] = coroutine.status(co) "
         "r[#r + 1] = select(2, coroutine.resume(co, 10)) r[#r + 1] = coroutine.status(co) "
         "r[#r + 1] = select(2, coroutine.resume(co)) return table.concat(r, ' ')",
         "2 suspended 20 dead cannot resume dead coroutine"},
        {"resuming a running coroutine",
         "local co co = coroutine.create(function() return coroutine.resume(co) end) "
         "return select(3, coroutine.resume(co))",
         "cannot resume non-suspended coroutine"},
        {"error inside, by resume",
         "local co = coroutine.create(function() local x = nil return x.y end) "
         "local ok, e = coroutine.resume(co) return tostring(ok) .. ' ' .. e:gsub('%b[]', '@') .. ' ' .. coroutine.status(co)",
         "false @:1: attempt to index a nil value (local 'x') dead"},
        {"error inside, by wrap",
         "local co = coroutine.wrap(function() error('boom') end) return (select(2, pcall(co)):gsub('%b[]', '@'))",
         "@:1: boom"},
        {"error object that is not a string",
         "local co = coroutine.wrap(function() error({code = 7}) end) return select(2, pcall(co)).code",
         "7"},
        {"yield across pcall, then an error caught inside",
         "local co = coroutine.wrap(function() local ok, e = pcall(function() "
         "local v = coroutine.yield('in pcall') error('after ' .. v, 0) end) return tostring(ok) .. ' ' .. e end) "
         "return co() .. ' / ' .. co('resumed')",
         "in pcall / false after resumed"},
        {"yield from __index and __lt",
         "local mt = {__index = function(_, k) return coroutine.yield(k) end, "
         "__lt = function(a, b) return coroutine.yield('lt') end} "
         "local t = setmetatable({}, mt) local co = coroutine.wrap(function() "
         "local v = t.key if t < t then return v .. ' less' end return v .. ' not less' end) "
         "return co() .. ' ' .. co('val') .. ' ' .. co(true)",
         "key lt val less"},
        {"too many results",
         "local t = {} for i = 1, 600000 do t[i] = i end "
         "local co = coroutine.create(function() return table.unpack(t) end) "
         "local function f(...) local ok, e = coroutine.resume(co) return tostring(ok) .. ' ' .. e end "
         "return f(table.unpack(t))",
         "false too many results to resume"},
        {"too many arguments",
         "local t = {} for i = 1, 600000 do t[i] = i end "
         "local co = coroutine.create(function() local function g(...) coroutine.yield() return 'done' end "
         "return g(table.unpack(t)) end) coroutine.resume(co) "
         "local ok, e = coroutine.resume(co, table.unpack(t)) "
         "return tostring(ok) .. ' ' .. e .. ' ' .. select(2, coroutine.resume(co))",
         "false too many arguments to resume done"},
        {"nested resumes past the C limit",
         "local function r() return coroutine.wrap(function() return r()() end) end "
         "local ok, e = pcall(r()) return tostring(ok) .. ' ' .. tostring(e:find('C stack overflow', 1, true) ~= nil)",
         "false true"},
        {"a host's stop inside a coroutine is not caught",
         "local ok = coroutine.resume(coroutine.create(function() stopnow() end)) return 'caught'",
         "error: halted"},
        {"a host's stop inside a wrapped coroutine under pcall",
         "pcall(coroutine.wrap(function() stopnow() end)) return 'caught'",
         "error: halted"},
        {"pcall's results", "local r = table.pack(pcall(function(...) return select('#', ...), ... end, 1, nil, nil)) "
                            "return r.n .. ' ' .. tostring(r[1]) .. r[2] .. tostring(r[3]) .. tostring(r[5])",
         "5 true31nil"},
        {"pcall with no function", "return select(2, pcall(pcall))", "bad argument #1 to 'pcall' (value expected)"},
        {"pcall of a value that cannot be called", "local ok, e = pcall(42) return tostring(ok) .. ' ' .. e",
         "false attempt to call a number value"},
        {"pcall of error objects", "local _, e = pcall(error, {7}) local _, f = pcall(error) "
                                   "return e[1] .. ' ' .. tostring(f) .. ' ' .. select('#', pcall(error))",
         "7 nil 2"},
        {"pcall inside pcall", "return select(2, pcall(pcall, error, 'inner'))", "false"},
        {"a host's stop under pcall", "pcall(stopnow) return 'caught'", "error: halted"},
        {"setmetatable returns its object",
         "local t = {} local mt = {__index = {v = 'x'}} return tostring(setmetatable(t, mt, 'extra') == t) .. "
         "' ' .. t.v .. ' ' .. tostring(getmetatable(t) == mt) .. ' ' .. select('#', setmetatable(t, mt, 1, 2))",
         "true x true 1"},
        {"setmetatable to nil", "local t = setmetatable({}, {}) setmetatable(t, nil) return getmetatable(t)", "nil"},
        {"a protected metatable",
         "local t = setmetatable({}, {__metatable = false}) local ok, e = pcall(setmetatable, t, {}) "
         "return tostring(ok) .. ' ' .. e .. ' ' .. tostring(getmetatable(t))",
         "false cannot change a protected metatable false"},
        {"a protection taken away",
         "local mt = {__metatable = 'locked'} local t = setmetatable({}, mt) mt.__metatable = nil "
         "return tostring(setmetatable(t, {}) == t)",
         "true"},
        {"setmetatable's argument checks",
         "local r = {} for _, args in ipairs({{1, {}}, {{}, 1}, {{}}, {}}) do "
         "r[#r + 1] = select(2, pcall(setmetatable, table.unpack(args))) end return table.concat(r, '; ')",
         "bad argument #1 to 'setmetatable' (table or userdata expected, got number); "
         "bad argument #2 to 'setmetatable' (nil or table expected, got number); "
         "bad argument #2 to 'setmetatable' (nil or table expected, got no value); "
         "bad argument #1 to 'setmetatable' (table or userdata expected, got no value)"},
        {"a finalizer set by setmetatable",
         "local n = 0 setmetatable({}, {__gc = function() n = n + 1 end}) collectgarbage() collectgarbage() return n",
         "1"},
        {"weak keys set by setmetatable",
         "local t = setmetatable({}, {__mode = 'k'}) t[{}] = 1 collectgarbage() return tostring(next(t))", "nil"},
        {"full userdata", "local u = newud() local mt = {__index = {v = 5}} "
                          "return tostring(setmetatable(u, mt) == u) .. ' ' .. u.v .. ' ' .. tostring(getmetatable(u) == mt)",
         "true 5 true"},
        {"metatables set on old objects while the collector marks",
         "local keep = {} for i = 1, 20000 do keep[i] = {} end collectgarbage() "
         "for i = 1, 20000 do setmetatable(keep[i], {__index = {v = i}}) if i % 50 == 0 then collectgarbage('step', 1) end end "
         "collectgarbage() local s = 0 for i = 1, 20000 do s = s + keep[i].v end return s",
         "200010000"},
    };
    // Both passes use the same expected texts, so a difference between the two paths shows up as a
    // failure in one of them.
    for (int plain = 0; plain <= 1; plain++) {
        luaD_plainsteps = plain;
        for (const auto& c : cases) {
            // A new state for each case keeps a stop, a metatable or a large stack of one case
            // from affecting the next.
            CoreState s;
            // The pushed string is what the host gets to see: the stop cases expect 'error:
            // halted', and 'caught' would mean that a pcall or resume had swallowed the stop.
            lua_register(s.L, "stopnow", [](lua_State* L) -> int {
                lua_pushliteral(L, "halted");
                return lua_stop(L);
            });
            // Gives scripts a full userdata with an 8-byte block and no user values, so
            // setmetatable can be tried on something other than a table.
            lua_register(s.L, "newud", [](lua_State* L) -> int {
                lua_newuserdatauv(L, 8, 0);
                return 1;
            });
            EXPECT_EQ(s.eval(c.chunk), c.expected) << c.name << (plain ? " (plain)" : "");
            EXPECT_EQ(lua_lockLevel(), 0) << c.name;
            lua_endstop(s.L);
        }
    }
    // The switch is global to the process; left at 1 it would put later tests on the plain path.
    luaD_plainsteps = 0;
}

TEST(CoreCalls, ResumeRecordsGameLuaState)
{
    CoreState s;
    lua_State* L = s.L;
    // Compares the global with the thread that is executing, so the script can report the value
    // from inside the resume.
    lua_pushcfunction(L, [](lua_State* L1) -> int {
        lua_pushboolean(L1, gameLuaState == L1);
        return 1;
    });
    lua_setglobal(L, "iscurrent");
    // The new thread stays on the stack of L, which keeps it from being collected while the test
    // uses it. It shares the globals of L, so iscurrent is visible there.
    lua_State* co = lua_newthread(L);
    luaL_loadstring(co, "return iscurrent()");
    gameLuaState = L;
    int nres = 0;
    ASSERT_EQ(lua_resume(co, L, 0, &nres), LUA_OK);
    EXPECT_TRUE(lua_toboolean(co, -1));
    // After the resume the global is back at the thread given as the second argument.
    EXPECT_EQ(gameLuaState, L);
    lua_State* co2 = lua_newthread(L);
    luaL_loadstring(co2, "return 1");
    // With no resuming thread the global ends as nullptr, although it was L before the call: it
    // follows the argument, not the earlier value.
    ASSERT_EQ(lua_resume(co2, nullptr, 0, &nres), LUA_OK);
    EXPECT_EQ(gameLuaState, nullptr);
    EXPECT_EQ(lua_lockLevel(), 0);
}

TEST(CoreCalls, YieldAcrossCBoundaryAndReset)
{
    CoreState s;
    lua_State* L = s.L;
    // Calls its first argument with a plain lua_call. The C frame could not be continued after a
    // yield, so the yield has to be refused.
    lua_pushcfunction(L, [](lua_State* L1) -> int {
        lua_pushvalue(L1, 1);
        lua_call(L1, 0, 0);  // no continuation
        return 0;
    });
    lua_setglobal(L, "callnok");
    EXPECT_EQ(s.eval("local co = coroutine.create(function() callnok(coroutine.yield) end) "
                     "return select(2, coroutine.resume(co))"),
              "attempt to yield across a C-call boundary");
    // Resetting a suspended coroutine runs its pending __close.
    lua_State* co = lua_newthread(L);
    // x is still open when the coroutine yields, so its handler can run only if the reset closes
    // it. closed is a global shared with the main thread, which reads it below.
    luaL_loadstring(co, "local x <close> = setmetatable({}, {__close = function() closed = true end}) coroutine.yield()");
    int nres;
    ASSERT_EQ(lua_resume(co, L, 0, &nres), LUA_YIELD);
    // The handler raises no error, so the reset reports success and leaves an empty thread with a
    // normal status.
    EXPECT_EQ(lua_resetthread(co), LUA_OK);
    EXPECT_EQ(lua_status(co), LUA_OK);
    EXPECT_EQ(lua_gettop(co), 0);
    EXPECT_EQ(s.eval("return closed"), "true");
    // A coroutine that died of an error keeps its error value after a reset.
    lua_State* co2 = lua_newthread(L);
    luaL_loadstring(co2, "error('dead', 0)");
    ASSERT_EQ(lua_resume(co2, L, 0, &nres), LUA_ERRRUN);
    // The reset returns the status of the original error, and the error value is at index 1 of the
    // otherwise cleared stack.
    EXPECT_EQ(lua_resetthread(co2), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(co2, 1), "dead");
    EXPECT_EQ(lua_lockLevel(), 0);
}

TEST(CoreCalls, LoadModes)
{
    CoreState s;
    lua_State* L = s.L;
    EXPECT_EQ(luaL_loadbufferx(L, "return 1", 8, "t", "b"), LUA_ERRSYNTAX);
    EXPECT_STREQ(lua_tostring(L, -1), "attempt to load a text chunk (mode is 'b')");
    lua_pop(L, 1);
    // The first byte, escape, marks a chunk as binary. These four bytes are no complete chunk, yet
    // the mode message is expected, so the mode must be checked before the rest is read.
    EXPECT_EQ(luaL_loadbufferx(L, "\x1bLua", 4, "b", "t"), LUA_ERRSYNTAX);
    EXPECT_STREQ(lua_tostring(L, -1), "attempt to load a binary chunk (mode is 't')");
    lua_pop(L, 1);
}
