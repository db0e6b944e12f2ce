// Audio side of the runtime seam. The output callback mixes whole 256-frame
// blocks and keeps what a callback did not take for the next one, so it
// never allocates. The capture buffer is filled on the capture thread and
// drained on the output thread: both sides hold captureMutex, and a growth
// that fails keeps the old buffer and drops the new samples.
#include "sim/sim.h"
#include "sim/sim_internal.h"
#include "foundation/platform.h"
#include "sound/SoundLib.h"

#include <mutex>
#include <stdlib.h>
#include <string.h>

// A replacement must return memory that free accepts, since sim_audioShutdown releases the buffer
// with it.
void* (*sim_captureRealloc)(void* ptr, size_t size) = realloc;

namespace {

constexpr int kBlockFrames = 256;

SimAudioHooks hooks;  // GUI thread only
bool haveHooks = false;
// Zero means no device; the device helpers then do nothing.
uint32_t outputDevice = 0;
uint32_t captureDevice = 0;

// Output thread only.
int32_t mixBlock[kBlockFrames * 2];
// Frames, not samples, of mixBlock not yet played; they lie at its start, before volume is
// applied.
int leftover = 0;

std::mutex captureMutex;
int16_t* captureBuffer = nullptr;
size_t captureCount = 0;     // samples
size_t captureCapacity = 0;  // samples

const SimAudioSpec kOutputSpec = {44100, 2, 1024};
const SimAudioSpec kCaptureSpec = {44100, 1, 1024};

// Drops the mix's 8 extra low bits, clips, then scales by a volume of 0 to 255. Clipping comes
// first: 10000000 becomes 39062, is clipped to 32767, and at volume 128 gives 16447.
inline int16_t convert(int32_t sample, int volume)
{
    int32_t s = sample >> 8;
    if (s > 32767) s = 32767;
    if (s < -32768) s = -32768;
    return (int16_t)(s * volume / 255);
}

void convertFrames(int16_t* out, const int32_t* in, int frames, int volume)
{
    for (int i = 0; i < frames * 2; ++i) out[i] = convert(in[i], volume);
}

// No device, no hooks or a null entry makes this a no-op, which lets the runtime run silent
// without checks in the callers.
void devicePause(uint32_t dev, int paused)
{
    if (dev && haveHooks && hooks.pause) hooks.pause(dev, paused);
}

void deviceClose(uint32_t dev)
{
    if (dev && haveHooks && hooks.close) hooks.close(dev);
}

uint32_t deviceOpen(int capture)
{
    if (!haveHooks || hooks.open == nullptr) return 0;
    return hooks.open(capture, capture ? &kCaptureSpec : &kOutputSpec,
                      capture ? sim_micCaptureCallback : sim_audioCallback, nullptr);
}

void emptyCapture()
{
    std::lock_guard<std::mutex> g(captureMutex);
    // The memory is kept for the next recording.
    captureCount = 0;
}

// Moves the first 256 captured samples out, when there are that many.
bool takeCaptureBlock(int16_t* out)
{
    std::lock_guard<std::mutex> g(captureMutex);
    if (captureCount < kBlockFrames) return false;
    memcpy(out, captureBuffer, kBlockFrames * sizeof(int16_t));
    captureCount -= kBlockFrames;
    // The rest moves to the front, so the oldest sample is always at index 0: of 600 samples, 344
    // remain.
    memmove(captureBuffer, captureBuffer + kBlockFrames, captureCount * sizeof(int16_t));
    return true;
}

}  // namespace

