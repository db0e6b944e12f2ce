// The global settings file. The file holds the Wi-Fi passwords and the
// account token, so it is only ever created owner-only (0600) and replaced
// by renaming a finished temporary file over it: a failed write leaves the
// old file whole. Lines of any length are read and written whole, so a long
// value never cuts the rest of the file off.
#include "system/settings.h"
#include "system/localization.h"
#include "system/system.h"
#include "system/permissions.h"
#include "system/system_files.h"
#include "system/system_services.h"

#include "foundation/buttons.h"
#include "foundation/file.h"
#include "foundation/platform.h"
#include "graphics/LCDFrame.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char kSettingsPath[] = "/System/Data/global.settings";
// Read only when the main file cannot be opened. Saves go to kSettingsPath, which from then on is
// the one that is read.
const char kLegacySettingsPath[] = "/System/Data/settings.cfg";
// Bounds the doubling in readWhole: from 1024 bytes it takes 12 steps to reach 4 MiB, and anything
// beyond that is not read.
const int kMaxFileBytes = 4 << 20;  // a settings file is a few hundred bytes

// ssid is non-null in every counted entry. password is null when none is known or when the
// platform keeps the passwords itself.
struct Network {
    char* ssid;
    char* password;
};

// The initial values are what a key missing from the file leaves in force after a start. S owns
// the texts and the network array through plain pointers, so assigning a Settings neither copies
// nor frees them.
struct Settings {
    int volume = 0;
    char* username = nullptr;
    char* token = nullptr;
    int firstLaunchStatus = 0;
    int reduceFlashing = 0;
    int syncGames = 1;
    int timezoneOffset = 0;
    int hour24 = 0;
    int updateTimeAutomatically = 0;
    char* timezoneCountry = nullptr;
    char* timezoneRegion = nullptr;
    char* timezoneCity = nullptr;
    char* lastDownloadPath = nullptr;  // null: no record
    // Not written to the file: a path that comes from the file starts with 0, and only
    // settings_setLastGameDownloadPath raises it.
    int lastDownloadPending = 0;
    int lockScreenStyle = 0;
    int flipped = 0;
    Network* networks = nullptr;
    int networkCount = 0;
    int networkCapacity = 0;
    int autoLock = 0;
    int suppressNewGameLight = 0;
    int suppressCatalogLight = 0;
    int metricsOptOut = 0;
    uint32_t seasonGameTime = 0;
    // Set when memory differs from the file; settings_save does nothing without it.
    bool dirty = false;
};

Settings S;

char* copyText(const char* text) { return text ? strdup(text) : nullptr; }

// The copy is made before the old text is freed, so text may point to the value being replaced.
// Null clears the slot.
void replaceText(char** slot, const char* text)
{
    char* copy = copyText(text);
    free(*slot);
    *slot = copy;
}

// Secrets are wiped before their memory goes back.
void freeSecret(char** slot)
{
    if (*slot) {
        memset(*slot, 0, strlen(*slot));
        free(*slot);
        *slot = nullptr;
    }
}

// Zeroing the capacity along with the pointer lets the next appendNetwork start from a fresh
// array.
void forgetNetworks(void)
{
    for (int i = 0; i < S.networkCount; ++i) {
        free(S.networks[i].ssid);
        freeSecret(&S.networks[i].password);
    }
    free(S.networks);
    S.networks = nullptr;
    S.networkCount = S.networkCapacity = 0;
}

// Appends a network; the index, or -1 without memory.
int appendNetwork(const char* ssid)
{
    if (S.networkCount == S.networkCapacity) {
        int capacity = S.networkCapacity ? S.networkCapacity * 2 : 4;
        Network* grown = (Network*)realloc(S.networks, (size_t)capacity * sizeof(Network));
        if (grown == nullptr) return -1;
        S.networks = grown;
        S.networkCapacity = capacity;
    }
    // The name is copied before the count rises, so a failure leaves no entry with a null ssid,
    // which the strcmp in findNetwork could not take.
    char* copy = copyText(ssid);
    if (copy == nullptr) return -1;
    S.networks[S.networkCount] = Network{copy, nullptr};
    return S.networkCount++;
}

