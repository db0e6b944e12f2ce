-- Base library of the game's library set, with 32-bit numbers.

local function errorOf(f, ...)
  local ok, e = pcall(f, ...)
  assert(not ok, "expected an error")
  return e
end
local function checkerror(msg, f, ...)
  local e = errorOf(f, ...)
  assert(type(e) == "string" and string.find(e, msg, 1, true), "unexpected error: " .. tostring(e))
end

-- the library set: no package, io or os library in a game's state (the
-- driver adds io, os, load and dofile for conformance scripts)
assert(_VERSION == "Lua 5.4")
assert(_G._G == _G)
assert(require == nil and package == nil and loadfile == nil)
for _, name in ipairs({"coroutine", "table", "string", "math", "utf8", "debug"}) do
  assert(type(_G[name]) == "table", name)
end

-- tonumber
assert(tonumber("z", 36) == 35 and tonumber("Z", 36) == 35)
checkerror("base out of range", tonumber, "10", 1)
checkerror("base out of range", tonumber, "10", 37)
assert(tonumber("ffffffff", 16) == -1)          -- wraps modulo 2^32
assert(tonumber("100000000", 16) == 0)
assert(tonumber(" 12 ", 10) == 12)
assert(tonumber("-ff", 16) == -255 and tonumber("+7", 8) == 7)
assert(tonumber("8", 8) == nil and tonumber("", 10) == nil and tonumber("1 2", 10) == nil)
assert(tonumber("1e2") == 100.0 and math.type(tonumber("1e2")) == "float")
assert(tonumber("0x10") == 16 and tonumber("  10  ") == 10)
assert(tonumber("10x") == nil and tonumber("") == nil and tonumber({}) == nil and tonumber(nil) == nil)
assert(tonumber("2147483647") == 2147483647 and math.type(tonumber("2147483647")) == "integer")
assert(tonumber(5) == 5 and tonumber(2.5) == 2.5)
checkerror("value expected", tonumber)
checkerror("string expected, got number", tonumber, 10, 16)

-- select
assert(select(-1, "a", "b") == "b")
checkerror("index out of range", select, 0, "a")
checkerror("index out of range", select, -3, "a", "b")
assert(select("#") == 0 and select("#", nil, nil) == 2)
assert(select(2, "a", "b", "c") == "b" and select("#", select(5, 1, 2)) == 0)

