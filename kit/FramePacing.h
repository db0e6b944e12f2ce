// The render thread's wait between frames, apart from the thread itself so
// that tests drive it with a fake clock and the benchmark with a real one.
// Coarse sleeps in whole milliseconds until 4 ms before the deadline, then
// 100-microsecond steps until less than 0.5 ms is left; no busy waiting.
#pragma once
#include <cstdint>

namespace VWX {

// Whole milliseconds of sleep the coarse step may take: (period - 0.5 -
// elapsed) in double precision, truncated toward zero. Below 1: no sleep.
inline int FrameRemainingMilliseconds(float period, int64_t elapsedWholeMs)
{
    return int(double(period) - 0.5 - double(elapsedWholeMs));
}

// elapsedMicros() reads the stopwatch restarted before the frame event was
// queued; sleepMillis(n) and sleepMicros(n) sleep. Returns the number of
// 100-microsecond steps taken (for tests and the benchmark).
template <typename ElapsedMicros, typename SleepMillis, typename SleepMicros>
int SleepOutFramePeriod(float period, ElapsedMicros elapsedMicros, SleepMillis sleepMillis,
                        SleepMicros sleepMicros)
{
    const int remaining = FrameRemainingMilliseconds(period, int64_t(elapsedMicros()) / 1000);
    if (remaining < 1)
        return 0;
    if (remaining > 4)
        sleepMillis(remaining - 4);
    int steps = 0;
    while (period - float(int64_t(elapsedMicros()) / 1000) > 0.5f) {
        sleepMicros(100);
        ++steps;
    }
    return steps;
}

} // namespace VWX
