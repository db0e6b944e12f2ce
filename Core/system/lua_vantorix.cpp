// The 52 core functions of the vantorix table, in their registration order
// (lua_coreFunctions, installed by lua_setupEnvironment): thin bindings of
// the runtime's button, crank, clock, accelerometer, power, collection,
// launch, console, menu, language and settings services. Game thread only,
// except the server-time completion, which may arrive on another thread
// and only queues a deferred callback.
#include "system/lua_vantorix.h"

#include <math.h>
#include <string.h>
#include <strings.h>

#include "foundation/allocator.h"
#include "foundation/buttons.h"
#include "foundation/datetime.h"
#include "foundation/platform.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_graphics_internal.h"
#include "luahost/lua_host.h"
#include "luahost/lua_update.h"
#include "luahost/luahost_internal.h"
#include "system/lua_services.h"
#include "system/system.h"
#include "system/system_services.h"

// Turns Lua arguments into runtime calls and pushes the answers back, with the button and calendar
// bindings sharing helpers chosen by an index or a flag. Server time is the one path that outlives
// its call: getServerTime stores the callback and asks the service, serverTimeArrived copies the
// answer and queues it, and deliverServerTime runs the callback on the game's Lua state. The
// callback's registry reference and the clear-console hook are the state held here. The reference
// belongs to one Lua state, so lua_resetCoreFunctionState must forget it when that state is
// replaced.
float lua_acceleratedCrankChange(float c);

namespace {

// While this is null, clearConsole does nothing.
lua_ClearConsoleCallback clearConsoleCallback = nullptr;
// One reference serves all requests, so a newer getServerTime call replaces the callback of an
// earlier one. LUA_NOREF means no callback is waiting.
int serverTimeRef = LUA_NOREF;

// A button argument (the last one): a mask, or a name without regard to case.
uint32_t buttonArgument(lua_State* L)
{
    // Reading the last argument ignores anything before it, such as the table a colon call passes
    // first.
    int i = lua_gettop(L);
    if (i == 0) return 0;
    // The type is tested rather than convertibility, so the string "32" is compared with the names
    // and gives 0, while the number 32 is the mask of A.
    if (lua_type(L, i) == LUA_TNUMBER) return (uint32_t)lua_tointeger(L, i);
    if (lua_type(L, i) != LUA_TSTRING) return 0;
    static const struct {
        const char* name;
        uint32_t mask;
    } kNames[] = {{"A", 32}, {"B", 16}, {"UP", 4}, {"DOWN", 8}, {"LEFT", 1}, {"RIGHT", 2}};
    // lua_tostring changes nothing here, as the value is already known to be a string. "left"
    // gives 1; an unknown name gives 0, which matches no button.
    const char* s = lua_tostring(L, i);
    for (const auto& n : kNames)
        if (strcasecmp(s, n.name) == 0) return n.mask;
    return 0;
}

// which selects the mask in the order vx_getButtonState fills them: 0 held, 1 just pressed, 2 just
// released. A mask of several buttons is true when at least one matches: 48 (A and B) against a
// state of 16 gives 48 & 16 = 16, so true.
int buttonTest(lua_State* L, int which)
{
    uint32_t state[3];
    vx_getButtonState(&state[0], &state[1], &state[2]);
    lua_pushboolean(L, (state[which] & buttonArgument(L)) != 0);
    return 1;
}

int apiVersion(lua_State* L)
{
    lua_pushinteger(L, 30101);
    lua_pushinteger(L, 10000);
    return 2;
}

int getFlipped(lua_State* L)
{
    lua_pushboolean(L, settings_getFlipped());
    return 1;
}

int buttonIsPressed(lua_State* L) { return buttonTest(L, 0); }
int buttonJustPressed(lua_State* L) { return buttonTest(L, 1); }
int buttonJustReleased(lua_State* L) { return buttonTest(L, 2); }

int getButtonState(lua_State* L)
{
    uint32_t current, pushed, released;
    vx_getButtonState(&current, &pushed, &released);
    // Three plain masks in the same bit layout as the names in buttonArgument: with A and LEFT
    // held the first is 32 + 1 = 33.
    lua_pushinteger(L, (lua_Integer)current);
    lua_pushinteger(L, (lua_Integer)pushed);
    lua_pushinteger(L, (lua_Integer)released);
    return 3;
}

int getCrankChange(lua_State* L)
{
    // Read once, so that the raw and the accelerated result describe the same movement.
    float c = system_getCrankChange();
    lua_pushnumber(L, c);
    lua_pushnumber(L, lua_acceleratedCrankChange(c));
    return 2;
}

int getCrankPosition(lua_State* L)
{
    lua_pushnumber(L, system_getCrankAngle());
    return 1;
}

int isCrankDocked(lua_State* L)
{
    lua_pushboolean(L, platform_isCrankDocked());
    return 1;
}

// ---- server time ----

struct ServerTimeResult {
    // Both texts are heap copies owned by the result, and either may be null.
    char* time;
    char* error;
};

// Frees the result on every path, including when no game is running or no callback was given.
int deliverServerTime(void* userdata)
{
    ServerTimeResult* r = (ServerTimeResult*)userdata;
    lua_State* L = gameLuaState;
    if (L != nullptr && serverTimeRef != LUA_NOREF) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, serverTimeRef);
        if (lua_type(L, -1) == LUA_TFUNCTION) {
            // The function is on the stack, so its reference can go before the call. Clearing it
            // first lets the callback itself call getServerTime: clearing afterwards would wipe
            // the new request's reference.
            luaL_unref(L, LUA_REGISTRYINDEX, serverTimeRef);
            serverTimeRef = LUA_NOREF;
            int nargs = 1;
            if (r->time != nullptr) {
                lua_pushstring(L, r->time);
                int ok = 0;
                // Lua converts the text to an integer: "1200" arrives as 1200, and text that is no
                // integer arrives as nil.
                lua_Integer t = lua_tointegerx(L, -1, &ok);
                lua_pop(L, 1);
                if (ok) lua_pushinteger(L, t);
                else lua_pushnil(L);
            } else {
                // nil keeps the time's place, so that an error text is always the second argument.
                lua_pushnil(L);
            }
            if (r->error != nullptr) {
                lua_pushstring(L, r->error);
                nargs = 2;
            }
            // The call consumes the function and its arguments; only a failure leaves a value, the
            // error, to be popped.
            if (lua_pcallWithErrorHandler(L, nargs, 0) != 0) {
                system_captureLuaError();
                lua_pop(L, 1);
            }
        } else {
            lua_pop(L, 1);
        }
    }
    vx_free(r->time);
    vx_free(r->error);
    vx_free(r);
    return 0;
}

