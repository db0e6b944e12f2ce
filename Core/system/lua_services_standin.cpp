// Stand-in for the device web service's time (weak, so a real module
// replaces it without touching this file): it answers at once with an error
// because no service is reachable.
#include "system/lua_services.h"

#define WEAK extern "C" __attribute__((weak))

WEAK void kova_getServerTime(kova_ServerTimeCompletion completion)
{
    if (completion != nullptr) completion(nullptr, "the web service is not available");
}
