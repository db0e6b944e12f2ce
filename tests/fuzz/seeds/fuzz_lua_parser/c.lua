-- to-be-closed
do
  local log = {}
  do
    local a <close> = setmetatable({}, {__close = function(o, e) log[#log+1] = "a" end})
    local b <close> = setmetatable({}, {__close = function(o, e) log[#log+1] = "b" end})
  end
  print(table.concat(log, ","))
  local ok, err = pcall(function()
    local c <close> = setmetatable({}, {__close = function(o, e) log[#log+1] = "c:" .. tostring(e) end})
    error("boom", 0)
  end)
  print(ok, err, log[#log])
  local function f()
    local d <close> = setmetatable({}, {__close = function() log[#log+1] = "d" end})
    return 1, 2, 3
  end
  print(f(), log[#log])
end
-- coroutines
local co = coroutine.wrap(function(a, b)
  local c = coroutine.yield(a + b)
  local d, e = coroutine.yield(c * 2)
  return d + e
end)
print(co(1, 2), co(10), co(3, 4))
local gen = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end end)
print(gen(), gen(), gen())
-- yield across metamethods
local mt = {__add = function(a, b) return coroutine.yield("in add") end,
            __index = function(t, k) return coroutine.yield("in index") end,
            __lt = function(a, b) return coroutine.yield("in lt") end,
            __concat = function(a, b) return coroutine.yield("in concat") end}
local co2 = coroutine.create(function()
  local x = setmetatable({}, mt)
  local r1 = x + 1
  local r2 = x.foo
  local r3 = x < x
  local r4 = x .. "s" .. "t"
  return r1, r2, r3, r4
end)
print(coroutine.resume(co2))
print(coroutine.resume(co2, 10))
print(coroutine.resume(co2, 20))
print(coroutine.resume(co2, false))
print(coroutine.resume(co2, "cc"))
-- generic for with pairs/ipairs/next
local s = 0
for i, v in ipairs({5, 6, 7}) do s = s + i * v end
print(s)
local keys = {}
for k in pairs({a = 1, b = 2, c = 3}) do keys[#keys + 1] = k end
table.sort(keys)
print(table.concat(keys))
-- string.dump roundtrip
local function adder(x) return function(y) return x + y end end
local dumped = string.dump(function(a, b) local t = {a, b, "str", 1.5, true} return #t, t[3], a + b end)
local f2 = load(dumped, "d", "b")
print(f2(3, 4))
local stripped = load(string.dump(function() return "s" end, true))
print(stripped())
-- upvalues across levels
local function outer()
  local x = 1
  local function mid()
    local function inner() x = x + 1; return x end
    return inner
  end
  return mid()
end
local inc = outer()
print(inc(), inc())
-- long strings > 40 and concat
local long = string.rep("x", 50)
print(#(long .. long), long == string.rep("x", 50))
-- integer loop edge
local cnt = 0
for i = math.maxinteger - 2, math.maxinteger do cnt = cnt + 1 end
print(cnt)
cnt = 0
for i = math.mininteger, math.mininteger + 2 do cnt = cnt + 1 end
print(cnt)
cnt = 0
for i = 1, 10, 3 do cnt = cnt + 1 end
print(cnt)
cnt = 0
for i = 10, 1, -3 do cnt = cnt + 1 end
print(cnt)
print(pcall(function() for i = 1, 10, 0 do end end))
print(pcall(function() for i = 1, {} do end end))
print(pcall(function() for i = {}, 1 do end end))
print(pcall(function() for i = 1.0, 2, {} do end end))
-- errors
print(pcall(function() return 1 < "2" end))
print(pcall(function() return {} < {} end))
print(pcall(function() return #5 end))
print(pcall(function() local a = {} return a.b.c end))
print(pcall(function() return ("x")() end))
print(pcall(function() undefinedfn() end))
print(pcall(function() local t = {} t.x.y = 1 end))
print(pcall(function() return 1 + {} end))
print(pcall(function() return "a" + 1 end))
print(pcall(function() return 1 & 1.5 end))
print(pcall(function() return {} .. "x" end))
print(pcall(function() return 1 // 0 end))
print(pcall(function() return 1 % 0 end))
print(pcall(function() local t = setmetatable({}, {}) t[nil] = 1 end))
print(pcall(function() local t = {} ; t[0/0] = 1 end))
local chain = {}
for i = 1, 2100 do chain = setmetatable({}, {__index = chain}) end
print(pcall(function() return chain.x end))
print(select('#', table.unpack({}, 1, 3)))