-- collectgarbage
-- no collection is started from inside a finalizer: every option gives fail
do
  local inside
  setmetatable({}, {__gc = function() inside = {collectgarbage(), collectgarbage("count"), collectgarbage("step")} end})
  collectgarbage()
  assert(inside and inside[1] == nil and inside[2] == nil and inside[3] == nil and #inside == 0)
  assert(collectgarbage() == 0)
end
assert(math.type(collectgarbage("count")) == "float" and collectgarbage("count") > 0)
collectgarbage("setpause", 203)
assert(collectgarbage("setpause", 100) == 200)   -- stored divided by 4
collectgarbage("setpause", 200)
collectgarbage("setstepmul", 200)
assert(collectgarbage("setstepmul", 100) == 200)
assert(collectgarbage("isrunning") == true)
collectgarbage("stop")
assert(collectgarbage("isrunning") == false)
collectgarbage("restart")
assert(collectgarbage() == 0 and collectgarbage("collect") == 0)
assert(type(collectgarbage("step")) == "boolean" and type(collectgarbage("step", 100)) == "boolean")
checkerror("invalid option 'nope'", collectgarbage, "nope")
collectgarbage("incremental")
assert(collectgarbage("generational") == "incremental")
assert(collectgarbage("incremental") == "generational")
assert(collectgarbage("incremental") == "incremental")

-- metatables
checkerror("nil or table expected", setmetatable, {}, 1)
checkerror("table or userdata expected, got number", setmetatable, 1, {})
local locked = setmetatable({}, {__metatable = "locked"})
assert(getmetatable(locked) == "locked")
checkerror("cannot change a protected metatable", setmetatable, locked, {})
local mt = {}
local t = setmetatable({}, mt)
assert(getmetatable(t) == mt and setmetatable(t, nil) == t and getmetatable(t) == nil)
assert(getmetatable("abc").__index == string)
checkerror("value expected", getmetatable)

-- raw access
local proxy = setmetatable({}, {__index = function() return "meta" end, __newindex = function() error("no") end,
                                __len = function() return 99 end, __eq = function() return true end})
assert(proxy.x == "meta" and rawget(proxy, "x") == nil)
rawset(proxy, "x", 1)
assert(rawget(proxy, "x") == 1 and #proxy == 99 and rawlen(proxy) == 0 and rawlen("abcde") == 5)
assert(rawequal(proxy, proxy) and not rawequal(proxy, setmetatable({}, getmetatable(proxy))))
checkerror("table or string expected", rawlen, 5)
checkerror("table expected, got number", rawget, 1, 1)
checkerror("value expected", rawequal, 1)

-- iteration
local seen = {}
for i, v in ipairs({10, 20, nil, 40}) do seen[#seen + 1] = i .. "=" .. v end
assert(table.concat(seen, ",") == "1=10,2=20")
local viaIndex = setmetatable({}, {__index = function(_, i) if i <= 3 then return i * i end end})
local sum = 0
for _, v in ipairs(viaIndex) do sum = sum + v end
assert(sum == 14)
local pairsCalled = setmetatable({}, {__pairs = function(self) return function(_, k) if not k then return 1, "one" end end, self, nil end})
for k, v in pairs(pairsCalled) do assert(k == 1 and v == "one") end
local count = 0
for k, v in pairs({a = 1, b = 2, 3}) do count = count + 1 end
assert(count == 3)
assert(next({}) == nil and next({5}) == 1)
checkerror("table expected", next, 1)

-- error, assert, pcall, xpcall
local ok, e = pcall(error, "msg")
assert(not ok and e == "msg")                      -- level 1 is pcall, a C function: no position
local function thrower() error("boom") end
ok, e = pcall(thrower)
assert(e:match("^base%.lua:%d+: boom$"), e)
ok, e = pcall(error, "plain", 0)
assert(e == "plain")
ok, e = pcall(error, {code = 7})
assert(type(e) == "table" and e.code == 7)
local function level2() error("lvl2", 2) end
local function callsLevel2() level2() end local callLine = debug.getinfo(1, "l").currentline
ok, e = pcall(callsLevel2)
assert(e == "base.lua:" .. callLine .. ": lvl2", e)
ok, e = pcall(error)
assert(not ok and e == nil)
checkerror("assertion failed!", assert, false)
checkerror("assertion failed!", assert, nil)
assert(select("#", assert(1, 2, 3)) == 3)
ok, e = pcall(assert, false, "custom")
assert(e == "custom")
ok, e = pcall(assert, nil, {1})
assert(type(e) == "table")
checkerror("value expected", assert)
assert(select("#", pcall(function() return 1, 2, 3 end)) == 4)
local r1, r2 = xpcall(function() error("z", 0) end, function(m) return "handled " .. m end)
assert(r1 == false and r2 == "handled z")
assert(select(2, xpcall(function(a, b) return a + b end, print, 2, 3)) == 5)
checkerror("bad argument #2 to 'xpcall' (function expected, got no value)", xpcall, print)
checkerror("value expected", pcall)

-- type and tostring with 32-bit floats ("%.7g")
checkerror("value expected", type)
assert(type(nil) == "nil" and type(print) == "function" and type(coroutine.create(print)) == "thread")
assert(tostring(1) == "1" and tostring(-0.0) == "-0.0" and tostring(1.5) == "1.5")
assert(tostring(2^31) == "2.147484e+09")
assert(tostring(3.14159265) == "3.141593" and tostring(0.1) == "0.1")
assert(tostring(100.0) == "100.0" and tostring(1e7) == "1e+07" and tostring(1234567.0) == "1234567.0" and tostring(1e8) == "1e+08")
assert(tostring(2^24) == "1.677722e+07" and tostring(1/0) == "inf" and tostring(-1/0) == "-inf")
assert(tostring(math.maxinteger) == "2147483647" and tostring(math.mininteger) == "-2147483648")
assert(tostring(true) == "true" and tostring(nil) == "nil")
assert(tostring(setmetatable({}, {__tostring = function() return "obj" end})) == "obj")
checkerror("'__tostring' must return a string", tostring, setmetatable({}, {__tostring = function() return {} end}))
assert(tostring(setmetatable({}, {__name = "MyType"})):match("^MyType: "))
assert(tostring(print):match("^function: "))
checkerror("value expected", tostring)

-- warn takes strings only
checkerror("bad argument #1 to 'warn' (string expected, got no value)", warn)
checkerror("string expected, got table", warn, "a", {})
warn("@off")  -- stays silent
warn("not shown")

print("base ok")
