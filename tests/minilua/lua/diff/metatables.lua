-- Differential: metatables and metamethods.
local Vec = {}
Vec.__index = Vec
function Vec.new(x, y) return setmetatable({x = x, y = y}, Vec) end
function Vec.__add(a, b) return Vec.new(a.x + b.x, a.y + b.y) end
function Vec.__sub(a, b) return Vec.new(a.x - b.x, a.y - b.y) end
function Vec.__mul(a, b) if type(a) == "number" then return Vec.new(a * b.x, a * b.y) end return Vec.new(a.x * b, a.y * b) end
function Vec.__unm(a) return Vec.new(-a.x, -a.y) end
function Vec.__eq(a, b) return a.x == b.x and a.y == b.y end
function Vec.__lt(a, b) return a.x < b.x end
function Vec.__le(a, b) return a.x <= b.x end
function Vec.__len(a) return 2 end
function Vec.__tostring(a) return "(" .. a.x .. "," .. a.y .. ")" end
function Vec.__concat(a, b) return tostring(a) .. tostring(b) end
function Vec.__call(self, k) return self[k] end
function Vec:length2() return self.x * self.x + self.y * self.y end
local a, b = Vec.new(1, 2), Vec.new(3, 4)
print(tostring(a + b), tostring(a - b), tostring(a * 2), tostring(2 * a), tostring(-a))
print(a == Vec.new(1, 2), a ~= b, a < b, a <= b, a > b, #a, a .. b, a("y"), a:length2())

-- inheritance
local Base = {}
Base.__index = Base
function Base.new(name) return setmetatable({name = name}, Base) end
function Base:hello() return "hello from " .. self.name end
function Base:kind() return "base" end
local Derived = setmetatable({}, {__index = Base})
Derived.__index = Derived
function Derived.new(name) local o = Base.new(name) return setmetatable(o, Derived) end
function Derived:kind() return "derived" end
local d = Derived.new("d")
print(d:hello(), d:kind(), Base.new("b"):kind(), getmetatable(d) == Derived)

-- __index and __newindex chains
local log = {}
local proxy = setmetatable({}, {
  __index = function(t, k) log[#log + 1] = "get " .. tostring(k) return k == "answer" and 42 or nil end,
  __newindex = function(t, k, v) log[#log + 1] = "set " .. tostring(k) rawset(t, k, v) end,
})
print(proxy.answer, proxy.other)
proxy.x = 1
proxy.x = 2
print(proxy.x, table.concat(log, "; "))
local chain = setmetatable({}, {__index = setmetatable({mid = "m"}, {__index = {deep = "d"}})})
print(chain.mid, chain.deep, chain.none)

-- arithmetic and bitwise metamethods on tables
local N = {}
N.__index = N
local function n(v) return setmetatable({v = v}, N) end
for _, op in ipairs({"add", "sub", "mul", "div", "mod", "pow", "idiv", "band", "bor", "bxor", "shl", "shr"}) do
  N["__" .. op] = function(x, y) return op end
end
N.__bnot = function() return "bnot" end
local x = n(1)
print(x + 1, 1 - x, x * x, x / 2, x % 2, x ^ 2, x // 2, x & 1, x | 1, x ~ 1, x << 1, x >> 1, ~x)

-- __close, __gc-free __mode tables
do
  local order = {}
  do
    local r1 <close> = setmetatable({}, {__close = function(_, err) order[#order + 1] = "r1" end})
    local r2 <close> = setmetatable({}, {__close = function(_, err) order[#order + 1] = "r2" end})
  end
  print(table.concat(order, ","))
  local ok, err = pcall(function()
    local r <close> = setmetatable({}, {__close = function(_, e) order[#order + 1] = "closing with " .. tostring(e) end})
    error("boom", 0)
  end)
  print(ok, err, order[#order])
end

-- protected metatables and __name
local locked = setmetatable({}, {__metatable = "no access"})
print(getmetatable(locked), pcall(setmetatable, locked, {}))
print(getmetatable("").__index == string, ("abc"):upper())

-- __pairs
local pairsObj = setmetatable({}, {__pairs = function(t)
  local i = 0
  return function() i = i + 1 if i <= 3 then return i, i * 10 end end, t, nil
end})
for k, v in pairs(pairsObj) do io.write(k, "=", v, " ") end
print()

-- __eq only between tables
local e1 = setmetatable({}, {__eq = function() return true end})
local e2 = setmetatable({}, {__eq = function() return true end})
print(e1 == e2, e1 == 1, rawequal(e1, e2))

-- __lt fallback for __le is gone in 5.4
local onlyLt = setmetatable({}, {__lt = function() return true end})
print(pcall(function() return onlyLt <= onlyLt end))
