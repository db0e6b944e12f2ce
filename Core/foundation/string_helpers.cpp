// String helpers, UTF-8 decoding and line reading.
#include "foundation/string_helpers.h"
#include "foundation/file.h"

// Compares C strings, decodes single UTF-8 characters and gathers delimited lines byte by byte
// through vx_fileRead. Both case-insensitive comparisons fold letters with one ASCII-only helper,
// so accented letters must match exactly.
static inline int lower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

int vx_stringsEqual(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    while (*a && *a == *b)
        ++a, ++b;
    // The loop also stops at a's terminator, so a mere prefix fails here: "ab" against "abc"
    // compares 0 with 'c'.
    return *a == *b;
}

int vx_stringsEqualIgnoreCase(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    while (*a && lower((unsigned char)*a) == lower((unsigned char)*b))
        ++a, ++b;
    return lower((unsigned char)*a) == lower((unsigned char)*b);
}

int vx_stringsEqualIgnoreCaseN(const char* a, const char* b, int n)
{
    if (a == nullptr || b == nullptr)
        return 0;
    for (int i = 0; i < n; ++i) {
        int ca = lower((unsigned char)a[i]), cb = lower((unsigned char)b[i]);
        if (ca != cb)
            return 0;
        // Both strings end here, so going on would read past their terminators.
        if (ca == 0)
            break;
    }
    return 1;
}

int vx_isEmptyString(const char* text) { return text == nullptr || text[0] == 0; }

int vx_utf8Decode(const char** cursor, int32_t available, uint32_t* codePoint)
{
    const unsigned char* p = (const unsigned char*)*cursor;
    if (available < 1)
        return 0;
    unsigned b = p[0];
    int length;
    uint32_t value;
    if ((b & 0xF8) == 0xF0)
        length = 4, value = b & 0x07;
    else if ((b & 0xF0) == 0xE0)
        length = 3, value = b & 0x0F;
    else if ((b & 0xE0) == 0xC0)
        length = 2, value = b & 0x1F;
    else {
        *codePoint = (uint32_t)(int32_t)(signed char)b;
        *cursor += 1;
        return 1;
    }
    if (available < length)
        return 0;
    // The bytes C3 A9 start with value 3 and give (3 << 6) | 0x29 = 0xE9.
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    *codePoint = value;
    *cursor += length;
    return 1;
}

int vx_fileReadLine(FileHandle* file, char delimiter, char* buffer, int32_t bufferSize)
{
    int32_t i = 0;
    // Since i stays below bufferSize, the terminator always fits: size 4 holds "abc" plus its
    // delimiter, while "abcd" returns 0.
    while (i < bufferSize) {
        char c;
        if (vx_fileRead(file, &c, 1) != 1) {
            if (i == 0)
                return 0;
            buffer[i] = 0;
            return 1;
        }
        // Tested before the delimiter, so a zero delimiter never matches.
        if (c == 0)
            continue;
        if (c == delimiter) {
            buffer[i] = 0;
            return 1;
        }
        buffer[i++] = c;
    }
    return 0;
}