extern "C" {

// Keep the hooks until the devices are closed: without them closing does nothing, yet the ids are
// still forgotten.
void sim_setAudioHooks(const SimAudioHooks* h)
{
    if (h) { hooks = *h; haveHooks = true; }
    else { hooks = SimAudioHooks{}; haveHooks = false; }
}

void sim_audioOpenOutput(void)
{
    SoundLib_setSampleRate(44100);
    outputDevice = deviceOpen(0);
}

void sim_pauseAudioOutput(int paused) { devicePause(outputDevice, paused); }

void sim_setMicCapturePaused(int paused)
{
    // The capture device is opened on first use. If that fails the id stays 0, and the next
    // unpause tries again.
    if (captureDevice == 0) {
        if (paused) return;
        captureDevice = deviceOpen(1);
        emptyCapture();
        devicePause(captureDevice, 0);
        return;
    }
    if (paused) devicePause(captureDevice, 1);
    else {
        // Emptied before capture resumes, so that samples from before the pause are not delivered
        // as new sound.
        emptyCapture();
        devicePause(captureDevice, 0);
    }
}

void sim_lockAudio(int lock)
{
    if (!haveHooks) return;
    if (lock) {
        if (outputDevice && hooks.lock) hooks.lock(outputDevice);
        if (captureDevice && hooks.lock) hooks.lock(captureDevice);
    } else {
        if (outputDevice && hooks.unlock) hooks.unlock(outputDevice);
        if (captureDevice && hooks.unlock) hooks.unlock(captureDevice);
    }
}

// Unlike sim_audioShutdown this keeps the capture buffer and the leftover mix.
void sim_closeAudio(void)
{
    platform_stopMicrophone();
    deviceClose(outputDevice);
    outputDevice = 0;
    deviceClose(captureDevice);
    captureDevice = 0;
}

// The devices are closed before the buffer is freed and leftover is reset, as their callbacks use
// both.
void sim_audioShutdown(void)
{
    devicePause(outputDevice, 1);
    devicePause(captureDevice, 1);
    platform_stopMicrophone();
    deviceClose(outputDevice);
    outputDevice = 0;
    deviceClose(captureDevice);
    captureDevice = 0;
    std::lock_guard<std::mutex> g(captureMutex);
    free(captureBuffer);
    captureBuffer = nullptr;
    captureCount = captureCapacity = 0;
    leftover = 0;
}

void sim_audioCallback(void* userdata, uint8_t* stream, int length)
{
    (void)userdata;
    if (stream == nullptr || length <= 0) return;
    int16_t* out = (int16_t*)stream;
    // A frame is two 16-bit samples, 4 bytes.
    int frames = length / 4;
    int volume = platform_getSystemVolume();

    // Plays what the last callback left over first. With 100 frames left and 300 wanted, 100 come
    // from here, 200 from a new block, and 56 stay for the next call.
    int n = frames < leftover ? frames : leftover;
    convertFrames(out, mixBlock, n, volume);
    if (n == frames) {
        leftover -= frames;
        memmove(mixBlock, mixBlock + frames * 2, (size_t)leftover * 2 * sizeof(int32_t));
        return;
    }
    int done = n;
    while (done < frames) {
        SoundLib_fillFilePlayerBuffers();
        int16_t mic[kBlockFrames];
        // At most one captured block goes out per mixed block, which ties microphone delivery to
        // the pace of the output.
        if (takeCaptureBlock(mic)) platform_deliverMicrophoneSamples(mic, kBlockFrames);
        memset(mixBlock, 0, sizeof mixBlock);
        // The mix runs even at volume 0; only the conversion is replaced by silence.
        int audible = SoundLib_mix(mixBlock, kBlockFrames);
        int k = frames - done < kBlockFrames ? frames - done : kBlockFrames;
        if (audible && volume != 0) convertFrames(out + done * 2, mixBlock, k, volume);
        else memset(out + done * 2, 0, (size_t)k * 4);
        leftover = kBlockFrames - k;
        memmove(mixBlock, mixBlock + k * 2, (size_t)leftover * 2 * sizeof(int32_t));
        done += k;
    }
}

void sim_micCaptureCallback(void* userdata, uint8_t* stream, int length)
{
    (void)userdata;
    if (stream == nullptr || length <= 0) return;
    size_t samples = (size_t)length / 2;
    std::lock_guard<std::mutex> g(captureMutex);
    if (captureCount + samples > captureCapacity) {
        // length counts bytes, so as a number of samples it is twice what is needed. From empty,
        // 2048 bytes bring 1024 samples and reserve 2048, leaving room for another delivery of
        // that size.
        size_t want = captureCount + (size_t)length;
        int16_t* grown = (int16_t*)sim_captureRealloc(captureBuffer, want * sizeof(int16_t));
        if (grown == nullptr) return;  // old buffer stays; these samples are dropped
        captureBuffer = grown;
        captureCapacity = want;
    }
    memcpy(captureBuffer + captureCount, stream, samples * sizeof(int16_t));
    captureCount += samples;
}

// Samples waiting for the output thread, read under the lock because both audio callbacks change
// the count.
int sim_captureCount(void)
{
    std::lock_guard<std::mutex> g(captureMutex);
    return (int)captureCount;
}

int sim_captureCapacity(void)
{
    std::lock_guard<std::mutex> g(captureMutex);
    return (int)captureCapacity;
}

}  // extern "C"
