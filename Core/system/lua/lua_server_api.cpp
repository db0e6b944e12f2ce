// vantorix.server for the system apps: device registration, player and
// device information through the device web service, and the platform's
// firmware update. Answers arrive from the web-service client; their texts are
// copied to host memory (token copies wiped when freed) and delivered on
// the game loop as (result table, data table or nil).
#include <stdlib.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/file.h"
#include "foundation/platform.h"
#include "luahost/lua_class.h"
#include "luahost/lua_host.h"
#include "system/lua/lua_system_api.h"
#include "system/lua/lua_system_async.h"
#include "system/system_api_services.h"

#include "lauxlib.h"
#include "lua.h"

namespace {

// The copy comes from strdup, so it is released with free, directly or through wipeAndFree. A null
// text stays null, which lets the push functions tell a missing text from an empty one.
char* copy(const char* text) { return text ? strdup(text) : nullptr; }

// The bytes are overwritten before the memory goes back to the heap; strlen bounds the wipe, so
// the text must still be terminated when it gets here.
void wipeAndFree(char* text)
{
    if (text == nullptr) return;
    vx_secureZero(text, strlen(text));
    free(text);
}

// One answer: up to four texts, a flag, and the error text.
struct Answer {
    int kind;  // what came back: 0 nothing, 1 a record
    // Set by completionDone alone; calloc leaves it 0 for the other requests.
    int flag;
    // What an index holds depends on the request: text[0] is the firmware channel for device info,
    // but the PIN for a registration PIN. Each Done function and its push function must agree on
    // the order.
    char* text[4];
    char* error;
};

// calloc leaves the flag 0 and the texts null, so an answer can be freed however far it was
// filled. When memory runs out the result is null, and the push functions take null data as a
// failure with their default message.
Answer* newAnswer(int kind, const char* error)
{
    Answer* a = (Answer*)calloc(1, sizeof(Answer));
    if (a == nullptr) return nullptr;
    a->kind = kind;
    a->error = copy(error);
    return a;
}

// Wipes all four texts without asking which one is a token, so a new request that stores one needs
// no extra care. The error text is freed unwiped.
void freeAnswer(void* data)
{
    Answer* a = (Answer*)data;
    if (a == nullptr) return;
    for (char* t : a->text) wipeAndFree(t);
    free(a->error);
    free(a);
}

// Leaves one new table on the stack. The pointer decides the code, not the content: an empty error
// message still gives "ERROR", and "message" is present only in that case.
void pushResult(lua_State* L, const char* errorMessage)
{
    lua_createtable(L, 0, 2);
    lua_pushstring(L, errorMessage ? "ERROR" : "OK");
    lua_setfield(L, -2, "code");
    if (errorMessage) {
        lua_pushstring(L, errorMessage);
        lua_setfield(L, -2, "message");
    }
}

// Expects the table on top of the stack and leaves it there. A null text adds no field, so the
// script reads nil for it.
void setText(lua_State* L, const char* field, const char* text)
{
    if (text == nullptr) return;
    lua_pushstring(L, text);
    lua_setfield(L, -2, field);
}

// Starts a request unless one of the slot is pending: its ticket, or 0.
uint32_t begin(lua_State* L, int slot)
{
    if (luaAsync_isPending(slot)) return 0;
    int last = lua_gettop(L);
    return luaAsync_start(L, slot, last > 0 && lua_isfunction(L, last) ? last : 0);
}

// The ticket of the request being answered: a slot's request is refused
// while another is pending, so the latest one is the one answered.
uint32_t pendingTicket(int slot) { return luaAsync_ticket(slot); }

// ---- getDeviceInfo ----

int pushDeviceInfo(lua_State* L, void* data)
{
    // Always two values: a result table, then a data table or nil. The service's own error text
    // wins over the default message when there is one.
    Answer* a = (Answer*)data;
    if (a == nullptr || a->kind == 0) {
        pushResult(L, a && a->error ? a->error : "Device info not found.");
        lua_pushnil(L);
    } else if (a->text[1] == nullptr) {
        // A record without a name counts as not found, even if it carries a firmware channel.
        pushResult(L, "Device info not found.");
        lua_pushnil(L);
    } else {
        pushResult(L, nullptr);
        lua_createtable(L, 0, 2);
        setText(L, "firmware_channel", a->text[0]);
        setText(L, "name", a->text[1]);
    }
    return 2;
}

// The null test on the record becomes the kind: 1 with a record, 0 without. The texts are
// duplicated because the answer is pushed later, on the game loop.
void deviceInfoDone(DeviceSettings* s, const char* error)
{
    Answer* a = newAnswer(s != nullptr, error);
    if (a && s) {
        a->text[0] = copy(s->firmwareChannel);
        a->text[1] = copy(s->name);
    }
    luaAsync_deliver(kSlotDeviceInfo, pendingTicket(kSlotDeviceInfo), pushDeviceInfo, freeAnswer, a, false);
}

int server_getDeviceInfo(lua_State* L)
{
    // The slot is taken before the request goes out, because deviceInfoDone looks up the slot's
    // ticket. In the reverse order, an answer arriving at once would find no ticket of its own.
    // The other requests keep the same order.
    if (begin(L, kSlotDeviceInfo) == 0) return 0;
    kova_getDeviceSettings(deviceInfoDone);
    return 0;
}

// ---- verifyRegistration, isDeviceRegistered ----

int pushVerified(lua_State* L, void* data)
{
    // The pointer is a flag and is not followed. A refusal gives nil, not false.
    if (data != nullptr) lua_pushboolean(L, 1);
    else lua_pushnil(L);
    return 1;
}

// The value 1 cast to a pointer carries the yes, so no release function is passed: there is
// nothing to free.
void verifyDone(int accepted)
{
    luaAsync_deliver(kSlotRegistrationCheck, pendingTicket(kSlotRegistrationCheck), pushVerified, nullptr,
                     accepted ? (void*)1 : nullptr, false);
}

int server_verifyRegistration(lua_State* L)
{
    // Unlike the other requests, this one demands a callback, and as the first argument; anything
    // else raises a Lua error before the slot is touched.
    if (lua_gettop(L) < 1 || !lua_isfunction(L, 1)) return luaL_error(L, "callback function expected");
    if (luaAsync_isPending(kSlotRegistrationCheck)) return 0;
    luaAsync_start(L, kSlotRegistrationCheck, 1);
    kova_verifyRegistration(nullptr, verifyDone);
    return 0;
}

// Answers at once from whether an access token is held; no request is sent and no callback is
// involved.
int server_isDeviceRegistered(lua_State* L)
{
    lua_pushboolean(L, system_hasAccessToken());
    return 1;
}

// ---- getRegistrationPIN ----

int pushPIN(lua_State* L, void* data)
{
    Answer* a = (Answer*)data;
    if (a == nullptr || a->kind == 0) {
        pushResult(L, a && a->error ? a->error : "Server error encountered, PIN not found");
        lua_pushnil(L);
        return 2;
    }
    pushResult(L, nullptr);
    // A record without a PIN is still an "OK" result, with nil as data, so a script has to look at
    // both values.
    if (a->text[0] == nullptr) {
        lua_pushnil(L);
        return 2;
    }
    lua_createtable(L, 0, 2);
    setText(L, "pin", a->text[0]);
    setText(L, "serial", a->text[1]);
    return 2;
}

void pinDone(RegistrationPIN* p, const char* error)
{
    Answer* a = newAnswer(p != nullptr, error);
    if (a && p) {
        a->text[0] = copy(p->pin);
        a->text[1] = copy(p->serial);
    }
    luaAsync_deliver(kSlotPIN, pendingTicket(kSlotPIN), pushPIN, freeAnswer, a, false);
}

int server_getRegistrationPIN(lua_State* L)
{
    if (begin(L, kSlotPIN) == 0) return 0;
    kova_getRegistrationPIN(pinDone);
    return 0;
}

// ---- completeRegistration ----

int pushCompletion(lua_State* L, void* data)
{
    Answer* a = (Answer*)data;
    // Success means the service sent a record, not that the device is registered: with flag 0 the
    // result is "OK" and registered is false.
    if (a != nullptr && a->kind == 1) {
        pushResult(L, nullptr);
        lua_createtable(L, 0, 3);
        lua_pushboolean(L, a->flag);
        lua_setfield(L, -2, "registered");
        setText(L, "accessToken", a->text[0]);
        setText(L, "serial", a->text[1]);
    } else if (a != nullptr && a->error != nullptr) {
        // A failure that has an error text still delivers a data table, with registered false;
        // without a text the data is nil.
        pushResult(L, a->error);
        lua_createtable(L, 0, 1);
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "registered");
    } else {
        pushResult(L, "Error checking registration");
        lua_pushnil(L);
    }
    return 2;
}

