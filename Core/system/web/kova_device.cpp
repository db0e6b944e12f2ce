// The device's own web-service endpoints: its time zone and location, the
// service's time, registration (PIN, completion, token check), the device
// settings and the player profile. Answers arrive on the game thread, where
// the settings and the stored token may be changed.
#include "system/web/kova_client.h"
#include "system/device_identity.h"
#include "system/lua_services.h"
#include "system/settings.h"
#include "system/system_api_services.h"
#include "foundation/allocator.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {
// Moves to 1 when a request starts. timeAnswer then sets 0, 2 or 3, and
// kova_performLocalTimeUpdate sets 2 when the request was refused. While it is 1, no second time
// request is sent.
int timeUpdateState = 0;  // 0 idle, 1 running, 2 failed, 3 no network

char* copy(const char* s) { return s ? vx_strdup(s) : nullptr; }

// Frees the old text before storing the new, so a key that occurs twice in an answer keeps its
// last value and leaks nothing. A value that is not a string leaves the slot null.
void replace(char** slot, const JSONValue& v)
{
    vx_free(*slot);
    *slot = v.type == kJSONString ? copy(v.data.stringval) : nullptr;
}

// Lets a flag arrive as a boolean, a number or a string. Any non-empty string counts as true, even
// "0" or "false"; null, arrays and objects count as false.
bool truthy(const JSONValue& v)
{
    switch (v.type) {
    case kJSONTrue: return true;
    case kJSONInteger: return v.data.intval != 0;
    case kJSONFloat: return v.data.floatval != 0;
    case kJSONString: return v.data.stringval && v.data.stringval[0];
    default: return false;
    }
}

// ---- local time ----

void timeValue(JSONDecoder* d, const char* key, JSONValue v)
{
    (void)d;
    if (key == nullptr) return;
    // Stays null for a value that is not a string, and the setters below are then called with
    // null.
    const char* text = v.type == kJSONString ? v.data.stringval : nullptr;
    if (strcmp(key, "success") == 0) {
        // Only a false value changes the state. timeAnswer has set it to 0 before decoding, so a
        // missing "success" leaves the update counted as good.
        if (!truthy(v)) timeUpdateState = 2;
    } else if (strcmp(key, "country_name") == 0) {
        settings_setTimezoneCountry(text);
    } else if (strcmp(key, "region_name") == 0) {
        settings_setTimezoneRegion(text);
    } else if (strcmp(key, "city") == 0) {
        settings_setTimezoneCity(text);
    } else if (strcmp(key, "gmt_offset") == 0) {
        // The offset arrives in seconds, as a number or as decimal text, and is stored in minutes:
        // 19800 becomes 330 and -12600 becomes -210. The division drops any part of a minute, and
        // a value of another type stores 0.
        long seconds = 0;
        if (v.type == kJSONInteger) seconds = v.data.intval;
        else if (v.type == kJSONFloat) seconds = (long)v.data.floatval;
        else if (v.type == kJSONString) seconds = strtol(v.data.stringval, nullptr, 10);
        settings_setTimezoneOffset((int32_t)(seconds / 60));
    }
}

// userdata is the caller's function pointer itself, so there is nothing to free. The callback gets
// 1 only when the body could not be decoded; a failed request reports 0, and the cause is read
// from kova_getLocalTimeUpdateState.
void timeAnswer(int status, char* body, size_t length, void* userdata)
{
    void (*callback)(int) = (void (*)(int))userdata;
    if (status == 200 && body != nullptr && length > 0) {
        // Must come before decoding, because timeValue may set the state to 2 while the members
        // are read.
        timeUpdateState = 0;
        JSONDecoder d = {};
        d.onMember = timeValue;
        bool decoded = json_decodeString(&d, body, nullptr) != 0;
        if (callback) callback(decoded ? 0 : 1);
        return;
    }
    timeUpdateState = status == kNetNotConnectedToAP ? 3 : 2;
    if (callback) callback(0);
}

// Exactly one of the two arguments is meant to be set: the raw body on success, else the error
// text. Both are freed once the completion returns, so it has to copy what it wants to keep.
void serverTimeAnswer(int status, char* body, size_t length, void* userdata)
{
    kova_ServerTimeCompletion completion = (kova_ServerTimeCompletion)userdata;
    char* error = status == 200 && body ? nullptr : kova_errorText(status, body, length);
    if (completion) completion(error ? nullptr : body, error);
    vx_free(error);
}

