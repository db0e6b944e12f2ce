-- Differential: the utf8 library.
local s = "h\u{E4}ll\u{F6} w\u{F6}rld \u{20AC}"
print(#s, utf8.len(s), utf8.char(72, 228, 8364, 128512))
print(utf8.codepoint(s, 1, 6))
for p, c in utf8.codes("a\u{E4}\u{20AC}") do io.write(p, ":", c, " ") end
print()
print(utf8.offset(s, 3), utf8.offset(s, -1), utf8.offset(s, 0, 3), utf8.offset(s, 100))
print(utf8.len("\xff"), utf8.len("abc", 2), utf8.len("abc", 4), utf8.len(""))
print(pcall(utf8.codepoint, "\xff"))
print(pcall(utf8.char, -1))
print(pcall(utf8.offset, "\u{E4}", 1, 2))
for ch in s:gmatch(utf8.charpattern) do io.write("[", ch, "]") end
print()
print(utf8.len("\u{D7FF}\u{E000}"), utf8.len("\xED\xA0\x80"), utf8.len("\xED\xA0\x80", 1, -1, true))
print(utf8.char(0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF):byte(1, -1))
