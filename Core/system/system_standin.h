// Seams of the system layer's stand-ins, for the runtime's tests until the
// system services land: a C-game event handler without the GameAPI record,
// and the runtime error text.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Events as the C game interface numbers them.
enum {
    kStandinEventInit = 0, kStandinEventLock = 2, kStandinEventUnlock = 3,
    kStandinEventTerminate = 6, kStandinEventKeyPressed = 7, kStandinEventKeyReleased = 8
};
typedef int (*SystemStandinEventHandler)(int event, uint32_t arg, void* userdata);
void system_standinSetEventHandler(SystemStandinEventHandler handler, void* userdata);
void system_standinSendEvent(int event, uint32_t arg);

// Sets (printf-style) or, with null, clears the runtime error message.
void system_setErrorMessage(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int  system_getSuspendCount(void);
// A launch starts unlocked and unsuspended.
void system_standinResetLock(void);
// Runtime shutdown: frees the game path and launch-argument texts.
void system_standinFreeGameState(void);

#ifdef __cplusplus
}
#endif
