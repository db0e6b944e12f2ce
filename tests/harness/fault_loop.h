// Whole game runs under allocation or I/O failures: the Nth allocation of a run
// fails, for N = 1, 2, 3, ... until a run ends without reaching N. Each run
// is a launch through the system step plus frames with scripted input; after
// each, the same game is launched again without failures and must run as the
// reference run did (nothing corrupted for the next launch in the process).
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "harness/runtime_harness.h"

namespace vxh {

// What one run left behind.
struct RunRecord {
    int framesOk = 0;            // frames sim_update reported successful
    std::string error;           // the first error text of the run, empty when none
    std::string game;            // the game running at the end
    std::vector<uint8_t> screen; // 240 rows of 52 bytes after the last frame
    bool operator==(const RunRecord& o) const
    {
        return framesOk == o.framesOk && error == o.error && game == o.game && screen == o.screen;
    }
};

// Switches to the bundle at devicePath (the first frame launches it) and
// runs frames with the script.
RunRecord runGame(Runtime& rt, const std::string& devicePath, int frames, const std::vector<InputEvent>& script);

struct FaultLoopResult {
    int64_t runs = 0;        // faulted runs made
    int64_t allocations = 0; // allocations of the run that completed
    int64_t operations = 0;  // file operations of the run that completed (I/O loop)
};

// Calls check(n, faulted run, clean run after it) for N = first, first +
// stride, ... until a run completes without reaching N (or maxN, a guard
// against a loop that never ends); strides split one loop over several
// tests. persistent: every allocation from the Nth on fails.
FaultLoopResult faultLoop(Runtime& rt, const std::string& devicePath, int frames,
                          const std::vector<InputEvent>& script, bool persistent, int64_t first, int64_t stride,
                          int64_t maxN,
                          const std::function<void(int64_t, const RunRecord&, const RunRecord&)>& check);

// Whole game runs under I/O failures: the Nth file operation (open, read,
// write, rename, close) of a run fails with errno error, for N = first,
// first + stride, ... until a run no longer reaches N (or maxN). reset runs
// before every run (a run may change the disk); faulted(n, run) right after
// each faulted run, before the clean run that follows it; clean(n, run)
// after that one. A run that no longer reaches N is given to faulted with
// n 0, and ends the loop.
FaultLoopResult ioFaultLoop(Runtime& rt, const std::string& devicePath, int frames,
                            const std::vector<InputEvent>& script, int64_t first, int64_t stride, int64_t maxN,
                            int error, const std::function<void()>& reset,
                            const std::function<void(int64_t, const RunRecord&)>& faulted,
                            const std::function<void(int64_t, const RunRecord&)>& clean);

}  // namespace vxh