// Names compare exactly, case included. The file may list a name twice, as loading appends without
// a search; the first entry then answers.
int findNetwork(const char* ssid)
{
    if (ssid == nullptr) return -1;
    for (int i = 0; i < S.networkCount; ++i)
        if (strcmp(S.networks[i].ssid, ssid) == 0) return i;
    return -1;
}

// Display, crank and buttons change together so that what is drawn and what is pressed agree. It
// does not mark the settings dirty; the callers do.
void applyFlip(int flag)
{
    S.flipped = flag ? 1 : 0;
    LCD_setFlipped(S.flipped, S.flipped);
    system_setCrankFlipped(S.flipped);
    vx_setButtonFlip(S.flipped, S.flipped);
}

// Decimal with an optional sign, up to the first other character.
int parseNumber(const char* s)
{
    // Text without digits gives 0, so applyLine can run this on every value, even names.
    int sign = 1;
    if (*s == '-' || *s == '+') sign = *s++ == '-' ? -1 : 1;
    long long v = 0;
    while (*s >= '0' && *s <= '9') {
        // Digits stop counting once v reaches 2^31, which keeps the sum far from overflow.
        // "99999999999" stops at 9999999999 and is then clamped to 2147483647.
        if (v < 0x80000000LL) v = v * 10 + (*s - '0');
        ++s;
    }
    v *= sign;
    if (v > 0x7FFFFFFFLL) v = 0x7FFFFFFFLL;
    if (v < -0x80000000LL) v = -0x80000000LL;
    return (int)v;
}

// Accepts 0, 10, 20 and so on up to 110; 45 or 120 is invalid.
bool isValidFirstLaunchStatus(int v) { return v >= 0 && v <= 110 && v % 10 == 0; }

// Applies one line at once, so the order of lines matters: daylightSavings builds on the offset
// read before it, and appass belongs to the latest apssid. An unknown key is ignored and is absent
// from the next save.
void applyLine(const char* key, const char* value)
{
    int n = parseNumber(value);
    if (strcmp(key, "volume") == 0) {
        // Keeps the low byte, so 300 becomes 44.
        S.volume = n & 0xFF;
        platform_setSystemVolume(S.volume);
    } else if (strcmp(key, "username") == 0) {
        replaceText(&S.username, value);
    } else if (strcmp(key, "token") == 0) {
        freeSecret(&S.token);
        S.token = copyText(value);
    } else if (strcmp(key, "firstLaunchStatus") == 0) {
        // 65535 is itself not a valid step, so a stored 65535 comes back as 65535.
        S.firstLaunchStatus = isValidFirstLaunchStatus(n) ? n : 65535;
    } else if (strcmp(key, "reduceFlashing") == 0) {
        S.reduceFlashing = n != 0;
    } else if (strcmp(key, "syncGames") == 0) {
        S.syncGames = n != 0;
    } else if (strcmp(key, "language") == 0) {
        system_setLanguage(strncmp(value, "jp", 2) == 0 ? 1 : 0);
    } else if (strcmp(key, "permissions") == 0) {
        // Goes through the checked setter, so the value is taken only while a system game runs or
        // no game path is set.
        permissions_setDefaults(n);
    } else if (strcmp(key, "timezoneOffset") == 0) {
        S.timezoneOffset = n;
    } else if (strcmp(key, "daylightSavings") == 0) {
        // Folded into the offset and not written under its own key: offset 1 with
        // daylightSavings=1 becomes 2 and is saved as timezoneOffset=2, so the hour is not added
        // again later.
        if (n != 0) S.timezoneOffset += 1;
    } else if (strcmp(key, "24HourTime") == 0) {
        S.hour24 = n != 0;
    } else if (strcmp(key, "updateTimeAutomatically") == 0) {
        S.updateTimeAutomatically = n != 0;
    } else if (strcmp(key, "timezoneCountry") == 0) {
        replaceText(&S.timezoneCountry, value);
    } else if (strcmp(key, "timezoneRegion") == 0) {
        replaceText(&S.timezoneRegion, value);
    } else if (strcmp(key, "timezoneCity") == 0) {
        replaceText(&S.timezoneCity, value);
    } else if (strcmp(key, "lastGameDownloadPath") == 0) {
        replaceText(&S.lastDownloadPath, value);
        S.lastDownloadPending = 0;
    } else if (strcmp(key, "lockscreenstyle") == 0) {
        S.lockScreenStyle = strcmp(value, "digitalClock") == 0 ? 1 : strcmp(value, "wordClock") == 0 ? 2 : 0;
    } else if (strcmp(key, "flipdevice") == 0) {
        int flag = n != 0;
        // An unchanged flag causes no calls to the hardware layers and no needless save.
        if (flag != S.flipped) {
            applyFlip(flag);
            S.dirty = true;
        }
    } else if (strcmp(key, "apssid") == 0) {
        appendNetwork(value);
    } else if (strcmp(key, "appass") == 0) {
        // A password before any network name has no owner and is dropped.
        if (S.networkCount == 0) return;
        if (sim_platformStoresWifiPasswords()) {
            S.dirty = true;  // the next save leaves it out
            return;
        }
        // A second password line for the same network replaces the first one, which is wiped.
        freeSecret(&S.networks[S.networkCount - 1].password);
        S.networks[S.networkCount - 1].password = copyText(value);
    } else if (strcmp(key, "autolock") == 0) {
        S.autoLock = strcmp(value, "onBattery") == 0 ? 1 : strcmp(value, "no") == 0 ? 2 : 0;
    } else if (strcmp(key, "suppressNewGameNotificationLight") == 0) {
        S.suppressNewGameLight = n;
    } else if (strcmp(key, "suppressCatalogUpdateNotificationLight") == 0) {
        S.suppressCatalogLight = n;
    } else if (strcmp(key, "metricsOptOut") == 0) {
        S.metricsOptOut = n;
    } else if (strcmp(key, "seasonGameTime") == 0) {
        S.seasonGameTime = (uint32_t)strtoul(value, nullptr, 10);
    }
}

