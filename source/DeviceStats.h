// One parsed "~stats:" sample of a connected device (percentages of CPU time).
// The device link fills the fields; the statistics window reads the two sums.
#pragma once

struct DeviceStats {
    double kernel = 0, serial = 0, game = 0, GC = 0, wifi = 0, trace = 0, audio = 0;

    // Added and subtracted in this order, so results match the device's own.
    double GetSystemPercent() const { return kernel + serial + wifi + trace; }
    double GetIdlePercent() const { return 100.0 - GetSystemPercent() - game - audio - GC; }
};
