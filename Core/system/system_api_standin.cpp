// Least form of what the system apps' Lua API calls and that no module
// provides yet: an eight-deep notification stack. Weak, so the real module
// replaces it.
#include "system/system_api_services.h"

#define WEAK extern "C" __attribute__((weak))

namespace {
int notifications[8];
int notificationCount = 0;
}  // namespace

WEAK void vx_pushNotification(int value)
{
    if (notificationCount < 8) notifications[notificationCount++] = value;
}
WEAK int vx_popNotification(void) { return notificationCount > 0 ? notifications[--notificationCount] : -1; }
