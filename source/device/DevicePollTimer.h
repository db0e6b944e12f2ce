// The device pages' poll timing: the time since the last answer, on the
// steady clock or on one a test installs, so that a test steps the time
// instead of waiting for it.
#pragma once
#include <cstdint>

class DevicePollTimer {
public:
    // From 0 again; a timer that is not running reads 0 until restarted.
    void Restart(bool running);
    int64_t ElapsedMicros() const;

    // The clock every timer reads, in microseconds; null restores the steady clock.
    static void SetClock(int64_t (*microseconds)());

private:
    bool running = false;
    int64_t since = 0;
};