// ---- account ----

struct Walk {
    // Filled by position: text[i] belongs to keys[i] of the handler in use. A slot stays null when
    // its key is absent. freeWalk releases whatever is still here, so text handed to a record must
    // be taken out first.
    char* text[4];
    int flag;
};

// Accepts members at depth 1 only, so a key of the same name deeper in the answer is ignored. A
// matching key whose value is not a string leaves its slot as it was. n may not exceed the four
// slots of Walk.
void depthOneStrings(KovaJSONWalker* w, const char* key, int type, JSONValue v, const char* const* keys, int n)
{
    Walk* walk = (Walk*)w->result;
    if (w->depth != 1 || key == nullptr) return;
    for (int i = 0; i < n; ++i)
        if (strcmp(key, keys[i]) == 0 && type == kJSONString) replace(&walk->text[i], v);
}

void freeWalk(Walk* w)
{
    for (char*& t : w->text) {
        // A slot can hold the access token, so the text is overwritten before its memory goes back
        // to the allocator.
        if (t) vx_secureZero(t, strlen(t));
        vx_free(t);
        t = nullptr;
    }
}

// Walks an answer; the decode error (if any) is printed with the endpoint.
void walk(const char* body, KovaValueHandler handler, Walk* result, const char* format, const char* endpoint)
{
    KovaJSONWalker w = {};
    w.onValue = handler;
    w.result = result;
    kova_walkJSON(body, &w);
    // A decode error does not stop the caller: members read before it stay in result, and each
    // answer handler judges by what was found. The format needs two %s, the endpoint first.
    if (w.errorText) printf(format, endpoint, w.errorText);
    kova_freeWalker(&w);
}

// A failed answer calls back (null, the error text): true then.
template <typename Record> bool failed(int status, const char* body, size_t length, void (*callback)(Record*, const char*))
{
    // A 200 without a body is a failure too. The text is freed after the callback, which must
    // therefore copy it to keep it.
    if (status == 200 && body != nullptr) return false;
    char* text = kova_errorText(status, body, length);
    callback(nullptr, text);
    vx_free(text);
    return true;
}

void pinAnswer(int status, char* body, size_t length, void* userdata)
{
    auto callback = (void (*)(RegistrationPIN*, const char*))userdata;
    if (status != 200 || body == nullptr) {
        char* text = kova_errorText(status, body, length);
        // This one service message is replaced by the short "No password.", and the comparison is
        // exact. Other texts pass through unchanged.
        bool noPassword = text && strcmp(text, "Device has no password, please provide one.") == 0;
        callback(nullptr, noPassword ? "No password." : text);
        vx_free(text);
        return;
    }
    Walk r = {};
    walk(body,
         [](KovaJSONWalker* w, const char* key, int type, JSONValue v) {
             static const char* const keys[] = {"pin", "serial"};
             depthOneStrings(w, key, type, v, keys, 2);
         },
         &r, "Server error for endpoint \"%s\": %s\n", "/device/register/");
    if (r.text[0]) {
        // The record is on the stack and borrows its strings from r, so both are valid only during
        // the callback. The serial may be null, as only the PIN is required.
        RegistrationPIN pin = {r.text[0], r.text[1]};
        callback(&pin, nullptr);
    } else {
        callback(nullptr, "Server error encountered, PIN not found");
    }
    freeWalk(&r);
}

