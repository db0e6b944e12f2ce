// Least forms of the launcher library, downloads and scores until they
// land: nothing is kept, nothing is pending. Weak, so the real parts
// replace them.
#include "system/system.h"
#include "system/system_services.h"

#define WEAK extern "C" __attribute__((weak))

WEAK void gameList_clear(void) {}
WEAK void gameList_reset(void) {}
WEAK void gameList_resetState(void) {}
WEAK void gameDownload_resetState(void) {}
WEAK void scores_uploadPending(const char* bundleID) { (void)bundleID; }
