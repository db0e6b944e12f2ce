// Least form of the game network switch until the network thread lands:
// there is no thread to stop. A test may install a hook that stands for the
// thread's last completions and its end; it runs where the real switch-off
// waits for the thread. Weak, so the real networking replaces it.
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

// No simulated Wi-Fi is joined until the network thread lands.
WEAK int network_getStatus(void) { return 0; }
