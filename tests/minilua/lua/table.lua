-- Table library: the manual's seven functions and the sizing, creation,
-- copy and search functions.

local function checkerror(msg, f, ...)
  local ok, e = pcall(f, ...)
  assert(not ok, "expected an error")
  assert(type(e) == "string" and string.find(e, msg, 1, true), "unexpected error: " .. tostring(e))
end

-- getsize and create
local a, h = table.getsize({})
assert(a == 0 and h == 0)
a, h = table.getsize(table.create(10, 5))
assert(a == 10 and h == 8)              -- hash sizes are powers of two
a, h = table.getsize(table.create(4, 3))
assert(a == 4 and h == 4)
a, h = table.getsize(table.create("x", nil))
assert(a == 0 and h == 0)
a, h = table.getsize({1, 2, 3})
assert(a == 3 and h == 0)
a, h = table.getsize({x = 1, y = 2})
assert(a == 0 and h == 2)
checkerror("table expected", table.getsize, 5)
checkerror("table overflow", table.create, -1, 1)

-- the length operator may lower the recorded array size to a border
local sparse = table.create(8, 0)
for i = 1, 8 do sparse[i] = i end
sparse[5], sparse[6], sparse[7], sparse[8] = nil, nil, nil, nil
local n = #sparse
assert(n == 4)
assert(select(1, table.getsize(sparse)) <= 8)

