// Microphone services over the simulator's capture device. The callback and
// its userdata change on the GUI thread with both audio devices locked and
// are read on the output thread. One guard keeps the pair consistent also
// when no device (and so no device lock) exists, and is held while the
// callback runs: a consumer that takes it (platform_lockMicrophone) knows
// that no delivery is writing into its buffers meanwhile.
#include "foundation/platform.h"

#include <mutex>

namespace {
std::recursive_mutex micMutex;
platform_MicCallback micCallback = nullptr;
void* micUserdata = nullptr;

void lockAudio(int lock)
{
    if (platform_runtimeHooks.lockAudio) platform_runtimeHooks.lockAudio(lock);
}

void setCapturePaused(int paused)
{
    if (platform_runtimeHooks.setMicCapturePaused) platform_runtimeHooks.setMicCapturePaused(paused);
}

void setCallback(platform_MicCallback cb, void* ud)
{
    std::lock_guard<std::recursive_mutex> g(micMutex);
    micCallback = cb;
    micUserdata = ud;
}
}

extern "C" {

int platform_startMicrophone(platform_MicCallback callback, void* userdata, int source)
{
    if (platform_runtimeHooks.mayUseMicrophone && !platform_runtimeHooks.mayUseMicrophone()) return 0;
    lockAudio(1);
    setCallback(callback, userdata);
    setCapturePaused(0);
    lockAudio(0);
    return source;  // the simulator has one input
}

void platform_stopMicrophone(void)
{
    lockAudio(1);
    setCapturePaused(1);
    setCallback(nullptr, nullptr);
    lockAudio(0);
}

void platform_deliverMicrophoneSamples(int16_t* samples, int count)
{
    // A callback that asks to stop gets no more blocks; the capture device
    // itself is the GUI thread's, which pauses it with the next stop.
    std::lock_guard<std::recursive_mutex> g(micMutex);
    if (micCallback && micCallback(micUserdata, samples, count) == 0) {
        micCallback = nullptr;
        micUserdata = nullptr;
    }
}

void platform_lockMicrophone(int lock)
{
    if (lock) micMutex.lock();
    else micMutex.unlock();
}

}  // extern "C"
