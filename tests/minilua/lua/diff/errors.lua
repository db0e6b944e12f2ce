-- Differential: runtime error messages, error levels and tracebacks.
local function try(f, ...) print(pcall(f, ...)) end

try(function() local t = nil; return t.x end)
try(function() local t = {} return t.x.y end)
try(function() return undefinedGlobal.field end)
try(function() return 1 + nil end)
try(function() (nil)() end)
try(function() local v = {} return v + 1 end)
try(function() return #5 end)
try(function() return {} < {} end)
try(function() return 1 < "2" end)
try(function() return {} .. "x" end)
try(function() return -{} end)
try(function() local up = nil; return (function() return up.x end)() end)
try(function() error("with position") end)
try(function() error("no position", 0) end)
print(type(select(2, pcall(function() error({}) end))))
try(function() error() end)
try(function() error("level 2", 2) end)
try(error, "direct")
try(function() assert(false) end)
try(function() assert(nil, "assert message") end)
try(function() assert(1 == 1, "fine") return "ok" end)
try(function() local t = setmetatable({}, {__index = function(_, k) error("no field " .. k) end}) return t.foo end)
try(function() local t = setmetatable({}, {__newindex = function() error("read only", 2) end}) t.x = 1 end)
try(string.rep)
try(string.sub)
try(setmetatable, {}, 1)
try(function() return ("x"):rep("y") end)
try(function() return math.floor("a") end)
try(function() return tostring() end)
try(function() return ipairs() end)
try(function() for i = 1, 10, 0 do end end)
try(function() for i = "a", 10 do end end)
try(function() local a = {} a[nil] = 1 end)
try(function() local a = {} a[0/0] = 1 end)
try(function() return select(0) end)
try(function() return 1 // 0 end)
try(function() return 1 % 0 end)
try(function() return 2^"x" end)
try(function() return 1 & 1.5 end)
try(function() return "a" | 1 end)
print(select(2, xpcall(function() error("handled") end, function(m) return "handler saw: " .. m end)))
print(xpcall(function(a, b) return a * b end, print, 6, 7))
print(select(2, pcall(error, setmetatable({}, {__tostring = function() return "custom object" end}))) ~= nil)

local function level3() error("deep error") end
local function level2() level3() end
local function level1() level2() end
print(select(2, xpcall(level1, debug.traceback)))
print(debug.traceback("message", 1))
local t = {}
function t.method() return debug.traceback("in method") end
print(t.method())
local obj = {}
function obj:m() error("method error") end
print(pcall(obj.m, obj))
print(select(2, xpcall(function() local x = {} return x.a.b end, debug.traceback)))