-- shallowcopy
local src = {1, 2, 3}
local c = table.shallowcopy(src)
a, h = table.getsize(c)
assert(c ~= src and a == 3 and h == 1)  -- a source without hash part gives one node
assert(c[1] == 1 and c[2] == 2 and c[3] == 3)
local dest = {keep = true, [1] = "old"}
assert(table.shallowcopy(src, dest) == dest)
assert(dest.keep and dest[1] == 1 and dest[3] == 3)
local inner = {}
local withInner = table.shallowcopy({t = inner})
assert(withInner.t == inner)                -- values are shared
local logged = {}
local guarded = setmetatable({}, {__newindex = function(t, k, v) logged[#logged + 1] = k; rawset(t, k, v) end})
table.shallowcopy({x = 1}, guarded)
assert(logged[1] == "x" and guarded.x == 1)  -- stores go through __newindex
assert(getmetatable(table.shallowcopy(setmetatable({}, {}))) == nil)
checkerror("table expected", table.shallowcopy, 1)
checkerror("table expected", table.shallowcopy, 1, {})

-- deepcopy
inner = {1, {2}}
local key = {}
local s = {inner = inner, [key] = inner, n = 5}
local d = table.deepcopy(s)
assert(d ~= s and d.n == 5)
assert(d.inner ~= inner and d.inner[1] == 1 and d.inner[2] ~= inner[2] and d.inner[2][1] == 2)
assert(d[key] ~= nil and d[key] ~= inner)   -- keys are shared, values copied
local shared = {}
local twice = table.deepcopy({shared, shared})
assert(twice[1] ~= twice[2])                -- a table met twice is copied twice
assert(getmetatable(table.deepcopy(setmetatable({}, {}))) == nil)
local deep = {}
local cur = deep
for i = 1, 150 do cur.next = {depth = i}; cur = cur.next end
local dc = table.deepcopy(deep)
for i = 1, 150 do dc = dc.next; assert(dc.depth == i) end
-- a table that contains itself ends in a Lua error, not a native stack overflow
local cyc = {}
cyc.self = cyc
checkerror("nested more than 200 levels", table.deepcopy, cyc)
local ca, cb = {}, {}
ca.b, cb.a = cb, ca
checkerror("nested more than 200 levels", table.deepcopy, ca)
checkerror("The argument passed to table.deepcopy() must be a table (argument passed was a number)", table.deepcopy, 5)
checkerror("(argument passed was a no value)", table.deepcopy)

-- indexOfElement
local list = {1, "a", 2.0}
assert(table.indexOfElement(list, "a") == 2)
assert(table.indexOfElement(list, 2) == 3)
assert(table.indexOfElement(list, 1.0) == 1)
assert(table.indexOfElement({16777217}, 16777216) == 1)   -- equal as 32-bit floats
assert(table.indexOfElement({1, nil, 3}, 3) == nil)       -- stops at the first nil
assert(table.indexOfElement({"ab\0x"}, "ab\0y") == 1)     -- compared as zero-terminated strings
assert(table.indexOfElement({0/0}, 0/0) == nil)
local obj = {}
assert(table.indexOfElement({{}, obj}, obj) == 2)
assert(table.indexOfElement(5, 5) == nil and table.indexOfElement({}) == nil)
assert(table.indexOfElement({"x"}, "y") == nil)
checkerror("indexOfElement can not check for elements of type boolean", table.indexOfElement, {}, true)
checkerror("indexOfElement can not check for elements of type nil", table.indexOfElement, {}, nil)
checkerror("indexOfElement can not check for elements of type function", table.indexOfElement, {}, print)

-- insert and remove
local l = {1, 2, 3}
table.insert(l, 4)
table.insert(l, 1, 0)
assert(table.concat(l, ",") == "0,1,2,3,4")
checkerror("wrong number of arguments to 'insert'", table.insert, {}, 1, 2, 3)
checkerror("bad argument #2 to 'table.insert' (position out of bounds)", table.insert, {}, 3, 1)
assert(table.remove(l) == 4 and table.remove(l, 1) == 0 and table.concat(l, ",") == "1,2,3")
assert(table.remove({}) == nil)
assert(table.remove({}, 0) == nil)
checkerror("bad argument #2 to 'table.remove' (position out of bounds)", table.remove, {1, 2, 3}, 5)
local tail = {1, 2, 3}
assert(table.remove(tail, 4) == nil and #tail == 3)

-- unpack and pack
assert(select("#", table.unpack({1, 2, 3})) == 3)
assert(select("#", table.unpack({1, 2, 3}, 1, 0)) == 0)
assert(select("#", table.unpack({}, 3, 5)) == 3)
checkerror("too many results to unpack", table.unpack, {}, 1, math.maxinteger)
checkerror("too many results to unpack", table.unpack, {}, math.mininteger, math.maxinteger)
local p = table.pack(1, nil, 3)
assert(p.n == 3 and p[1] == 1 and p[2] == nil and p[3] == 3)
a, h = table.getsize(p)
assert(a == 3 and h == 1)
assert(table.pack().n == 0)

-- move
local m = table.move({1, 2, 3}, 1, 3, 2)
assert(table.concat(m, ",") == "1,1,2,3")
m = table.move({1, 2, 3, 4}, 2, 4, 1)
assert(table.concat(m, ",") == "2,3,4,4")
local other = {}
assert(table.move({1, 2}, 1, 2, 3, other) == other and other[3] == 1 and other[4] == 2)
checkerror("too many elements to move", table.move, {}, -1, math.maxinteger, 1)
checkerror("destination wrap around", table.move, {}, 1, 10, math.maxinteger - 5)

-- concat
assert(table.concat({1, 2.5, "x"}, "-") == "1-2.5-x")
assert(table.concat({}, ",") == "" and table.concat({1, 2, 3}, ",", 2, 3) == "2,3")
checkerror("invalid value (table) at index 2 in table for 'concat'", table.concat, {1, {}, 3})

-- sort
local nums = {5, 3, 8, 1, 9, 2, 7}
table.sort(nums)
assert(table.concat(nums, " ") == "1 2 3 5 7 8 9")
table.sort(nums, function(x, y) return x > y end)
assert(table.concat(nums, " ") == "9 8 7 5 3 2 1")
local big = {}
for i = 1, 1000 do big[i] = (i * 7919) % 1009 end
table.sort(big)
for i = 2, 1000 do assert(big[i - 1] <= big[i]) end
local words = {"pear", "apple", "fig"}
table.sort(words)
assert(table.concat(words, ",") == "apple,fig,pear")
local bad = {}
for i = 1, 100 do bad[i] = i % 7 end
checkerror("invalid order function for sorting", table.sort, bad, function() return true end)
checkerror("array too big", table.sort, setmetatable({}, {__len = function() return math.maxinteger end}))
checkerror("bad argument #2 to 'table.sort' (function expected, got number)", table.sort, {1, 2}, 3)
checkerror("attempt to compare", table.sort, {1, "x", 2})

-- values with metamethods stand in for tables
local store = {}
local stand = setmetatable({}, {
  __index = function(_, k) return store[k] end,
  __newindex = function(_, k, v) store[k] = v end,
  __len = function() return #store end,
})
table.insert(stand, "a")
table.insert(stand, "b")
assert(store[1] == "a" and store[2] == "b" and table.concat(stand, ",") == "a,b")
checkerror("table expected, got number", table.insert, 1, 2)

print("table ok")
