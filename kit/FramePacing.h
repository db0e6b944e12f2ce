// The render thread's wait between frames, apart from the thread itself so
// that tests drive it with a fake clock and the benchmark with a real one.
// One sleep to an absolute deadline on the monotonic clock per frame: no
// polling, and no rounding to whole milliseconds. Deadlines follow one
// another by exactly the period while frames keep up, so the wake-up delay
// of one frame does not lengthen the next; a frame that ends late starts
// the next one at once and the count begins again from there.
#pragma once
#include <cstdint>

namespace VWX {

struct FrameWait {
    bool sleep;          // sleep until `until` before the next frame event
    int64_t until;       // microseconds on the monotonic clock
    int64_t nextStart;   // the moment the next frame's period counts from
};

// How late after its deadline a frame may end and still keep the chain of
// deadlines (the next period is shortened by that much).
constexpr int64_t kFrameLatenessKept = 2000;

// start: when this frame's period began; now: after the frame ran.
inline FrameWait PlanFrameWait(float periodMs, int64_t start, int64_t now)
{
    const int64_t deadline = start + int64_t(double(periodMs) * 1000.0 + 0.5);
    if (deadline - now > 500)  // less than half a millisecond left: go on
        return {true, deadline, deadline};
    if (now - deadline <= kFrameLatenessKept)
        return {false, deadline, deadline};
    return {false, now, now};
}

} // namespace VWX
