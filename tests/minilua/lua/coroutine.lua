-- Coroutine library.

local function checkerror(msg, f, ...)
  local ok, e = pcall(f, ...)
  assert(not ok, "expected an error")
  assert(type(e) == "string" and string.find(e, msg, 1, true), "unexpected error: " .. tostring(e))
end

-- passing values both ways
local co = coroutine.create(function(a, b)
  local c = coroutine.yield(a + b)
  local d, e = coroutine.yield(c * 2)
  return d + e
end)
assert(coroutine.status(co) == "suspended")
local ok, v = coroutine.resume(co, 1, 2)
assert(ok and v == 3)
ok, v = coroutine.resume(co, 10)
assert(ok and v == 20)
ok, v = coroutine.resume(co, 3, 4)
assert(ok and v == 7 and coroutine.status(co) == "dead")
ok, v = coroutine.resume(co)
assert(not ok and v == "cannot resume dead coroutine")

-- status as seen from inside and from another coroutine
local outer
local inner = coroutine.create(function() return coroutine.status(outer) end)
outer = coroutine.create(function()
  assert(coroutine.status(outer) == "running")
  local _, s = coroutine.resume(inner)
  return s
end)
local _, s = coroutine.resume(outer)
assert(s == "normal")
local th, ismain = coroutine.running()
assert(type(th) == "thread" and ismain == true)
coroutine.wrap(function()
  local me, main = coroutine.running()
  assert(type(me) == "thread" and main == false and coroutine.status(me) == "running")
end)()
ok, v = coroutine.resume(coroutine.running())
assert(not ok and v == "cannot resume non-suspended coroutine")

-- isyieldable
assert(coroutine.isyieldable() == false)
coroutine.wrap(function() assert(coroutine.isyieldable() == true) end)()
assert(coroutine.isyieldable(coroutine.create(print)) == true)

-- errors
local failing = coroutine.create(function() error("oops") end)
ok, v = coroutine.resume(failing)
assert(not ok and v:find("oops") and coroutine.status(failing) == "dead")
local errobj = {}
ok, v = coroutine.resume(coroutine.create(function() error(errobj) end))
assert(not ok and v == errobj)
checkerror("thread expected, got number", coroutine.resume, 1)
checkerror("thread expected, got nil", coroutine.status, nil)
checkerror("function expected", coroutine.create, 1)
checkerror("function expected", coroutine.wrap, {})
checkerror("attempt to yield from outside a coroutine", coroutine.yield, 1)

-- close
local closed = false
local pending = coroutine.create(function()
  local x <close> = setmetatable({}, {__close = function() closed = true end})
  coroutine.yield()
end)
coroutine.resume(pending)
assert(coroutine.close(pending) == true and closed and coroutine.status(pending) == "dead")
assert(coroutine.close(coroutine.create(print)) == true)
local errorInClose = coroutine.create(function()
  local x <close> = setmetatable({}, {__close = function() error("in close", 0) end})
  coroutine.yield()
end)
coroutine.resume(errorInClose)
local cok, cerr = coroutine.close(errorInClose)
assert(cok == false and cerr == "in close")
local died = coroutine.create(function() error("died", 0) end)
coroutine.resume(died)
cok, cerr = coroutine.close(died)
assert(cok == false and cerr == "died")
checkerror("cannot close a running coroutine", coroutine.wrap(function() coroutine.close(coroutine.running()) end))
local normalCo
normalCo = coroutine.create(function()
  coroutine.wrap(function() return coroutine.close(normalCo) end)()
end)
ok, v = coroutine.resume(normalCo)
assert(not ok and v:find("cannot close a normal coroutine", 1, true))

-- wrap
local gen = coroutine.wrap(function() for k = 1, 3 do coroutine.yield(k) end return "done" end)
assert(gen() == 1 and gen() == 2 and gen() == 3 and gen() == "done")
checkerror("cannot resume dead coroutine", gen)
local w = coroutine.wrap(function() error("x") end)
local line
ok, v = pcall(function() line = debug.getinfo(1, "l").currentline; w() end)
assert(not ok and v:match("^coroutine%.lua:(%d+):") == tostring(line), v)   -- prefixed with the call site
local wt = coroutine.wrap(function() error(errobj) end)
ok, v = pcall(wt)
assert(v == errobj)

