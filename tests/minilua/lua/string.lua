-- String library: byte functions, format on 32-bit numbers, dump, and the
-- arithmetic metamethods of strings. Patterns and packing have their own files.

local function checkerror(msg, f, ...)
  local ok, e = pcall(f, ...)
  assert(not ok, "expected an error")
  assert(type(e) == "string" and string.find(e, msg, 1, true), "unexpected error: " .. tostring(e))
end

-- byte functions
assert(("hello"):len() == 5 and #"" == 0 and string.len("a\0b") == 3)
assert(("hello"):sub(2, -2) == "ell" and ("hello"):sub(-100, 100) == "hello")
assert(("hello"):sub(0) == "hello" and ("hello"):sub(3, 2) == "" and ("hello"):sub(-3) == "llo")
assert(("hello"):sub(math.mininteger, math.maxinteger) == "hello")
assert(("Hello"):upper() == "HELLO" and ("Hello"):lower() == "hello" and ("abc"):reverse() == "cba")
assert(string.byte("A") == 65 and select("#", string.byte("abc", 1, -1)) == 3)
local b1, b2, b3 = string.byte("abc", 1, -1)
assert(b1 == 97 and b2 == 98 and b3 == 99)
assert(select("#", string.byte("abc", 3, 1)) == 0 and string.byte("", 1) == nil)
assert(string.char(72, 105) == "Hi" and string.char() == "" and string.char(0, 255) == "\0\255")
checkerror("bad argument #2 to 'string.char' (value out of range)", string.char, 65, 256)
checkerror("value out of range", string.char, -1)
assert(string.rep("ab", 3, ",") == "ab,ab,ab" and string.rep("x", 0) == "" and string.rep("x", -5) == "")
assert(string.rep("ab", 3) == "ababab" and string.rep("", 1000) == "")
-- Nothing to repeat returns at once, whatever the count (the test's time
-- limit catches a loop over it).
assert(string.rep("", math.maxinteger) == "" and string.rep("", 1e9, "") == "")
checkerror("resulting string too large", string.rep, "xx", math.maxinteger)
checkerror("resulting string too large", string.rep, "x", math.maxinteger, ",")
-- a result of exactly the largest integer's length cannot be a string either:
-- refused at once, before anything is allocated
checkerror("resulting string too large", string.rep, "a", 1 << 30, ",")
checkerror("resulting string too large", string.rep, "ab", 1 << 30)
-- a start before the string and no end give no bytes
for _, case in ipairs({{-3, nil, 0}, {0, nil, 0}, {-2, nil, 1}, {-3, -1, 2}, {0, 1, 1}, {-100, 100, 2}}) do
  assert(select("#", string.byte("hi", case[1], case[2])) == case[3], "byte " .. case[1])
end
local big = string.rep("0123456789", 1000)
assert(#big == 10000 and big:sub(9995, 10000) == "456789")

-- format
assert(string.format("%d", 2147483647) == "2147483647")
assert(string.format("%d", -2147483648) == "-2147483648")
assert(string.format("%x", -1) == "ffffffff" and string.format("%X", 255) == "FF")
assert(string.format("%u", -1) == "4294967295" and string.format("%o", 8) == "10")
assert(string.format("%#x", 255) == "0xff" and string.format("%i", -5) == "-5")
assert(string.format("%5.1f", 3.14159) == "  3.1")
assert(string.format("%.3f", 2^31) == "2147483648.000")
assert(string.format("%.10f", 0.1) == "0.1000000015")           -- the float widened to double
assert(string.format("%g", 2^24) == "1.67772e+07" and string.format("%e", 1) == "1.000000e+00")
assert(string.format("%a", 1) == "0x1p+0")
assert(string.format("%d", 3.0) == "3")
checkerror("number has no integer representation", string.format, "%d", 3.5)
checkerror("number has no integer representation", string.format, "%d", 2^31)
checkerror("invalid format (width or precision too long)", string.format, "%100d", 1)
checkerror("invalid format (width or precision too long)", string.format, "%.100f", 1)
checkerror("invalid format (repeated flags)", string.format, "%------d", 1)
assert(string.format("%-5d|", 3) == "3    |" and string.format("%+d", 3) == "+3" and string.format("%05d", -3) == "-0003")
assert(string.format("%99d", 1):len() == 99 and string.format("%.99f", 1):len() == 101)
checkerror("invalid conversion '%F' to 'format'", string.format, "%F", 1)
checkerror("invalid conversion '%y' to 'format'", string.format, "%y", 1)
checkerror("bad argument #2 to 'string.format' (no value)", string.format, "%d")
assert(string.format("%%") == "%" and string.format("a%%b%s", "c") == "a%bc")
assert(string.format("%c%c", 72, 105) == "Hi" and string.format("%c", 0) == "\0")
assert(string.format("%5s", "ab") == "   ab" and string.format("%.2s", "abc") == "ab" and string.format("%-4s|", "a") == "a   |")
checkerror("string contains zeros", string.format, "%10s", "a\0b")
assert(string.format("%s", "a\0b") == "a\0b")
local long = string.rep("x", 120)
assert(string.format("%5s", long) == long)                   -- long strings are added unformatted
assert(string.format("%s %s %s", 1, 2.0, true) == "1 2.0 true")
assert(string.format("%s", setmetatable({}, {__tostring = function() return "T" end})) == "T")
assert(string.format("%p", 1) == "(null)" and string.format("%p", true) == "(null)" and string.format("%10p", nil) == "    (null)")
local tp = {}
assert(string.format("%p", tp) == string.format("%p", tp) and string.format("%p", tp) ~= string.format("%p", {}))
assert(string.format("%q", 1/0) == "1e9999" and string.format("%q", -1/0) == "-1e9999" and string.format("%q", 0/0) == "(0/0)")
assert(string.format("%q", math.mininteger) == "0x80000000" and string.format("%q", 255) == "255")
assert(string.format("%q", 0.5) == "0x1p-1")
assert(string.format("%q", "\n\0" .. "1") == '"\\\n\\0001"')
assert(string.format("%q", "a\"b\\c\1d\0") == '"a\\"b\\\\c\\1d\\0"')
assert(string.format("%q", nil) == "nil" and string.format("%q", false) == "false")
checkerror("specifier '%q' cannot have modifiers", string.format, "%10q", "x")
checkerror("value has no literal form", string.format, "%q", {})
assert(load("return " .. string.format("%q", "x\r\n\t\0y"))() == "x\r\n\t\0y")
assert(load("return " .. string.format("%q", math.mininteger))() == math.mininteger)
assert(load("return " .. string.format("%q", 0.1))() == 0.1)

-- dump: a chunk that loads back and runs the same
local function adder(x) return function(y) return x + y end end
local chunk = string.dump(adder)
assert(type(chunk) == "string" and chunk:sub(1, 4) == "\27Lua")
local reloaded = load(chunk, "adder", "b")
assert(reloaded(2)(3) == 5)
assert(load(string.dump(adder, true), "stripped", "b")(10)(1) == 11)
checkerror("unable to dump given function", string.dump, print)
checkerror("bad argument #1 to 'string.dump' (function expected, got number)", string.dump, 1)

-- arithmetic on strings
assert("10" + 1 == 11 and math.type("10" + 1) == "integer")
assert("10.0" + 1 == 11.0 and math.type("10.0" + 1) == "float")
assert("10" * "2" == 20 and -"2" == -2 and "3" // 2 == 1 and "2" ^ 2 == 4.0 and "7" % "4" == 3)
assert("0x10" + 0 == 16 and " 5 " - 1 == 4 and "1e1" / 2 == 5.0)
checkerror("attempt to add a 'string' with a 'number'", function() return "abc" + 1 end)
checkerror("attempt to mul a 'number' with a 'string'", function() return 2 * "x" end)
checkerror("attempt to unm a 'string' with a 'string'", function() return -"x" end)
local withAdd = setmetatable({}, {__add = function(a, b) return "added" end})
assert("x" + withAdd == "added")
checkerror("attempt to perform bitwise operation", function() return "3" & 1.5 end)
assert(("%d"):rep(2) == "%d%d" and ("x"):upper() == "X")   -- the string metatable's __index

print("string ok")
