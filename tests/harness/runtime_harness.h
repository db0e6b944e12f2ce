// Headless runtime harness: starts the runtime on a temporary disk root and
// data root, runs frames with scripted input, reads the screen rows and the
// log, and shuts everything down again. One runtime per process at a time.
#pragma once
#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "harness/foundation_harness.h"

namespace vxh {

// One scripted input step, applied before the frame with that index.
struct InputEvent {
    enum Kind { Button, Key, Crank, Docked, Accelerometer } kind;
    int frame;
    uint32_t value;    // button mask, key, docked flag
    int pressed;
    float x = 0, y = 0, z = 0;  // crank angle in x; accelerometer
};

struct RuntimeOptions {
    int64_t heapSize = 0;     // > 0: the emulated game heap of that size
    bool logAllocations = false;
    bool loadGame = true;     // launch "/Games/Test.vxx" after start
    // A bundle with neither a C library nor "main.vxz" runs as an idle C game
    // (its update does nothing and succeeds); off, it is a Lua game without
    // its archive and fails to launch.
    bool idleCGames = true;
};

class Runtime {
public:
    explicit Runtime(const RuntimeOptions& options = RuntimeOptions());
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    const std::string& diskRoot() const { return disk_; }
    const std::string& dataRoot() const { return data_; }
    TempDir& temp() { return temp_; }
    LogCapture& log() { return log_; }

    // Creates a bundle folder below the disk root with an info file
    // "vxxinfo" holding info (empty by default); returns its host path.
    std::string addBundle(const std::string& devicePath, const std::string& info = "");

    // Runs frames, applying the scripted events whose frame index comes up
    // (indices count from 0 for this call); returns how many frames
    // sim_update reported as successful.
    int runFrames(int count, const std::vector<InputEvent>& script = {});
    // Copies the display rows as sim_copyDirtyRows does; returns the count.
    int copyRows(bool all = false);
    // Pixel of the screen row buffer (1 = white).
    int pixel(int x, int y) const;
    const uint8_t* row(int y) const;

    void shutdown();

private:
    TempDir temp_;
    std::string disk_, data_;
    LogCapture log_;
    bool running_ = false;
};

}  // namespace vxh