-- yields across pcall, metamethods and iterators
local acrossPcall = coroutine.wrap(function()
  local pok, pv = pcall(function()
    local r = coroutine.yield(1)
    error("after " .. r, 0)
  end)
  coroutine.yield(pv)
  return "end"
end)
assert(acrossPcall() == 1 and acrossPcall("resume") == "after resume" and acrossPcall() == "end")
local viaMeta = coroutine.wrap(function()
  local t = setmetatable({}, {__index = function(_, k) return coroutine.yield(k) end})
  return t.key
end)
assert(viaMeta() == "key" and viaMeta(42) == 42)
local iter = coroutine.wrap(function()
  for k in (function() local n = 0 return function() n = n + 1; if n <= 2 then coroutine.yield(n) return n end end end)() do end
  return "iter done"
end)
assert(iter() == 1 and iter() == 2 and iter() == "iter done")
checkerror("attempt to yield across a C-call boundary", coroutine.wrap(function()
  table.sort({3, 2, 1}, function(a, b) coroutine.yield() return a < b end)
end))

-- a coroutine that died of an error: closed once with its error, then clean
local dead = coroutine.create(error)
coroutine.resume(dead, 100)
local c1, e1 = coroutine.close(dead)
assert(c1 == false and e1 == 100 and coroutine.status(dead) == "dead")
assert(coroutine.close(dead) == true)
local deadWrap = coroutine.wrap(error)
assert(select(2, pcall(deadWrap, 5)) == 5)
checkerror("cannot resume dead coroutine", deadWrap)

-- a closing method that calls its own, unwinding, coroutine gets an error;
-- the original error stands
local selfcall
selfcall = coroutine.wrap(function()
  local x <close> = setmetatable({}, {__close = function() return pcall(selfcall) end})
  error(111)
end)
local sok, serr = pcall(selfcall)
assert(sok == false and serr == 111, tostring(serr))

-- closing a coroutine suspended inside xpcall: the closing method's error,
-- not the dropped frame's message handler
local inX = coroutine.create(function()
  local c <close> = setmetatable({}, {__close = function() error(134) end})
  xpcall(coroutine.yield, function() return "XXX" end)
end)
assert(coroutine.resume(inX))
local xok, xerr = coroutine.close(inX)
assert(xok == false and xerr == 134, tostring(xerr))

-- closing a long chain of coroutines, each closing the previous one from a
-- closing method, stops at the C-stack limit with an error
local prev
for k = 1, 20000 do
  local p = prev
  local co = coroutine.create(function()
    local x <close> = setmetatable({}, {__close = function()
      if p then local ok, e = coroutine.close(p); if not ok then error(e, 0) end end
    end})
    coroutine.yield()
  end)
  coroutine.resume(co)
  prev = co
end
local chainOk, chainErr = coroutine.close(prev)
assert(chainOk == false and string.find(chainErr, "C stack overflow", 1, true), tostring(chainErr))

-- yields and errors that leave through the VM (all Lua frames back to the
-- resume or the pcall) and those that must throw, side by side
local tail = coroutine.wrap(function(a) local b = coroutine.yield(a) return coroutine.yield(b + 1) end)
assert(tail(1) == 1 and tail(5) == 6 and tail("end") == "end")
local function deep(n) if n == 0 then return coroutine.yield("bottom") end return (deep(n - 1)) .. n end
local dco = coroutine.wrap(function() return deep(30) end)
assert(dco() == "bottom" and dco("x") == "x123456789101112131415161718192021222324252627282930")
local later = coroutine.wrap(function()
  local ok, e = pcall(function() coroutine.yield(1) error("late", 0) end)
  coroutine.yield(e)
  do local tbc <close> = setmetatable({}, {__close = function() coroutine.yield("closing") end}) end
  error({code = 7})
end)
assert(later() == 1 and later() == "late" and later() == "closing")
local lok, lerr = pcall(later)
assert(lok == false and type(lerr) == "table" and lerr.code == 7)
local function thrower(n) if n == 0 then error("deep error") end local r = thrower(n - 1) return r end
for _, depth in ipairs({0, 1, 25}) do
  local ok, e = pcall(thrower, depth)
  assert(not ok and string.find(e, "deep error", 1, true))
  local xok, xe = xpcall(thrower, function(m) return "handled: " .. m end, depth)
  assert(not xok and string.find(xe, "^handled: "))
  local cok, ce = coroutine.resume(coroutine.create(thrower), depth)
  assert(not cok and string.find(ce, "deep error", 1, true))
end
assert(select(2, pcall(error)) == nil and select(2, pcall(error, setmetatable({}, {__name = "obj"}))) ~= nil)
local ok2, e2 = pcall(function() local t <close> = setmetatable({}, {__close = function(_, err) error("in close: " .. tostring(err), 0) end}) error("first", 0) end)
assert(not ok2 and e2 == "in close: first")
assert(coroutine.resume(coroutine.create(coroutine.yield), 1))

-- many coroutines alive at once
local cos = {}
for k = 1, 100 do cos[k] = coroutine.create(function(x) while true do x = coroutine.yield(x + 1) end end) end
for k = 1, 100 do local _, r = coroutine.resume(cos[k], k); assert(r == k + 1) end

print("coroutine ok")
