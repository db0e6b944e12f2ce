-- Math library on 32-bit integers and single-precision floats.

local function checkerror(msg, f, ...)
  local ok, e = pcall(f, ...)
  assert(not ok, "expected an error")
  assert(type(e) == "string" and string.find(e, msg, 1, true), "unexpected error: " .. tostring(e))
end
local function isint(x) return math.type(x) == "integer" end
local function near(x, y) return math.abs(x - y) <= 1e-5 * math.max(1, math.abs(y)) end

-- constants
assert(math.maxinteger == 2147483647 and math.mininteger == -2147483648)
assert(math.maxinteger + 1 == math.mininteger and math.mininteger - 1 == math.maxinteger)
assert(math.pi == 3.1415927 and tostring(math.pi) == "3.141593")
assert(math.huge == 1 / 0 and math.huge > math.maxinteger and -math.huge < math.mininteger)

-- floor, ceil, modf
assert(math.floor(-0.5) == -1 and isint(math.floor(-0.5)))
assert(math.floor(2147483648.0) == 2147483648.0 and not isint(math.floor(2147483648.0)))
assert(math.floor(-2147483648.0) == math.mininteger and isint(math.floor(-2147483648.0)))
assert(not isint(math.floor(1e10)) and math.floor(5) == 5 and isint(math.floor(5)))
assert(math.ceil(3.2) == 4 and isint(math.ceil(3.2)) and math.ceil(-3.2) == -3)
assert(not isint(math.ceil(2147483647.5)))      -- 2^31 as a float: out of range
local i, f = math.modf(3.5)
assert(i == 3 and isint(i) and f == 0.5)
i, f = math.modf(-3.5)
assert(i == -3 and f == -0.5)
i, f = math.modf(5)
assert(i == 5 and isint(i) and math.type(f) == "float" and f == 0.0)
i, f = math.modf(1 / 0)
assert(i == 1 / 0 and f == 0.0)
i, f = math.modf(-1 / 0)
assert(i == -1 / 0 and f == 0.0)

-- fmod
assert(math.fmod(-7, 3) == -1 and math.fmod(7, -3) == 1 and isint(math.fmod(7, 3)))
checkerror("bad argument #2 to 'math.fmod' (zero)", math.fmod, 7, 0)
assert(math.fmod(math.mininteger, -1) == 0 and math.fmod(5, -1) == 0)
assert(math.fmod(7.5, 2) == 1.5 and math.fmod(-7.5, 2) == -1.5)
assert(math.fmod(1, 0.0) ~= math.fmod(1, 0.0))   -- NaN

-- integers and conversions
assert(math.ult(-1, 0) == false and math.ult(0, -1) == true and math.ult(1, 2) == true)
assert(math.tointeger(2.5) == nil and math.tointeger("0x10") == 16 and math.tointeger(3.0) == 3 and math.tointeger("8") == 8)
assert(math.tointeger(2^31) == nil and math.tointeger(-2^31) == math.mininteger and math.tointeger({}) == nil)
checkerror("value expected", math.tointeger)
assert(math.type(1) == "integer" and math.type(1.0) == "float" and math.type("1") == nil)
checkerror("value expected", math.type)
assert(math.abs(math.mininteger) == math.mininteger and math.abs(-2.5) == 2.5 and math.abs(-3) == 3)
assert(1 / math.abs(-0.0) == math.huge)

-- min and max keep the first of equal values
assert(math.max(1, 5, 3) == 5 and math.min(4, 2, 8) == 2)
assert(math.type(math.max(1, 2.0)) == "float")
assert(isint(math.max(2, 2.0)) and not isint(math.min(2.0, 2)))
checkerror("bad argument #1 to 'math.max' (value expected)", math.max)
checkerror("value expected", math.min)

-- single-precision functions
assert(math.sqrt(16) == 4.0 and tostring(math.sqrt(2)) == "1.414214")
assert(math.exp(0) == 1.0 and math.log(1) == 0.0)
assert(math.log(8, 2) == 3.0 and math.log(100, 10) == 2.0 and near(math.log(27, 3), 3))
assert(near(math.deg(math.pi), 180) and near(math.rad(180), math.pi))
assert(math.deg(1) == 57.295776 and math.rad(1) == 0.017453292)
assert(near(math.sin(math.pi / 2), 1) and near(math.cos(0), 1) and near(math.tan(math.pi / 4), 1))
assert(near(math.asin(1), math.pi / 2) and near(math.acos(1), 0))
assert(near(math.atan(1), math.pi / 4) and near(math.atan(1, -1), 3 * math.pi / 4))
assert(math.atan(1, 1) == math.atan2(1, 1))
assert(math.cosh(0) == 1.0 and math.sinh(0) == 0.0 and math.tanh(0) == 0.0)
assert(math.pow(2, 10) == 1024.0 and math.log10(1000) == 3.0)
local m, e = math.frexp(8)
assert(m == 0.5 and e == 4 and isint(e))
assert(math.ldexp(0.5, 4) == 8.0)
checkerror("number expected, got string", math.sqrt, "x")
checkerror("number has no integer representation", math.ldexp, 1, 1.5)

-- the generator
assert(math.random(1, 1) == 1)
checkerror("bad argument #1 to 'math.random' (interval is empty)", math.random, 2, 1)
checkerror("wrong number of arguments", math.random, 1, 2, 3)
assert(isint(math.random(0)))
local a, b = math.randomseed(42)
assert(a == 42 and b == 0)
local s1, s2 = math.randomseed(7, 9)
assert(s1 == 7 and s2 == 9)
local seq = {}
math.randomseed(7)
for k = 1, 20 do seq[k] = math.random(100) end
math.randomseed(7)
for k = 1, 20 do assert(math.random(100) == seq[k]) end
for _ = 1, 200 do
  local r = math.random()
  assert(r >= 0 and r < 1 and math.type(r) == "float")
  local x = math.random(3, 5)
  assert(x >= 3 and x <= 5 and isint(x))
  local y = math.random(10)
  assert(y >= 1 and y <= 10)
  local z = math.random(math.mininteger, math.maxinteger)
  assert(isint(z))
end
local n1 = math.randomseed()
assert(isint(n1))

print("math ok")
