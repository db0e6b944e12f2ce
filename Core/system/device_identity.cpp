// Device identity and the system data folders. The token is a secret: its
// file is created owner-only (0600) through a temporary file that replaces
// it, copies are wiped before they are freed, and it is never logged.
#include "system/device_identity.h"
#include "system/settings.h"
#include "system/system.h"
#include "system/system_files.h"
#include "system/system_internal.h"
#include "system/system_services.h"

#include "foundation/allocator.h"
#include "foundation/file.h"
#include "foundation/json.h"
#include "foundation/platform.h"
#include "graphics/LCDFrame.h"
#include "graphics/LCDGraphicsContext.h"
#include "luahost/lua_host.h"
#include "sound/SoundLib.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Keeps the device's serial number, access token and account name in memory and prepares the
// system folders at runtime start. Token and account name are read from their files on first use,
// cached, and handed out as copies. system_initDataFolders installs the file backend, clears what
// an earlier run left, moves files from the old layout and only then loads settings and account. A
// token change updates cache and file together and announces itself through the deferred-callback
// queue.
const char kTokenPath[] = "/System/access_token";
const char kAccountInfoPath[] = "/System/Data/cachedAccountInfo.json";

// Room for 12 characters and the terminator.
char serial[13] = "<not set>";
// Null means not read yet or not there, so the next copy request tries the file again.
char* cachedToken = nullptr;
char* accountName = nullptr;

// Takes the owner's pointer by address and nulls it, so a second call does nothing. The wipe comes
// first because the memory is out of reach once freed.
void wipeAndFree(char** text)
{
    if (*text) {
        vx_secureZero(*text, strlen(*text));
        free(*text);
        *text = nullptr;
    }
}

// The whole file as a NUL-terminated malloc'd text (null when missing or
// empty); bounded, since the file is outside data.
char* readSmallFile(const char* path, int limit)
{
    SystemAccess scope;
    FileHandle* f = vx_fileOpen(path, kFileReadBundle | kFileRaw);
    if (f == nullptr) return nullptr;
    int capacity = 256, length = 0;
    // The extra byte, here and in the realloc, keeps room for the terminator when the buffer is
    // full.
    char* text = (char*)malloc((size_t)capacity + 1);
    while (text != nullptr) {
        if (length == capacity) {
            // The buffer doubles from 256 bytes until it reaches limit. A longer file is cut
            // there, not refused.
            if (capacity >= limit) break;
            char* grown = (char*)realloc(text, (size_t)capacity * 2 + 1);
            if (grown == nullptr) break;
            text = grown;
            capacity *= 2;
        }
        int n = vx_fileRead(f, text + length, (unsigned)(capacity - length));
        // A read error ends the loop just as the end of the file does; the text read so far is
        // returned.
        if (n <= 0) break;
        length += n;
    }
    vx_fileClose(f);
    if (text != nullptr && length == 0) {
        free(text);
        return nullptr;
    }
    if (text) text[length] = '\0';
    return text;
}

// Copies with strdup because accountName is released with free. If "username" occurs again, the
// later value replaces the earlier one.
void onAccountMember(JSONDecoder*, const char* key, JSONValue value)
{
    if (value.type != kJSONString || key == nullptr || strcmp(key, "username") != 0) return;
    char* copy = value.data.stringval ? strdup(value.data.stringval) : nullptr;
    free(accountName);
    accountName = copy;
}

// Parse errors are swallowed: a damaged cache file counts as having no name, unless one was stored
// before the error.
void onAccountError(JSONDecoder*, const char*, int) {}

void readAccountInfo(void)
{
    // Only a found name stops further reads; after a failure the next call looks at the file
    // again.
    if (accountName != nullptr) return;
    char* text = readSmallFile(kAccountInfoPath, 1 << 20);
    if (text == nullptr) return;
    JSONDecoder decoder;
    memset(&decoder, 0, sizeof decoder);
    decoder.onError = onAccountError;
    decoder.onMember = onAccountMember;
    JSONValue value;
    // The callback has already stored the name. Only a document that is a bare string leaves text
    // to release here, with vx_free, unlike the malloc'd file text.
    if (json_decodeString(&decoder, text, &value) && value.type == kJSONString) vx_free(value.data.stringval);
    free(text);
}

// Returning 0 finishes the queue entry; 1 would make it run again in the next frame.
int raiseRegistrationChanged(void*)
{
    system_sendLuaEvent("deviceRegistrationChanged");
    return 0;
}

int rawRename(const char* from, const char* to)
{
    SystemAccess scope;
    const FileBackend* backend = vx_fileGetBackend();
    FileStat st;
    if (backend == nullptr || backend->stat(from, &st) != 0) return -1;
    return backend->rename(from, to);
}

bool exists(const char* path)
{
    SystemAccess scope;
    const FileBackend* backend = vx_fileGetBackend();
    FileStat st;
    return backend != nullptr && backend->stat(path, &st) == 0;
}

// Lower weights sort first: E, D, U, then all other letters. Lower-case letters get 4 as well.
int letterWeight(char c)
{
    switch (c) {
    case 'D': return 2;
    case 'E': return 1;
    case 'U': return 3;
    default: return 4;
    }
}

}  // namespace