void completionDone(RegistrationStatus* s, const char* error)
{
    Answer* a = newAnswer(s != nullptr, error);
    if (a && s) {
        // Reduced to 0 or 1.
        a->flag = s->registered != 0;
        a->text[0] = copy(s->accessToken);
        a->text[1] = copy(s->serial);
    }
    // Done even when no answer could be allocated, so the record is released on every path. The
    // copies above must come first, since the token is wiped here and its memory then freed.
    if (s) {
        if (s->accessToken) vx_secureZero(s->accessToken, strlen(s->accessToken));
        RegistrationStatus_free(s);
    }
    luaAsync_deliver(kSlotCompletion, pendingTicket(kSlotCompletion), pushCompletion, freeAnswer, a, false);
}

int server_completeRegistration(lua_State* L)
{
    if (begin(L, kSlotCompletion) == 0) return 0;
    kova_completeRegistration(completionDone);
    return 0;
}

// ---- getPlayerInfo ----

int pushPlayerInfo(lua_State* L, void* data)
{
    Answer* a = (Answer*)data;
    // The player ID is required: a record lacking it is reported as not found, whatever else it
    // holds.
    if (a != nullptr && a->kind == 1 && a->text[2] != nullptr) {
        pushResult(L, nullptr);
        lua_createtable(L, 0, 4);
        setText(L, "username", a->text[0]);
        setText(L, "timezone", a->text[1]);
        setText(L, "playerID", a->text[2]);
        setText(L, "dateJoined", a->text[3]);
    } else {
        pushResult(L, a && a->error ? a->error : "Player info not found.");
        lua_pushnil(L);
    }
    return 2;
}