// May run on another thread, so it touches no Lua state. The texts are copied because they are
// read later, after this function has returned.
void serverTimeArrived(const char* time, const char* error)
{
    ServerTimeResult* r = (ServerTimeResult*)vx_calloc(1, sizeof(ServerTimeResult));
    if (r == nullptr) return;
    r->time = time ? vx_strdup(time) : nullptr;
    r->error = error ? vx_strdup(error) : nullptr;
    system_queueCallback(deliverServerTime, r);
}

int getServerTime(lua_State* L)
{
    // Releases the callback of an unanswered request, which would otherwise stay in the registry.
    if (serverTimeRef != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, serverTimeRef);
    serverTimeRef = LUA_NOREF;
    int last = lua_gettop(L);
    if (last > 0 && lua_type(L, last) == LUA_TFUNCTION) {
        lua_pushvalue(L, last);
        serverTimeRef = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    // Comes after the reference is stored, since the service may answer before this call returns.
    // Without a callback the request is still made and its answer just freed.
    kova_getServerTime(serverTimeArrived);
    return 0;
}

// ---- clocks and calendar ----

int getCurrentTimeMilliseconds(lua_State* L)
{
    lua_pushinteger(L, (lua_Integer)platform_getCurrentTimeMilliseconds());
    return 1;
}

int getElapsedTime(lua_State* L)
{
    lua_pushnumber(L, platform_getElapsedTime());
    return 1;
}

int resetElapsedTime(lua_State*)
{
    platform_resetElapsedTime(0);
    return 0;
}

// Leaves the new table on top of the stack. epochFromTableIn reads the same field names, so a
// table made here can be passed back to it.
void pushTimeTable(lua_State* L, const DateTime& t)
{
    lua_createtable(L, 0, 8);
    const struct {
        const char* name;
        int value;
    } fields[] = {{"year", t.year},     {"month", t.month},   {"day", t.day},       {"weekday", t.weekday},
                  {"hour", t.hour},     {"minute", t.minute}, {"second", t.second}, {"millisecond", t.millisecond}};
    for (const auto& f : fields) {
        lua_pushinteger(L, f.value);
        lua_setfield(L, -2, f.name);
    }
}

int getTime(lua_State* L)
{
    DateTime t;
    platform_getLocalDateTime(&t);
    pushTimeTable(L, t);
    return 1;
}

int getGMTTime(lua_State* L)
{
    DateTime t;
    platform_getUTCDateTime(&t);
    pushTimeTable(L, t);
    return 1;
}

int getSecondsSinceEpoch(lua_State* L)
{
    DateTime t;
    platform_getUTCDateTime(&t);
    EpochTime e = vx_dateTimeToEpoch(&t);
    lua_pushinteger(L, (lua_Integer)e.seconds);
    // Microseconds become whole milliseconds, the rest cut off: 250999 gives 250.
    lua_pushinteger(L, (lua_Integer)(e.microseconds / 1000));
    return 2;
}

int timeFromEpochIn(lua_State* L, bool local)
{
    // Both arguments are required; a missing or non-integer one raises an error.
    lua_Integer s = luaL_checkinteger(L, 1), ms = luaL_checkinteger(L, 2);
    DateTime t;
    // Milliseconds become microseconds, 250 giving 250000. The cast comes before the
    // multiplication so that it is done in 64 bits. Seconds are taken as an unsigned 32-bit value.
    if (local) vx_epochToLocalDateTime((uint32_t)s, (int64_t)ms * 1000, &t);
    else vx_epochToDateTime((uint32_t)s, (int64_t)ms * 1000, &t);
    pushTimeTable(L, t);
    return 1;
}

int timeFromEpoch(lua_State* L) { return timeFromEpochIn(L, true); }
int GMTTimeFromEpoch(lua_State* L) { return timeFromEpochIn(L, false); }

// local decides whether the fields are read as local time or as UTC; the result is seconds and
// milliseconds, the form timeFromEpochIn takes.
int epochFromTableIn(lua_State* L, bool local)
{
    if (lua_type(L, 1) != LUA_TTABLE) return luaL_error(L, "Time table required.");
    // A missing or non-numeric field reads as 0. The pop keeps the stack level from one field to
    // the next.
    auto field = [L](const char* name) {
        lua_getfield(L, 1, name);
        lua_Integer v = lua_tointeger(L, -1);
        lua_pop(L, 1);
        return v;
    };
    DateTime t;
    // The casts keep only the low bits of each value, so fields must be in range: an hour of 256
    // would become 0.
    t.year = (uint16_t)field("year");
    t.month = (uint8_t)field("month");
    t.day = (uint8_t)field("day");
    t.weekday = (uint8_t)field("weekday");
    t.hour = (uint8_t)field("hour");
    t.minute = (uint8_t)field("minute");
    t.second = (uint8_t)field("second");
    t.millisecond = (uint16_t)field("millisecond");
    EpochTime e = local ? vx_localDateTimeToEpoch(&t) : vx_dateTimeToEpoch(&t);
    lua_pushinteger(L, (lua_Integer)e.seconds);
    lua_pushinteger(L, (lua_Integer)(e.microseconds / 1000));
    return 2;
}

int epochFromTime(lua_State* L) { return epochFromTableIn(L, true); }
int epochFromGMTTime(lua_State* L) { return epochFromTableIn(L, false); }

int shouldDisplay24HourTime(lua_State* L)
{
    lua_pushboolean(L, settings_get24HourTime());
    return 1;
}

// ---- accelerometer and power ----

int startAccelerometer(lua_State*)
{
    system_startAccelerometer();
    return 0;
}

int stopAccelerometer(lua_State*)
{
    system_stopAccelerometer();
    return 0;
}

int accelerometerIsRunning(lua_State* L)
{
    lua_pushboolean(L, system_isAccelerometerRunning());
    return 1;
}

int readAccelerometer(lua_State* L)
{
    // A stopped accelerometer gives three nils, so a script can tell it from a real reading of
    // zero and still gets three results.
    if (!system_isAccelerometerRunning()) {
        lua_pushnil(L);
        lua_pushnil(L);
        lua_pushnil(L);
        return 3;
    }
    float x = 0, y = 0, z = 0;
    system_getAccelerometer(&x, &y, &z);
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    lua_pushnumber(L, z);
    return 3;
}

int getBatteryVoltage(lua_State* L)
{
    lua_pushnumber(L, platform_getBatteryVoltage());
    return 1;
}

int getBatteryPercentage(lua_State* L)
{
    lua_pushnumber(L, platform_getBatteryPercentage());
    return 1;
}

// Reports fixed values: charging and USB are true, screws is false, whatever the host's power
// state.
int getPowerStatus(lua_State* L)
{
    lua_createtable(L, 0, 3);
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "charging");
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "USB");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "screws");
    return 1;
}

