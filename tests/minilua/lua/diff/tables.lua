-- Differential: the table library's standard functions and table behaviour.
local function dump(t) local out = {} for i = 1, #t do out[i] = tostring(t[i]) end return "{" .. table.concat(out, ",") .. "}" end

local t = {5, 2, 8, 1, 9, 3}
table.sort(t) print(dump(t))
table.sort(t, function(a, b) return a > b end) print(dump(t))
local words = {"banana", "apple", "Cherry", "date"}
table.sort(words) print(dump(words))
table.sort(words, function(a, b) return a:lower() < b:lower() end) print(dump(words))
local recs = {{n = "b", v = 2}, {n = "a", v = 2}, {n = "c", v = 1}}
table.sort(recs, function(x, y) if x.v ~= y.v then return x.v < y.v end return x.n < y.n end)
for _, r in ipairs(recs) do io.write(r.n, r.v, " ") end print()
local big = {}
for i = 1, 500 do big[i] = (i * 37) % 101 end
table.sort(big)
print(big[1], big[100], big[250], big[500])
local l = {}
for i = 1, 10 do table.insert(l, i) end
table.insert(l, 1, 0) table.insert(l, 5, "x")
print(dump(l), #l)
print(table.remove(l), table.remove(l, 1), table.remove(l, 4), dump(l))
print(table.concat({1, 2, 3}), table.concat({1, 2, 3}, ", "), table.concat({"a", "b", "c"}, "-", 2, 3), table.concat({}, "x"))
print(table.unpack({1, 2, 3}))
print(table.unpack({1, 2, 3}, 2))
print(table.unpack({1, 2, 3}, 2, 5))
print(select("#", table.unpack({}, 1, 3)))
local p = table.pack(1, nil, 3, nil)
print(p.n, p[1], p[2], p[3], p[4])
print(dump(table.move({1, 2, 3, 4, 5}, 2, 4, 1)))
print(dump(table.move({1, 2, 3, 4, 5}, 1, 3, 3)))
print(dump(table.move({1, 2, 3}, 1, 3, 1, {})))
print(pcall(table.insert, {}, 1, 2, 3))
print(pcall(table.concat, {1, {}, 3}))
print(pcall(table.sort, {1, "x"}))
print(pcall(table.insert, nil, 1))
-- length and borders
print(#{1, 2, 3}, #{}, #{nil}, #{n = 1}, #"abc")
local holes = {}
for i = 1, 10 do holes[i] = i end
print(#holes)
-- keys of different types
local k = {}
k[1] = "int" k[1.0] = "float one" k["1"] = "string" k[true] = "bool"
print(k[1], k["1"], k[true], k[2^0])
-- iteration over array part in order
local seq = {}
for i, v in ipairs({"a", "b", "c", nil, "e"}) do seq[#seq + 1] = i .. v end
print(table.concat(seq, " "))
-- sorted pairs over string keys
local rec = {zeta = 1, alpha = 2, mid = 3}
local keys = {}
for key in pairs(rec) do keys[#keys + 1] = key end
table.sort(keys)
print(table.concat(keys, ","))
-- next, rawget, rawset, rawequal, rawlen
local mt = setmetatable({}, {__index = function(_, key) return key .. "!" end})
print(mt.hello, rawget(mt, "hello"), rawlen({1, 2}), rawequal(mt, mt), next({}, nil))
rawset(mt, "hello", "set")
print(mt.hello)
