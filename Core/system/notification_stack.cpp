// The notification stack the system apps' Lua API pushes and pops: 128
// integers, process-wide, game thread only. A push onto a full stack is
// refused rather than written past the storage.
#include "system/system_api_services.h"

namespace {
enum { kCapacity = 128 };
int entries[kCapacity];
int count = 0;
}  // namespace

extern "C" {

int vx_pushNotification(int value)
{
    if (count >= kCapacity) return 0;
    entries[count++] = value;
    return 1;
}

int vx_popNotification(void) { return count > 0 ? entries[--count] : -1; }

}  // extern "C"
