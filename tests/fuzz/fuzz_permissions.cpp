// The reader of a game's "Permissions" file over arbitrary bytes: whatever
// the lines hold, it keeps at most one record per line, and every check
// against the records answers a decision.
#include "system/permissions.h"

#include <stdint.h>
#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16)) return 0;
    permissions_loadFromText((const char*)data, (int)size);
    int lines = 1;
    for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
    if (permissions_recordCount() > lines) abort();
    const char* hosts[] = {nullptr, "", "example.com", "a.example.com", "com"};
    for (const char* host : hosts)
        for (int kind = 0; kind < 2; ++kind) {
            int d = permissions_check(kind, host, 80);
            if (d < 0 || d > 3) abort();
        }
    permissions_forget();
    return 0;
}
