// Permissions of the running game. Records are host memory in the order
// added; the first that matches answers. The file is the system's: it is
// read and appended only inside a system-access scope with raw device
// paths, so the game's own file calls never reach it.
#include "system/permissions.h"
#include "system/access_prompt.h"
#include "system/localization.h"
#include "system/system.h"
#include "system/system_files.h"

#include "foundation/file.h"
#include "foundation/platform.h"
#include "foundation/sdk_version.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

// One stored decision. The host text is owned by the record and freed in permissions_forget, so
// copying a Permission shares the pointer and does not duplicate the text.
struct Permission {
    int kind;
    uint8_t allowed;
    char* host;  // null or empty: every host
    int port;    // 0: every port
};

// Insertion order decides between overlapping records: with "net-example.com" before "net+", a
// request to example.com is denied although the second record would allow it, and any other host
// is allowed.
Permission* records = nullptr;
int recordCount = 0, recordCapacity = 0;
int defaults = 0;

const char* const kBuiltInDomains[] = {"ormel.com"};
// Borrowed, not copied: it points at the built-in list or at the array last given to
// permissions_setAlwaysAllowedDomains.
const char* const* allowedDomains = kBuiltInDomains;
int allowedDomainCount = 1;

// The prompt's pending request (one at a time; a newer one replaces it).
struct Pending {
    PermissionCallback callback = nullptr;
    void* userdata = nullptr;
    int kind = 0;
} pending;

// A null path counts as the system, so the defaults can also be set while no game path is known,
// as when the settings are read then.
bool isSystemGame(void)
{
    const char* p = system_getGamePath();
    return p == nullptr || strncmp(p, "/System/", 8) == 0;
}

// host is domain or one of its subdomains (DNS names ignore case).
bool hostMatches(const char* host, const char* domain)
{
    // The tail must equal the domain and begin at a label boundary. For "api.ormel.com" (13)
    // against "ormel.com" (9) host[3] is '.', a match; for "notormel.com" (12) host[2] is 't', so
    // it is refused.
    size_t h = strlen(host), d = strlen(domain);
    if (h < d || strcasecmp(host + h - d, domain) != 0) return false;
    return h == d || host[h - d - 1] == '.';
}

// Stores one record without looking for an equal one already there. An empty host is kept as null,
// the form permissions_check reads as every host.
bool addRecord(int kind, int allowed, const char* host, int port)
{
    if (recordCount == recordCapacity) {
        int capacity = recordCapacity ? recordCapacity * 2 : 4;
        // The result goes into its own variable because a failed realloc leaves the old array
        // valid, and the records already stored must stay usable.
        Permission* grown = (Permission*)realloc(records, sizeof(Permission) * (size_t)capacity);
        if (grown == nullptr) return false;
        records = grown;
        recordCapacity = capacity;
    }
    char* copy = nullptr;
    if (host != nullptr && host[0] != '\0' && (copy = strdup(host)) == nullptr) return false;
    records[recordCount++] = Permission{kind, (uint8_t)(allowed ? 1 : 0), copy, port};
    return true;
}

// One line of the file (without its line feed).
void parseLine(const char* line, size_t n)
{
    // The line is not NUL-terminated, so this length test is what allows the reads of the first
    // four bytes below. Lines that fail a test here are dropped without affecting the others.
    if (n <= 3) return;
    bool net = strncmp(line, "net", 3) == 0 || strncmp(line, "www", 3) == 0;
    bool mic = strncmp(line, "mic", 3) == 0;
    if (!net && !mic) return;
    if (line[3] != '+' && line[3] != '-') return;
    int allowed = line[3] == '+';
    if (mic) {
        // A microphone line carries neither host nor port, so only exactly "mic+" or "mic-"
        // counts.
        if (n == 4) addRecord(kPermissionMicrophone, allowed, nullptr, 0);
        return;
    }
    char host[256];
    // The host runs from byte 4 to a colon or the line's end. "net+a.com:443" gives host "a.com"
    // and port 443, while "net-" alone gives an empty host and port 0, a refusal for every host
    // and port.
    size_t hostEnd = 4;
    while (hostEnd < n && line[hostEnd] != ':') ++hostEnd;
    size_t hostLength = hostEnd - 4;
    if (hostLength >= sizeof host) return;  // no host name is that long
    memcpy(host, line + 4, hostLength);
    host[hostLength] = '\0';
    int port = 0;
    if (hostEnd < n) {
        char digits[16];
        size_t m = n - hostEnd - 1;
        // A colon with nothing after it voids the line, as does a port text of 16 bytes or more,
        // which would not fit with its NUL.
        if (m == 0 || m >= sizeof digits) return;
        memcpy(digits, line + hostEnd + 1, m);
        digits[m] = '\0';
        char* end = nullptr;
        long p = strtol(digits, &end, 10);
        // The whole text must have been consumed, so "80x" is refused and does not become port 80.
        if (*end != '\0' || p < 0 || p > 65535) return;
        port = (int)p;
    }
    addRecord(kPermissionNetwork, allowed, host, port);
}