// ---- garbage collection ----

int setCollectsGarbage(lua_State* L)
{
    // lua_toboolean counts a missing argument or nil as false, and the number 0 as true.
    system_setCollectsGarbage(lua_toboolean(L, 1));
    return 0;
}

int setMinimumGCTime(lua_State* L)
{
    system_setMinimumGCTime(gfx_trunc(luaL_checknumber(L, 1)));
    return 0;
}

int setGCScaling(lua_State* L)
{
    // Both numbers are checked before the service is called, so a bad second argument raises an
    // error and leaves the scaling unchanged.
    float lo = luaL_checknumber(L, 1), hi = luaL_checknumber(L, 2);
    system_setGCScaling(lo, hi);
    return 0;
}

// ---- game flow ----

int restart(lua_State* L)
{
    const char* args = nullptr;
    // A number is accepted and turned into text, so restart(5) passes "5"; other types pass null.
    if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) args = lua_tostring(L, 1);
    // Without the hook nothing happens. It is given the running game's own path, which makes the
    // switch a restart.
    if (system_simHooks.requestGameSwitch) system_simHooks.requestGameSwitch(system_getGamePath(), args);
    return 0;
}

int exitToLauncher(lua_State*)
{
    system_switchToLauncher();
    return 0;
}

// ---- console, display and menu ----

