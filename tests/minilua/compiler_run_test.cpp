// Running compiled code: statements and expressions of the dialect,
// compound assignment, the numeric for on 32-bit integers, equality, order,
// concatenation and the VM's error messages, and the Lua lock hand-off
// between instructions.
#include "compiler_support.h"

#include <atomic>
#include <thread>

#include "foundation/lua_lock.h"

using namespace compiler_test;

namespace {

// Runs source, which returns one value; gives tostring of it or the error.
std::string eval(lua_State* L, const std::string& source)
{
    lua_settop(L, 0);
    std::string st = run(L, source);
    // The error text comes back in place of a value, which lets a case table list both in the same
    // column.
    if (st != "ok")
        return st;
    // Tells a chunk without a return value from one that returned nil, which would read "nil".
    if (lua_gettop(L) == 0)
        return "(nothing)";
    return luaL_tolstring(L, 1, nullptr);
}

// Holds plain pointers: the texts behind manyConstants(...).c_str() live only until the end of the
// whole check() call, so a Case must not be kept any longer.
struct Case {
    const char* src;
    const char* want;
};

// The cases of one call share a state, so a global set by one, like g, is still there for the
// next.
void check(const std::vector<Case>& cases)
{
    State s;
    for (const Case& c : cases)
        EXPECT_EQ(eval(s.L, c.src), c.want) << c.src;
}

}  // namespace

TEST(CompilerRun, CompoundAssignment)
{
    // As a statement the right side is taken whole: x = 5 goes to 6, then 4, then 4 * (2 + 3) =
    // 20. Inside an expression the token acts as the plain operator with its usual precedence and
    // stores nothing: with x = 2, x *= 2 + 3 gives 2 * 2 + 3 = 7, and y += 2 as an initialiser
    // leaves y at 1. In t[f()] += g() the key is computed once, the old value is read before g
    // runs, and 1 + 5 = 6 is stored.
    check({
        {"local x = 5 x += 1 x -= 2 x *= 2 + 3 return x", "20"},
        {"local x = 20 x /= 4 return x", "5.0"},
        {"local s = 17 s //= 2 return s", "8"},
        {"local m = 17 m %= 5 return m", "2"},
        {"local b = 1 b <<= 4 b >>= 1 return b", "8"},
        {"local b = 6 b &= 3 b |= 8 return b", "10"},
        {"local x = 3 x ^= 2 return x", "9.0"},
        {"g = 1 g += 41 return g", "42"},
        {"local t = {a = {b = {c = 5}}} t.a.b.c -= 2 return t.a.b.c", "3"},
        {"local y = 1 local x = y += 2 return x .. ',' .. y", "3,1"},
        {"local x = 2 local y = x *= 2 + 3 return y", "7"},
        {"local u = 1 local function f() u += 10 end f() f() return u", "21"},
        {"local t = {1, 2, 3} local i = 2 t[i] *= 10 return t[1] + t[2] + t[3]", "24"},
        {"local t = {} t[1.0] = 1 t[1] += 1 return t[1]", "2"},
        {"local log = {}\n"
         "local t = setmetatable({}, {__index = function(_, k) log[#log+1] = 'get' return 1 end,\n"
         "  __newindex = function(_, k, v) log[#log+1] = 'set' .. v end})\n"
         "local function f() log[#log+1] = 'f' return 'k' end\n"
         "local function g() log[#log+1] = 'g' return 5 end\n"
         "t[f()] += g() return table.concat(log, ' ')",
         "f get g set6"},
        {"local s = 'a' local t = {s = 'x'} t.s = t.s .. s return t.s", "xa"},
    });
}