// Lines split across reads of up to 1024 bytes; a line longer than the
// buffer is no line this system writes and is skipped whole.
struct LineReader {
    // Holds up to 1024 bytes left from the last feed plus up to 1024 new ones, so callers must not
    // pass more than 1024 bytes at a time.
    char buffer[2048];
    size_t used = 0;
    bool skipping = false;

    // Applies each complete line and moves the unfinished rest to the front for the next call. A
    // line cut as "net+exa" and "mple.com\n" is thus parsed once, when its line feed arrives.
    void feed(const char* data, size_t n)
    {
        memcpy(buffer + used, data, n);
        used += n;
        size_t start = 0;
        for (size_t i = 0; i < used; ++i) {
            if (buffer[i] != '\n') continue;
            if (!skipping) parseLine(buffer + start, i - start);
            skipping = false;
            start = i + 1;
        }
        memmove(buffer, buffer + start, used - start);
        used -= start;
        // More than 1024 leftover bytes would leave too little room for the next full chunk. The
        // bytes are dropped and skipping stays set until a line feed ends that line, so its tail
        // is not parsed as a line of its own.
        if (used > 1024) {
            skipping = true;
            used = 0;
        }
    }
    // Handles a last line without a line feed. It must follow the last feed, or that line is lost.
    void finish()
    {
        if (used > 0 && !skipping) parseLine(buffer, used);
        used = 0;
        skipping = false;
    }
};

// Null and empty pass, since they mean every host. The bytes are read as unsigned so that those
// above 0x7F do not compare as negative and fail the blank test.
bool validHost(const char* host)
{
    for (const unsigned char* p = (const unsigned char*)host; p && *p; ++p)
        if (*p <= 0x20 || *p == 0x7F || *p == ':') return false;
    return true;
}

// Stores the player's answer with an empty host and port 0, persistently, so later requests of
// that kind are answered by permissions_check without a prompt. The callback comes last and can
// already see the new record.
void promptClosed(int ok, void*)
{
    // Copied and cleared before the callback runs, because the callback may request access again
    // and fill pending anew.
    Pending p = pending;
    pending = Pending();
    vx_addPermission(p.kind, ok, "", 0, 1);
    if (p.callback) p.callback(ok, p.userdata);
}

// Appends text to out, at most limit bytes in all, never cutting a character.
void appendLimited(char* out, size_t limit, const char* text)
{
    size_t n = strlen(out), t = strlen(text);
    size_t room = limit > n ? limit - n : 0;
    if (t > room) {
        // text[t] is the first byte left out; while it is a UTF-8 continuation byte the cut lies
        // inside a character and moves back. With room 1 for the bytes C3 A9, t goes from 1 to 0
        // and nothing is appended.
        t = room;
        while (t > 0 && ((unsigned char)text[t] & 0xC0) == 0x80) --t;
    }
    memcpy(out + n, text, t);
    out[n + t] = '\0';
}

}  // namespace

