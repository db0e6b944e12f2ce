local s = "ab"
local log = {}
local mt = {__index = function(t, k) log[#log+1] = "get " .. k; return 1 end,
            __newindex = function(t, k, v) log[#log+1] = "set " .. k .. "=" .. v end}
local p = setmetatable({}, mt)
local function g() log[#log+1] = "g"; return 5 end
p.q += g()
print(table.concat(log, ";"))
local arr = {1, 2, 3}
local i = 2
arr[i] *= 10
print(arr[1], arr[2], arr[3])
for _, src in ipairs{"a, b += 1", "local c <const> = 1; c += 1", "local d <close> = nil; d += 1", "f() += 1", "b ~= 1", "x += 1, 2",
  "local e <const> = {}; local function h() e += 1 end"} do
  print(select(2, load(src, "=c")))
end
local q = 3
q += q; print(q)
local m = {n = 2}
m.n ^= 3; print(m.n)