void completionAnswer(int status, char* body, size_t length, void* userdata)
{
    auto callback = (void (*)(RegistrationStatus*, const char*))userdata;
    if (failed(status, body, length, callback)) return;
    Walk r = {};
    walk(body,
         [](KovaJSONWalker* w, const char* key, int type, JSONValue v) {
             static const char* const keys[] = {"access_token", "serial"};
             depthOneStrings(w, key, type, v, keys, 2);
             // Only a real JSON boolean sets the flag; with "registered" missing or of another
             // type it stays 0.
             if (w->depth == 1 && key && strcmp(key, "registered") == 0 && (type == kJSONTrue || type == kJSONFalse))
                 ((Walk*)w->result)->flag = type == kJSONTrue;
         },
         &r, "KOVA Error for endpoint \"%s\": %s\n", "/device/registered/");
    // The token decides the outcome, not the "registered" flag. An empty token is treated like a
    // missing one and clears the stored token.
    if (r.text[0] && r.text[0][0]) {
        // Stored before the record is allocated, so the token is kept even when memory runs out
        // and the callback gets an error.
        system_setAccessToken(r.text[0]);
        RegistrationStatus* s = (RegistrationStatus*)vx_calloc(1, sizeof(RegistrationStatus));
        if (s) {
            s->registered = r.flag;
            s->accessToken = r.text[0];
            s->serial = r.text[1];
            // The record owns these strings now. Without the nulls, freeWalk would wipe and free
            // them under the receiver, who releases the record with RegistrationStatus_free.
            r.text[0] = r.text[1] = nullptr;
        }
        callback(s, s ? nullptr : "Server error encountered when checking registration status");
    } else {
        system_setAccessToken(nullptr);
        callback(nullptr, "Server error encountered when checking registration status");
    }
    freeWalk(&r);
}

void verifyAnswer(int status, char*, size_t, void* userdata)
{
    auto callback = (void (*)(int))userdata;
    // Each status other than 200 gives 0, including negative network codes, so the callback cannot
    // tell a rejected token from a missing connection.
    if (callback) callback(status == 200 ? 1 : 0);
}

void settingsAnswer(int status, char* body, size_t length, void* userdata)
{
    auto callback = (void (*)(DeviceSettings*, const char*))userdata;
    if (failed(status, body, length, callback)) return;
    Walk r = {};
    walk(body,
         [](KovaJSONWalker* w, const char* key, int type, JSONValue v) {
             // The settings sit one level down, inside a member of the answer, hence depth 2 where
             // the other handlers use 1.
             if (w->depth != 2 || key == nullptr || type != kJSONString) return;
             Walk* walk = (Walk*)w->result;
             if (strcmp(key, "firmware_channel") == 0) replace(&walk->text[0], v);
             else if (strcmp(key, "name") == 0) replace(&walk->text[1], v);
         },
         &r, "KOVA Error for endpoint \"%s\": %s\n", "/device/settings/");
    // Borrowed like the PIN record: the strings die with freeWalk after the callback, and either
    // may be null.
    DeviceSettings s = {r.text[0], r.text[1]};
    callback(&s, nullptr);
    freeWalk(&r);
}

void playerAnswer(int status, char* body, size_t length, void* userdata)
{
    auto callback = (void (*)(PlayerInfo*, const char*))userdata;
    if (failed(status, body, length, callback)) return;
    Walk r = {};
    walk(body,
         [](KovaJSONWalker* w, const char* key, int type, JSONValue v) {
             static const char* const keys[] = {"username", "timezone", "uuid", "date_joined"};
             depthOneStrings(w, key, type, v, keys, 4);
         },
         &r, "KOVA Error for endpoint \"%s\": %s\n", "/players/profile/");
    PlayerInfo* p = (PlayerInfo*)vx_calloc(1, sizeof(PlayerInfo));
    if (p == nullptr) {
        freeWalk(&r);
        return callback(nullptr, "Internal Error: -22");
    }
    // All four strings move into the record, so the success path has no freeWalk. The receiver
    // releases them with PlayerInfo_free; fields absent from the answer are null.
    p->username = r.text[0];
    p->timezone = r.text[1];
    p->uuid = r.text[2];
    p->dateJoined = r.text[3];
    callback(p, nullptr);
}

// "prefix<serial>suffix", the serial checked (it becomes part of the path).
char* serialEndpoint(const char* prefix, const char* suffix)
{
    char* serial = url_encode(system_getSerialNumber());
    if (serial == nullptr) return nullptr;
    size_t n = strlen(prefix) + strlen(serial) + strlen(suffix) + 1;
    char* out = (char*)vx_malloc(n);
    if (out) snprintf(out, n, "%s%s%s", prefix, serial, suffix);
    vx_free(serial);
    return out;
}

// A refused request already called its callback (with the code).
void getWithSerial(const char* prefix, const char* suffix, KovaCallback answer, void* callback)
{
    char* e = serialEndpoint(prefix, suffix);
    // No request exists yet here, so the answer handler is called directly and the caller still
    // hears of the failure.
    if (e == nullptr) return answer(kNetOutOfMemory, nullptr, 0, callback);
    kova_get(e, nullptr, nullptr, answer, callback);
    vx_free(e);
}
}  // namespace