TEST(CompilerRun, NumericForOn32BitIntegers)
{
    // An integer loop must not step past the range: 2147483640 to 2147483647 is 8 rounds, then it
    // ends instead of wrapping. Float limits are clipped to integers, 2.5 to 2 and math.huge to
    // 2147483647; going down from -2147483647 to -math.huge leaves 2 rounds. A float start makes
    // it a float loop, hence 1.0 and 2.0.
    check({
        {"local n = 0 for i = 1, 3 do n = n + 1 end return n", "3"},
        {"local n = 0 for i = 2147483640, 2147483647 do n = n + 1 end return n", "8"},
        {"local n = 0 for i = 1, 0 do n = n + 1 end return n", "0"},
        {"local n = 0 for i = 1, 2.5 do n = n + 1 end return n", "2"},
        {"local last for i = 2147483600, math.huge do last = i end return last", "2147483647"},
        {"local n = 0 for i = -2147483647, -math.huge, -1 do n = n + 1 end return n", "2"},
        {"local n = 0 for i = 1, -math.huge do n = n + 1 end return n", "0"},
        {"local s = '' for i = 1.0, 2 do s = s .. i .. ' ' end return s", "1.0 2.0 "},
        {"local n = 0 for i = 1, '3' do n = n + 1 end return n", "3"},
        {"local n = 0 for i = 10, 1, -3 do n = n + 1 end return n", "4"},
        {"for i = 1, 10, 0 do end", "test:1: 'for' step is zero"},
        {"for i = 1, {} do end", "test:1: bad 'for' limit (number expected, got table)"},
    });
}

TEST(CompilerRun, EqualityOrderAndConcatenation)
{
    // 16777217 is 2^24 + 1, which a 32-bit float cannot hold; converting it first would round it
    // to 16777216 and call the two equal, so mixed comparisons must be exact. A NaN makes both <
    // and >= false. Without __le, a <= b is taken as not (b < a), so an __lt that returns true
    // gives false. An __index chain built in 1990 rounds still ends in nil, one of 2000 is an
    // error.
    check({
        {"return 1 == 1.0", "true"},
        {"return '1' == 1", "false"},
        {"return 16777217 == 16777216.0", "false"},
        {"return 16777216 == 16777216.0", "true"},
        {"return 2147483647 < 2147483648.0", "true"},
        {"return 16777217 > 16777216.0", "true"},
        {"return 1 < 0/0 or 1 >= 0/0", "false"},
        {"local mt = {__eq = function() return true end}\n"
         "return setmetatable({}, mt) == setmetatable({}, mt)", "true"},
        {"return 'a\\0b' < 'a\\0c'", "true"},
        {"return 1 < '2'", "test:1: attempt to compare number with string"},
        {"return {} < {}", "test:1: attempt to compare two table values"},
        {"return '' .. 1", "1"},
        {"return 1 .. 2", "12"},
        {"return 1.5 .. '|' .. -0.0", "1.5|-0.0"},
        {"local t = {} return 'x' .. t", "test:1: attempt to concatenate a table value (local 't')"},
        {"local mt = {__le = nil, __lt = function(a, b) return true end}\n"
         "local a, b = setmetatable({}, mt), setmetatable({}, mt) return a <= b", "false"},
        {"local c = {} for i = 1, 2000 do c = setmetatable({}, {__index = c}) end return c.x",
         "test:1: '__index' chain too long; possible loop"},
        {"local c = {} for i = 1, 1990 do c = setmetatable({}, {__index = c}) end return c.x", "nil"},
    });
}

TEST(CompilerRun, ArithmeticOn32BitNumbers)
{
    // Integer overflow wraps, for constants as for variables. Division rounds down, so -7 // 2 is
    // -4 with remainder 1, as -4 * 2 + 1 = -7. A shift by 31 reaches the sign bit, a shift by 32
    // leaves nothing, and >> fills with zeros: -1 >> 1 is 2147483647. Division by zero is an error
    // for integers, while 7.0 // 0 is inf.
    check({
        {"return 0x7FFFFFFF + 1", "-2147483648"},
        {"local a = 2147483647 return a + 1", "-2147483648"},
        {"local a = 7 return a // 0", "test:1: attempt to divide by zero"},
        {"local a = 7 return a % 0", "test:1: attempt to perform 'n%0'"},
        {"local a = -7 return a // 2 .. ' ' .. a % 2", "-4 1"},
        {"local a, b = 1, 31 return a << b", "-2147483648"},
        {"local a, b = 1, 32 return a << b", "0"},
        {"local a = -1 return a >> 1", "2147483647"},
        {"local a = 1.5 return a | 0", "test:1: number (local 'a') has no integer representation"},
        {"local a = {} return a & 1", "test:1: attempt to perform bitwise operation on a table value (local 'a')"},
        {"local a = 7.0 return a // 0", "inf"},
        {"local a = 3 return -a .. ' ' .. ~a", "-3 -4"},
        {"local s = '10' return s + 1", "11"},
        {"local a = 2 return a ^ 31", "2.147484e+09"},
    });
}

