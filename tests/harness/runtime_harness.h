// Headless runtime harness: starts the runtime on a temporary disk root and
// data root, runs frames with scripted input, reads the screen rows and the
// log, and shuts everything down again. One runtime per process at a time.
#pragma once
#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vxh {

// A folder under the system temp dir, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Creates a folder (and its parents) below the root; returns its full path.
    std::string mkdirs(const std::string& relative) const;
    std::string writeFile(const std::string& relative, const std::string& bytes) const;

private:
    std::string path_;
};

struct LogLine {
    int level;
    std::string text;
};

// Captures every log line through the console sink while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<LogLine> lines() const;
    bool contains(int level, const std::string& text) const;
    int errorHookCalls() const;
    void clear();
};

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
