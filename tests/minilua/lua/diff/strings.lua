-- Differential: string functions whose results do not depend on the number width.
local function show(...) print(select("#", ...), ...) end

show(("Hello World"):upper(), ("Hello World"):lower(), ("abc"):reverse(), ("abc"):len())
show(("hello"):sub(2, 4), ("hello"):sub(-3), ("hello"):sub(10), ("hello"):sub(0, 0), ("hello"):sub(-100, 2))
show(string.byte("ABC", 1, 3), string.byte("ABC", -1), string.byte("", 1))
show(string.char(76, 117, 97), string.rep("ab", 3, "-"), string.rep("x", 0), string.rep("", 5))
show(string.format("%d|%5d|%-5d|%05d|%+d", 42, 42, 42, 42, 42))
show(string.format("%s|%10s|%-10s|%.2s", "lua", "lua", "lua", "lua"))
show(string.format("%x|%X|%o|%c|%%", 255, 255, 8, 65))
show(string.format("%.2f|%8.3f|%e|%g|%g", 0.5, 0.25, 0.125, 0.5, 100))
show(string.format("%q", 'a "quoted"\n\\ string\0with\1control'))
show(string.format("%q|%q|%q", 42, true, nil))
show(string.format("%s %s %s", nil, true, 12))
show(tostring(12), tostring(-7), tostring(0.5), tostring(2.0), tostring(-0.25), tostring(1e100 * 1e300))
show(10 .. 20, 1 .. "", "x" .. 1.5)
show("10" + 5, "3" * "4", "2" ^ 3, -"7", "9" // 2, "9" % 4, "1.5" + 1)
show(#"\u{48}\u{49}", "\65\066\x43", "a\z
       b", '\'')
show(("x"):rep(3), ("%d"):format(7))
local parts = {}
for i = 1, 5 do parts[#parts + 1] = string.format("[%d:%s]", i, string.rep("*", i)) end
print(table.concat(parts, " "))
local s = ""
for i = 1, 100 do s = s .. string.char(65 + i % 26) end
print(#s, s:sub(1, 30))
print(("%5.1f"):format(3.25), ("%.0f"):format(0.5), ("%.3g"):format(1024))
print(pcall(string.rep))
print(pcall(string.char, 256))
print(pcall(("x").bad))
print(select("#", string.byte("hello", 1, -1)), string.byte("hello", 2, 4))
print(string.format("%-3s|%3s|", "toolong", "toolong"))
print(tostring(nil), tostring(false), type(tostring({})))
