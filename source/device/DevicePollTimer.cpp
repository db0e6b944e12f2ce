// DevicePollTimer: elapsed microseconds on a clock a test may replace.
#include "device/DevicePollTimer.h"
#include <atomic>
#include <chrono>

namespace {
int64_t SteadyMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Atomic, because the clock can be replaced while timers read it.
std::atomic<int64_t (*)()> gClock{SteadyMicros};
} // namespace

void DevicePollTimer::SetClock(int64_t (*microseconds)()) { gClock = microseconds ? microseconds : SteadyMicros; }

void DevicePollTimer::Restart(bool run)
{
    running = run;
    since = gClock.load()();
}

// The difference is only meaningful if the clock was not swapped since Restart; a stopped timer
// ignores the clock altogether.
int64_t DevicePollTimer::ElapsedMicros() const { return running ? gClock.load()() - since : 0; }
