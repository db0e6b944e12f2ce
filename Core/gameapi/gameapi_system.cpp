// The system table of the C game interface: allocation, formatting, the log
// and errors, clocks, buttons, crank and accelerometer, the game's menu
// items, date-time conversion, launch arguments and system information.
// The entries that only adapt a call to a runtime service live here; the
// others point at the service itself. Game thread only.
#include "gameapi/gameapi_internal.h"

#include "foundation/allocator.h"
#include "foundation/buttons.h"
#include "foundation/platform.h"
#include "luahost/game_lua_state.h"
#include "luahost/menu_items.h"
#include "system/localization.h"
#include "system/lua_services.h"
#include "system/settings.h"
#include "system/system_menu.h"
#include "system/system_services.h"
#include "system/system_sounds.h"
#include "foundation/sdk_version.h"

#include "lauxlib.h"
#include "lua.h"

#include <stdio.h>
#include <string.h>

namespace {

// Adapts the game's system calls to runtime services and gathers them, with services used
// directly, in one constant table. Most adapters check for null, scale or narrow a value and pass
// it on. Server time takes a longer path: sys_getServerTime stores the callback, serverTimeArrived
// copies the answer and queues it, and deliverServerTime calls the game and releases the copies.
// The stored callback and systemInfo are the state kept here.
void* sys_realloc(void* pointer, size_t size)
{
    // Size zero means release, so this one entry covers allocating, resizing and freeing; null
    // with size zero does nothing.
    if (size == 0) {
        if (pointer) vx_free(pointer);
        return nullptr;
    }
    return vx_realloc(pointer, size);
}

int sys_vaFormatString(char** out, const char* format, va_list args)
{
    if (out) *out = nullptr;
    if (format == nullptr) return -1;
    va_list copy;
    // The measuring pass consumes a va_list, so it runs on a copy and leaves args intact for the
    // writing pass below. For a result of hello it returns 5, and 6 bytes are allocated to hold
    // the terminator.
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return n;
    char* text = (char*)vx_malloc((size_t)n + 1);
    if (text == nullptr) return -1;
    vsnprintf(text, (size_t)n + 1, format, args);
    // With no out pointer nobody could free the text, so it is released here and only the length
    // is answered.
    if (out)
        *out = text;
    else
        vx_free(text);
    return n;
}

int sys_formatString(char** out, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = sys_vaFormatString(out, format, ap);
    va_end(ap);
    return n;
}

void sys_logToConsole(const char* format, ...)
{
    if (format == nullptr) return;
    va_list ap;
    va_start(ap, format);
    platform_logv(0, format, ap);
    va_end(ap);
}

// Lua code is running (and called into C) when the game's current Lua thread
// has an active frame; the error then unwinds to the script's protected call.
void sys_error(const char* format, ...)
{
    if (format == nullptr) return;
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    lua_State* L = gameLuaState;
    lua_Debug ar;
    // luaL_error does not return; it copies the text into a Lua string before unwinding past this
    // buffer. The fixed %s keeps percent signs in the finished text from being read as
    // conversions. The log line below is reached only without a state or an active frame.
    if (L != nullptr && lua_getstack(L, 0, &ar)) luaL_error(L, "%s", text);
    platform_logErrorText(text);
}

unsigned int sys_getSecondsSinceEpoch(unsigned int* milliseconds)
{
    uint32_t seconds = 0, microseconds = 0;
    platform_getSecondsSinceEpoch(&seconds, &microseconds);
    // The division drops the rest: 999999 microseconds become 999, not 1000.
    if (milliseconds) *milliseconds = microseconds / 1000;
    return seconds;
}

void sys_setPeripheralsEnabled(int mask)
{
    // Only bit 0 is looked at: masks 1 and 3 start the accelerometer, 0 and 2 stop it.
    if (mask & 1)
        system_startAccelerometer();
    else
        system_stopAccelerometer();
}

int sys_isCrankDocked(void) { return platform_isCrankDocked(); }
int sys_getFlipped(void) { return settings_getFlipped(); }
void sys_stub(void) {}
int sys_stub48(void) { return 0; }
void sys_resetElapsedTime(void) { platform_resetElapsedTime(0.0f); }
int32_t sys_getTimezoneOffset(void) { return settings_getTimezoneOffset() * 60; }

void sys_convertEpochToDateTime(uint32_t seconds, DateTime* out)
{
    if (out == nullptr) return;
    DateTime full;
    // The conversion fills a whole DateTime, so it goes to a local one; writing straight to out
    // could run past the game's shorter record.
    vx_epochToDateTime(seconds, 0, &full);
    memcpy(out, &full, 8);  // the game's record ends after the seconds
}

uint32_t sys_convertDateTimeToEpoch(DateTime* dateTime)
{
    if (dateTime == nullptr) return 0;
    DateTime full = {};
    memcpy(&full, dateTime, 8);
    return vx_dateTimeToEpoch(&full).seconds;
}

// One server-time request at a time; a later call replaces the callback.
void (*serverTimeCallback)(const char* time, const char* error) = nullptr;

struct ServerTimeAnswer {
    char* time;
    char* error;
};

int deliverServerTime(void* userdata)
{
    ServerTimeAnswer* a = (ServerTimeAnswer*)userdata;
    // The callback is read at delivery, not at request, and the strings are freed right after it,
    // so the game must copy what it keeps.
    if (serverTimeCallback) serverTimeCallback(a->time, a->error);
    vx_free(a->time);
    vx_free(a->error);
    vx_free(a);
    return 0;
}

void serverTimeArrived(const char* time, const char* error)
{
    ServerTimeAnswer* a = (ServerTimeAnswer*)vx_malloc(sizeof *a);
    if (a == nullptr) return;
    a->time = time ? vx_strdup(time) : nullptr;
    a->error = error ? vx_strdup(error) : nullptr;
    // A queued record belongs to deliverServerTime. A negative answer means it was not queued, so
    // it must be freed here or it would leak.
    if (system_queueCallback(deliverServerTime, a) < 0) {
        vx_free(a->time);
        vx_free(a->error);
        vx_free(a);
    }
}

void sys_getServerTime(void (*callback)(const char* time, const char* error))
{
    serverTimeCallback = callback;
    kova_getServerTime(serverTimeArrived);
}

void sys_restart(const char* launchArgs)
{
    if (system_simHooks.requestGameSwitch) system_simHooks.requestGameSwitch(system_getGamePath(), launchArgs);
}

const char* sys_getLaunchArgs(const char** outPath)
{
    if (outPath) *outPath = system_getGamePath();
    return system_getLaunchArgs();
}

VXSystemInfo systemInfo = {30101, 0, 0};

VXSystemInfo* sys_getSystemInfo(void)
{
    // Each call refreshes the one shared record, so pointers from earlier calls see the new values
    // too.
    systemInfo.language = (uint32_t)system_getLanguage();
    systemInfo.sdkVersion = vx_gameSDKVersion;
    return &systemInfo;
}

// A copy the game frees, or null for an unknown key.
char* sys_getLocalizedText(const char* key) { return key ? system_getLocalizedText(key, 2) : nullptr; }

// Only the low eight bits count: 255 gives 1.0, 51 gives 0.2.
float sys_getSystemVolume(void) { return (float)(settings_getVolume() & 255) / 255.0f; }

}  // namespace

