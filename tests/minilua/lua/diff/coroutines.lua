-- Differential: coroutines.
local function gen(n)
  return coroutine.wrap(function() for i = 1, n do coroutine.yield(i) end return "end" end)
end
local g = gen(3)
print(g(), g(), g(), g())
print(pcall(g))

local co = coroutine.create(function(a, b)
  print("start", a, b)
  local c = coroutine.yield(a + b)
  print("got", c)
  local d, e = coroutine.yield(c * 2)
  print("got", d, e)
  return "done", d + e
end)
print(coroutine.status(co))
print(coroutine.resume(co, 1, 2))
print(coroutine.status(co))
print(coroutine.resume(co, 10))
print(coroutine.resume(co, 3, 4))
print(coroutine.status(co))
print(coroutine.resume(co))

local function producer()
  return coroutine.create(function()
    for _, item in ipairs({"a", "b", "c"}) do coroutine.yield(item) end
  end)
end
local function consumer(p)
  local out = {}
  while true do
    local ok, item = coroutine.resume(p)
    if not item then break end
    out[#out + 1] = item
  end
  return table.concat(out)
end
print(consumer(producer()))

local failing = coroutine.create(function() local x = nil; return x.field end)
print(coroutine.resume(failing))
print(coroutine.status(failing))
print(select(2, coroutine.resume(coroutine.create(function() error({code = 1}) end))).code)
print(select(2, coroutine.resume(coroutine.create(function() error("plain", 0) end))))
print(pcall(coroutine.wrap(function() error("wrapped", 0) end)))

local outer
local inner = coroutine.create(function() return coroutine.status(outer) end)
outer = coroutine.create(function() return coroutine.resume(inner) end)
print(coroutine.resume(outer))
print(coroutine.isyieldable(), coroutine.wrap(function() return coroutine.isyieldable() end)())
print(select(2, coroutine.running()))

local nested = coroutine.wrap(function()
  local innerGen = coroutine.wrap(function() coroutine.yield(1) coroutine.yield(2) end)
  coroutine.yield(innerGen() + innerGen())
end)
print(nested())

local closing = coroutine.create(function()
  local res <close> = setmetatable({}, {__close = function() print("closed") end})
  coroutine.yield("holding")
end)
print(coroutine.resume(closing))
print(coroutine.close(closing), coroutine.status(closing))
print(pcall(coroutine.close, coroutine.running()))

local acrossPcall = coroutine.wrap(function()
  local ok, v = pcall(function() local r = coroutine.yield("in pcall") error("after " .. r, 0) end)
  coroutine.yield(tostring(ok) .. " " .. v)
  return "finished"
end)
print(acrossPcall(), acrossPcall("x"), acrossPcall())
print(pcall(coroutine.wrap(function() table.sort({3, 2, 1}, function(a, b) coroutine.yield() return a < b end) end)))
print(pcall(coroutine.yield))
