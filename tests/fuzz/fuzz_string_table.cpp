// The string-table search over arbitrary bytes in an exact-size copy: every
// value found must lie inside the table and end at a NUL inside it.
#include "system/localization.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // The first byte chooses the key length; the key comes from the end.
    size_t keyLength = data[0] % 8;
    if (keyLength + 1 > size) return 0;
    char key[9];
    memcpy(key, data + size - keyLength, keyLength);
    key[keyLength] = '\0';
    size_t n = size - 1 - keyLength;
    unsigned char* copy = (unsigned char*)malloc(n ? n : 1);
    memcpy(copy, data + 1, n);
    int length = -1;
    const char* v = localization_findInTable(copy, (int)n, key, &length);
    if (v != nullptr &&
        ((const unsigned char*)v < copy || length < 0 || (const unsigned char*)v + length >= copy + n || v[length] != '\0'))
        abort();
    free(copy);
    return 0;
}
