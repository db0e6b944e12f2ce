// Clocks: steady microseconds, the game's millisecond clock (base 0 = unset,
// so the first read returns 0), the elapsed-time clock in seconds, and the
// wall clock on the device's epoch (2000-01-01 00:00 UTC). Bases are atomics
// because the clocks are read from any thread.
#include "foundation/platform.h"
#include "foundation/datetime.h"

#include <atomic>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace {
std::atomic<uint32_t> msBase{0};
std::atomic<uint64_t> elapsedBase{0};
std::atomic<uint64_t (*)(void)> steadySource{nullptr};  // tests drive the clocks
constexpr uint32_t kDeviceEpochOffset = 946684800;
}

extern "C" {

void platform_setSteadyClockSource(uint64_t (*source)(void))
{
    steadySource.store(source);
}

uint64_t platform_getSteadyMicroseconds(void)
{
    if (uint64_t (*source)(void) = steadySource.load(std::memory_order_relaxed)) return source();
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

uint32_t platform_getCurrentTimeMilliseconds(void)
{
    uint32_t now = (uint32_t)(platform_getSteadyMicroseconds() / 1000u);
    uint32_t base = msBase.load();
    if (base == 0) {
        uint32_t expected = 0;
        if (msBase.compare_exchange_strong(expected, now)) return 0;
        base = expected;
    }
    return now - base;
}

void platform_setCurrentTimeMilliseconds(uint32_t ms)
{
    uint32_t now = (uint32_t)(platform_getSteadyMicroseconds() / 1000u);
    msBase.store(now - ms);
}

float platform_getElapsedTime(void)
{
    uint64_t d = platform_getSteadyMicroseconds() - elapsedBase.load();
    return (float)d / 1000000.0f;
}

void platform_resetElapsedTime(float seconds)
{
    // Durations measured from the frame start stay the same across the jump.
    if (platform_runtimeHooks.clockJumped) platform_runtimeHooks.clockJumped(platform_getElapsedTime() - seconds);
    uint64_t now = platform_getSteadyMicroseconds();
    elapsedBase.store(now - (uint64_t)(int64_t)(seconds * 1000000.0f));
}

void platform_getUnixTime(uint32_t* seconds, uint32_t* microseconds)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    if (seconds) *seconds = (uint32_t)tv.tv_sec;
    if (microseconds) *microseconds = (uint32_t)tv.tv_usec;
}

void platform_getSecondsSinceEpoch(uint32_t* seconds, uint32_t* microseconds)
{
    uint32_t s, us;
    platform_getUnixTime(&s, &us);
    if (seconds) *seconds = s - kDeviceEpochOffset;
    if (microseconds) *microseconds = us;
}

void platform_getUTCDateTime(struct DateTime* out)
{
    if (out == nullptr) return;
    uint32_t s, us;
    platform_getSecondsSinceEpoch(&s, &us);
    vx_epochToDateTime(s, us, out);
}

void platform_getLocalDateTime(struct DateTime* out)
{
    if (out == nullptr) return;
    uint32_t s, us;
    platform_getSecondsSinceEpoch(&s, &us);
    vx_epochToLocalDateTime(s, us, out);
}

void platform_sleepMilliseconds(uint32_t ms) { usleep((useconds_t)ms * 1000u); }

}  // extern "C"
