-- The language's numbers in this dialect: 32-bit integers that wrap, 32-bit
-- floats, and the conversions between them and strings.

local function checkerror(msg, f, ...)
  local ok, e = pcall(f, ...)
  assert(not ok, "expected an error")
  assert(type(e) == "string" and string.find(e, msg, 1, true), "unexpected error: " .. tostring(e))
end

-- integer wrap-around at 2^31
local big = 2147483647
assert(big + 1 == -2147483648 and 2147483647 + 1 == -2147483648)
assert(-big - 2 == 2147483647)
assert(big * 2 == -2 and 65536 * 65536 == 0)
assert(math.mininteger // -1 == math.mininteger and math.mininteger % -1 == 0)
assert(0xffffffff == -1 and 0x7fffffff == big and 0x100000000 == 0)
assert(1 << 31 == math.mininteger and 1 << 32 == 0 and -1 >> 1 == 0x7fffffff and -1 >> 31 == 1)
assert(~0 == -1 and 5 & 3 == 1 and 5 | 3 == 7 and 5 ~ 3 == 6 and 1 << -1 == 0 and 2 >> -1 == 4)
assert(2147483648 == 2^31 and math.type(2147483648) == "float")   -- an integer numeral too large is a float
assert(math.type(2147483647) == "integer")

-- floats are single precision
assert(16777216.0 + 1 == 16777216.0)
assert(0.1 + 0.2 == 0.3)
assert(1e38 * 10 == math.huge and 1e-46 == 0.0)
assert(3.4028235e38 < math.huge)
assert(2^24 + 1.0 == 2^24)

-- mixed comparisons are exact
assert(16777217 ~= 16777216.0 and 16777217 > 16777216.0 and 16777216 == 16777216.0)
assert(2147483647 < 2^31 and 2147483647 ~= 2^31 and -2147483648 == -2^31)
assert(math.maxinteger < math.huge and math.mininteger > -math.huge)
assert(1 < 1.5 and 2 > 1.5 and 1 == 1.0)

-- arithmetic rules
assert(math.type(3 // 1) == "integer" and 7 // 2 == 3 and -7 // 2 == -4 and 7 % -3 == -2 and -7 % 3 == 2)
assert(7.5 // 2 == 3.0 and math.type(7.5 // 2) == "float" and 5.5 % 2 == 1.5)
assert(10 / 2 == 5.0 and math.type(10 / 2) == "float" and 2^2 == 4.0)
assert(1 / 0 == math.huge and -1 / 0 == -math.huge and 0 / 0 ~= 0 / 0)
checkerror("attempt to divide by zero", function() local z = 0 return 1 // z end)
checkerror("attempt to perform 'n%0'", function() local z = 0 return 1 % z end)
assert(1.0 // 0 == math.huge and (-1) % math.huge == math.huge)
checkerror("number has no integer representation", function() return 1.5 | 0 end)
checkerror("has no integer representation", function() local f = 2^31 return f | 0 end)
assert(3.0 | 0 == 3 and "7" + 0 == 7)

-- numeric for loops do not wrap
local count = 0
for i = math.maxinteger - 2, math.maxinteger do count = count + 1 end
assert(count == 3)
count = 0
for i = math.mininteger + 2, math.mininteger, -1 do count = count + 1 end
assert(count == 3)
count = 0
for i = 1, 0 do count = count + 1 end
assert(count == 0)
count = 0
for x = 0, 1, 0.25 do count = count + 1 end
assert(count == 5)
checkerror("'for' step is zero", function() for i = 1, 2, 0 do end end)
checkerror("bad 'for' initial value (number expected, got string)", function() for i = "a", 2 do end end)

-- strings and numbers
assert(tonumber("0x7fffffff") == big and tonumber("0xffffffff") == -1)
assert(math.type(tonumber("2147483648")) == "float")
assert(tostring(16777217) == "16777217" and tostring(16777217.0) == "1.677722e+07")
assert(tostring(1e15) == "1e+15" and tostring(123456.7) == "123456.7" and tostring(1234567.8) == "1234568.0")
assert(tostring(-0.0) == "-0.0" and tostring(0.5) == "0.5")
assert(10 .. "" == "10" and 1.5 .. "" == "1.5" and 2^63 .. "" == "9.223372e+18")
assert(#tostring(math.mininteger) == 11)

print("numbers ok")
