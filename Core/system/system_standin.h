// Test seam of the system layer's network stand-in (network_standin.cpp).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Runs inside network_switchOff, where the real switch-off waits for the
// network thread to end (null removes it).
void network_standinSetSwitchOffHook(void (*hook)(void));
// Makes the web service's device-settings request answer with a record of
// these texts (either may be null) instead of "not available".
void kova_standinAnswerDeviceSettings(const char* firmwareChannel, const char* name);

#ifdef __cplusplus
}
#endif