TEST(CompilerRun, StatementsAndFunctions)
{
    // loop(300000) relies on a tail call reusing its frame. In i, a[i] = i + 1, 20 the subscript
    // is fixed before the assignment, so a[1] gets 20. Each round of a for has its own i, so the
    // closures give 1 + 3 = 4. The condition of repeat still sees the local j, and <close>
    // variables are closed in reverse order. In the t.x case the yield happens inside __index, and
    // the value resumed with becomes the field.
    check({
        {"local function fib(n) if n < 2 then return n end return fib(n-1) + fib(n-2) end return fib(20)", "6765"},
        {"local function f(...) return select('#', ...) end return f(1, nil, nil)", "3"},
        {"local function f(a, ...) local t = {...} return a + #t end return f(1, 2, 3)", "3"},
        {"local function loop(n) if n == 0 then return 'done' end return loop(n - 1) end return loop(300000)", "done"},
        {"local s = 0 for i, v in ipairs({4, 5, 6}) do s = s + i * v end return s", "32"},
        {"local i = 0 repeat local j = i i = i + 1 until j >= 4 return i", "5"},
        {"local i = 0 while true do i = i + 1 if i == 7 then break end end return i", "7"},
        {"local s = '' for i = 1, 3 do for j = 1, 3 do if j == 2 then goto c end s = s .. i .. j ::c:: end end return s",
         "111321233133"},
        {"local fs = {} for i = 1, 3 do fs[i] = function() return i end end return fs[1]() + fs[3]()", "4"},
        {"local o = {v = 1} function o:inc() self.v = self.v + 1 return self end return o:inc():inc().v", "3"},
        {"local t = {1, 2, 3, nil, 5} return select('#', table.unpack(t, 1, 5))", "5"},
        {"local a, b, c = (function() return 1, 2, 3 end)() return a + b + c", "6"},
        {"local a, b = 1 return tostring(b)", "nil"},
        {"local a = {} local i = 1 i, a[i] = i + 1, 20 return a[1] .. ' ' .. i", "20 2"},
        {"local x <const> = 10 local function f() return x * 2 end return f()", "20"},
        {"local log = ''\n"
         "do local a <close> = setmetatable({}, {__close = function() log = log .. 'a' end})\n"
         "   local b <close> = setmetatable({}, {__close = function() log = log .. 'b' end}) end return log",
         "ba"},
        {"local t = setmetatable({}, {__call = function(self, a) return a * 2 end}) return t(21)", "42"},
        {"return #setmetatable({}, {__len = function() return 7 end})", "7"},
        {"local co = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return b * 2 end)\n"
         "return co(1) + co(10)", "22"},
        {"local t = setmetatable({}, {__index = function(t, k) return coroutine.yield(k) end})\n"
         "local co = coroutine.wrap(function() return t.x .. '!' end) co() return co('v')", "v!"},
        {"local t = {} t.x.y = 1", "test:1: attempt to index a nil value (field 'x')"},
        {"return ('x')()", "test:1: constant 'x' is not callable (a string value)"},
    });
}

namespace {
// A chunk that holds 257 float constants before source, so that constants
// met afterwards no longer fit an instruction's K operand.
std::string manyConstants(const std::string& source)
{
    std::string s = "local x = {";
    // 1.5 to 257.5 all differ, as equal constants would share a slot. The main code of source is
    // in the same function and so adds to the same constant table.
    for (int i = 1; i <= 257; i++)
        s += std::to_string(i) + ".5,";
    return s + "}\n" + source;
}
}  // namespace

// The numbers show whether both operands were loaded: 7 ~ 2 is 5, 1 ~ 2 is 3, 1 & 2 is 0, 6 | 9 is
// 15 and 100000 - 1 is 99999. After a skipped load the operator would work on whatever the
// register held before.
TEST(CompilerRun, JumpsPendingInOperandsAndKeys)
{
    // A comparison or an 'or' left pending as jumps must not skip the load
    // of the other operand (the table upvalue, a constant left operand).
    check({
        {"local t = {[true] = 'yes'} local x, y = 1, 2 local function f() return t[x < y] end return f()", "yes"},
        {"local t = {} local x, y = 1, 2 local function f() t[x < y] = 'w' end f() return t[true]", "w"},
        {"local t = {[false] = 'no'} local x, y = 1, 2 local function f() return t[x > y] end return f()", "no"},
        {"local x, y = 1, 2 return _ENV[x < y]", "nil"},
        {"return 7 ~ (2 or 3)", "5"},
        {"local y = 2 return 1 ~ (y or 3)", "3"},
        {manyConstants("return 7 ~ (2 or 3)").c_str(), "5"},
        {manyConstants("return 1 & (2 or 3)").c_str(), "0"},
        {manyConstants("local y = 2 return 1 ~ (y or 3)").c_str(), "3"},
        {manyConstants("local y return 6 | (y or 9)").c_str(), "15"},
        {manyConstants("local y = false return 100000 - (y or 1)").c_str(), "99999"},
        {manyConstants("local t = {[true] = 'big'} local a, b = 3, 4 return (function() return t[a <= b] end)()").c_str(),
         "big"},
    });
}