int kova_performLocalTimeUpdate(void (*callback)(int state))
{
    if (timeUpdateState == 1) {
        // A caller that comes while an update runs is told 1 at once and is not called again when
        // that update ends.
        if (callback) callback(1);
        return 0;
    }
    timeUpdateState = 1;
    // A refused request has called back (0) already.
    int code = kova_get("device/time/", nullptr, nullptr, timeAnswer, (void*)callback);
    if (code != 0) {
        printf("ERROR fetching time: %d\n", code);
        timeUpdateState = 2;
    }
    return code;
}

int kova_getLocalTimeUpdateState(void) { return timeUpdateState; }

void kova_resetTimeUpdateError(void)
{
    // A running update (1) is left alone, since clearing it would let a second request start
    // beside it.
    if (timeUpdateState == 2 || timeUpdateState == 3) timeUpdateState = 0;
}

void kova_getServerTime(kova_ServerTimeCompletion completion)
{
    kova_getUTCTime(serverTimeAnswer, (void*)completion);
}

void kova_getRegistrationPIN(void (*callback)(RegistrationPIN* pin, const char* error))
{
    // The answer handlers call back without a null check, so a null callback sends no request at
    // all.
    if (callback) getWithSerial("device/register/", "/", pinAnswer, (void*)callback);
}

void kova_completeRegistration(void (*callback)(RegistrationStatus* status, const char* error))
{
    if (callback) getWithSerial("device/register/", "/complete/", completionAnswer, (void*)callback);
}

void kova_verifyRegistration(const char* token, void (*callback)(int accepted))
{
    static const char* const pairs[] = {"verify", "registration", nullptr};
    size_t length = 0;
    char* body = kova_buildJSONBody(pairs, &length);
    char* headers = nullptr;
    if (token != nullptr) {
        // The candidate's line; the stored token is then not added.
        size_t n = strlen(token) + 32;
        headers = (char*)vx_malloc(n);
        if (headers) snprintf(headers, n, "Authorization: Token %s\r\n", token);
    }
    // Running out of memory is reported as not accepted. Stopping when the header is missing
    // matters: going on would test the stored token instead of the candidate.
    if (body == nullptr || (token && headers == nullptr)) {
        vx_free(body);
        vx_free(headers);
        if (callback) callback(0);
        return;
    }
    // body and headers are not freed here after the call; they go with the request.
    kova_request("POST", "auth_echo/", nullptr, headers, body, length, verifyAnswer, nullptr, (void*)callback);
}

void kova_getDeviceSettings(void (*callback)(DeviceSettings* settings, const char* error))
{
    if (callback) kova_get("device/settings/", nullptr, nullptr, settingsAnswer, (void*)callback);
}

void kova_getPlayerInfo(const char* playerID, void (*callback)(PlayerInfo* info, const char* error))
{
    if (callback == nullptr) return;
    if (playerID == nullptr) {
        kova_get("player/", nullptr, nullptr, playerAnswer, (void*)callback);
        return;
    }
    char* id = url_encode(playerID);
    // "player/", the closing slash and the NUL need 9 bytes besides the encoded id, which fits the
    // 10 added. Encoding keeps a slash in the id from adding a path segment.
    size_t n = id ? strlen(id) + 10 : 0;
    char* e = id ? (char*)vx_malloc(n) : nullptr;
    if (e) snprintf(e, n, "player/%s/", id);
    vx_free(id);
    if (e == nullptr) return callback(nullptr, "Internal Error: -22");
    kova_get(e, nullptr, nullptr, playerAnswer, (void*)callback);
    vx_free(e);
}

void PlayerInfo_free(PlayerInfo* info)
{
    if (info == nullptr) return;
    vx_free(info->username);
    vx_free(info->timezone);
    vx_free(info->uuid);
    vx_free(info->dateJoined);
    vx_free(info);
}

void RegistrationStatus_free(RegistrationStatus* status)
{
    if (status == nullptr) return;
    // The token is wiped while its length can still be read, then freed.
    if (status->accessToken) vx_secureZero(status->accessToken, strlen(status->accessToken));
    vx_free(status->accessToken);
    vx_free(status->serial);
    vx_free(status);
}
