// Localised strings. A " STR" table is outside data from a game bundle: word
// 0 holds the entry count n, words 1..n-1 the entry offsets into the string
// area after the 4n-byte index, entries are key NUL value NUL sorted by key.
// Every offset is checked to lie inside the area and every key and value to
// end with a NUL before the area (or the next entry) ends.
#include "system/localization.h"
#include "system/system.h"
#include "system/system_services.h"

#include "foundation/allocator.h"
#include "foundation/asset_reader.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace {

// Finds localised text by binary search in one of two tables, each loaded on first use, and
// returns a heap copy with newline escapes decoded. The current language picks the table unless
// the caller asks for 0 or 1. A failed load is remembered and not retried until
// localization_reset, which forgets both tables but keeps the language.
enum TableState { kNotLoaded, kLoaded, kFailed };

struct Table {
    TableState state = kNotLoaded;
    unsigned char* data = nullptr;  // game heap: freed before each heap reset
    int size = 0;
};

int language = 2;
// Index 0 is English and 1 Japanese, so "which ^ 1" is always the other table.
Table tables[2];
const char* const kTableNames[2] = {"en.vxs", "jp.vxs"};

uint32_t rd32(const unsigned char* p)
{
    // Reads little-endian bytes one at a time, so neither alignment nor host byte order matters:
    // 01 02 00 00 gives 513.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Entry i's start and end (the next entry's start, or the area's end).
bool entryBounds(const unsigned char* table, uint32_t count, uint32_t area, uint32_t i, uint32_t* start,
                 uint32_t* end)
{
    *start = i == 0 ? 0 : rd32(table + 4 * i);
    *end = i + 1 < count ? rd32(table + 4 * (i + 1)) : area;
    // Rejects empty or backward entries as well as ones past the area; entry 0 has no stored
    // offset because word 0 holds the count.
    return *start < *end && *end <= area;
}

bool loadTable(int which)
{
    Table& t = tables[which];
    int size = 0;
    void* data = vx_loadDataAtPath(kTableNames[which], kAssetStrings, &size);
    if (data == nullptr) {
        printf("Failed to load localized strings.\n");
        t.state = kFailed;
        return false;
    }
    t.data = (unsigned char*)data;
    t.size = size;
    t.state = kLoaded;
    return true;
}

}  // namespace

extern "C" {

int system_getLanguage(void) { return language; }

void system_setLanguage(int value)
{
    // Values other than 1 and 2 become 0; both 0 and 2 select the English table.
    language = value == 1 ? 1 : value == 2 ? 2 : 0;
    systemMenu_setLabels(language == 1 ? 1 : 0);
}

int localization_languageFromName(const char* name)
{
    return name != nullptr && (strcasecmp(name, "jp") == 0 || strcasecmp(name, "japanese") == 0) ? 1 : 0;
}

const char* localization_findInTable(const unsigned char* table, int size, const char* key, int* outLength)
{
    if (table == nullptr || key == nullptr || size < 4) return nullptr;
    // Only the low 16 bits count, so 4 * count is at most 262140 and cannot overflow. With 3
    // entries the string area starts at byte 12.
    uint32_t count = rd32(table) & 0xFFFF;
    if (count == 0 || (uint64_t)count * 4 > (uint64_t)size) return nullptr;
    const unsigned char* area = table + 4 * count;
    uint32_t areaSize = (uint32_t)size - 4 * count;
    const unsigned char* k = (const unsigned char*)key;
    // Signed, so that high can drop to -1 when the key sorts before entry 0, which ends the loop.
    int64_t low = 0, high = (int64_t)count - 1;
    while (low <= high) {
        uint32_t mid = (uint32_t)((low + high) / 2);
        uint32_t start, end;
        if (!entryBounds(table, count, areaSize, mid, &start, &end)) return nullptr;
        const unsigned char* e = area + start;
        uint32_t n = end - start;
        const unsigned char* keyEnd = (const unsigned char*)memchr(e, 0, n);
        if (keyEnd == nullptr) return nullptr;
        int cmp = 0;
        for (uint32_t i = 0;; ++i) {
            // Bytes compare unsigned, and the entry reads as 0 at its end, so a prefix sorts
            // first: "ab" against "abc" gives a negative result and the search goes left.
            unsigned char a = k[i], b = e + i < keyEnd ? e[i] : 0;
            if (a != b || a == 0) {
                cmp = (int)a - (int)b;
                break;
            }
        }
        if (cmp == 0) {
            const unsigned char* value = keyEnd + 1;
            const unsigned char* stop = area + end;
            const unsigned char* valueEnd = (const unsigned char*)memchr(value, 0, (size_t)(stop - value));
            if (valueEnd == nullptr) return nullptr;
            if (outLength) *outLength = (int)(valueEnd - value);
            // Points into the table itself, so it is valid only as long as the table's memory.
            return (const char*)value;
        }
        if (cmp < 0) high = (int64_t)mid - 1;
        else low = (int64_t)mid + 1;
    }
    return nullptr;
}

char* system_getLocalizedText(const char* key, int requested)
{
    bool current = requested != 0 && requested != 1;
    int which = current ? (language == 1 ? 1 : 0) : requested;
    // Only a current-language request falls back: if English failed earlier, Japanese is used
    // straight away. An explicit 0 or 1 never switches tables.
    if (current && tables[which].state == kFailed) which ^= 1;
    Table* t = &tables[which];
    if (t->state == kNotLoaded && !loadTable(which)) {
        if (current && tables[which ^ 1].state != kFailed) {
            which ^= 1;
            t = &tables[which];
            if (t->state == kNotLoaded) loadTable(which);
        }
    }
    // Tested after loading, so a null key still loads the table.
    if (key == nullptr) return nullptr;
    int length = 0;
    const char* value = t->state == kLoaded ? localization_findInTable(t->data, t->size, key, &length) : nullptr;
    if (value == nullptr) {
        char message[512];
        snprintf(message, sizeof message, "Localized text not found for the key: %s\n", key);
        system_sendHostMessage(message);
        return nullptr;
    }
    // Decoding only shrinks text, so length + 1 is enough: a, backslash, n, b takes 4 bytes and
    // becomes 3. The caller owns the result.
    char* out = (char*)vx_malloc((size_t)length + 1);
    if (out == nullptr) return nullptr;
    int w = 0;
    for (int r = 0; r < length; ++r) {
        // A backslash at the very end or before another letter is copied unchanged.
        if (value[r] == '\\' && r + 1 < length && value[r + 1] == 'n') {
            out[w++] = '\n';
            ++r;
        } else {
            out[w++] = value[r];
        }
    }
    out[w] = '\0';
    return out;
}

void localization_reset(void)
{
    for (Table& t : tables) {
        vx_free(t.data);
        t = Table();
    }
}

}  // extern "C"