extern "C" {

const char* system_getSerialNumber(void) { return serial; }

void system_setSerialNumber(const char* text)
{
    if (text == nullptr) return;
    size_t n = strnlen(text, 12);
    memcpy(serial, text, n);
    serial[n] = '\0';
}

// Packs letter weight, digit and number into one integer: "VXD2-0000042" gives 2 * 1000000 + 2 *
// 100000 + 42 = 2200042. The two characters after the dash are ignored. The highest rank of a
// valid form is 4999999, so other text, at 2147483647, sorts last.
int system_serialNumberRank(const char* s)
{
    if (s == nullptr || strlen(s) != 12 || s[0] != 'V' || s[1] != 'X' || s[4] != '-' ||
        !isalpha((unsigned char)s[2]) || !isdigit((unsigned char)s[3]))
        return 2147483647;
    long number = strtol(s + 7, nullptr, 10);
    // The clamps keep the number from spilling into the digit's place; text without digits counts
    // as 0.
    if (number < 0) number = 0;
    if (number > 99999) number = 99999;  // five characters at most
    return letterWeight(s[2]) * 1000000 + (s[3] - '0') * 100000 + (int)number;
}

int system_compareSerialNumbers(const char* a, const char* b)
{
    int ra = system_serialNumberRank(a), rb = system_serialNumberRank(b);
    // 0 means equal rank, not equal text: two malformed serials compare as equal.
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

// Asks the disk, not the cache; an empty file or a directory does not count as a token.
int system_hasAccessToken(void)
{
    SystemAccess scope;
    const FileBackend* backend = vx_fileGetBackend();
    FileStat st;
    return backend != nullptr && backend->stat(kTokenPath, &st) == 0 && !st.isdir && st.size > 0;
}

char* system_copyAccessToken(void)
{
    if (cachedToken == nullptr) cachedToken = readSmallFile(kTokenPath, 64 << 10);
    return cachedToken ? strdup(cachedToken) : nullptr;
}

void system_setAccessToken(const char* token)
{
    wipeAndFree(&cachedToken);
    if (token != nullptr) {
        cachedToken = strdup(token);
        system_replaceFile(kTokenPath, token, (int)strlen(token), 1);
    } else {
        SystemAccess scope;
        vx_fileDelete(kTokenPath, kFileDeleteRaw);
        // Only removing the token resets the game list; setting a new one leaves it.
        gameList_reset();
    }
    // Queued rather than sent at once, so the event arrives in a later drain of the queue. While a
    // launch has the queue closed, the entry is refused and no event follows.
    system_queueCallback(raiseRegistrationChanged, nullptr);
}

char* system_copyAccountInfo(void)
{
    // The settings app may write the cache after start.
    readAccountInfo();
    return accountName ? strdup(accountName) : nullptr;
}

void system_migrateLegacyFiles(void)
{
    // The old settings file marks the old layout. Once it has been moved, later starts return
    // here.
    if (!exists("/Data/global.settings")) return;
    vx_fileMkdirRaw("/System/Data");
    rawRename("/Data/global.settings", "/System/Data/global.settings");
    static const char* const kMoves[][3] = {
        {"/Data/com.ormel.launcher/prefs.json", "/System/Data/launcherprefs.json", "/Data/com.ormel.launcher"},
        {"/Data/com.ormel.system/games.json", "/System/Data/games.json", "/Data/com.ormel.system"},
        {"/Data/com.ormel.settings/cachedAccountInfo.json", "/System/Data/cachedAccountInfo.json",
         "/Data/com.ormel.settings"},
    };
    // The result of the rename is ignored, since a source may be missing; the old folder is then
    // removed with whatever it still holds.
    for (const auto& m : kMoves) {
        rawRename(m[0], m[1]);
        if (exists(m[2])) vx_fileDelete(m[2], kFileDeleteRecursive | kFileDeleteRaw);
    }
}

int system_initDataFolders(void)
{
    SystemAccess scope;
    LCD_initFrames();
    platform_installFileBackend();
    systemAssets_init();
    gfx_setContextBaseFrame(LCD_getFrame());
    gfx_setScreenFrame(LCD_getFrame());

    // A runtime start begins from the defaults, whatever an earlier run held.
    settings_reset();
    system_resetIdentity();
    system_setLanguage(2);

    vx_fileSetBundlePath("/System/");
    if (exists("/System/tmp")) vx_fileDelete("/System/tmp", kFileDeleteRecursive | kFileDeleteRaw);

    // Must come before settings_load and readAccountInfo, which would otherwise miss files still
    // in their old places.
    system_migrateLegacyFiles();
    settings_load();
    platform_setSystemVolume(settings_getVolume());
    SoundLib_initMutex();

    readAccountInfo();
    static const char* const kFolders[] = {"/Data", "/Games", "/Screenshots", "/Shared"};
    for (const char* folder : kFolders)
        if (!exists(folder)) vx_fileMkdirRaw(folder);

    platform_setLowPowerCallback(system_lowPowerCallback, nullptr);
    return 1;
}

void system_resetIdentity(void)
{
    wipeAndFree(&cachedToken);
    free(accountName);
    accountName = nullptr;
    // Ten bytes: nine characters and the terminator.
    memcpy(serial, "<not set>", 10);
}

}  // extern "C"