// Splits the file into lines (NUL bytes dropped) and applies key=value ones.
void parse(char* text, int length)
{
    // Compacts in place: w never passes r, so no unread byte is overwritten. The buffer needs
    // length + 1 bytes for the closing NUL.
    int w = 0;
    for (int r = 0; r < length; ++r)
        if (text[r] != '\0') text[w++] = text[r];
    text[w] = '\0';
    char* line = text;
    while (*line != '\0') {
        char* end = strchr(line, '\n');
        // Found before the line is cut. Without a final line feed it points at the NUL, which ends
        // the loop.
        char* next = end ? end + 1 : line + strlen(line);
        if (end) *end = '\0';
        // Only the first '=' splits, so a password such as "a=b" arrives whole. Lines without one
        // are skipped.
        if (char* eq = strchr(line, '=')) {
            *eq = '\0';
            applyLine(line, eq + 1);
        }
        line = next;
    }
}

// The whole file in a NUL-terminated malloc'd buffer, or null.
char* readWhole(FileHandle* f, int* outLength)
{
    int capacity = 1024, length = 0;
    // The extra byte, kept at every growth, is room for the NUL added after the loop.
    char* buffer = (char*)malloc((size_t)capacity + 1);
    while (buffer != nullptr) {
        if (length == capacity) {
            if (capacity >= kMaxFileBytes) break;
            char* grown = (char*)realloc(buffer, (size_t)capacity * 2 + 1);
            if (grown == nullptr) break;
            buffer = grown;
            capacity *= 2;
        }
        int n = vx_fileRead(f, buffer + length, (unsigned)(capacity - length));
        // End of file and a read error look the same here: what was read so far is returned.
        if (n <= 0) break;
        length += n;
    }
    if (buffer) buffer[length] = '\0';
    *outLength = length;
    return buffer;
}

// Growable output text; a failed growth marks it failed.
struct Out {
    char* text = nullptr;
    size_t length = 0, capacity = 0;
    bool failed = false;
};