// Filled by position, so this order must match the fields of VXApiSystem; dropping a stub would
// shift every later entry by one.
const VXApiSystem gameapi_system = {
    sys_realloc,
    sys_formatString,
    sys_logToConsole,
    sys_error,
    system_getLanguage,
    platform_getCurrentTimeMilliseconds,
    sys_getSecondsSinceEpoch,
    system_drawFPS,
    system_setUpdateCallback,
    vx_getButtonState,
    sys_setPeripheralsEnabled,
    system_getAccelerometer,
    system_getCrankChange,
    system_getCrankAngle,
    sys_isCrankDocked,
    system_setCrankSoundsDisabled,
    sys_getFlipped,
    sys_stub,
    vx_setMenuImage,
    vx_addMenuItem,
    vx_addCheckmarkMenuItem,
    vx_addOptionsMenuItem,
    vx_removeMenuItem,
    vx_removeAllMenuItems,
    vx_getMenuItemValue,
    vx_setMenuItemValue,
    vx_getMenuItemTitle,
    vx_setMenuItemTitle,
    getUserdataForMenuItem,
    setUserdataForMenuItem,
    settings_getReduceFlashing,
    platform_getElapsedTime,
    sys_resetElapsedTime,
    platform_getBatteryPercentage,
    platform_getBatteryVoltage,
    sys_getTimezoneOffset,
    settings_get24HourTime,
    sys_convertEpochToDateTime,
    sys_convertDateTimeToEpoch,
    sys_stub,
    vx_setButtonCallback,
    system_setSerialMessageCallback,
    sys_vaFormatString,
    sscanf,
    platform_sleepMilliseconds,
    sys_getServerTime,
    sys_restart,
    sys_getLaunchArgs,
    sys_stub48,
    sys_getSystemInfo,
    sys_getLocalizedText,
    sys_getSystemVolume,
    platform_getPowerFlags,
    system_switchToLauncher,
};
