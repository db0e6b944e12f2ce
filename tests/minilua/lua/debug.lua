-- Debug library as games see it: getinfo and traceback only.

local function checkerror(msg, f, ...)
  local ok, e = pcall(f, ...)
  assert(not ok, "expected an error")
  assert(type(e) == "string" and string.find(e, msg, 1, true), "unexpected error: " .. tostring(e))
end

-- only getinfo and traceback
for _, name in ipairs({"sethook", "gethook", "getlocal", "setlocal", "getupvalue", "setupvalue", "upvalueid",
                       "upvaluejoin", "getmetatable", "setmetatable", "getuservalue", "setuservalue",
                       "getregistry", "debug", "setcstacklimit"}) do
  assert(debug[name] == nil, name)
end
local names = {}
for k in pairs(debug) do names[#names + 1] = k end
table.sort(names)
assert(table.concat(names, ",") == "getinfo,traceback")

-- getinfo
local function lineOnly() local i = debug.getinfo(1, "l"); return i, debug.getinfo(1, "l").currentline end
local info, expected = lineOnly()
assert(info.currentline == expected)
assert(next(info, next(info)) == nil)            -- nothing but currentline
assert(debug.getinfo(100) == nil)
checkerror("bad argument #2 to 'debug.getinfo' (invalid option '>')", debug.getinfo, 1, ">S")
checkerror("bad argument #2 to 'debug.getinfo' (invalid option)", debug.getinfo, 1, "q")
checkerror("number expected", debug.getinfo, "x")
local ci = debug.getinfo(print)
assert(ci.what == "C" and ci.short_src == "[C]" and ci.currentline == -1 and ci.source == "=[C]")
assert(ci.func == print and ci.nups == 0 and ci.linedefined == -1)
local function g(a, b, ...) return a end local gLine = debug.getinfo(1, "l").currentline
local gi = debug.getinfo(g, "Su")
assert(gi.nparams == 2 and gi.isvararg == true and gi.nups == 0)
assert(gi.what == "Lua" and gi.linedefined == gLine and gi.lastlinedefined == gLine)
assert(gi.source == "@debug.lua" and gi.short_src == "debug.lua")
local main = debug.getinfo(1, "S")
assert(main.what == "main")
local function me() return debug.getinfo(1, "f").func end
assert(me() == me)
local function named() local i = debug.getinfo(1, "n"); return i end
local ni = named()
assert(ni.name == "named" and ni.namewhat == "local")
local up = 1
local function usesUp() return up end
assert(debug.getinfo(usesUp, "u").nups == 1)
local function tailCalled() local i = debug.getinfo(1, "t"); return i end
local function tailCaller() return tailCalled() end
assert(tailCaller().istailcall == true and named and debug.getinfo(1, "t").istailcall == false)
local lines = debug.getinfo(g, "L").activelines
assert(type(lines) == "table" and lines[gLine] == true)
local ri = debug.getinfo(1, "r")
assert(ri.ftransfer == 0 and ri.ntransfer == 0)
local all = debug.getinfo(1)
assert(all.currentline and all.source and all.func and all.namewhat and all.nups and all.istailcall ~= nil)

-- another thread
local co = coroutine.create(function() local x = 1; coroutine.yield(x) end)
coroutine.resume(co)
local cinfo = debug.getinfo(co, 1, "Sl")
assert(cinfo.what == "Lua" and cinfo.currentline > 0)
assert(debug.getinfo(co, 0, "n").name == "yield")
assert(debug.getinfo(co, 5) == nil)

-- traceback
local t = {}
assert(debug.traceback(t) == t)
assert(debug.traceback():find("^stack traceback:\n"))
assert(debug.traceback("msg"):find("^msg\nstack traceback:\n"))
assert(debug.traceback(12):find("^12\nstack traceback:"))
assert(debug.traceback(nil, 1):find("^stack traceback:"))
local ctb = debug.traceback(co)
assert(ctb:find("^stack traceback:\n\t%[C%]: in function 'coroutine.yield'"), ctb)
assert(debug.traceback(co, "m", 1):find("^m\nstack traceback:\n\tdebug.lua:%d+: in function <debug.lua:%d+>"))
local function where() return debug.traceback("here", 1) end
local tb = where()
assert(tb:find("\n\tdebug.lua:%d+: in upvalue 'where'") or tb:find("\n\tdebug.lua:%d+: in local 'where'"), tb)
assert(tb:find("\n\tdebug.lua:%d+: in main chunk\n\t%[C%]: in %?$"), tb)

-- long tracebacks: 10 levels, the skip line, the last 11 levels
local function rec(n)
  if n == 0 then return debug.traceback("deep", 1) end
  local r = rec(n - 1)
  return r
end
local deep = rec(40)
local _, entries = deep:gsub("\n\t", "")
assert(entries == 22, deep)
local skipped = tonumber(deep:match("%.%.%.\t%(skipping (%d+) levels%)"))
-- 41 levels of rec, the main chunk and the driver's C level: 43; 43 - 11 - 11
assert(skipped == 21, deep)
local short = rec(5)
assert(not short:find("skipping"))

print("debug ok")
