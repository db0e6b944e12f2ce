-- closures and upvalues
local function counter()
  local c = 0
  return function() c = c + 1; return c end
end
local c1, c2 = counter(), counter()
print(c1(), c1(), c2())
-- varargs
local function va(...)
  local a, b = ...
  return select('#', ...), a, b, ...
end
print(va(1, nil, 3))
print((va(1, 2)))
local function pack2(...) return {...}, select('#', ...) end
local t, n = pack2(1, 2, 3, nil)
print(#t, n)
-- table constructors
local big = {}
for i = 1, 120 do big[i] = i end
local tc = {1, 2, 3, x = 1, [10] = 5, va(7, 8)}
print(#tc, tc.x, tc[10], tc[4], tc[5], tc[6])
-- metatables
local V = {}
V.__index = V
V.__add = function(a, b) return setmetatable({x = a.x + b.x}, V) end
V.__eq = function(a, b) return a.x == b.x end
V.__lt = function(a, b) return a.x < b.x end
V.__le = function(a, b) return a.x <= b.x end
V.__tostring = function(a) return "V(" .. a.x .. ")" end
V.__len = function(a) return 99 end
V.__call = function(self, y) return self.x + y end
V.__concat = function(a, b) return "cat" end
V.__unm = function(a) return setmetatable({x = -a.x}, V) end
function V.new(x) return setmetatable({x = x}, V) end
function V:get() return self.x end
local a, b = V.new(1), V.new(2)
print(tostring(a + b), a == b, a < b, a <= b, a > b, #a, a(10), a .. b, a .. "s", 1 .. a, (-a).x, a:get())
-- string methods
local s = "hello"
print(s:upper(), s:len(), ("x"):rep(3))
-- numeric for
for i = 3, 1, -1 do io.write(i, " ") end print()
for i = 1, 2.5 do io.write(i, " ") end print()
for i = 1.0, 2 do io.write(i, " ") end print()
for i = 1, "3" do io.write(i, " ") end print()
for i = 1, 0 do print("no") end
-- while / repeat / break / goto
local i = 0
while true do i = i + 1; if i > 5 then break end end
print(i)
repeat local z = i; i = i - 1 until z < 3
print(i)
for j = 1, 3 do
  for k = 1, 3 do
    if k == 2 then goto continue end
    io.write(j, k, " ")
    ::continue::
  end
end
print()
-- logical
print(nil or 1, false and 1, 1 and 2, nil and nil, not nil, not 0, 1 or error("x"))
local x = 3
print(x > 2 and "big" or "small", x == 3, x ~= 3, 1 < 2, "a" < "b", "a" <= "a")
-- integer/float
print(7 // 2, 7.0 // 2, 7 % 3, -7 % 3, 7 / 2, 3 | 4, 6 & 3, 5 ~ 1, ~0, 1 << 4, 256 >> 4, 2^10)
print(1 == 1.0, math.type(1), math.type(1.0), 10 // 0.0, -10 % 0.0 ~= -10 % 0.0)
-- string coercion
print("10" + 5, "3" * "4", 10 .. 20)
-- pcall / error
print(pcall(error, {code = 1}))
print(select(2, pcall(error, "msg", 0)))
print(select(2, pcall(function() error("lvl") end)))
print(select(2, pcall(function() local t = setmetatable({}, {__index = function(t, k) return k .. "!" end}); return t.foo end)))
-- multiple assignment
local p, q, r = 1, 2
print(p, q, r)
p, q = q, p
print(p, q)
local tt = {1, 2}
local idx = 1
idx, tt[idx] = 2, 10
print(idx, tt[1], tt[2])
-- nested functions and recursion
local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end
print(fact(10))
-- tail calls
local function loop(n) if n == 0 then return "done" end return loop(n - 1) end
print(loop(100000))
-- string escapes
print("a\tb\\n\65\x41\u{48}\z
      c", #"\0\1", [[
long
string]], [==[a]]b]==])
-- integer division and modulo negatives
print(-7 // 2, -7 % 2, 7 % -2, -7.5 // 2, 5.5 % 2)
-- closures in loops
local fns = {}
for i = 1, 3 do fns[i] = function() return i end end
print(fns[1](), fns[2](), fns[3]())
-- method call chains
local obj = {v = 1}
function obj:inc() self.v = self.v + 1; return self end
print(obj:inc():inc().v)
-- varargs in table and calls
print(select(-1, 1, 2, 3))
print(table.unpack({1, 2, 3}))
print(string.rep("ab", 3, ","))
print(#{n = 1}, #{1, 2, nil, 4} >= 2)