void playerInfoDone(PlayerInfo* p, const char* error)
{
    Answer* a = newAnswer(p != nullptr, error);
    if (a && p) {
        a->text[0] = copy(p->username);
        a->text[1] = copy(p->timezone);
        a->text[2] = copy(p->uuid);
        a->text[3] = copy(p->dateJoined);
    }
    // The record is released only after its texts have been copied into the answer.
    PlayerInfo_free(p);
    luaAsync_deliver(kSlotPlayerInfo, pendingTicket(kSlotPlayerInfo), pushPlayerInfo, freeAnswer, a, false);
}

int server_getPlayerInfo(lua_State* L)
{
    // lua_type is used because lua_isstring would accept numbers too. With getPlayerInfo(callback)
    // the first argument is a function, so player is null while begin still finds the callback as
    // the last argument.
    const char* player = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
    if (begin(L, kSlotPlayerInfo) == 0) return 0;
    kova_getPlayerInfo(player, playerInfoDone);
    return 0;
}

// ---- firmware ----

struct FirmwareStatus {
    int state;
    int done, total;
    // Filled only for states that statusName calls "error"; otherwise null, which the script sees
    // as nil.
    char* error;
};

// Any state not listed, such as -1 or 6, becomes "error". firmwareReport compares against that
// very word, so the two must change together.
const char* statusName(int state)
{
    switch (state) {
    case 0: return "idle";
    case 1: return "noupdate";
    case 2: return "downloading";
    case 3: return "unpacking";
    case 4: return "ready";
    case 5: return "applying";
    case -3: return "accounterror";
    case -2: return "nowifi";
    default: return "error";
    }
}

