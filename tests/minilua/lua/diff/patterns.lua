-- Differential: pattern matching.
local function show(...) print(select("#", ...), ...) end

show(string.find("hello world", "wor"), string.find("hello world", "o", 6), string.find("hello", "xyz"))
show(string.find("a+b", "+", 1, true), string.find("a.b.c", ".", 2, true), string.find("abc", "", 10))
show(string.find("key = value", "(%w+)%s*=%s*(%w+)"))
show(string.match("2024-05-17", "(%d+)-(%d+)-(%d+)"))
show(string.match("  padded  ", "^%s*(.-)%s*$"), string.match("abc", "()b()"))
show(string.match("[[nested]] text", "%[%[(.-)%]%]"), string.match("f(a(b)c)", "%b()"))
show(string.match("THE (quick) fox", "%f[%a]%a+"), string.match("hello", ".-l"), string.match("hello", ".*l"))
show(string.match("x = 10, y = 20", "y = (%d+)"), string.match("abc", "^(a)(b)(c)$"))
show(string.match("aaa", "a-b"), string.match("aaab", "a-b"), string.match("ab", "a?a?b"))
show(string.match("hello", "(h)(e)(l)(l)(o)"))
show(string.match('"quoted" and \'single\'', "([\"'])(.-)%1"))
show(string.match("caps ABC lower", "%u+"), string.match("tab\there", "%c"), string.match("a1_b2", "[%w_]+"))
show(string.match("x^2", "%^"), string.match("100%", "%d+%%"), string.match("[x]", "[%[%]]"))
show(string.gsub("hello world", "o", "0"))
show(string.gsub("hello world", "(%w+)", "<%1>"))
show(string.gsub("hello world", "%w+", "%0 %0", 1))
show(string.gsub("abc", "", "-"))
show(string.gsub("hello", "l", {l = "L"}))
show(string.gsub("a,b,,c", ",", ";"))
show(string.gsub("one two", "(%w+) (%w+)", "%2 %1"))
show(string.gsub("$x + $y", "%$(%w+)", {x = "1", y = false}))
show(string.gsub("abc", ".", function(c) return c:byte() .. "," end))
show(string.gsub("abc", "b*", "X"))
show(string.gsub("  trim me  ", "^%s+", ""))
local words = {}
for w in string.gmatch("The quick brown fox", "%a+") do words[#words + 1] = w:lower() end
print(table.concat(words, "|"))
for k, v in string.gmatch("a=1, b=2, c=3", "(%w+)=(%w+)") do io.write(k, "->", v, " ") end
print()
for pos in string.gmatch("abcabc", "()b") do io.write(pos, " ") end
print()
local n = 0
for _ in string.gmatch("", ".*") do n = n + 1 end
print("empty matches", n)
print(pcall(string.find, "a", "%"))
print(pcall(string.find, "a", "[a"))
print(pcall(string.match, "a", "(()"))
print(pcall(string.gsub, "abc", "(b)", "%2"))
print(pcall(string.gsub, "abc", "b", "%"))
print(pcall(string.gsub, "abc", "b", function() return {} end))
print(pcall(string.rep("x", 1) .. "", "%"))
