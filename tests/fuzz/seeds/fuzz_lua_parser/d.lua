local x = 5
x += 1; print(x)
x -= 2; print(x)
x *= 2 + 3; print(x)
x /= 4; print(x)
x = 17
x //= 5; print(x)
x %= 2; print(x)
x = 1
x <<= 4; print(x)
x >>= 2; print(x)
x &= 6; print(x)
x |= 1; print(x)
x ^= 2; print(x)
g = 10
g += 1; print(g)
local t = {a = {b = {c = 10}}}
t.a.b.c -= 2; print(t.a.b.c)
local calls = 0
local function k() calls = calls + 1 return "key" end
local tt = {key = 1}
tt[k()] += 5; print(tt.key, calls)
local y = 1
local z = y += 2
print(y, z)
local w = 2
local v = w *= 2 + 3
print(w, v)
local up = 1
local function f() up += 10 end
f(); print(up)
