// Least forms of the launcher library, downloads, scores and permissions
// until they land: nothing is kept, nothing is pending, every resource is
// allowed, and the default permissions are only held for the settings
// file. Weak, so the real parts replace them.
#include "system/system.h"
#include "system/system_services.h"

#define WEAK extern "C" __attribute__((weak))

namespace {
int defaultPermissions = 0;
}

WEAK void gameList_clear(void) {}
WEAK void gameList_reset(void) {}
WEAK void gameList_resetState(void) {}
WEAK void gameDownload_resetState(void) {}
WEAK void scores_uploadPending(const char* bundleID) { (void)bundleID; }
WEAK void permissions_load(void) {}
WEAK void permissions_setDefaults(int bits) { defaultPermissions = bits; }
WEAK int permissions_getDefaults(void) { return defaultPermissions; }

WEAK int permissions_checkAccess(int kind, const char* host, int port, int flags)
{
    (void)kind; (void)host; (void)port; (void)flags;
    return 2;
}
