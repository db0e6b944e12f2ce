// Stand-in for the game network switch: there is no network thread, so
// there is nothing to stop. A test may install a hook that stands for the
// thread's last completions and its end; it runs where a switch-off waits
// for the thread. Weak, so real networking replaces it.
#include "system/system_services.h"
#include "system/system_standin.h"

#define WEAK extern "C" __attribute__((weak))

namespace {
void (*switchOffHook)(void) = nullptr;
}

WEAK void network_switchOff(void)
{
    if (switchOffHook) switchOffHook();
}

WEAK void network_standinSetSwitchOffHook(void (*hook)(void)) { switchOffHook = hook; }

// No simulated Wi-Fi network is ever joined.
WEAK int network_getStatus(void) { return 0; }