// Keeps the text NUL-terminated, with length not counting the NUL. At length 500, adding 20 bytes
// needs 521, so 512 doubles to 1024. After one failure later calls do nothing, which lets format
// run unchecked and settings_save test failed once.
void put(Out* o, const char* s, size_t n)
{
    if (o->failed) return;
    if (o->length + n + 1 > o->capacity) {
        size_t capacity = o->capacity ? o->capacity : 512;
        while (o->length + n + 1 > capacity) capacity *= 2;
        char* grown = (char*)realloc(o->text, capacity);
        if (grown == nullptr) {
            o->failed = true;
            return;
        }
        o->text = grown;
        o->capacity = capacity;
    }
    memcpy(o->text + o->length, s, n);
    o->length += n;
    o->text[o->length] = '\0';
}

void putNumber(Out* o, const char* key, long long value)
{
    // put copies as many bytes as snprintf reports, so the line must fit. The longest key used has
    // 38 letters; with '=', 20 characters for a long long and the line feed that makes 60.
    char line[64];
    int n = snprintf(line, sizeof line, "%s=%lld\n", key, value);
    put(o, line, (size_t)n);
}

// A text value ends at its first line break: a value never adds a line.
void putText(Out* o, const char* key, const char* value)
{
    put(o, key, strlen(key));
    put(o, "=", 1);
    put(o, value, strcspn(value, "\r\n"));
    put(o, "\n", 1);
}

// Writes the keys applyLine reads. Several are left out at their default, which gives the same
// result after a start because S begins with those defaults.
void format(Out* o)
{
    putNumber(o, "volume", S.volume);
    if (S.username) putText(o, "username", S.username);
    if (S.token) putText(o, "token", S.token);
    putNumber(o, "firstLaunchStatus", S.firstLaunchStatus);
    putNumber(o, "reduceFlashing", S.reduceFlashing);
    putNumber(o, "syncGames", S.syncGames);
    putText(o, "language", system_getLanguage() == 1 ? "jp" : "en");
    putNumber(o, "permissions", permissions_getDefaults());
    putNumber(o, "timezoneOffset", S.timezoneOffset);
    putNumber(o, "24HourTime", S.hour24);
    putNumber(o, "updateTimeAutomatically", S.updateTimeAutomatically);
    if (S.timezoneCountry) putText(o, "timezoneCountry", S.timezoneCountry);
    if (S.timezoneRegion) putText(o, "timezoneRegion", S.timezoneRegion);
    if (S.timezoneCity) putText(o, "timezoneCity", S.timezoneCity);
    if (S.lastDownloadPath) putText(o, "lastGameDownloadPath", S.lastDownloadPath);
    static const char* const kStyles[] = {"analogClock", "digitalClock", "wordClock"};
    // The index is checked again so that a value outside 0 to 2 cannot read past the table.
    putText(o, "lockscreenstyle", kStyles[S.lockScreenStyle >= 0 && S.lockScreenStyle <= 2 ? S.lockScreenStyle : 0]);
    if (S.flipped) putNumber(o, "flipdevice", 1);
    for (int i = 0; i < S.networkCount; ++i) {
        // Each password must directly follow its network's name, because loading gives it to the
        // last name read.
        putText(o, "apssid", S.networks[i].ssid);
        if (S.networks[i].password) putText(o, "appass", S.networks[i].password);
    }
    if (S.autoLock == 1) putText(o, "autolock", "onBattery");
    else if (S.autoLock == 2) putText(o, "autolock", "no");
    if (S.suppressNewGameLight > 0) putNumber(o, "suppressNewGameNotificationLight", 1);
    if (S.suppressCatalogLight > 0) putNumber(o, "suppressCatalogUpdateNotificationLight", 1);
    if (S.metricsOptOut > 0) putNumber(o, "metricsOptOut", 1);
    if (S.seasonGameTime != 0) putNumber(o, "seasonGameTime", S.seasonGameTime);
}

