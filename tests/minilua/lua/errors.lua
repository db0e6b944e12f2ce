-- Runtime error messages where this dialect follows its own wording (the
-- others are compared with the reference interpreter in diff/errors.lua).

local function errorOf(f, ...)
  local ok, e = pcall(f, ...)
  assert(not ok, "expected an error")
  return e
end

-- calls of values that cannot be called name the value when the code does
assert(errorOf(function() undefinedFunction() end) == "errors.lua:11: global 'undefinedFunction' is not callable (a nil value)")
assert(errorOf(function() local s = "str"; s() end) == "errors.lua:12: local 's' is not callable (a string value)")
assert(errorOf(function() local t = {} t.method() end) == "errors.lua:13: field 'method' is not callable (a nil value)")
assert(errorOf(function() local obj = {} obj:method() end) == "errors.lua:14: method 'method' is not callable (a nil value)")
assert(errorOf(function() return ("abc"):bad() end) == "errors.lua:15: method 'bad' is not callable (a nil value)")
assert(errorOf(function() (nil)() end) == "errors.lua:16: attempt to call a nil value")
local named = setmetatable({}, {__name = "Widget"})
assert(errorOf(function() return named + 1 end) == "errors.lua:18: attempt to perform arithmetic on a Widget value (upvalue 'named')")

-- API checks raise Lua errors with the position of the calling Lua function
local e = errorOf(table.getsize, 1)
assert(e:find("failed expression: ((((1", 1, true) or e:find("table expected", 1, true), e)
assert(e:find(" at lapi.cpp:%d+$"), e)

print("errors ok")