int clearConsole(lua_State*)
{
    if (clearConsoleCallback != nullptr) clearConsoleCallback();
    return 0;
}

int setDebugDrawColor(lua_State* L)
{
    // All four components are required and checked before the hook is looked at, so a bad argument
    // raises an error even when no hook is set.
    float r = luaL_checknumber(L, 1), g = luaL_checknumber(L, 2);
    float b = luaL_checknumber(L, 3), a = luaL_checknumber(L, 4);
    if (system_simHooks.setDebugDrawColor) system_simHooks.setDebugDrawColor(r, g, b, a);
    return 0;
}

int setMenuImage(lua_State* L)
{
    // Omitting the argument is an error, whereas an explicit nil clears the image; lua_isnil alone
    // would not tell the script's mistake from a request to clear.
    if (lua_isnone(L, 1)) return luaL_typeerror(L, 1, "vantorix.graphics.image or nil");
    if (lua_isnil(L, 1)) {
        vx_setMenuImage(nullptr, 0);
        return 0;
    }
    LCDBitmap* b = lua_checkImage(L, 1);
    // The offset is optional and defaults to 0.
    vx_setMenuImage(b, (int)luaL_optinteger(L, 2, 0));
    return 0;
}

int drawFPS(lua_State* L)
{
    int x = gfx_trunc(luaL_checknumber(L, 1)), y = gfx_trunc(luaL_checknumber(L, 2));
    system_drawFPS(x, y);
    return 0;
}

int getFPS(lua_State* L)
{
    // Adding 0.5 before floorf rounds to the nearest integer: 29.6 becomes 30.1 and then 30. The
    // result is capped at 99, so 120 is reported as 99.
    int fps = (int)floorf(system_getFPS() + 0.5f);
    lua_pushinteger(L, fps > 99 ? 99 : fps);
    return 1;
}

int setNewlinePrinted(lua_State* L)
{
    lua_printNewline = lua_toboolean(L, 1) ? 1 : 0;
    return 0;
}

// ---- language and settings ----

int getSystemLanguage(lua_State* L)
{
    lua_pushinteger(L, system_getLanguage());
    return 1;
}

int getReduceFlashing(lua_State* L)
{
    lua_pushboolean(L, settings_getReduceFlashing());
    return 1;
}

int setCrankSoundsDisabled(lua_State* L)
{
    system_setCrankSoundsDisabled(lua_toboolean(L, 1));
    return 0;
}

