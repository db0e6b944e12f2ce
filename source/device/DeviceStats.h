// One parsed "~stats:" sample of a connected device: counters and times as
// the device reports them, and percentages of CPU time. Plain data, copied by
// value to the statistics listener; the statistics window reads the two sums.
#pragma once
#include <cstdint>

struct DeviceStats {
    int32_t frameCount = 0;
    double frameTime = 0; // read as an integer
    double gcTime = 0;
    int32_t dispTime = 0;
    int32_t currentTime = 0; // device time, ms
    int32_t memAlloced = 0;  // bytes in use
    int32_t memReserved = 0; // bytes reserved
    double kernel = 0, serial = 0, game = 0, gc = 0, wifi = 0, trace = 0, audio = 0;

    // Added and subtracted in this order, so results match the device's own.
    double GetSystemPercent() const { return kernel + serial + wifi + trace; }
    double GetIdlePercent() const { return 100.0 - GetSystemPercent() - game - audio - gc; }
};
