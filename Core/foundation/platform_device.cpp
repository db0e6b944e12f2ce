// Device state the application feeds in (crank, accelerometer, volume) and
// the fixed answers of hardware the simulator does not have. The volume is
// read on the audio thread, the rest on the GUI thread; all are atomics.
#include "foundation/platform.h"
#include "foundation/allocator.h"
#include "foundation/file.h"
#include "foundation/file_backend.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

namespace {
std::atomic<int> crankDocked{1};
std::atomic<float> crankAngle{0.0f};
std::atomic<int> accelRunning{0};
std::atomic<float> accelX{0.0f}, accelY{0.0f}, accelZ{1.0f};
std::atomic<uint8_t> systemVolume{255};
char* serviceHostOverride = nullptr;
}

extern "C" {

int platform_isCrankDocked(void) { return crankDocked.load(); }
void platform_setCrankDocked(int flag) { crankDocked.store(flag); }
float platform_getCrankAngle(void) { return crankDocked.load() ? 0.0f : crankAngle.load(); }
void platform_setCrankAngle(float degrees) { crankAngle.store(degrees); }

int platform_isAccelerometerEnabled(void) { return accelRunning.load(); }
void platform_startAccelerometer(void) { accelRunning.store(1); }
void platform_stopAccelerometer(void) { accelRunning.store(0); }

void platform_setAccelerometer(float x, float y, float z)
{
    accelX.store(x);
    accelY.store(y);
    accelZ.store(z);
}

void platform_readAccelerometer(float* x, float* y, float* z)
{
    bool on = accelRunning.load() != 0;
    if (x) *x = on ? accelX.load() : 0.0f;
    if (y) *y = on ? accelY.load() : 0.0f;
    if (z) *z = on ? accelZ.load() : 1.0f;
}

void platform_setSystemVolume(int volume)
{
    uint8_t v = (uint8_t)(volume & 0xFF);
    if (systemVolume.exchange(v) == v) return;
    // Persists it; the settings call back here with the same value.
    if (platform_runtimeHooks.volumeChanged) platform_runtimeHooks.volumeChanged(v);
}

int platform_getSystemVolume(void) { return systemVolume.load(std::memory_order_relaxed); }

float platform_getBatteryVoltage(void) { return 4.2f; }
float platform_getBatteryPercentage(void) { return 100.0f; }
int platform_getPowerFlags(void) { return 0; }

void platform_display(void)
{
    if (platform_runtimeHooks.frameShown) platform_runtimeHooks.frameShown();
    platform_callDisplayHook(1);
}

void platform_installFileBackend(void) { vx_fileSetBackend(simfs_posixBackend()); }

// Host memory: the text outlives every game, and each launch empties the game heap.
void platform_setServiceHostOverride(const char* host)
{
    free(serviceHostOverride);
    serviceHostOverride = host ? strdup(host) : nullptr;
}

const char* platform_getServiceHostOverride(void) { return serviceHostOverride; }

// ---- hardware the simulator does not have ----

void platform_setLED(int, int, int) {}
void platform_getHeadphoneState(int*, int*) {}  // callers preset both to 0
void platform_setHeadphoneCallback(void (*)(int, int)) {}
void platform_onFrame(void) {}
void platform_setLowPowerCallback(void (*)(void*), void*) {}
void platform_requestTimeUpdate(void) {}

void platform_getFirmwareUpdateStatus(int* done, int* total)
{
    if (done) *done = 0;
    if (total) *total = 0;
}

int platform_downloadFirmwareUpdate(int (*callback)(int state, void* userdata), void* userdata)
{
    return callback ? callback(1, userdata) : 0;  // state 1: no update
}

int platform_applyFirmwareUpdate(void) { return 0; }
const char* platform_getPendingFirmwareUpdate(void) { return nullptr; }
const char* platform_getAvailableFirmwareVersion(void) { return nullptr; }
const char* platform_getAvailableFirmwareNotes(void) { return nullptr; }
int platform_isFirmwareUpdateAvailable(void) { return 0; }
int sim_platformStoresWifiPasswords(void) { return 0; }
const char* sim_getWifiPassword(const char*) { return nullptr; }
void sim_forgetWifiPassword(const char*) {}
void sim_setWifiPasswordCallback(int (*)(const char*)) {}

}  // extern "C"
