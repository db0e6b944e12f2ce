// The Lua graphics bindings with hostile arguments: every function under
// vantorix.graphics (its classes' constructors and functions included) and
// every method of images, image tables, fonts, tile maps, sprites and
// nine-slices, called with up to six arguments chosen by the bytes: numbers
// at the edges, NaN and infinities, strings, tables, functions that return
// or raise, and objects of every class (of the wrong class too). Each call
// runs in a protected call with an instruction budget; whatever the
// arguments, it returns or raises a Lua error.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/allocator.h"
#include "foundation/file.h"
#include "foundation/file_backend.h"
#include "foundation/sdk_version.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"
#include "memory_backend.h"

#include "lauxlib.h"
#include "lua.h"

namespace {

lua_State* L = nullptr;
int gCallables = 0;  // registry ref: array of {name, function, selfKind}
int gValues = 0;     // registry ref: array of argument values
int gObjects = 0;    // registry ref: the objects among them
int gCallableCount = 0, gValueCount = 0;
int gReset = 0;      // registry ref: the compiled reset chunk

// Made once: the objects, the argument palette and the list of what to call.
const char kSetUp[] = R"(
local g = vantorix.graphics
local values = { false, true, 0, 1, -1, 2, 7, 8, 16, 100, 240, 400, 1000, 65535, 65536,
  0x7FFFFFFF, -0x7FFFFFFF - 1, -400, 0.5, -0.5, 1/0, -1/0, 0/0, 1e30, "", "a", "%s%d",
  string.rep("x", 300), "images/none", "\0", {}, {1, 2, 3}, {x = 1, y = 2}, {1, "a", {}},
  function(...) return ... end, function() error("raised") end, function() return 1, 2, 3 end }
local objects = {}
local function try(f, ...) local ok, v = pcall(f, ...) if ok and v ~= nil then objects[#objects + 1] = v end end
try(g.image.new, 16, 16)
try(g.image.new, 3, 5, g.kColorBlack)
try(g.imagetable.new, 2)
try(g.imagetable.new, 4, 2, 8, 8)
try(g.getSystemFont)
try(g.getFont)
if g.tilemap then try(g.tilemap.new) end
if g.sprite then try(g.sprite.new) end
if g.nineSlice then try(g.nineSlice.new, "images/none", 1, 1, 2, 2) end
local geometry = vantorix.geometry
if geometry then
  if geometry.rect then try(geometry.rect.new, 0, 0, 10, 10) end
  if geometry.point then try(geometry.point.new, 3, 4) end
  if geometry.lineSegment then try(geometry.lineSegment.new, 0, 0, 5, 5) end
  if geometry.polygon then try(geometry.polygon.new, 0, 0, 10, 0, 5, 5) end
  if geometry.affineTransform then try(geometry.affineTransform.new) end
end
for _, o in ipairs(objects) do values[#values + 1] = o end

local callables = {}
local function collect(prefix, t, depth, seen)
  if seen[t] then return end
  seen[t] = true
  local names = {}
  for k in pairs(t) do if type(k) == "string" then names[#names + 1] = k end end
  table.sort(names)
  for _, k in ipairs(names) do
    local v = rawget(t, k)
    if type(v) == "function" then callables[#callables + 1] = { prefix .. k, v, 0 }
    elseif type(v) == "table" and depth > 0 then collect(prefix .. k .. ".", v, depth - 1, seen) end
  end
end
collect("vantorix.graphics.", g, 2, {})
-- Methods, called with an object of their own class as self.
for i, o in ipairs(objects) do
  local mt = getmetatable(o)
  local index = type(mt) == "table" and rawget(mt, "__index")
  if type(index) == "table" then
    local names = {}
    for k, v in pairs(index) do if type(k) == "string" and type(v) == "function" then names[#names + 1] = k end end
    table.sort(names)
    for _, k in ipairs(names) do callables[#callables + 1] = { "method " .. k, index[k], i } end
  end
end
return callables, values, objects
)";

// Never called with arbitrary arguments: they end the game or wait.
bool skipped(const char* name)
{
    static const char* const kSkip[] = { "vantorix.graphics.sprite.performOnAllSprites" };
    for (const char* s : kSkip)
        if (strcmp(name, s) == 0) return true;
    return false;
}

void stopHook(lua_State* L, lua_Debug*) { luaL_error(L, "instruction budget spent"); }

// With VX_FUZZ_TRACE set, each call is printed before it runs: the way to
// read what a crashing input did.
void traceCall(lua_State* L, const char* name, int first, int args)
{
    static const bool on = getenv("VX_FUZZ_TRACE") != nullptr;
    if (!on) return;
    fprintf(stderr, "%s(", name);
    for (int i = 0; i < args; ++i) {
        const int at = first + i;
        if (i > 0) fprintf(stderr, ", ");
        if (lua_isinteger(L, at)) fprintf(stderr, "%lld", (long long)lua_tointeger(L, at));
        else if (lua_type(L, at) == LUA_TNUMBER) fprintf(stderr, "%.17g", lua_tonumber(L, at));
        else if (lua_type(L, at) == LUA_TSTRING) fprintf(stderr, "\"%.20s\"", lua_tostring(L, at));
        else fprintf(stderr, "%s", luaL_typename(L, at));
    }
    fprintf(stderr, ")\n");
}

void setUp()
{
    vx_fileSetBackend(memfs::backend());
    vx_fileSetBundlePath("/Games/F.vxx");
    vx_gameSDKVersion = 30101;
    // The device's own heap: a game asking for a huge table or image gets a
    // memory error, as on the device, not gigabytes of the host's.
    vx_setHeapSize(16 << 20);
    vx_heapInit();
    const char* error = nullptr;
    L = lua_newGameState(&error);
    if (L == nullptr) {
        fprintf(stderr, "no game state: %s\n", error ? error : "?");
        abort();
    }
    if (luaL_loadbuffer(L, kSetUp, sizeof kSetUp - 1, "=setup") != LUA_OK || lua_pcall(L, 0, 3, 0) != LUA_OK) {
        fprintf(stderr, "setup: %s\n", lua_tostring(L, -1));
        abort();
    }
    gObjects = luaL_ref(L, LUA_REGISTRYINDEX);
    gValueCount = (int)lua_rawlen(L, -1);
    gValues = luaL_ref(L, LUA_REGISTRYINDEX);
    gCallableCount = (int)lua_rawlen(L, -1);
    gCallables = luaL_ref(L, LUA_REGISTRYINDEX);
    if (gCallableCount == 0) abort();
}

// Puts back what a call may have left changed for the next input, so an
// input that fails fails alone too.
const char kReset[] = R"(
local g = vantorix.graphics
pcall(g.setDrawOffset, 0, 0)
pcall(g.clearClipRect)
pcall(g.setLineCapStyle, 0)
pcall(g.setStrokeLocation, 0)
pcall(g.setPolygonFillRule, 0)
pcall(g.setLineWidth, 1)
pcall(g.setColor, 0)
pcall(g.setBackgroundColor, 1)
pcall(g.setImageDrawMode, 0)
pcall(g.clearStencil)
pcall(g.setFontTracking, 0)
for i = 1, 64 do if not pcall(g.popContext) then break end end
if g.sprite and g.sprite.removeAll then pcall(g.sprite.removeAll) end
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (setUp(), true);
    (void)ready;
    size_t at = 0;
    auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    int calls = 0;
    while (at < size && calls++ < 16) {
        lua_settop(L, 0);
        lua_rawgeti(L, LUA_REGISTRYINDEX, gCallables);
        const int which = 1 + (int)((byte() | byte() << 8) % (unsigned)gCallableCount);
        lua_rawgeti(L, 1, which);
        lua_rawgeti(L, 2, 1);
        const char* name = lua_tostring(L, -1);
        if (name == nullptr || skipped(name)) continue;
        lua_pop(L, 1);
        lua_rawgeti(L, 2, 2);  // the function
        lua_rawgeti(L, 2, 3);
        const int selfKind = (int)lua_tointeger(L, -1);
        lua_pop(L, 1);
        lua_rawgeti(L, LUA_REGISTRYINDEX, gValues);
        const int values = lua_gettop(L);
        lua_pushvalue(L, values - 1);
        int args = 0;
        if (selfKind > 0 && (byte() & 3) != 0) {
            // Usually an object of its own class as self.
            lua_rawgeti(L, LUA_REGISTRYINDEX, gObjects);
            lua_rawgeti(L, -1, selfKind);
            lua_remove(L, -2);
            args = 1;
        }
        const int count = byte() % 7;
        for (int i = 0; i < count; ++i, ++args) {
            const uint8_t b = byte();
            if (b >= 250) lua_pushinteger(L, (lua_Integer)(int32_t)(byte() << 24 | byte() << 16 | byte() << 8 | byte()));
            else lua_rawgeti(L, values, 1 + b % gValueCount);
        }
        traceCall(L, name, lua_gettop(L) - args + 1, args);
        lua_sethook(L, stopHook, LUA_MASKCOUNT, 200000);
        lua_pcall(L, args, 0, 0);
        lua_sethook(L, nullptr, 0, 0);
    }
    lua_settop(L, 0);
    // Compiled once: parsing it was a fifth of a run.
    if (gReset == 0) {
        if (luaL_loadbuffer(L, kReset, sizeof kReset - 1, "=reset") != LUA_OK) abort();
        gReset = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, gReset);
    lua_pcall(L, 0, 0, 0);
    lua_gc(L, LUA_GCCOLLECT);
    return 0;
}
