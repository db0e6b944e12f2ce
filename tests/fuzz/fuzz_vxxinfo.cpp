// The info-file parser and metadata reader over arbitrary bytes in an
// exact-size copy (no terminator): every key and value must lie inside it.
#include "foundation/vxxinfo.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {
struct Span {
    const char* begin;
    const char* end;
};

int check(const char* key, int kl, const char* value, int vl, void* ud)
{
    const Span* s = (const Span*)ud;
    if (kl < 0 || vl < 0 || key < s->begin || key + kl > s->end || value < s->begin || value + vl > s->end ||
        value != key + kl + 1)
        abort();
    return 1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char* copy = (char*)malloc(size ? size : 1);
    memcpy(copy, data, size);
    Span span{copy, copy + size};
    vxxinfo_parse(copy, (int)size, check, &span);
    GameMetadata m;
    vxxinfo_readMetadata(&m, copy, (int)size);
    vxxinfo_freeMetadata(&m);
    free(copy);
    return 0;
}