extern "C" {

int vx_addPermission(int kind, int allowed, const char* host, int port, int persist)
{
    const char* bundleID = vx_getCurrentBundleID();
    if (bundleID == nullptr) {
        platform_reportNullArgument("vx_addPermission", "vx_getCurrentBundleID()");
        return 0;
    }
    // A host with a line feed, blank or colon would forge or break lines.
    if (!validHost(host)) return 0;
    // Only these two kinds have a line form in the file; another kind can still be recorded in
    // memory alone.
    if (persist && kind != kPermissionNetwork && kind != kPermissionMicrophone) return 0;
    // Memory comes before the file, so the decision holds for this run even if the write below
    // fails and 0 is returned.
    if (!addRecord(kind, allowed, host, port)) return 0;
    if (!persist) return 1;

    // The longest line is "net+", 255 host bytes, a colon, 11 characters of an int and the line
    // feed, 272 in all. The 255 limit matches the longest host parseLine takes back.
    char line[300];
    if (kind == kPermissionMicrophone) snprintf(line, sizeof line, "mic%c\n", allowed ? '+' : '-');
    else if (port != 0) snprintf(line, sizeof line, "net%c%.255s:%d\n", allowed ? '+' : '-', host ? host : "", port);
    else snprintf(line, sizeof line, "net%c%.255s\n", allowed ? '+' : '-', host ? host : "");
    char folder[300], path[320];
    snprintf(folder, sizeof folder, "/Data/%s", bundleID);
    snprintf(path, sizeof path, "%s/Permissions", folder);
    // The scope must cover the folder, the open, the write and the close, all of which use the raw
    // device path.
    SystemAccess scope;
    vx_fileMkdirRaw(folder);
    FileHandle* f = vx_fileOpen(path, kFileAppend | kFileRaw);
    if (f == nullptr) return 0;
    int length = (int)strlen(line);
    bool ok = vx_fileWrite(f, line, (unsigned)length) == length;
    // The close is called even after a short write, and its own failure also counts as a failed
    // save.
    ok = vx_fileClose(f) == 0 && ok;
    return ok ? 1 : 0;
}

// Also drops the pending request, so a callback and userdata of the previous game are not kept for
// the next one.
void permissions_forget(void)
{
    for (int i = 0; i < recordCount; ++i) free(records[i].host);
    free(records);
    records = nullptr;
    recordCount = recordCapacity = 0;
    pending = Pending();
}

int permissions_recordCount(void) { return recordCount; }

// Without a bundle id or a file the list stays empty, and whatever the domains and defaults do not
// settle is undecided.
void permissions_load(void)
{
    permissions_forget();
    const char* bundleID = vx_getCurrentBundleID();
    if (bundleID == nullptr) return;
    char path[320];
    snprintf(path, sizeof path, "/Data/%s/Permissions", bundleID);
    SystemAccess scope;
    FileHandle* f = vx_fileOpen(path, kFileReadBundle | kFileRaw);
    if (f == nullptr) return;
    LineReader reader;
    char chunk[1024];
    for (;;) {
        int got = vx_fileRead(f, chunk, sizeof chunk);
        if (got <= 0) break;
        reader.feed(chunk, (size_t)got);
    }
    reader.finish();
    vx_fileClose(f);
}

// Feeds the text in pieces of at most 1024 bytes, the limit LineReader needs: 2500 bytes go in as
// 1024, 1024 and 452. Null text just leaves the list empty.
void permissions_loadFromText(const char* text, int length)
{
    permissions_forget();
    LineReader reader;
    for (int at = 0; text != nullptr && at < length; at += 1024)
        reader.feed(text + at, (size_t)(length - at < 1024 ? length - at : 1024));
    reader.finish();
}

// The order is the precedence: allowed domains, the microphone rule for older SDK numbers, the
// device-wide default, then the game's records. A default therefore overrides what the player
// answered for this game.
int permissions_check(int kind, const char* host, int port)
{
    if (host != nullptr && host[0] != '\0')
        for (int i = 0; i < allowedDomainCount; ++i)
            if (hostMatches(host, allowedDomains[i])) return kPermissionAllowed;
    if (kind == kPermissionMicrophone && vx_gameSDKVersion <= 30099) return kPermissionAllowed;
    int d = permissions_getDefault(kind);
    if (d != 0) return d;
    for (int i = 0; i < recordCount; ++i) {
        const Permission& r = records[i];
        if (r.kind != kind) continue;
        if (r.host != nullptr) {
            // A record bound to a host cannot answer a request that names none; it is passed over
            // and the search goes on.
            if (host == nullptr || host[0] == '\0' || !hostMatches(host, r.host)) continue;
        }
        if (r.port != 0 && r.port != port) continue;
        return r.allowed ? kPermissionAllowed : kPermissionDenied;
    }
    return kPermissionUndecided;
}

// The last argument plays no part: a decision holds for a host and port with or without TLS.
int permissions_checkNetworkAccess(int kind, const char* host, int port, int) { return permissions_check(kind, host, port); }

int permissions_getDefaults(void) { return defaults; }

void permissions_setDefaults(int bits)
{
    if (!isSystemGame()) return;
    defaults = bits & 0xF;
}

// With defaults 9 (binary 1001) the network kind reads 1, denied, and the microphone kind reads 2,
// allowed. Unknown kinds read 0, undecided.
int permissions_getDefault(int kind)
{
    if (kind != kPermissionNetwork && kind != kPermissionMicrophone) return 0;
    return (defaults >> (2 * kind)) & 3;
}

void permissions_setDefault(int kind, int value)
{
    if (!isSystemGame() || (kind != kPermissionNetwork && kind != kPermissionMicrophone)) return;
    int shift = 2 * kind;
    // Clears only this kind's two bits before setting them: defaults 1 with kind 1 and value 2
    // becomes 1 | 8 = 9, and the network part stays as it was.
    defaults = (defaults & ~(3 << shift)) | ((value & 3) << shift);
}

void permissions_resetDefaults(int bits) { defaults = bits & 0xF; }

// A count of 0 with a non-null array is valid and means that no domain is allowed in advance.
void permissions_setAlwaysAllowedDomains(const char* const* domains, int count)
{
    if (domains == nullptr || count < 0) {
        allowedDomains = kBuiltInDomains;
        allowedDomainCount = 1;
        return;
    }
    allowedDomains = domains;
    allowedDomainCount = count;
}

int permissions_requestAccess(int kind, const char* host, int port, int, const char* purpose,
                              PermissionCallback callback, void* userdata)
{
    int decision = permissions_check(kind, host, port);
    if (decision != kPermissionUndecided) return decision;
    // Without a callback there is no one to give the answer to, so no prompt is shown and nothing
    // is recorded.
    if (callback == nullptr) return kPermissionDenied;

    bool jp = system_getLanguage() == 1;
    bool mic = kind == kPermissionMicrophone;
    const char* title = mic ? (jp ? "\xE3\x83\x9E\xE3\x82\xA4\xE3\x82\xAF\xE3\x82\xA2\xE3\x82\xAF\xE3\x82\xBB\xE3\x82\xB9\xE3\x82\x92\n"
                                    "\xE8\xA8\xB1\xE5\x8F\xAF\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99\xE3\x81\x8B\xEF\xBC\x9F"
                                  : "Allow Mic Access?")
                            : (jp ? "\xE3\x83\x8D\xE3\x83\x83\xE3\x83\x88\xE3\x82\xA2\xE3\x82\xAF\xE3\x82\xBB\xE3\x82\xB9\xE3\x82\x92"
                                    "\xE8\xA8\xB1\xE5\x8F\xAF\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99\xE3\x81\x8B\xEF\xBC\x9F"
                                  : "Allow Internet Access?");
    // U+200B between the Japanese words lets the text wrap between them.
    const char* format = mic ? (jp ? "%s \xE3\x81\x8C\xE2\x80\x8B\xE3\x83\x9E\xE3\x82\xA4\xE3\x82\xAF\xE3\x82\xA2\xE3\x82\xAF"
                                     "\xE3\x82\xBB\xE3\x82\xB9\xE2\x80\x8B\xE3\x81\x97\xE3\x82\x88\xE3\x81\x86\xE3\x81\xA8"
                                     "\xE3\x81\x97\xE3\x81\xA6\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99"
                                   : "%s would like to use the microphone")
                             : (jp ? "%s \xE3\x81\x8C\xE2\x80\x8B\xE3\x83\x8D\xE3\x83\x83\xE3\x83\x88\xE3\x82\xA2\xE3\x82\xAF"
                                     "\xE3\x82\xBB\xE3\x82\xB9\xE2\x80\x8B\xE3\x81\x97\xE3\x82\x88\xE3\x81\x86\xE3\x81\xA8"
                                     "\xE3\x81\x97\xE3\x81\xA6\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99"
                                   : "%s would like to connect to the Internet");
    char message[128];
    message[0] = '\0';
    char first[512];
    // A very long game name may be cut inside a character at byte 511, but appendLimited keeps at
    // most 127 bytes and makes its own clean cut before that point.
    snprintf(first, sizeof first, format, system_getGameName());
    appendLimited(message, 127, first);
    if (purpose != nullptr && purpose[0] != '\0') {
        appendLimited(message, 127, ": ");
        appendLimited(message, 127, purpose);
    }
    // Filled before the prompt is shown, since promptClosed takes the request from here.
    pending.callback = callback;
    pending.userdata = userdata;
    pending.kind = kind;
    accessPrompt_show(title, message, "OK", jp ? "\xE3\x81\x97\xE3\x81\xAA\xE3\x81\x84" : "No thanks", promptClosed,
                      nullptr);
    return kPermissionUndecided;
}

// TCP and HTTP requests share the network kind, so an answer given to one also settles the other.
int vx_requestTCPAccess(const char* server, int port, int useTLS, const char* purpose, PermissionCallback callback,
                        void* userdata)
{
    return permissions_requestAccess(kPermissionNetwork, server, port, useTLS, purpose, callback, userdata);
}

int vx_requestHTTPAccess(const char* server, int port, int useTLS, const char* purpose, PermissionCallback callback,
                         void* userdata)
{
    return permissions_requestAccess(kPermissionNetwork, server, port, useTLS, purpose, callback, userdata);
}

int vx_requestMicrophoneAccess(const char* purpose, PermissionCallback callback, void* userdata)
{
    return permissions_requestAccess(kPermissionMicrophone, nullptr, 0, 0, purpose, callback, userdata);
}

}  // extern "C"
