// Test seams of the system layer's stand-ins.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Makes the web service's device-settings request answer with a record of
// these texts (either may be null) instead of "not available".
void kova_standinAnswerDeviceSettings(const char* firmwareChannel, const char* name);

#ifdef __cplusplus
}
#endif