TEST(CompilerRun, FieldNamedEnvIsAField)
{
    // x counts as a global only when the table it is read from is the variable _ENV. In a._ENV the
    // same word is just a key, so x is reported as a field.
    check({
        {"local a = {_ENV = {}} return a._ENV.x + 1",
         "test:1: attempt to perform arithmetic on a nil value (field 'x')"},
        {"local _ENV = {} return x + 1", "test:1: attempt to perform arithmetic on a nil value (global 'x')"},
        {"return y + 1", "test:1: attempt to perform arithmetic on a nil value (global 'y')"},
    });
}

TEST(CompilerRun, OpcodesAboveTheSetHaveNoEffect)
{
    State s;
    ASSERT_EQ(compile(s.L, "local a, b = 5, 7 return b"), "");
    Proto* p = topProto(s.L);
    int loadb = findOp(p, OP_LOADI, 2);  // the load of b
    ASSERT_GT(loadb, 0);
    // The chunk is edited before its first run: the load of b becomes an instruction with opcode
    // 100, and the load of a before it now sets register 1, which is b. If opcode 100 does
    // nothing, the 3 survives and is returned.
    p->code[loadb] = CREATE_ABCk(100, 1, 0, 0, 0);
    p->code[loadb - 1] = CREATE_ABx(OP_LOADI, 1, 3 + OFFSET_sBx);  // b = 3 instead of a = 5
    ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), LUA_OK) << lua_tostring(s.L, -1);
    EXPECT_EQ(lua_tointeger(s.L, -1), 3);
}

namespace {
// Reaches the flag through a light userdata upvalue, so the atomic must live as long as go can be
// called.
int signalStarted(lua_State* L)
{
    static_cast<std::atomic<bool>*>(lua_touserdata(L, lua_upvalueindex(1)))->store(true);
    return 0;
}
}  // namespace

TEST(CompilerVMThreads, AnotherThreadGetsInBetweenInstructions)
{
    State s;
    std::atomic<bool> started{false};
    // -1 means no line seen yet. A C function on top of the stack, such as go, also reports -1,
    // which is below 3 and makes the thread look again.
    std::atomic<int> seenLine{-1};
    std::thread debugger([&] {
        while (!started.load())
            std::this_thread::yield();
        // The first hand-off may come just before the loop (after go()
        // returned or at line 2): look again until the loop is running. The
        // loop ends only when this thread got in, however slow either is.
        while (seenLine.load() < 3) {
            lua_lock_global();  // waits until the VM hands the lock over
            lua_Debug ar;
            // Level 0 is the function running now; with none active the call fails and seenLine
            // keeps its value.
            if (lua_getstack(s.L, 0, &ar) && lua_getinfo(s.L, "l", &ar))
                seenLine.store(ar.currentline);
            if (seenLine.load() >= 3) {
                // lua_setglobal pops what is pushed here, so the VM gets its stack back at the
                // same height. Both calls happen before the unlock, in the same turn that saw the
                // loop running.
                lua_pushboolean(s.L, 1);
                lua_setglobal(s.L, "stop");
            }
            lua_unlock_global();
            std::this_thread::yield();
        }
    });
    lua_pushlightuserdata(s.L, &started);
    lua_pushcclosure(s.L, signalStarted, 1);
    lua_setglobal(s.L, "go");
    std::string r = eval(s.L, "go()\nlocal n = 0\nwhile not stop do\n  n = n + 1\nend\nreturn stop");
    // Joined before the checks, so that seenLine has its final value.
    debugger.join();
    EXPECT_EQ(r, "true");
    EXPECT_GE(seenLine.load(), 3);
    EXPECT_LE(seenLine.load(), 4);
}
