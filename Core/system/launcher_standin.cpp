// Stand-ins for the scores of the web service: nothing is pending, nothing
// is cached. Weak, so real definitions replace them.
#include "system/system.h"
#include "system/system_services.h"

#define WEAK extern "C" __attribute__((weak))

WEAK void scores_uploadPending(const char* bundleID) { (void)bundleID; }
WEAK void vx_deleteKOVAScores(const char* bundleID) { (void)bundleID; }
