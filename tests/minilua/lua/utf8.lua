-- utf8 library, strict and lax.

local function checkerror(msg, f, ...)
  local ok, e = pcall(f, ...)
  assert(not ok, "expected an error")
  assert(type(e) == "string" and string.find(e, msg, 1, true), "unexpected error: " .. tostring(e))
end

assert(utf8.char(72, 228, 8364) == "H\xC3\xA4\xE2\x82\xAC")
assert(utf8.char(0x7FFFFFFF) == "\xFD\xBF\xBF\xBF\xBF\xBF" and #utf8.char(0x7FFFFFFF) == 6)
assert(utf8.char(0x10FFFF) == "\xF4\x8F\xBF\xBF" and utf8.char() == "" and utf8.char(0) == "\0")
checkerror("bad argument #1 to 'utf8.char' (value out of range)", utf8.char, -1)
checkerror("bad argument #2 to 'utf8.char' (value out of range)", utf8.char, 65, math.mininteger)
assert(utf8.charpattern == "[\0-\x7F\xC2-\xFD][\x80-\xBF]*" and #utf8.charpattern == 14)

-- len
assert(utf8.len("h\xC3\xA4ll\xE2\x82\xAC") == 5 and utf8.len("") == 0)
local n, p = utf8.len("\xED\xA0\x80")     -- a surrogate
assert(n == nil and p == 1)
assert(utf8.len("\xED\xA0\x80", 1, -1, true) == 1)
n, p = utf8.len("ab\xFFc")
assert(n == nil and p == 3)
assert(utf8.len("abc", 2) == 2 and utf8.len("abc", 4) == 0 and utf8.len("abc", -1) == 1)
checkerror("initial position out of bounds", utf8.len, "abc", 5)
checkerror("final position out of bounds", utf8.len, "abc", 1, 4)

-- codepoint
local cps = {utf8.codepoint("h\xC3\xA4ll\xE2\x82\xAC", 1, -1)}
assert(table.concat(cps, ",") == "104,228,108,108,8364")
assert(utf8.codepoint("abc") == 97 and select("#", utf8.codepoint("abc", 3, 2)) == 0)
checkerror("invalid UTF-8 code", utf8.codepoint, "\xC0\x80")               -- overlong
checkerror("invalid UTF-8 code", utf8.codepoint, "\xF4\x90\x80\x80")       -- above 0x10FFFF
assert(utf8.codepoint("\xF4\x90\x80\x80", 1, 1, true) == 0x110000)
assert(utf8.codepoint(utf8.char(0x7FFFFFFF), 1, 1, true) == 0x7FFFFFFF)
checkerror("bad argument #2 to 'utf8.codepoint' (out of bounds)", utf8.codepoint, "abc", 0)
checkerror("bad argument #3 to 'utf8.codepoint' (out of bounds)", utf8.codepoint, "abc", 1, 4)

-- offset
local s = "a\xE2\x82\xACb"
assert(utf8.offset(s, 0, 3) == 2 and utf8.offset(s, 0, 4) == 2 and utf8.offset(s, 0, 5) == 5)
assert(utf8.offset(s, 1) == 1 and utf8.offset(s, 2) == 2 and utf8.offset(s, 3) == 5 and utf8.offset(s, 4) == 6)
assert(utf8.offset(s, 5) == nil)
assert(utf8.offset(s, -1) == 5 and utf8.offset(s, -2) == 2 and utf8.offset(s, -4) == nil)
checkerror("bad argument #3 to 'utf8.offset' (position out of bounds)", utf8.offset, "abc", 1, 5)
checkerror("initial position is a continuation byte", utf8.offset, s, 1, 3)

-- codes
local seen = {}
for pos, code in utf8.codes("a\xC3\xA4\xE2\x82\xAC") do seen[#seen + 1] = pos .. ":" .. code end
assert(table.concat(seen, ",") == "1:97,2:228,4:8364")
checkerror("invalid UTF-8 code", function() for _ in utf8.codes("a\xFFb") do end end)
checkerror("invalid UTF-8 code", function() for _ in utf8.codes("\xED\xA0\x80") do end end)
for _ in utf8.codes("\xED\xA0\x80", true) do end
local count = 0
for _ in utf8.codes("") do count = count + 1 end
assert(count == 0)

-- the pattern walks characters
local chars = {}
for ch in ("x\xC3\xA4\xE2\x82\xAC"):gmatch(utf8.charpattern) do chars[#chars + 1] = #ch end
assert(table.concat(chars, ",") == "1,2,3")

print("utf8 ok")
