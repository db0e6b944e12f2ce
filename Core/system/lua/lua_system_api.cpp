// vantorix.system and vantorix.system.wifi for the system's own apps (games
// under "/System/"): device settings, game switching, notifications,
// default permissions, time, lock and disk state, and the simulated Wi-Fi.
// Thin wrappers; the asynchronous ones keep one pending callback each (see
// lua_system_async.h). Games elsewhere get none of it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/file.h"
#include "foundation/platform.h"
#include "luahost/lua_class.h"
#include "luahost/lua_graphics_internal.h"
#include "luahost/lua_host.h"
#include "system/lua_services.h"
#include "system/lua/lua_system_api.h"
#include "system/lua/lua_system_async.h"
#include "system/permissions.h"
#include "system/system.h"
#include "system/system_api_services.h"
#include "system/system_services.h"

#include "lauxlib.h"
#include "lua.h"

namespace {

// Pushes and returns the result count in one expression, which lets the getters below be single
// return statements. Any nonzero value becomes true.
int pushBool(lua_State* L, int v)
{
    lua_pushboolean(L, v);
    return 1;
}

// The integer counterpart of pushBool, also returning a count of one.
int pushInt(lua_State* L, lua_Integer v)
{
    lua_pushinteger(L, v);
    return 1;
}

// ---- games and apps ----

int sys_switchToGame(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    const char* args = luaL_optstring(L, 2, nullptr);
    // The hook is optional: without one the call does nothing, though the arguments above have
    // been checked by then.
    if (system_simHooks.requestGameSwitch) system_simHooks.requestGameSwitch(path, args);
    return 0;
}

int sys_switchToLauncher(lua_State*)
{
    // The same hook as switchToGame, with a fixed path and no arguments.
    if (system_simHooks.requestGameSwitch) system_simHooks.requestGameSwitch("/System/Launcher.vxx", nullptr);
    return 0;
}

int sys_isIntroAvailable(lua_State* L) { return pushBool(L, system_isIntroAvailable()); }

int sys_getPreviousApp(lua_State* L)
{
    lua_pushstring(L, system_getGamePath());
    return 1;
}

// Keys run from 0 to 4, so the launcher sits at key 0. Lua's array part begins at 1, hence the
// sizes: four array slots for keys 1 to 4 and one hash slot for key 0.
int sys_getSystemApps(lua_State* L)
{
    static const char* const kApps[] = {"/System/Launcher.vxx", "/System/Setup.vxx", "/System/SetupIntro.vxx",
                                        "/System/Catalog.vxx", "/System/Settings.vxx"};
    lua_createtable(L, 4, 1);
    for (int i = 0; i < 5; ++i) {
        lua_pushstring(L, kApps[i]);
        lua_rawseti(L, -2, i);
    }
    return 1;
}

int sys_getMetadata(lua_State* L)
{
    lua_pushMetadata(L, luaL_checkstring(L, 1));
    return 1;
}

// Reads the last argument, so the number is found whether the function is called with a dot or
// with a colon, which puts the table first. With no arguments, index 1 is checked and raises the
// usual argument error.
int sys_pushNotification(lua_State* L)
{
    vx_pushNotification((int)luaL_checkinteger(L, lua_gettop(L) > 0 ? lua_gettop(L) : 1));
    return 0;
}

int sys_popNotification(lua_State* L)
{
    int n = vx_popNotification();
    // -1 stands for no notification and becomes nil, so it cannot be passed on as a number.
    if (n == -1) lua_pushnil(L);
    else lua_pushinteger(L, n);
    return 1;
}

// Shared by the names that must exist but have no effect here, such as takeScreenshot and
// factoryReset. It ignores its arguments and returns no values.
int sys_nothing(lua_State*) { return 0; }
int sys_isLocked(lua_State* L) { return pushBool(L, system_isDeviceLocked()); }

int sys_unlock(lua_State*)
{
    system_setDeviceLocked(0);
    return 0;
}

// ---- default permissions: two bits per kind ----
// The word the permission check reads: network in bits 0-1, microphone in
// bits 2-3. HTTP is network access to the check (it knows no HTTP kind), so
// the HTTP pair reads and writes the network bits.

int accessBits(int kind) { return permissions_getDefault(kind); }

void setAccessBits(lua_State* L, int kind)
{
    // A value that is not an integer raises a Lua error here, before anything is stored or marked
    // as changed.
    permissions_setDefault(kind, (int)luaL_checkinteger(L, 1));  // masked to its two bits
    // The permission word is changed through the permissions module, so the settings have to be
    // told separately that there is something to save.
    settings_markDirty();
}

int sys_getDefaultNetworkAccess(lua_State* L) { return pushInt(L, accessBits(kPermissionNetwork)); }
// The comma runs the setter, which returns nothing, and then yields 0, the number of Lua results.
// The one-line setters below use the same form.
int sys_setDefaultNetworkAccess(lua_State* L) { return setAccessBits(L, kPermissionNetwork), 0; }
// Same bits as the network getter: after setDefaultNetworkAccess(2), this returns 2 as well.
int sys_getDefaultHTTPAccess(lua_State* L) { return pushInt(L, accessBits(kPermissionNetwork)); }
int sys_setDefaultHTTPAccess(lua_State* L) { return setAccessBits(L, kPermissionNetwork), 0; }
int sys_getDefaultMicAccess(lua_State* L) { return pushInt(L, accessBits(kPermissionMicrophone)); }
int sys_setDefaultMicAccess(lua_State* L) { return setAccessBits(L, kPermissionMicrophone), 0; }

// ---- language, clock and time ----

int sys_getLanguage(lua_State* L) { return pushInt(L, system_getLanguage()); }
int sys_setLanguage(lua_State* L) { return settings_setLanguage((int)luaL_checkinteger(L, 1)), 0; }
int sys_setTimezoneOffset(lua_State* L) { return settings_setTimezoneOffset((int32_t)luaL_checkinteger(L, 1)), 0; }
int sys_getTimezoneOffset(lua_State* L) { return pushInt(L, settings_getTimezoneOffset()); }
// lua_toboolean follows Lua's truth rules, so a missing argument or nil switches the setting off,
// while the number 0 switches it on. The other boolean setters behave alike.
int sys_setDisplay24HourTime(lua_State* L) { return settings_set24HourTime(lua_toboolean(L, 1)), 0; }
int sys_display24HourTime(lua_State* L) { return pushBool(L, settings_get24HourTime()); }
int sys_setUpdateTimeAutomatically(lua_State* L) { return settings_setUpdateTimeAutomatically(lua_toboolean(L, 1)), 0; }
int sys_getUpdateTimeAutomatically(lua_State* L) { return pushBool(L, settings_getUpdateTimeAutomatically()); }

// Asks the platform first and then the time service. No callback is handed over, so a script
// follows progress by polling getLocalTimeUpdateState.
int sys_performLocalTimeUpdate(lua_State*)
{
    platform_requestTimeUpdate();
    kova_performLocalTimeUpdate(nullptr);
    return 0;
}

int sys_getLocalTimeUpdateState(lua_State* L) { return pushInt(L, kova_getLocalTimeUpdateState()); }
int sys_resetTimeUpdateError(lua_State*) { return kova_resetTimeUpdateError(), 0; }

// Up to three strings, each of which may be left off the end and is then passed as null. An
// explicit nil is not the same as a missing argument: it fails the type check and raises an error.
// Numbers are refused too, as luaL_checktype does not convert.
int sys_setTimezoneLocation(lua_State* L)
{
    const char* parts[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i)
        if (!lua_isnone(L, i + 1)) {
            luaL_checktype(L, i + 1, LUA_TSTRING);
            parts[i] = lua_tostring(L, i + 1);
        }
    settings_setTimezoneLocation(parts[0], parts[1], parts[2]);
    return 0;
}

// Returns three values in the order country, region, city. lua_pushstring turns a null pointer
// into nil, so the count stays three even when a part is unset.
int sys_getTimezoneLocation(lua_State* L)
{
    lua_pushstring(L, settings_getTimezoneCountry());
    lua_pushstring(L, settings_getTimezoneRegion());
    lua_pushstring(L, settings_getTimezoneCity());
    return 3;
}

// ---- setup state and other settings ----

int sys_getFirstLaunchStatus(lua_State* L) { return pushInt(L, settings_getFirstLaunchStatus()); }
int sys_setFirstLaunchStatus(lua_State* L) { return settings_setFirstLaunchStatus((int)luaL_checkinteger(L, 1)), 0; }
int sys_incrementFirstLaunchStatus(lua_State*) { return settings_incrementFirstLaunchStatus(), 0; }

int sys_getLastGameDownloadPath(lua_State* L)
{
    lua_pushstring(L, settings_getLastGameDownloadPath());
    return 1;
}

// Clearing is storing null; the getter has no separate state for it.
int sys_clearLastGameDownloadPath(lua_State*) { return settings_setLastGameDownloadPath(nullptr), 0; }
int sys_setLaunchAnimationActive(lua_State* L) { return systemMenu_setLaunchAnimationActive(lua_toboolean(L, 1)), 0; }

int sys_setReduceFlashing(lua_State* L)
{
    // Accepts a boolean or an integer: true becomes 1, false 0, and a number is passed on as it
    // is. The boolean test comes first because luaL_checkinteger raises an error for booleans.
    int v = lua_isboolean(L, 1) ? lua_toboolean(L, 1) : (int)luaL_checkinteger(L, 1);
    settings_setReduceFlashing(v);
    return 0;
}

int sys_getGameSync(lua_State* L) { return pushBool(L, settings_getGameSync()); }
int sys_setGameSync(lua_State* L) { return settings_setGameSync(lua_toboolean(L, 1)), 0; }
int sys_getLockScreenStyle(lua_State* L) { return pushInt(L, settings_getLockScreenStyle()); }
int sys_setLockScreenStyle(lua_State* L) { return settings_setLockScreenStyle((int)luaL_checkinteger(L, 1)), 0; }
int sys_getMetricsOptOut(lua_State* L) { return pushInt(L, settings_getMetricsOptOut()); }
int sys_setMetricsOptOut(lua_State* L) { return settings_setMetricsOptOut((int)luaL_checkinteger(L, 1)), 0; }

int sys_getSerial(lua_State* L)
{
    lua_pushstring(L, system_getSerialNumber());
    return 1;
}

// Both arguments must be strings, or numbers that convert to them. The comparison's integer result
// is returned unchanged, not reduced to a boolean.
int sys_compareSerialNumbers(lua_State* L)
{
    const char* a = luaL_checkstring(L, 1);
    return pushInt(L, system_compareSerialNumbers(a, luaL_checkstring(L, 2)));
}

int sys_getVolume(lua_State* L) { return pushInt(L, settings_getVolume()); }
int sys_setVolume(lua_State* L) { return settings_setVolume((int)luaL_checkinteger(L, 1)), 0; }

int sys_setLED(lua_State* L)
{
    int c[3];
    for (int i = 0; i < 3; ++i) {
        // Components are meant as fractions of 1: 1.0 gives 255, and 0.5 gives 127.5, cut to 127.
        // A missing or non-numeric component raises an error before the LED is touched.
        lua_Number v = luaL_checknumber(L, i + 1) * 255;
        // Casting a float outside the int range is undefined in C++, so such values, and NaN,
        // which fails both comparisons, become 0. The mask then wraps instead of clamping: 2.0
        // gives 510, which ends up as 254.
        c[i] = (v > -2147483648.0f && v < 2147483647.0f ? (int)v : 0) & 0xFF;
    }
    platform_setLED(c[0], c[1], c[2]);
    return 0;
}

int sys_setFlipped(lua_State* L) { return settings_setFlipped(lua_toboolean(L, 1)), 0; }

// Ignores its data, so the request that uses it can deliver a null pointer with no release
// function.
int pushTrue(lua_State* L, void*)
{
    lua_pushboolean(L, 1);
    return 1;
}

int sys_collectCrashReport(lua_State* L)
{
    int last = lua_gettop(L);
    // The request shares the scan's slot.
    uint32_t ticket = luaAsync_start(L, kSlotWifiScan, last > 0 && lua_isfunction(L, last) ? last : 0);
    // Delivered in the same call that started the request, since there is nothing to wait for; the
    // callback's argument is true.
    luaAsync_deliver(kSlotWifiScan, ticket, pushTrue, nullptr, nullptr, false);
    return 0;
}

// The settings store the opposite of the flag.
int sys_getAutoLock(lua_State* L) { return pushBool(L, !settings_getAutoLock()); }
// Inverts on the way in as the getter does on the way out: setAutoLock(true) stores 0, and
// getAutoLock then returns true. Changing one without the other would flip the setting the script
// sees.
int sys_setAutoLock(lua_State* L) { return settings_setAutoLock(!lua_toboolean(L, 1)), 0; }

int sys_setSuppressNewGame(lua_State* L) { return settings_setSuppressNewGameNotificationLight(lua_toboolean(L, 1)), 0; }
// Only a positive stored value counts as suppressed; zero and negative values read as false.
int sys_getSuppressNewGame(lua_State* L) { return pushBool(L, settings_getSuppressNewGameNotificationLight() > 0); }
int sys_setSuppressCatalog(lua_State* L)
{
    return settings_setSuppressCatalogUpdateNotificationLight(lua_toboolean(L, 1)), 0;
}
int sys_getSuppressCatalog(lua_State* L) { return pushBool(L, settings_getSuppressCatalogUpdateNotificationLight() > 0); }

int sys_showSystemDialog(lua_State* L)
{
    const char* title = luaL_checkstring(L, 1);
    const char* text = luaL_checkstring(L, 2);
    // The image may be missing or nil and is then passed as null; any other value has to pass
    // lua_checkImage.
    LCDBitmap* image = lua_isnoneornil(L, 3) ? nullptr : lua_checkImage(L, 3);
    systemAlert_show(title, text, image);
    return 0;
}

// The file layer's disk-space query: (first figure, free bytes).
void diskSpace(uint64_t* first, uint64_t* free)
{
    *first = *free = 0;
    // Both figures are zeroed before the query, so the callers have defined values to push even if
    // it leaves them unwritten.
    vx_fileGetDiskSpace(first, free);
}

int sys_getTotalDiskSpace(lua_State* L)
{
    uint64_t first, free;
    diskSpace(&first, &free);
    // Pushed as a number because the figure has 64 bits. A lua_Number keeps the magnitude of
    // counts beyond 32 bits, at the price of rounding once they outgrow its precision.
    lua_pushnumber(L, (lua_Number)first);
    return 1;
}

// Two values, free bytes first and then the figure getTotalDiskSpace returns, so one call is
// enough for a used-space display.
int sys_getFreeDiskSpace(lua_State* L)
{
    uint64_t first, free;
    diskSpace(&first, &free);
    lua_pushnumber(L, (lua_Number)free);
    lua_pushnumber(L, (lua_Number)first);
    return 2;
}

int sys_abortDeviceLock(lua_State*) { return system_abortDeviceLock(), 0; }

// ---- Wi-Fi ----

int pushScan(lua_State* L, void* data)
{
    // The callback is on top; called once per network, then with nil.
    int callback = lua_gettop(L);
    // A null list means the scan failed, while a scan that found nothing is a list holding just
    // its end entry. The failure gives a single call with an error table and no closing nil.
    WifiScanResult* list = (WifiScanResult*)data;
    if (list == nullptr) {
        lua_pushvalue(L, callback);
        lua_createtable(L, 0, 1);
        lua_pushliteral(L, "Wi-Fi Error");
        lua_setfield(L, -2, "error");
        if (lua_pcallWithErrorHandler(L, 1, 0) != 0) system_captureLuaError();
        // Not a count of results: the callback has already been called from here, so no values are
        // left for a further call.
        return -1;
    }
    // The list ends with an entry whose ssid is null, and that entry is handled inside the loop
    // because it produces the closing nil. Two networks therefore make three calls: table, table,
    // nil.
    for (WifiScanResult* r = list;; ++r) {
        // The call consumes the function and its argument, so a fresh copy is pushed each round
        // while the original stays at its index.
        lua_pushvalue(L, callback);
        if (r->ssid == nullptr) {
            lua_pushnil(L);
        } else {
            lua_createtable(L, 0, 4);
            lua_pushstring(L, r->ssid);
            lua_setfield(L, -2, "ssid");
            lua_pushinteger(L, r->channel);
            lua_setfield(L, -2, "channel");
            lua_pushinteger(L, r->rssi);
            lua_setfield(L, -2, "rssi");
            lua_pushinteger(L, r->sectype);
            lua_setfield(L, -2, "sectype");
        }
        if (lua_pcallWithErrorHandler(L, 1, 0) != 0) {
            system_captureLuaError();
            // After an error in the callback the rest of the list is dropped, and the closing nil
            // is not sent either.
            break;
        }
        if (r->ssid == nullptr) break;
    }
    return -1;
}

// Relies on the same null ssid as pushScan to find the end. The names must be freed before the
// array that holds their pointers.
void freeScan(void* data)
{
    WifiScanResult* list = (WifiScanResult*)data;
    if (list == nullptr) return;
    for (WifiScanResult* r = list; r->ssid != nullptr; ++r) vx_free(r->ssid);
    vx_free(list);
}

void scanDone(WifiScanResult* result, void* userdata)
{
    // Handing freeScan over together with the list leaves the release to the delivery, so the list
    // must not be touched here afterwards. The userdata is the ticket that wifi_scan put there.
    luaAsync_deliver(kSlotWifiScan, (uint32_t)(uintptr_t)userdata, pushScan, freeScan, result, false);
}

// Stack index of the callback, or 0 for none; Lua's indices start at 1, so 0 cannot be mistaken
// for an argument.
int lastFunction(lua_State* L)
{
    int last = lua_gettop(L);
    return last > 0 && lua_isfunction(L, last) ? last : 0;
}

int wifi_scan(lua_State* L)
{
    lua_Integer most = luaL_checkinteger(L, 1);
    // An upper limit only: asking for 40 networks scans for 15, asking for 5 stays 5.
    if (most > 15) most = 15;
    // The argument check above comes first, so a wrong type raises its error before a request is
    // started that nothing would answer.
    uint32_t ticket = luaAsync_start(L, kSlotWifiScan, lastFunction(L));
    network_scanWifi((int)most, scanDone, (void*)(uintptr_t)ticket);
    return 0;
}

int pushJoined(lua_State* L, void* data)
{
    // The data is joinDone's yes or no in pointer form. Unlike pushVerified, a failure gives false
    // rather than nil.
    lua_pushboolean(L, data != nullptr);
    return 1;
}

void joinDone(int joined)
{
    // The join callback carries no userdata: the pending join's ticket
    // stands for it (a second join is refused while one is pending).
    luaAsync_deliver(kSlotWifiJoin, luaAsync_ticket(kSlotWifiJoin), pushJoined, nullptr,
                     joined ? (void*)1 : nullptr, false);
}

int wifi_connectToSSID(lua_State* L)
{
    // Required by joinDone, which looks up the slot's current ticket: a second join would have its
    // ticket taken for the first one's answer. A refused call returns nothing and does not run its
    // callback.
    if (luaAsync_isPending(kSlotWifiJoin)) return 0;
    const char* ssid = luaL_checkstring(L, 1);
    const char* password = luaL_checkstring(L, 2);
    // Both strings have been checked by now, so an argument error cannot leave the slot pending. A
    // callback is looked for only from the third argument on.
    luaAsync_start(L, kSlotWifiJoin, lua_gettop(L) >= 3 ? lastFunction(L) : 0);
    network_connectToSSID(ssid, password, joinDone);
    return 0;
}

int wifi_removeSSID(lua_State* L) { return settings_removeSSID(luaL_checkstring(L, 1)), 0; }

int wifi_knownSSIDs(lua_State* L)
{
    int n = settings_getKnownSSIDCount();
    // The count is used as a size hint, and the test keeps a negative count from reaching
    // lua_createtable; the loop then simply adds nothing.
    lua_createtable(L, n > 0 ? n : 0, 0);
    for (int i = 0; i < n; ++i) {
        lua_pushstring(L, settings_getKnownSSID(i));
        // The settings count from 0 and Lua arrays from 1, so entry 0 goes to key 1 and the table
        // works with ipairs and the length operator.
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int wifi_passwordForSSID(lua_State* L)
{
    // Takes the last argument, like pushNotification, so dot and colon calls both work. The
    // returned copy belongs to this function.
    char* password = settings_copyWifiPassword(luaL_checkstring(L, lua_gettop(L) > 0 ? lua_gettop(L) : 1));
    // An unknown network returns no values at all, not an explicit nil.
    if (password == nullptr) return 0;
    lua_pushstring(L, password);
    // lua_pushstring has made Lua's own copy, so this one can go.
    free(password);
    return 1;
}

int wifi_disconnect(lua_State* L)
{
    // The join slot is reset before the network is told to disconnect, so a join result reported
    // during the disconnect meets a slot that is already cleared.
    luaAsync_reset(L, kSlotWifiJoin);
    network_disconnectWifi();
    return 0;
}

int wifi_isConnected(lua_State* L) { return pushBool(L, network_isWifiConnected()); }
int wifi_isUnavailable(lua_State* L) { return pushBool(L, network_isInternetReachable() != 0); }

// A constant text, whatever the connection state.
int wifi_getIPAddress(lua_State* L)
{
    lua_pushliteral(L, "0.0.0.0");
    return 1;
}

int wifi_getMACAddress(lua_State* L)
{
    lua_pushliteral(L, "00:00:00:00:00:00");
    return 1;
}

// The deprecated names in vantorix.system: a note, then the new function.
template <lua_CFunction F>
int deprecated(lua_State* L)
{
    // Pairs each function with its old and new name; some differ, as with scanWifi and scan. A
    // function wrapped by the template but absent here would still run, just without a note.
    static const struct {
        lua_CFunction f;
        const char* oldName;
        const char* newName;
    } kNames[] = {
        {wifi_scan, "scanWifi", "scan"},
        {wifi_connectToSSID, "connectToSSID", "connectToSSID"},
        {wifi_removeSSID, "removeSSID", "removeSSID"},
        {wifi_knownSSIDs, "knownSSIDs", "knownSSIDs"},
        {wifi_passwordForSSID, "passwordForSSID", "passwordForSSID"},
        {wifi_disconnect, "disconnectWifi", "disconnect"},
        {wifi_isConnected, "isWifiConnected", "isConnected"},
        {wifi_isUnavailable, "isWifiUnavailable", "isUnavailable"},
        {wifi_getIPAddress, "getIPAddress", "getIPAddress"},
        {wifi_getMACAddress, "getMACAddress", "getMACAddress"},
    };
    for (const auto& n : kNames) {
        // F is fixed when the template is instantiated, so each old name has its own wrapper and
        // exactly one row matches. The note is printed on every call, not just the first.
        if (n.f == F) {
            printf("vantorix.system.%s has been deprecated, please use vantorix.system.wifi.%s instead\n", n.oldName,
                   n.newName);
            // Flushed so that the note appears before anything the wrapped function does.
            fflush(stdout);
        }
    }
    // The Lua stack is untouched up to here, so arguments, results and errors are those of the new
    // function.
    return F(L);
}

// The null entry ends the list and must stay last. The Wi-Fi names at the end go through
// deprecated, which needs a row in its kNames for each of them.
const luaL_Reg kSystemFunctions[] = {
    {"switchToGame", sys_switchToGame, 0},
    {"switchToLauncher", sys_switchToLauncher, 0},
    {"isIntroAvailable", sys_isIntroAvailable, 0},
    {"getPreviousApp", sys_getPreviousApp, 0},
    {"getSystemApps", sys_getSystemApps, 0},
    {"getMetadata", sys_getMetadata, 0},
    {"pushNotification", sys_pushNotification, 0},
    {"popNotification", sys_popNotification, 0},
    {"takeScreenshot", sys_nothing, 0},
    {"isLocked", sys_isLocked, 0},
    {"unlock", sys_unlock, 0},
    {"getDefaultNetworkAccess", sys_getDefaultNetworkAccess, 0},
    {"setDefaultNetworkAccess", sys_setDefaultNetworkAccess, 0},
    {"getDefaultHTTPAccess", sys_getDefaultHTTPAccess, 0},
    {"setDefaultHTTPAccess", sys_setDefaultHTTPAccess, 0},
    {"getDefaultMicAccess", sys_getDefaultMicAccess, 0},
    {"setDefaultMicAccess", sys_setDefaultMicAccess, 0},
    {"getLanguage", sys_getLanguage, 0},
    {"setLanguage", sys_setLanguage, 0},
    {"setTimezoneOffset", sys_setTimezoneOffset, 0},
    {"getTimezoneOffset", sys_getTimezoneOffset, 0},
    {"setDisplay24HourTime", sys_setDisplay24HourTime, 0},
    {"display24HourTime", sys_display24HourTime, 0},
    {"setUpdateTimeAutomatically", sys_setUpdateTimeAutomatically, 0},
    {"getUpdateTimeAutomatically", sys_getUpdateTimeAutomatically, 0},
    {"performLocalTimeUpdate", sys_performLocalTimeUpdate, 0},
    {"getLocalTimeUpdateState", sys_getLocalTimeUpdateState, 0},
    {"resetTimeUpdateError", sys_resetTimeUpdateError, 0},
    {"setTimezoneLocation", sys_setTimezoneLocation, 0},
    {"getTimezoneLocation", sys_getTimezoneLocation, 0},
    {"getFirstLaunchStatus", sys_getFirstLaunchStatus, 0},
    {"setFirstLaunchStatus", sys_setFirstLaunchStatus, 0},
    {"incrementFirstLaunchStatus", sys_incrementFirstLaunchStatus, 0},
    {"getLastGameDownloadPath", sys_getLastGameDownloadPath, 0},
    {"clearLastGameDownloadPath", sys_clearLastGameDownloadPath, 0},
    {"setLaunchAnimationActive", sys_setLaunchAnimationActive, 0},
    {"setReduceFlashing", sys_setReduceFlashing, 0},
    {"getGameSync", sys_getGameSync, 0},
    {"setGameSync", sys_setGameSync, 0},
    {"getLockScreenStyle", sys_getLockScreenStyle, 0},
    {"setLockScreenStyle", sys_setLockScreenStyle, 0},
    {"getMetricsOptOut", sys_getMetricsOptOut, 0},
    {"setMetricsOptOut", sys_setMetricsOptOut, 0},
    {"getSerial", sys_getSerial, 0},
    {"compareSerialNumbers", sys_compareSerialNumbers, 0},
    {"getVolume", sys_getVolume, 0},
    {"setVolume", sys_setVolume, 0},
    {"readpin", sys_nothing, 0},
    {"setLED", sys_setLED, 0},
    {"setFlipped", sys_setFlipped, 0},
    {"collectCrashReport", sys_collectCrashReport, 0},
    {"getAutoLock", sys_getAutoLock, 0},
    {"setAutoLock", sys_setAutoLock, 0},
    {"setSuppressNewGameNotificationLight", sys_setSuppressNewGame, 0},
    {"getSuppressNewGameNotificationLight", sys_getSuppressNewGame, 0},
    {"setSuppressCatalogUpdateNotificationLight", sys_setSuppressCatalog, 0},
    {"getSuppressCatalogUpdateNotificationLight", sys_getSuppressCatalog, 0},
    {"factoryReset", sys_nothing, 0},
    {"showSystemDialog", sys_showSystemDialog, 0},
    {"getTotalDiskSpace", sys_getTotalDiskSpace, 0},
    {"getFreeDiskSpace", sys_getFreeDiskSpace, 0},
    {"abortDeviceLock", sys_abortDeviceLock, 0},
    {"scanWifi", deprecated<wifi_scan>, 0},
    {"connectToSSID", deprecated<wifi_connectToSSID>, 0},
    {"removeSSID", deprecated<wifi_removeSSID>, 0},
    {"knownSSIDs", deprecated<wifi_knownSSIDs>, 0},
    {"passwordForSSID", deprecated<wifi_passwordForSSID>, 0},
    {"disconnectWifi", deprecated<wifi_disconnect>, 0},
    {"isWifiConnected", deprecated<wifi_isConnected>, 0},
    {"isWifiUnavailable", deprecated<wifi_isUnavailable>, 0},
    {"getIPAddress", deprecated<wifi_getIPAddress>, 0},
    {"getMACAddress", deprecated<wifi_getMACAddress>, 0},
    {nullptr, nullptr, 0},
};

// The same functions that the deprecated names wrap, registered directly and therefore without the
// note.
const luaL_Reg kWifiFunctions[] = {
    {"scan", wifi_scan, 0},
    {"connectToSSID", wifi_connectToSSID, 0},
    {"removeSSID", wifi_removeSSID, 0},
    {"knownSSIDs", wifi_knownSSIDs, 0},
    {"passwordForSSID", wifi_passwordForSSID, 0},
    {"disconnect", wifi_disconnect, 0},
    {"isConnected", wifi_isConnected, 0},
    {"isUnavailable", wifi_isUnavailable, 0},
    {"getIPAddress", wifi_getIPAddress, 0},
    {"getMACAddress", wifi_getMACAddress, 0},
    {nullptr, nullptr, 0},
};

// Fills one constant entry: name, integer type tag, the value in the union's braces, and a closing
// 0.
#define INT_CONST(name, value) {name, LUAL_CONST_INTEGER, {value}, 0}
// The access values are what the default permission getters and setters exchange; all three fit
// the two bits kept per kind. The first-launch values rise in tens, with the finished state far
// above them at 65535. A null name ends the list.
const luaL_Const kSystemConstants[] = {
    INT_CONST("kAccessAllow", 2),
    INT_CONST("kAccessDeny", 1),
    INT_CONST("kAccessAsk", 0),
    INT_CONST("kLockScreenAnalogClock", 0),
    INT_CONST("kLockScreenDigitalClock", 1),
    INT_CONST("kLockScreenWordClock", 2),
    INT_CONST("kVXFirstLaunchIntroAnimation", 0),
    INT_CONST("kVXFirstLaunchStart", 10),
    INT_CONST("kVXFirstLaunchWIFISetup", 20),
    INT_CONST("kVXFirstLaunchLinkUserAccount", 30),
    INT_CONST("kVXFirstLaunchFirmwareUpdate", 40),
    INT_CONST("kVXFirstLaunchTimezoneSetup", 50),
    INT_CONST("kVXFirstLaunchTrackingOptOut", 60),
    INT_CONST("kVXFirstLaunchSeasonConfiguration", 70),
    INT_CONST("kVXFirstLaunchWhatsNextInfo", 80),
    INT_CONST("kVXFirstLaunchLauncherFirstLaunch", 90),
    INT_CONST("kVXFirstLaunchReplayIntroAnimation", 100),
    INT_CONST("kVXFirstLaunchReplayFinished", 110),
    INT_CONST("kVXFirstLaunchFinished", 65535),
    INT_CONST("kVXTimeFetcherIdle", 0),
    INT_CONST("kVXTimeFetcherLoading", 1),
    INT_CONST("kVXTimeFetcherError", 2),
    INT_CONST("kVXTimeFetcherWiFiError", 3),
    {nullptr, 0, {0}, 0},
};

}  // namespace

extern "C" void lua_registerSystemAPI(lua_State* L)
{
    // Other games leave here, so neither the two tables nor the global datastore functions below
    // are registered for them.
    if (!vx_fileIsSystemGame()) return;
    luaAsync_freeOrphans();
    // The scan and join slots are cleared before the functions that use them become reachable;
    // connectToSSID would otherwise refuse while an earlier join still counted as pending.
    luaAsync_reset(nullptr, kSlotWifiScan);
    luaAsync_reset(nullptr, kSlotWifiJoin);
    registerStaticClass(L, "vantorix.system", kSystemFunctions, kSystemConstants);
    registerStaticClass(L, "vantorix.system.wifi", kWifiFunctions, nullptr);
    lua_registerGlobalDatastoreAPI(L);
}