// Marks the settings dirty even when the value stays the same, unlike setInt below.
void setSwitch(int* field, int flag)
{
    *field = flag ? 1 : 0;
    S.dirty = true;
}

void setInt(int* field, int value)
{
    if (*field != value) S.dirty = true;
    *field = value;
}

}  // namespace

extern "C" {

void settings_load(void)
{
    // Must outlive both opens, the read and the close, which use the system's raw paths.
    SystemAccess scope;
    FileHandle* f = vx_fileOpen(kSettingsPath, kFileReadBundle | kFileRaw);
    if (f == nullptr) f = vx_fileOpen(kLegacySettingsPath, kFileReadBundle | kFileRaw);
    if (f == nullptr) {
        // With neither file present the volume starts at 162, and dirty is set so that the next
        // save creates the file.
        S.volume = 162;
        platform_setSystemVolume(S.volume);
        S.dirty = true;
        return;
    }
    int length = 0;
    char* text = readWhole(f, &length);
    vx_fileClose(f);
    // Called even when no text could be read; it then still empties the network list and installs
    // the password callback.
    settings_loadFromText(text, text ? length : 0);
    if (text != nullptr) {
        memset(text, 0, (size_t)length);  // it held the passwords and the token
        free(text);
    }
}

// Replaces the network list but only overlays the rest: a key absent from the text keeps its
// present value. parse writes into its input, so it works on a private copy that is wiped
// afterwards.
void settings_loadFromText(const char* text, int length)
{
    forgetNetworks();
    if (text != nullptr && length > 0) {
        char* copy = (char*)malloc((size_t)length + 1);
        if (copy != nullptr) {
            memcpy(copy, text, (size_t)length);
            parse(copy, length);
            memset(copy, 0, (size_t)length);
            free(copy);
        }
    }
    // Language 2 does not remain in force after loading; it falls back to 0, which is saved as
    // "en".
    if (system_getLanguage() == 2) system_setLanguage(0);
    sim_setWifiPasswordCallback(settings_isUnknownNetwork);
}

// Returns 1 when there was nothing to write or the file was replaced, 0 on failure.
int settings_save(void)
{
    if (!S.dirty) return 1;
    Out o;
    format(&o);
    int ok = 0;
    if (!o.failed && o.text != nullptr) ok = system_replaceFile(kSettingsPath, o.text, (int)o.length, 1);
    if (o.text) {
        memset(o.text, 0, o.length);
        free(o.text);
    }
    // After a failure dirty stays set, so the next call tries again.
    if (ok) S.dirty = false;
    return ok;
}

void settings_markDirty(void) { S.dirty = true; }
int settings_isDirty(void) { return S.dirty ? 1 : 0; }

int settings_getVolume(void) { return S.volume; }

// Takes the low byte, so 256 becomes 0. The platform is told even when the value is unchanged;
// only a change needs a save.
void settings_setVolume(int volume)
{
    int v = volume & 0xFF;
    if (v != S.volume) S.dirty = true;
    S.volume = v;
    platform_setSystemVolume(v);
}

int settings_getFlipped(void) { return S.flipped; }

void settings_setFlipped(int flag)
{
    // Compares the normalized flag, so 5 counts as no change when the device is already flipped.
    if ((flag ? 1 : 0) == S.flipped) return;
    applyFlip(flag);
    S.dirty = true;
}

int settings_getReduceFlashing(void) { return S.reduceFlashing; }
void settings_setReduceFlashing(int flag) { setInt(&S.reduceFlashing, flag ? 1 : 0); }
int settings_getGameSync(void) { return S.syncGames; }
void settings_setGameSync(int flag) { setSwitch(&S.syncGames, flag); }

void settings_setLanguage(int language)
{
    system_setLanguage(language);
    S.dirty = true;
}

int32_t settings_getTimezoneOffset(void) { return S.timezoneOffset; }
void settings_setTimezoneOffset(int32_t offset) { setInt(&S.timezoneOffset, offset); }
int settings_get24HourTime(void) { return S.hour24; }
void settings_set24HourTime(int flag) { setSwitch(&S.hour24, flag); }
int settings_getUpdateTimeAutomatically(void) { return S.updateTimeAutomatically; }
void settings_setUpdateTimeAutomatically(int flag) { setSwitch(&S.updateTimeAutomatically, flag); }

// These pointers belong to S and hold only until the value is set, loaded again or reset; a caller
// that keeps one must copy it. Null means no value.
const char* settings_getTimezoneCountry(void) { return S.timezoneCountry; }
const char* settings_getTimezoneRegion(void) { return S.timezoneRegion; }
const char* settings_getTimezoneCity(void) { return S.timezoneCity; }

// Null removes the value, and its line then disappears from the next save.
void settings_setTimezoneCountry(const char* text)
{
    replaceText(&S.timezoneCountry, text);
    S.dirty = true;
}

void settings_setTimezoneRegion(const char* text)
{
    replaceText(&S.timezoneRegion, text);
    S.dirty = true;
}

void settings_setTimezoneCity(const char* text)
{
    replaceText(&S.timezoneCity, text);
    S.dirty = true;
}

void settings_setTimezoneLocation(const char* country, const char* region, const char* city)
{
    settings_setTimezoneCountry(country);
    settings_setTimezoneRegion(region);
    settings_setTimezoneCity(city);
}

int settings_getLockScreenStyle(void) { return S.lockScreenStyle; }

void settings_setLockScreenStyle(int style)
{
    S.lockScreenStyle = style >= 0 && style <= 2 ? style : 0;
    S.dirty = true;
}

int settings_getAutoLock(void) { return S.autoLock; }
void settings_setAutoLock(int value) { setInt(&S.autoLock, value >= 0 && value <= 2 ? value : 0); }
int settings_getSuppressNewGameNotificationLight(void) { return S.suppressNewGameLight; }
// The number is kept as given in memory, but the file records only whether it is positive: 5 is
// saved as 1, and 0 or less writes no line.
void settings_setSuppressNewGameNotificationLight(int value) { setInt(&S.suppressNewGameLight, value); }
int settings_getSuppressCatalogUpdateNotificationLight(void) { return S.suppressCatalogLight; }
void settings_setSuppressCatalogUpdateNotificationLight(int value) { setInt(&S.suppressCatalogLight, value); }
int settings_getMetricsOptOut(void) { return S.metricsOptOut; }
void settings_setMetricsOptOut(int value) { setInt(&S.metricsOptOut, value); }

const char* settings_getLastGameDownloadPath(void) { return S.lastDownloadPath; }

// Null removes the record and its pending flag, and needs a save only if there was a path. A new
// path starts as pending.
void settings_setLastGameDownloadPath(const char* path)
{
    if (path == nullptr) {
        if (S.lastDownloadPath) S.dirty = true;
        free(S.lastDownloadPath);
        S.lastDownloadPath = nullptr;
        S.lastDownloadPending = 0;
        return;
    }
    replaceText(&S.lastDownloadPath, path);
    S.lastDownloadPending = 1;
    S.dirty = true;
}

int settings_getLastGameDownloadPending(void) { return S.lastDownloadPath ? S.lastDownloadPending : 0; }

void settings_setLastGameDownloadPending(int flag)
{
    // Ignored without a path. It needs no save because the flag is not part of the file.
    if (S.lastDownloadPath) S.lastDownloadPending = flag;
}

// Callers get 65535 whatever was loaded, and the two functions below change nothing; the loaded
// status is only written back by the next save.
int settings_getFirstLaunchStatus(void) { return 65535; }
void settings_setFirstLaunchStatus(int status) { (void)status; }
void settings_incrementFirstLaunchStatus(void) {}

uint32_t settings_getSeasonGameTime(void) { return S.seasonGameTime; }

void settings_setSeasonGameTime(uint32_t t)
{
    // 946684800 is the Unix time of the start of 2000, so a larger value is taken as counted from
    // 1970 and shifted: 946685900 becomes 1100.
    if (t > 946684800u) t -= 946684800u;
    uint32_t now = 0, micro = 0;
    platform_getSecondsSinceEpoch(&now, &micro);
    // Only a time still ahead is kept. With now at 1000, 1100 is stored, while 900 becomes 0,
    // which also leaves the key out of the file.
    S.seasonGameTime = t > now ? t : 0;
    S.dirty = true;
}

int settings_getDefaultPermissions(void) { return permissions_getDefaults(); }

const char* settings_getUsername(void) { return S.username; }

void settings_setUsername(const char* name)
{
    replaceText(&S.username, name);
    S.dirty = true;
}

const char* settings_getToken(void) { return S.token; }

void settings_setToken(const char* token)
{
    freeSecret(&S.token);
    S.token = copyText(token);
    S.dirty = true;
}

int settings_getKnownSSIDCount(void) { return S.networkCount; }

const char* settings_getKnownSSID(int index)
{
    return index >= 0 && index < S.networkCount ? S.networks[index].ssid : nullptr;
}

// Returns the network's index, or -1 for a null name or without memory. A known name keeps its
// place and only its password is replaced; a null password just removes the old one.
int settings_setWifiPassword(const char* ssid, const char* password)
{
    if (ssid == nullptr) return -1;
    int i = findNetwork(ssid);
    if (i < 0) i = appendNetwork(ssid);
    if (i < 0) return -1;
    freeSecret(&S.networks[i].password);
    // When the platform keeps the passwords, only the name is recorded here.
    if (!sim_platformStoresWifiPasswords()) S.networks[i].password = copyText(password);
    S.dirty = true;
    return i;
}

void settings_moveSSIDToFront(int index)
{
    // Index 0 is already in front, so it needs neither a move nor a save.
    if (index < 1 || index >= S.networkCount) return;
    Network moved = S.networks[index];
    // Shifts the entries before index up by one, over the slot saved in moved: A B C with index 2
    // becomes C A B. The pointers move along, so no text is copied.
    memmove(S.networks + 1, S.networks, (size_t)index * sizeof(Network));
    S.networks[0] = moved;
    S.dirty = true;
    settings_save();
}

void settings_removeSSID(const char* ssid)
{
    if (ssid == nullptr) return;
    // Asked first and regardless of the list, since the platform may hold a password for a name
    // that is not listed here.
    sim_forgetWifiPassword(ssid);
    int i = findNetwork(ssid);
    if (i >= 0) {
        free(S.networks[i].ssid);
        freeSecret(&S.networks[i].password);
        // Closes the gap: with 3 networks and i = 1, one entry moves down. The order of the
        // others, which the file keeps, is unchanged.
        memmove(S.networks + i, S.networks + i + 1, (size_t)(S.networkCount - i - 1) * sizeof(Network));
        --S.networkCount;
        S.dirty = true;
    }
    // Runs even if the name was not listed; it then writes only if some earlier change is still
    // waiting.
    settings_save();
}

// The platform's password comes before the one in the list. The caller owns the returned copy and
// must free it; null means that neither has one.
char* settings_copyWifiPassword(const char* ssid)
{
    if (ssid == nullptr) return nullptr;
    if (const char* stored = sim_getWifiPassword(ssid)) return strdup(stored);
    int i = findNetwork(ssid);
    return i >= 0 ? copyText(S.networks[i].password) : nullptr;
}

// A null name counts as unknown. The function also serves as the callback installed at the end of
// loading.
int settings_isUnknownNetwork(const char* ssid) { return findNetwork(ssid) < 0 ? 1 : 0; }

void settings_reset(void)
{
    // The texts must be freed before S is overwritten below, which would lose the only pointers to
    // them.
    free(S.username);
    freeSecret(&S.token);
    free(S.timezoneCountry);
    free(S.timezoneRegion);
    free(S.timezoneCity);
    free(S.lastDownloadPath);
    forgetNetworks();
    // Puts the defaults back in memory only: dirty becomes false, so the file stays as it is until
    // a later change is saved, and neither display nor volume is touched here.
    S = Settings();
    // Uses the unchecked setter, so the reset also works while a game outside the system runs.
    permissions_resetDefaults(0);
}

}  // extern "C"
