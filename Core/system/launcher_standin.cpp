// Least forms of the launcher library, downloads, scores and permissions
// until they land: nothing is kept, nothing is pending, and every resource
// is allowed. Weak, so the real parts replace them.
#include "system/system.h"
#include "system/system_services.h"

#define WEAK extern "C" __attribute__((weak))

WEAK void gameList_clear(void) {}
WEAK void gameList_resetState(void) {}
WEAK void gameDownload_resetState(void) {}
WEAK void scores_uploadPending(const char* bundleID) { (void)bundleID; }
WEAK void permissions_load(void) {}

WEAK int permissions_checkAccess(int kind, const char* host, int port, int flags)
{
    (void)kind; (void)host; (void)port; (void)flags;
    return 2;
}
