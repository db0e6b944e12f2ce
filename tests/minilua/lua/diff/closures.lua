-- Differential: closures, upvalues, varargs, recursion and scoping.
local function counter()
  local n = 0
  return function() n = n + 1 return n end, function() return n end
end
local inc, get = counter()
inc() inc() inc()
print(get())
local inc2 = counter()
print(inc2(), get())

local fns = {}
for i = 1, 3 do fns[i] = function() return i end end
print(fns[1](), fns[2](), fns[3]())
local shared = {}
do
  local x = 10
  shared[1] = function() x = x + 1 return x end
  shared[2] = function() return x end
end
shared[1]() shared[1]()
print(shared[2]())

local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
print(fib(20))
local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end
print(fact(10))

local function varargs(...)
  local a, b = ...
  return select("#", ...), a, b, ...
end
print(varargs())
print(varargs(1))
print(varargs(1, nil, 3))
print((varargs(1, 2, 3)))
local function pass(...) return ... end
print(pass(1, 2, 3), pass(4, 5))
print(({pass(1, 2, 3)})[3], #{pass(1, 2, 3)})
local packed = table.pack(pass(nil, nil))
print(packed.n)

local function tail(n, acc) if n == 0 then return acc end return tail(n - 1, acc + n) end
print(tail(10000, 0))

local function compose(f, g) return function(...) return f(g(...)) end end
local double = function(x) return x * 2 end
local succ = function(x) return x + 1 end
print(compose(double, succ)(5), compose(succ, double)(5))

local function memo(f)
  local cache = {}
  return function(n)
    local v = cache[n]
    if v == nil then v = f(n) cache[n] = v end
    return v
  end
end
local calls = 0
local slowsq = memo(function(n) calls = calls + 1 return n * n end)
print(slowsq(4), slowsq(4), slowsq(5), calls)

-- goto and nested loops
for i = 1, 3 do
  for j = 1, 3 do
    if j == 2 then goto continue end
    io.write(i, j, " ")
    ::continue::
  end
end
print()
local i = 1
::top::
if i <= 3 then io.write("g", i, " ") i = i + 1 goto top end
print()

-- while, repeat and numeric for with exact float steps
local w = 0
while w < 5 do w = w + 1 end
local r = 0
repeat r = r + 2 until r >= 7
local fsum = 0
for x = 0, 2, 0.5 do fsum = fsum + x end
local down = {}
for x = 10, 1, -3 do down[#down + 1] = x end
print(w, r, fsum, table.concat(down, ","))

-- integer and float arithmetic on small values
print(7 // 2, -7 // 2, 7 % 3, -7 % 3, 7 % -3, 7.0 // 2, 2^10, 10 / 4, 3 | 5, 6 & 3, 5 ~ 1, ~5, 1 << 4, 256 >> 4)
print(math.type(1), math.type(1.0), math.type(2^2), math.type(7 // 2), math.type(7.0 // 2), 1 == 1.0, 3 / 2)
print(math.max(3, 9, 1), math.min(3, 9, 1), math.abs(-4), math.floor(3.5), math.ceil(3.5), math.fmod(7, 3), math.huge > 1)
print(string.format("%d %s %s", 3, 1e2, 2^-1), 0x10, 1e2, .5)

-- local attributes and to-be-closed variables
do
  local log = {}
  do
    local a <close> = setmetatable({}, {__close = function() log[#log + 1] = "a" end})
    local b <close> = setmetatable({}, {__close = function() log[#log + 1] = "b" end})
    local c <const> = 42
    log[#log + 1] = tostring(c)
  end
  print(table.concat(log, ","))
end
