// Whole game runs under allocation or I/O failures (see fault_loop.h).
#include "harness/fault_loop.h"

#include "foundation/allocator_internal.h"
#include "foundation/file_internal.h"
#include "sim/sim.h"
#include "system/system.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace vxh {

// Asks for the switch once, then steps the frames singly so that the error text can be polled
// after each one. The runtime is not restarted, so state left by an earlier run can show in the
// record, which is what the clean runs of the loops below check for.
RunRecord runGame(Runtime& rt, const std::string& devicePath, int frames, const std::vector<InputEvent>& script)
{
    RunRecord r;
    sim_requestGameSwitch(devicePath.c_str(), nullptr);
    // Frame by frame: a failed launch falls back to the launcher, whose
    // frames then succeed; the first error text seen is the run's.
    for (int f = 0; f < frames; ++f) {
        std::vector<InputEvent> now;
        for (const InputEvent& e : script)
            if (e.frame == f) {
                now.push_back(e);
                // runFrames(1, ...) numbers its single frame 0. An event scripted for frame 7 is
                // picked when f is 7, and its copy must be renumbered to 0 or it would not be
                // delivered.
                now.back().frame = 0;
            }
        r.framesOk += rt.runFrames(1, now);
        const char* e = system_getErrorMessage();
        if (r.error.empty() && e != nullptr) r.error = e;
    }
    const char* game = sim_getGamePath();
    r.game = game != nullptr ? game : "";
    rt.copyRows(true);
    const uint8_t* rows = sim_getScreenRows();
    r.screen.assign(rows, rows + 240 * 52);
    return r;
}

// With first 1, stride 3 and a run that makes 8 allocations, N is 1, 4, 7 and then 10, which is
// not reached: runs ends at 4. When maxN ends the loop instead, allocations stays 0. The stride
// must be positive for N to advance.
FaultLoopResult faultLoop(Runtime& rt, const std::string& devicePath, int frames,
                          const std::vector<InputEvent>& script, bool persistent, int64_t first, int64_t stride,
                          int64_t maxN,
                          const std::function<void(int64_t, const RunRecord&, const RunRecord&)>& check)
{
    FaultLoopResult result;
    for (int64_t n = first; n <= maxN; n += stride) {
        vx_failAllocation(n, persistent ? 1 : 0);
        RunRecord faulted = runGame(rt, devicePath, frames, script);
        // The outcome and the count are read before the disarming call, which in turn must come
        // before the clean run.
        bool failed = vx_allocationFailed() != 0;
        int64_t counted = vx_allocationsCounted();
        vx_failAllocation(0, 0);
        result.runs++;
        if (!failed) {
            result.allocations = counted;
            // N 0 marks the run that completed; no clean run follows, so it stands in for both
            // records.
            check(0, faulted, faulted);
            break;
        }
        RunRecord after = runGame(rt, devicePath, frames, script);
        check(n, faulted, after);
    }
    return result;
}

FaultLoopResult ioFaultLoop(Runtime& rt, const std::string& devicePath, int frames,
                            const std::vector<InputEvent>& script, int64_t first, int64_t stride, int64_t maxN,
                            int error, const std::function<void()>& reset,
                            const std::function<void(int64_t, const RunRecord&)>& faulted,
                            const std::function<void(int64_t, const RunRecord&)>& clean)
{
    FaultLoopResult result;
    for (int64_t n = first; n <= maxN; n += stride) {
        reset();
        simfs_failOperation(n, error);
        RunRecord run = runGame(rt, devicePath, frames, script);
        bool failed = simfs_operationFailed() != 0;
        int64_t counted = simfs_operationsCounted();
        simfs_failOperation(0, 0);
        result.runs++;
        if (!failed) {
            result.operations = counted;
            faulted(0, run);
            break;
        }
        faulted(n, run);
        // The faulted run may have left the disk changed, so the clean run needs its own reset to
        // start from the same files.
        reset();
        clean(n, runGame(rt, devicePath, frames, script));
    }
    return result;
}

}  // namespace vxh