// Four values: state name, the two progress figures, and the error text or nil. The data is used
// unchecked because firmwareReport delivers nothing when its allocation fails.
int pushFirmware(lua_State* L, void* data)
{
    FirmwareStatus* s = (FirmwareStatus*)data;
    lua_pushstring(L, statusName(s->state));
    lua_pushinteger(L, s->done);
    lua_pushinteger(L, s->total);
    if (s->error) lua_pushstring(L, s->error);
    else lua_pushnil(L);
    return 4;
}

void freeFirmware(void* data)
{
    FirmwareStatus* s = (FirmwareStatus*)data;
    if (s == nullptr) return;
    free(s->error);
    free(s);
}

int firmwareReport(int state, void* userdata)
{
    FirmwareStatus* s = (FirmwareStatus*)calloc(1, sizeof(FirmwareStatus));
    if (s == nullptr) return 0;
    s->state = state;
    platform_getFirmwareUpdateStatus(&s->done, &s->total);
    // Testing the name rather than the number covers every unlisted state. "accounterror" and
    // "nowifi" carry no text.
    if (!strcmp(statusName(state), "error")) s->error = copy(platform_getPendingFirmwareUpdate());
    // True while downloading or unpacking, when more reports are to follow; the single-answer
    // requests pass false here.
    bool running = state == 2 || state == 3;
    luaAsync_deliver(kSlotFirmware, (uint32_t)(uintptr_t)userdata, pushFirmware, freeFirmware, s, running);
    return 0;
}

int server_updateFirmware(lua_State* L)
{
    int last = lua_gettop(L);
    // No pending check, unlike the web requests. The ticket travels as userdata through the
    // platform, so each report names the download it belongs to rather than the slot's latest
    // ticket.
    uint32_t ticket = luaAsync_start(L, kSlotFirmware, last > 0 && lua_isfunction(L, last) ? last : 0);
    platform_downloadFirmwareUpdate(firmwareReport, (void*)(uintptr_t)ticket);
    return 0;
}

int server_applyFirmwareUpdate(lua_State* L)
{
    lua_pushboolean(L, platform_applyFirmwareUpdate());
    return 1;
}

// "available" is always set; version and notes are left out when the platform returns null for
// them.
int server_availableFirmware(lua_State* L)
{
    lua_createtable(L, 0, 3);
    lua_pushboolean(L, platform_isFirmwareUpdateAvailable());
    lua_setfield(L, -2, "available");
    setText(L, "version", platform_getAvailableFirmwareVersion());
    setText(L, "notes", platform_getAvailableFirmwareNotes());
    return 1;
}

const luaL_Reg kServerFunctions[] = {
    {"getDeviceInfo", server_getDeviceInfo, 0},
    {"verifyRegistration", server_verifyRegistration, 0},
    {"isDeviceRegistered", server_isDeviceRegistered, 0},
    {"getRegistrationPIN", server_getRegistrationPIN, 0},
    {"completeRegistration", server_completeRegistration, 0},
    {"getPlayerInfo", server_getPlayerInfo, 0},
    {"updateFirmware", server_updateFirmware, 0},
    {"applyFirmwareUpdate", server_applyFirmwareUpdate, 0},
    {"availableFirmware", server_availableFirmware, 0},
    {nullptr, nullptr, 0},
};
}  // namespace

extern "C" void system_registerServerAPI(lua_State* L)
{
    // Other games return here, so the vantorix.server table is not registered for them.
    if (!vx_fileIsSystemGame()) return;
    static const int kServerSlots[] = {kSlotPlayerInfo, kSlotPIN, kSlotCompletion, kSlotDeviceInfo,
                                       kSlotRegistrationCheck};
    // Done before the functions are registered, because begin refuses a slot that is still
    // pending.
    for (int slot : kServerSlots) luaAsync_reset(nullptr, slot);
    registerStaticClass(L, "vantorix.server", kServerFunctions, nullptr);
}