int getSystemVolume(lua_State* L)
{
    // Scales a setting of 0 to 255 to 0.0 to 1.0: 51 gives 0.2.
    lua_pushnumber(L, (float)settings_getVolume() / 255.0f);
    return 1;
}

// Functions that do nothing in the simulator.
int doNothing(lua_State*) { return 0; }

// Returns nil explicitly, so the caller receives one value instead of none.
int getStats(lua_State* L)
{
    lua_pushnil(L);
    return 1;
}

int sendMirrorData(lua_State* L)
{
    // The answer is false whatever was passed, as nothing is sent.
    lua_pushboolean(L, 0);
    return 1;
}

}  // namespace

// Replaces the earlier callback; null turns clearConsole off.
extern "C" void lua_setClearConsoleCallback(lua_ClearConsoleCallback callback) { clearConsoleCallback = callback; }
// Takes no Lua state, so it drops the reference without luaL_unref; the registry entry goes when
// its state is closed. An answer still queued then finds LUA_NOREF and is only freed.
extern "C" void lua_resetCoreFunctionState(void) { serverTimeRef = LUA_NOREF; }

// Rows that share doNothing keep those names callable, so a script using them does not fail on a
// nil field. The null row marks the end and must stay last.
const luaL_Reg lua_coreFunctions[] = {
    {"apiVersion", apiVersion, 0},
    {"getFlipped", getFlipped, 0},
    {"buttonIsPressed", buttonIsPressed, 0},
    {"buttonJustPressed", buttonJustPressed, 0},
    {"buttonJustReleased", buttonJustReleased, 0},
    {"getButtonState", getButtonState, 0},
    {"setButtonQueueSize", lua_setButtonQueueSize, 20400},
    {"getCrankChange", getCrankChange, 0},
    {"getCrankPosition", getCrankPosition, 0},
    {"isCrankDocked", isCrankDocked, 0},
    {"getServerTime", getServerTime, 0},
    {"getCurrentTimeMilliseconds", getCurrentTimeMilliseconds, 0},
    {"getElapsedTime", getElapsedTime, 0},
    {"resetElapsedTime", resetElapsedTime, 0},
    {"getTime", getTime, 0},
    {"getGMTTime", getGMTTime, 0},
    {"getSecondsSinceEpoch", getSecondsSinceEpoch, 0},
    {"timeFromEpoch", timeFromEpoch, 0},
    {"GMTTimeFromEpoch", GMTTimeFromEpoch, 0},
    {"epochFromTime", epochFromTime, 0},
    {"epochFromGMTTime", epochFromGMTTime, 0},
    {"shouldDisplay24HourTime", shouldDisplay24HourTime, 0},
    {"startAccelerometer", startAccelerometer, 0},
    {"readAccelerometer", readAccelerometer, 0},
    {"stopAccelerometer", stopAccelerometer, 0},
    {"accelerometerIsRunning", accelerometerIsRunning, 0},
    {"getBatteryVoltage", getBatteryVoltage, 0},
    {"getBatteryPercentage", getBatteryPercentage, 0},
    {"getPowerStatus", getPowerStatus, 0},
    {"setCollectsGarbage", setCollectsGarbage, 0},
    {"setMinimumGCTime", setMinimumGCTime, 0},
    {"setGCScaling", setGCScaling, 0},
    {"start", lua_startFunction, 0},
    {"stop", lua_stopFunction, 0},
    {"restart", restart, 0},
    {"exitToLauncher", exitToLauncher, 0},
    {"wait", lua_waitFunction, 0},
    {"setDebugDrawColor", setDebugDrawColor, 0},
    {"clearConsole", clearConsole, 0},
    {"setMenuImage", setMenuImage, 0},
    {"getSystemLanguage", getSystemLanguage, 0},
    {"getLocalizedText", gfx_lua_getLocalizedText, 30100},
    {"setNewlinePrinted", setNewlinePrinted, 0},
    {"drawFPS", drawFPS, 0},
    {"getFPS", getFPS, 0},
    {"setAutoLockDisabled", doNothing, 0},
    {"getReduceFlashing", getReduceFlashing, 0},
    {"setCrankSoundsDisabled", setCrankSoundsDisabled, 0},
    {"setStatsInterval", doNothing, 0},
    {"getStats", getStats, 0},
    {"sendMirrorData", sendMirrorData, 0},
    {"getSystemVolume", getSystemVolume, 30100},
    {nullptr, nullptr, 0},
};
