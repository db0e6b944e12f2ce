// The info-file parser and the metadata reader. A key counts as a known key
// when it is that key or a leading part of it ("nam" is "name"); keys are
// tried in a fixed order, so a short key takes the first key it leads.
#include "foundation/vxxinfo.h"
#include "foundation/allocator.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

struct MetadataKey {
    const char* name;
    int ignoreCase;
    int language;  // -1 any, else only while the system language is this one
    size_t field;  // offset of the char* field; sdkVersion for the number keys
};

#define FIELD(f) offsetof(GameMetadata, f)
const size_t kSdkField = FIELD(sdkVersion);

// The order in which keys are tried.
const MetadataKey kKeys[] = {
    {"name", 0, -1, FIELD(name)},
    {"author", 0, -1, FIELD(author)},
    {"description", 0, -1, FIELD(description)},
    {"description_en", 0, 0, FIELD(description)},
    {"description_jp", 0, 1, FIELD(description)},
    {"imagepath", 1, -1, FIELD(imagePath)},
    {"launchsoundpath", 1, -1, FIELD(launchSoundPath)},
    {"bundleid", 1, -1, FIELD(bundleID)},
    {"hash", 1, -1, FIELD(hash)},
    {"version", 0, -1, FIELD(version)},
    {"buildnumber", 1, -1, FIELD(buildNumber)},
    {"musicpath", 0, -1, FIELD(musicPath)},
    {"vxxversion", 0, -1, kSdkField},
    {"sdkversion", 0, -1, kSdkField},
    {"contentwarning", 1, -1, FIELD(contentWarning)},
    {"contentwarning_en", 1, 0, FIELD(contentWarning)},
    {"contentwarning_jp", 1, 1, FIELD(contentWarning)},
    {"contentwarning2", 1, -1, FIELD(contentWarning2)},
    {"contentwarning2_en", 1, 0, FIELD(contentWarning2)},
    {"contentwarning2_jp", 1, 1, FIELD(contentWarning2)},
    {"titleFont", 1, -1, FIELD(titleFont)},
    {"messageFont", 1, -1, FIELD(messageFont)},
};
#undef FIELD

int32_t parseInt(const char* value, int length)
{
    char buf[32];
    int n = length < (int)sizeof buf - 1 ? length : (int)sizeof buf - 1;
    memcpy(buf, value, (size_t)n);
    buf[n] = '\0';
    return (int32_t)strtol(buf, nullptr, 10);
}

void store(GameMetadata* m, size_t field, const char* value, int length)
{
    if (field == kSdkField) {
        m->sdkVersion = parseInt(value, length);
        return;
    }
    char** slot = (char**)((char*)m + field);
    vx_free(*slot);
    *slot = vx_strndup(value, (size_t)length);
}

int (*languageHook)(void) = nullptr;

int metadataKey(const char* key, int keyLength, const char* value, int valueLength, void* userdata)
{
    GameMetadata* m = (GameMetadata*)userdata;
    int language = -2;  // read once, only when a language variant is reached
    for (const MetadataKey& k : kKeys) {
        if (!vxxinfo_keyMatches(key, keyLength, k.name, k.ignoreCase)) continue;
        if (k.language >= 0) {
            if (language == -2) language = languageHook && languageHook() == 1 ? 1 : 0;  // unset reads as English
            if (language != k.language) continue;
        }
        store(m, k.field, value, valueLength);
        // "name" lets the search go on, so an empty key also sets the author.
        if (k.field != offsetof(GameMetadata, name)) break;
    }
    return 1;
}

}  // namespace

extern "C" {

void vxxinfo_setLanguageHook(int (*hook)(void)) { languageHook = hook; }

int vxxinfo_keyMatches(const char* key, int keyLength, const char* name, int ignoreCase)
{
    int n = (int)strlen(name);
    if (keyLength < 0 || keyLength > n) return 0;
    for (int i = 0; i < keyLength; ++i) {
        char a = key[i], b = name[i];
        if (ignoreCase ? lower(a) != lower(b) : a != b) return 0;
    }
    return 1;
}

void vxxinfo_parse(const char* text, int length, vxxinfo_KeyHandler handler, void* userdata)
{
    if (text == nullptr || handler == nullptr || length <= 0) return;
    const char* p = text;
    const char* end = text + length;
    while (p < end) {
        const char* nl = (const char*)memchr(p, '\n', (size_t)(end - p));
        const char* lineEnd = nl ? nl : end;
        const char* next = nl ? nl + 1 : end;
        if (lineEnd > p && lineEnd[-1] == '\r') --lineEnd;
        const char* eq = (const char*)memchr(p, '=', (size_t)(lineEnd - p));
        if (eq != nullptr &&
            handler(p, (int)(eq - p), eq + 1, (int)(lineEnd - eq - 1), userdata) == 0)
            return;
        p = next;
    }
}

void vxxinfo_readMetadata(GameMetadata* out, const char* text, int length)
{
    if (out == nullptr) return;
    memset(out, 0, sizeof *out);
    vxxinfo_parse(text, length, metadataKey, out);
}

void vxxinfo_freeMetadata(GameMetadata* m)
{
    if (m == nullptr) return;
    char** fields[] = {&m->name, &m->author, &m->description, &m->imagePath, &m->launchSoundPath,
                       &m->musicPath, &m->bundleID, &m->hash, &m->version, &m->contentWarning,
                       &m->contentWarning2, &m->buildNumber, &m->titleFont, &m->messageFont};
    for (char** f : fields) {
        vx_free(*f);
        *f = nullptr;
    }
    m->sdkVersion = 0;
}

}  // extern "C"
