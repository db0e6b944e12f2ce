// Control signals: (step, value, interpolate) events in step order played
// against a sequence's step clock; a step that lands on an event applies its
// value to the whole block, an interpolating event ramps to the next one.
// Event changes of a playing signal take the sound mutex.
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "sound/VXSynthSignal.h"
#include "sound/sound_internal.h"

namespace {

// Plays a sorted list of timed values as a signal. ControlSignal_addEvent and
// ControlSignal_removeEvent keep the list in step order, which the binary search relies on.
// ControlSignal_setStep places playback and stores the step rate; until it has run with events
// present, ControlSignal_step just returns the held value. After that, ControlSignal_step advances
// by blocks of frames, moving currentEvent, rawValue and the ramp target that both functions
// share. Neither of these two takes the mutex itself.
constexpr uint32_t kInterpolate = 0x80000000u;
constexpr int kGrowth = 128;
// Capacity grows in steps of 128 up to 65408; one more step would be 65536, which wraps to 0 in 16
// bits.
constexpr int kMaxEvents = 65536 - kGrowth;  // capacity is 16-bit

using Lock = std::lock_guard<std::recursive_mutex>;

// The top bit of a stored step is the ramp flag, so it must be masked off before any comparison.
uint32_t stepOf(const ControlSignalEvent& e) { return e.step & ~kInterpolate; }
bool interpolates(const ControlSignalEvent& e) { return (e.step & kInterpolate) != 0; }

// T is in steps per second and R in frames per second: step 8 at T = 4 and R = 44100 is frame
// 88200. Huge results saturate instead of overflowing.
int32_t frameOf(uint32_t step, float R, float T) { return vxsound::saturateInt32((float)step * R / T); }

// First event whose step is at or after s.
int lowerBound(const ControlSignal* c, uint32_t s)
{
    // With steps 0, 8, 8, 16 a search for 8 gives index 1, the first of the pair; 17 gives 4, the
    // count, so callers must check before indexing.
    int lo = 0, hi = c->count;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (stepOf(c->events[mid]) < s) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

bool makeRoom(ControlSignal* c)
{
    if (c->count < c->capacity) return true;
    if (c->capacity >= kMaxEvents) return false;
    int capacity = c->capacity + kGrowth;
    auto* grown = (ControlSignalEvent*)vx_realloc(c->events, (size_t)capacity * sizeof(ControlSignalEvent));
    if (grown == nullptr) return false;
    // Stored only after success, so a failed growth leaves the old array in use. The array may
    // have moved, so pointers into it do not survive this call.
    c->events = grown;
    c->capacity = (uint16_t)capacity;
    return true;
}

}  // namespace

extern "C" {

void ControlSignal_init(ControlSignal* c, int controller)
{
    if (c == nullptr) return;
    memset(c, 0, sizeof *c);
    VXSynthSignal_init(&c->signal);
    c->signal.step = ControlSignal_step;
    c->refCount = 1;
    c->controller = (uint8_t)controller;
    // -1 means playback is before the first event.
    c->currentEvent = -1;
}

void ControlSignal_retain(ControlSignal* c)
{
    if (c) ++c->refCount;
}

void ControlSignal_release(ControlSignal* c)
{
    if (c == nullptr) return;
    if (--c->refCount > 0) return;
    // The record itself is freed too, so it must come from the vx_ heap.
    vx_free(c->events);
    vx_free(c);
}

void ControlSignal_addEvent(ControlSignal* c, int step, int interpolate, float value)
{
    if (c == nullptr) { platform_reportNullArgument("ControlSignal_addEvent", "control"); return; }
    uint32_t s = step < 0 ? 0u : (uint32_t)step & ~kInterpolate;
    ControlSignalEvent e = {s | (interpolate ? kInterpolate : 0u), value};
    // The mutex is recursive, so a thread already holding it may call this.
    Lock g(soundLib.mutex);
    int n = c->count;
    if (n > 0) {
        uint32_t last = stepOf(c->events[n - 1]);
        if (s == last) {
            // Two events may share a step when a ramp ends there. With a ramp from step 0 to 1.0
            // at step 8, adding 0.2 at step 8 keeps 1.0 as the ramp's goal; overwriting it would
            // bend the ramp. Without a ramp the last event is replaced.
            if (n >= 2 && interpolates(c->events[n - 2])) {
                if (!makeRoom(c)) return;
                c->events[c->count++] = e;  // the ramp arrives, then the value jumps
            } else {
                c->events[n - 1] = e;
            }
            return;
        }
        if (s < last) {
            // As s is below the last step, the index is always inside the list and can be read
            // without a bounds check.
            int i = lowerBound(c, s);
            if (stepOf(c->events[i]) == s) {
                c->events[i] = e;
                return;
            }
            if (!makeRoom(c)) return;
            // Room is made first because growing may move the array; memmove copes with the
            // overlap.
            memmove(&c->events[i + 1], &c->events[i], (size_t)(c->count - i) * sizeof(ControlSignalEvent));
            c->events[i] = e;
            ++c->count;
            return;
        }
    }
    // Reached when the list is empty or the step lies after the last one, so appending keeps the
    // order.
    if (!makeRoom(c)) return;
    c->events[c->count++] = e;
}

void ControlSignal_removeEvent(ControlSignal* c, int step)
{
    if (c == nullptr) { platform_reportNullArgument("ControlSignal_removeEvent", "control"); return; }
    // Negative steps become 0 as in ControlSignal_addEvent, so the same argument finds the event
    // again.
    uint32_t s = step < 0 ? 0u : (uint32_t)step;
    Lock g(soundLib.mutex);
    int i = lowerBound(c, s);
    // A step without an event is ignored. Where two events share the step, one call removes the
    // first only.
    if (i >= c->count || stepOf(c->events[i]) != s) return;
    memmove(&c->events[i], &c->events[i + 1], (size_t)(c->count - i - 1) * sizeof(ControlSignalEvent));
    --c->count;
    // Keeps the index within the list; it becomes -1 when the last event goes.
    if (c->currentEvent >= c->count) c->currentEvent = c->count - 1;
}

void ControlSignal_clearEvents(ControlSignal* c)
{
    if (c == nullptr) return;
    Lock g(soundLib.mutex);
    // The array stays allocated for reuse, and rawValue stays too, so playback holds its last
    // value.
    c->count = 0;
    c->currentEvent = -1;
    c->targetFrame = 0;
}

void ControlSignal_setStep(ControlSignal* c, int step, int frameOffset, float T)
{
    if (c == nullptr) { platform_reportNullArgument("ControlSignal_setStep", "control"); return; }
    if (c->count == 0) return;
    float R = (float)SoundLib_getSampleRate();
    c->stepsPerSecond = T;
    // 0 stands for no ramp in progress.
    c->targetFrame = 0;
    uint32_t s = step < 0 ? 0u : (uint32_t)step;
    c->framePosition = (uint32_t)vxsound::saturateInt64((float)s * R / T + (float)frameOffset);
    if (s < stepOf(c->events[0])) {
        c->currentEvent = -1;
        c->rawValue = 0.0f;
        return;
    }
    int i;
    // At frame 0 the first event is taken, even if a second one shares its step.
    if (c->framePosition == 0) {
        i = 0;
    } else {
        // Searching for s + 1 and stepping back finds the last of equal steps: with 0, 8, 8, 16
        // and s = 8 this is index 2. It cannot be -1, since s is not before the first event.
        i = lowerBound(c, s + 1) - 1;  // last event at or before s
    }
    c->currentEvent = i;
    c->rawValue = c->events[i].value;
    if (i + 1 < c->count && interpolates(c->events[i])) {
        int32_t f0 = frameOf(stepOf(c->events[i]), R, T);
        int32_t f1 = frameOf(stepOf(c->events[i + 1]), R, T);
        float v0 = c->events[i].value, v1 = c->events[i + 1].value;
        c->targetFrame = f1;
        c->targetValue = v1;
        // Starts in the middle of a ramp: from 0 at frame 0 to 1 at frame 44100, position 11025
        // gives 0.25. The guard avoids dividing by zero when both events fall on one frame, and
        // the 64-bit difference allows a position before f0.
        if (f1 != f0) c->rawValue = v0 + (float)((int64_t)c->framePosition - f0) * (v1 - v0) / (float)(f1 - f0);
    }
}

float ControlSignal_step(VXSynthSignal* signal, int frames)
{
    if (signal == nullptr) { platform_reportNullArgument("ControlSignal_step", "signal"); return 0.0f; }
    // Valid only while signal is the first member of ControlSignal.
    ControlSignal* c = (ControlSignal*)signal;
    // At the last event the value is held and framePosition no longer advances.
    if (c->count == 0 || c->currentEvent >= c->count - 1) return c->rawValue;
    float R = (float)SoundLib_getSampleRate();
    float T = c->stepsPerSecond;
    // Written negated to catch NaN as well as the 0 left by init.
    if (!(T > 0.0f)) return c->rawValue;
    // Advanced before the lookup, so S is the step reached at the end of this block: frame 22050
    // at R = 44100 and T = 8 is step 4.
    c->framePosition += (uint32_t)frames;
    uint32_t S = (uint32_t)vxsound::saturateInt64((float)c->framePosition / R * T);
    int next = c->currentEvent + 1;
    if (stepOf(c->events[next]) > S) {
        signal->changeFrame = -1;
        if (c->targetFrame != 0) {
            int64_t left = (int64_t)c->targetFrame - (int64_t)c->framePosition;
            if (left <= 0) c->rawValue = c->targetValue;
            else c->rawValue += (c->targetValue - c->rawValue) * (float)frames / (float)left;
        }
        return c->rawValue;
    }
    float before = c->rawValue;
    // One block can pass several events; only the last one reached sets the value. For a pair on
    // one step, this is the jump after the ramp.
    int i = next;
    while (i + 1 < c->count && stepOf(c->events[i + 1]) <= S) ++i;
    c->currentEvent = i;
    c->rawValue = c->events[i].value;
    c->targetFrame = 0;
    if (i + 1 < c->count) {
        signal->previousValue = before;
        signal->changeFrame = frameOf(stepOf(c->events[i]), R, T) - (int32_t)c->framePosition;
        // Sets the ramp up for the blocks that follow; this one returns the event's own value.
        if (interpolates(c->events[i])) {
            c->targetFrame = frameOf(stepOf(c->events[i + 1]), R, T);
            c->targetValue = c->events[i + 1].value;
        }
    }
    return c->rawValue;
}

}  // extern "C"
