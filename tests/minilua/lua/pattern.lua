-- Pattern matching: find, match, gmatch, gsub, their limits and messages.

local function checkerror(msg, f, ...)
  local ok, e = pcall(f, ...)
  assert(not ok, "expected an error")
  assert(type(e) == "string" and string.find(e, msg, 1, true), "unexpected error: " .. tostring(e))
end

-- find
local s, e = string.find("hello world", "o w")
assert(s == 5 and e == 7)
s, e = string.find("hello", "l+")
assert(s == 3 and e == 4)
assert(string.find("a.b", ".", 1, true) == 2 and string.find("a.b", "%.") == 2)
assert(string.find("abc", "b", 10) == nil and string.find("abc", "", 4) == 4 and string.find("abc", "", 5) == nil)
assert(string.find("abc", "b", -1) == nil and string.find("abc", "c", -1) == 3)
assert(string.find("a\0b", "\0", 1, true) == 2 and string.find("a\0b", "%z") == 2)
local s1, e1, cap = string.find("key=val", "(%w+)=")
assert(s1 == 1 and e1 == 4 and cap == "key")

-- match
local k, v = string.match("key=val", "(%w+)=(%w+)")
assert(k == "key" and v == "val")
assert(string.match("  trim  ", "^%s*(.-)%s*$") == "trim")
local p1, p2 = string.match("hello", "()ll()")
assert(p1 == 3 and p2 == 5 and math.type(p1) == "integer")
assert(string.match("THE (quick) fox", "%((%a+)%)") == "quick")
assert(string.match("f(a(b)c)d", "%b()") == "(a(b)c)")
assert(string.match("THE quick", "%f[%a]%a+", 4) == "quick")
assert(string.match('say "hi" ok', '(["\'])(.-)%1') == '"')
assert(select(2, string.match('say "hi" ok', '(["\'])(.-)%1')) == "hi")
assert(string.match("hello", "[^aeiou]+") == "h" and string.match("x-y", "[%-]") == "-" and string.match("]", "[]]") == "]")
assert(string.match("abc", "^b") == nil and string.match("abc", "c$") == "c" and string.match("a$c", "$c") == "$c")
assert(string.match("aaa", "a-") == "" and string.match("aaa", "a-$") == "aaa" and string.match("aaab", "a*") == "aaa")
assert(string.match("ab", "a?b") == "ab" and string.match("b", "a?b") == "b")
assert(string.match("2024-01-31", "(%d+)-(%d+)-(%d+)") == "2024")
assert(string.match("x1 Y_", "%W+") == " " and string.match("\t x", "%s+") == "\t ")
assert(string.match("abc", ".", 10) == nil)
assert(string.match("x", "[a-z]") == "x" and string.match("5", "[a-z]") == nil and string.match("-", "[a-]") == "-")

-- gmatch
local words = {}
for w in string.gmatch("one two three", "%a+") do words[#words + 1] = w end
assert(#words == 3 and words[3] == "three")
local pairsFound = {}
for key, val in string.gmatch("a=1, b=2", "(%w+)=(%w+)") do pairsFound[#pairsFound + 1] = key .. val end
assert(table.concat(pairsFound, ";") == "a1;b2")
local fromTwo = {}
for w in ("abc abd"):gmatch("ab.", 2) do fromTwo[#fromTwo + 1] = w end
assert(#fromTwo == 1 and fromTwo[1] == "abd")
local positions = 0
for _ in ("abc"):gmatch("()") do positions = positions + 1 end
assert(positions == 4)
local co = coroutine.wrap(function()
  for w in ("x y"):gmatch("%a") do coroutine.yield(w) end
end)
assert(co() == "x" and co() == "y")

-- gsub
local r, n = string.gsub("hello world", "o", "0")
assert(r == "hell0 w0rld" and n == 2)
assert(string.gsub("abc", "%w", "%0%0") == "aabbcc")
assert(string.gsub("hello world", "(%w+)", "<%1>") == "<hello> <world>")
assert(string.gsub("abc", "", "-") == "-a-b-c-")
assert(string.gsub("abc", "b", "%%") == "a%c")
assert(string.gsub("$name is $age", "%$(%w+)", {name = "Bob", age = 30}) == "Bob is 30")
assert(string.gsub("abc", "%w", function(c) if c == "b" then return false end return c:upper() end) == "AbC")
assert(string.gsub("abc", "b", "x", 0) == "abc" and select(2, string.gsub("aaa", "a", "b", 2)) == 2)
assert(string.gsub("abc", "^a", "x") == "xbc" and string.gsub("aaa", "^a", "x") == "xaa")
assert(string.gsub("hello", "()l", "%1") == "he34o")
local same = "unchanged"
assert(string.gsub(same, "z", "y") == same)
checkerror("invalid replacement value (a table)", string.gsub, "abc", "b", function() return {} end)
checkerror("invalid use of '%' in replacement string", string.gsub, "abc", "b", "%x")
checkerror("invalid use of '%' in replacement string", string.gsub, "abc", "b", "%")
checkerror("invalid capture index %2", string.gsub, "abc", "(b)", "%2")
checkerror("string/function/table expected, got boolean", string.gsub, "abc", "b", true)

-- malformed patterns and limits
checkerror("malformed pattern (ends with '%')", string.find, "a", "%")
checkerror("malformed pattern (missing ']')", string.find, "a", "[a")
checkerror("malformed pattern (missing arguments to '%b')", string.find, "a", "%b")
checkerror("missing '[' after '%f' in pattern", string.find, "a", "%fa")
checkerror("invalid pattern capture", string.match, "a", "a)")
checkerror("unfinished capture", string.match, "a", "(a")
checkerror("invalid capture index %1", string.find, "a", "%1")
checkerror("too many captures", string.find, "a", string.rep("(", 33) .. "a" .. string.rep(")", 33))
assert(string.find("a", string.rep("(", 32) .. "a" .. string.rep(")", 32)) == 1)
checkerror("pattern too complex", string.match, string.rep("a", 300), string.rep("a?", 300))
assert(#string.match(string.rep("a", 150), string.rep("a?", 150)) == 150)

print("pattern ok")
