-- string.pack, packsize and unpack with 32-bit integers and floats.

local function checkerror(msg, f, ...)
  local ok, e = pcall(f, ...)
  assert(not ok, "expected an error")
  assert(type(e) == "string" and string.find(e, msg, 1, true), "unexpected error: " .. tostring(e))
end

-- sizes of this build
local sizes = {b = 1, B = 1, h = 2, H = 2, i = 4, I = 4, l = 8, L = 8, j = 4, J = 4, T = 8, f = 4, d = 8, n = 4,
               i2 = 2, i16 = 16, x = 1}
for fmt, size in pairs(sizes) do assert(string.packsize(fmt) == size, fmt) end
assert(string.pack("j", -1) == "\xff\xff\xff\xff")
assert(#string.pack("n", 1.5) == 4 and #string.pack("s", "abc") == 11)
assert(string.packsize("!8bd") == 16 and string.packsize("bd") == 9 and string.packsize("!4bd") == 12)
assert(string.packsize("<i4>i4=i4") == 12)

-- integers
checkerror("integer overflow", string.pack, "i2", 40000)
checkerror("integer overflow", string.pack, "b", 128)
assert(string.pack("b", -128) == "\x80" and string.pack("B", 255) == "\xff")
checkerror("unsigned overflow", string.pack, "I1", 256)
checkerror("unsigned overflow", string.pack, "I1", -1)
assert(string.pack("<i4", 0x01020304) == "\4\3\2\1" and string.pack(">I2", 258) == "\1\2")
assert(string.pack("i8", -2) == "\xfe" .. string.rep("\xff", 7))
assert(string.pack("I8", 1) == "\1" .. string.rep("\0", 7))
assert(string.unpack("i8", string.pack("i8", -2)) == -2)
assert(string.unpack("l", string.rep("\xff", 8)) == -1)
checkerror("8-byte integer does not fit into Lua Integer", string.unpack, "l", "\0\0\0\0\1\0\0\0")
checkerror("8-byte integer does not fit into Lua Integer", string.unpack, "L", string.rep("\xff", 8))
assert(string.unpack("I3", "\1\2\3") == 0x030201 and string.unpack("i3", "\xff\xff\xff") == -1)
assert(string.unpack(">i2", "\xff\xfe") == -2 and string.unpack("J", "\xff\xff\xff\xff") == -1)
assert(string.unpack("i16", string.pack("i16", math.mininteger)) == math.mininteger)

-- floats: "d" is the 32-bit value widened, unpacked back to 32 bits
assert(string.unpack("f", string.pack("f", 0.5)) == 0.5)
assert(string.unpack("d", string.pack("d", 1 / 3)) == 1 / 3)
assert(string.unpack("n", string.pack("n", -2.25)) == -2.25)
assert(string.pack(">f", 1.0) == "\x3f\x80\0\0" and string.pack("<d", 1.0) == "\0\0\0\0\0\0\xf0\x3f")

-- strings
assert(string.pack("z", "hi") == "hi\0" and string.pack("s1", "abc") == "\3abc")
assert(string.pack("c5", "ab") == "ab\0\0\0")
checkerror("string length does not fit in given size", string.pack, "s1", string.rep("x", 256))
checkerror("string longer than given size", string.pack, "c2", "abc")
checkerror("string contains zeros", string.pack, "z", "a\0")
local str, nextpos = string.unpack("s1", "\3abcX")
assert(str == "abc" and nextpos == 5)
assert(string.unpack("z", "hi\0rest") == "hi" and string.unpack("c3", "abcdef") == "abc")
checkerror("data string too short", string.unpack, "s1", "\5ab")
checkerror("unfinished string for format 'z'", string.unpack, "z", "abc")

-- alignment, padding and options
assert(string.pack("!4 b Xi4", 1) == "\1\0\0\0")
assert(string.pack("bxb", 1, 2) == "\1\0\2")
assert(string.pack("!2 b h", 1, 2) == "\1\0\2\0")
checkerror("format asks for alignment not power of 2", string.pack, "!4i3", 1)
checkerror("invalid next option for option 'X'", string.pack, "X")
checkerror("invalid next option for option 'X'", string.pack, "Xc1")
checkerror("invalid format option 'y'", string.pack, "y")
checkerror("missing size for format option 'c'", string.pack, "c")
checkerror("integral size (17) out of limits [1,16]", string.pack, "i17", 1)
checkerror("integral size (0) out of limits [1,16]", string.pack, "i0", 1)
checkerror("variable-length format", string.packsize, "s")
checkerror("variable-length format", string.packsize, "z")
checkerror("format result too large", string.packsize, "c2147483630c2147483630")

-- unpack positions
local a, b, pos = string.unpack("bb", "\1\2\3")
assert(a == 1 and b == 2 and pos == 3)
local v2, p2 = string.unpack("b", "\1\2", 2)
assert(v2 == 2 and p2 == 3)
assert(string.unpack("b", "\1\2", -1) == 2)
checkerror("initial position out of string", string.unpack, "b", "\1", 3)
checkerror("data string too short", string.unpack, "i4", "\1\2")
assert(select("#", string.unpack("", "abc")) == 1 and string.unpack("", "abc", 4) == 4)

-- round trip of a mixed record
local rec = string.pack("<i4 d z s2 B", -7, 2.5, "name", "payload", 200)
local ri, rd, rz, rs, rb = string.unpack("<i4 d z s2 B", rec)
assert(ri == -7 and rd == 2.5 and rz == "name" and rs == "payload" and rb == 200)

print("pack ok")
