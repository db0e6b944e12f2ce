// Least form of device lock and host pause: the lock flag with its C-game
// events, and the nesting count of suspensions that freezes the game's
// clocks and hides its buttons on the first level.
#include "system/system.h"
#include "system/system_standin.h"
#include "foundation/buttons.h"
#include "foundation/platform.h"

namespace {
int deviceLocked = 0;
int suspendCount = 0;
uint32_t savedMilliseconds = 0;
float savedElapsed = 0.0f;
}

extern "C" {

int system_setDeviceLocked(int flag)
{
    if (flag) {
        if (!deviceLocked) {
            deviceLocked = 1;
            system_standinSendEvent(kStandinEventLock, 0);
        }
    } else if (deviceLocked) {
        deviceLocked = 0;
        system_standinSendEvent(kStandinEventUnlock, 0);
    }
    return deviceLocked;
}

int system_isDeviceLocked(void) { return deviceLocked; }

int system_suspend(int flag)
{
    if (flag) {
        if (suspendCount++ == 0) {
            savedMilliseconds = platform_getCurrentTimeMilliseconds();
            savedElapsed = platform_getElapsedTime();
            vx_suspendButtons();
        }
    } else if (suspendCount > 0 && --suspendCount == 0) {
        platform_setCurrentTimeMilliseconds(savedMilliseconds);
        platform_resetElapsedTime(savedElapsed);
        vx_resumeButtons();
    }
    return suspendCount;
}

int system_getSuspendCount(void) { return suspendCount; }

// A launch starts unlocked and unsuspended.
void system_standinResetLock(void)
{
    deviceLocked = 0;
    suspendCount = 0;
}

}  // extern "C"
