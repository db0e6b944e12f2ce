-- Compound assignment: one target, the eleven operators, each operand
-- evaluated once.

local a = 5
a += 3; assert(a == 8)
a -= 1; assert(a == 7)
a *= 2; assert(a == 14)
a /= 4; assert(a == 3.5)
a = 7
a //= 2; assert(a == 3)
a %= 2; assert(a == 1)
a <<= 4; assert(a == 16)
a >>= 2; assert(a == 4)
a &= 6; assert(a == 4)
a |= 3; assert(a == 7)
a ^= 2; assert(a == 49.0 and math.type(a) == "float")
a = 2147483647
a += 1; assert(a == math.mininteger)

-- fields, indices, upvalues and globals
local t = {x = 1, y = {2}}
t.x += 10; assert(t.x == 11)
t.y[1] *= 3; assert(t.y[1] == 6)
local u = 1
local function inc() u += 1 end
inc(); inc(); assert(u == 3)
counter = 10
counter -= 4; assert(counter == 6)

-- the table and key are evaluated once, the right side after the read
local calls = {}
local store = {0}
local function idx() calls[#calls + 1] = "idx"; return 1 end
local function rhs() calls[#calls + 1] = "rhs"; return 5 end
store[idx()] += rhs()
assert(store[1] == 5 and table.concat(calls, ",") == "idx,rhs")
local events = {}
local proxy = setmetatable({}, {
  __index = function(_, k) events[#events + 1] = "get " .. k; return 1 end,
  __newindex = function(_, k, v) events[#events + 1] = "set " .. k .. "=" .. v end,
})
proxy.n += 2
assert(table.concat(events, ",") == "get n,set n=3")

-- the right side is a whole expression
local x = 2
x *= 2 + 3; assert(x == 10)

-- inside expressions the token is the plain operator
local y, z = 0, 4
y = z += 1
assert(y == 5 and z == 4)

-- errors of the compiler
local function compileError(src)
  local f, err = load(src, "=src")
  assert(f == nil, "compiled: " .. src)
  return err
end
assert(compileError("a, b += 1"):find("compound assignment not allowed on lists", 1, true))
assert(compileError("local c <const> = 1; c += 1"):find("attempt to assign to const variable 'c'", 1, true))
assert(compileError("f() += 1"):find("syntax error", 1, true))
assert(load("local q = 1 q+=1 return q")() == 2)   -- adjacent characters form one token
assert(load("local q = 1 return q ~= 2")() == true)

print("compound ok")
