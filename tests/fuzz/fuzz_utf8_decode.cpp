// vx_utf8Decode over arbitrary bytes: the cursor only moves forward inside
// the bytes available, by the length of the form, and the loop always ends.
#include "foundation/string_helpers.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy so that any overread is caught.
    char* bytes = (char*)malloc(size ? size : 1);
    memcpy(bytes, data, size);
    const char* cursor = bytes;
    const char* end = bytes + size;
    while (cursor < end) {
        const char* before = cursor;
        uint32_t cp = 0;
        if (!vx_utf8Decode(&cursor, (int32_t)(end - cursor), &cp)) {
            if (cursor != before)
                abort();
            ++cursor; // skip the byte that starts no complete form
            continue;
        }
        long n = cursor - before;
        if (n < 1 || n > 4 || cursor > end)
            abort();
        if (n > 1 && cp > 0x1FFFFF)
            abort();
    }
    free(bytes);
    return 0;
}
