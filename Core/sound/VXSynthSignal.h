// VXSynthSignal: the header of every modulation signal (envelope, LFO,
// control signal, a game's own signal, plain values such as level meters).
// A signal is stepped at most once per mix block whoever reads it; its value
// holds from the change frame to the end of the block, the previous value
// before it. Stepping happens on the audio thread under the sound mutex.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VXSynthSignal VXSynthSignal;

// Advances one block; returns the raw value (value = raw * scale + offset).
typedef float (*VXSynthSignalStepFunc)(VXSynthSignal* signal, int frames);
typedef void (*VXSynthSignalNoteOnFunc)(VXSynthSignal* signal, float note, float velocity, float length);
typedef void (*VXSynthSignalNoteOffFunc)(VXSynthSignal* signal, int stopped, int offset);

enum {
    kSignalInUse       = 1 << 0,  // attached as a modulator somewhere (never cleared)
    kSignalGlobal      = 1 << 1,  // on the global list: stepped every block
    kSignalActive      = 1 << 2,  // has a step function
    kSignalStepped     = 1 << 3,  // already stepped in this block
    kSignalInterpolate = 1 << 4,  // consumers ramp from their last value
    kSignalRetrigger   = 1 << 5,  // a note-on restarts it
};

struct VXSynthSignal {
    // The first four fields alone are a plain signal: a value its owner writes.
    float value;
    int32_t changeFrame;    // frame of this block where value began; -1 (or <= 0): whole block
    float previousValue;    // in force before changeFrame
    uint8_t flags;
    VXSynthSignal* next;    // global list or stepped list
    VXSynthSignalStepFunc step;
    float scale;            // 1.0
    float offset;           // 0
    VXSynthSignalNoteOnFunc noteOn;
    VXSynthSignalNoteOffFunc noteOff;
};

// Active, scale 1.0, change frame -1; the kind's init sets step and hooks.
void VXSynthSignal_init(VXSynthSignal* signal);
void VXSynthSignal_step(VXSynthSignal* signal, int frames);
void VXSynthSignal_setScale(VXSynthSignal* signal, float scale);
void VXSynthSignal_setOffset(VXSynthSignal* signal, float offset);
float VXSynthSignal_getValue(VXSynthSignal* signal);
// Frequency in Hz becomes the note number 12 log2(f) - 36.376316562 (440 Hz: 69).
void VXSynthSignal_noteOn(VXSynthSignal* signal, float frequency, float velocity, float length);
void VXSynthSignal_noteOff(VXSynthSignal* signal, int stopped, int offset);
void VXSynthSignal_setGlobal(VXSynthSignal* signal, int on);
void VXSynthSignal_setRetrigger(VXSynthSignal* signal, int on);
void VXSynthSignal_setInterpolate(VXSynthSignal* signal, int on);
// Sets the in-use flag: a consumer attached the signal.
void VXSynthSignal_markInUse(VXSynthSignal* signal);

// Mixer: global signals at the start of a block, flag clean-up at its end.
void VXSynthSignal_stepGlobals(int frames);
void VXSynthSignal_endBuffer(void);
void VXSynthSignal_resetGlobals(void);

// ControlSignal: an automation lane of (step, value, interpolate) events
// played against a sequence's step clock. Reference counted.
typedef struct ControlSignalEvent {
    uint32_t step;  // bit 31: interpolate toward the next event
    float value;
} ControlSignalEvent;

typedef struct ControlSignal {
    VXSynthSignal signal;
    int32_t refCount;
    uint8_t controller;         // MIDI controller number
    uint16_t capacity;
    uint16_t count;
    int32_t currentEvent;       // last event reached; -1 before the first
    float stepsPerSecond;
    ControlSignalEvent* events; // in step order
    uint32_t framePosition;     // frames since step 0 of the sequence
    float rawValue;
    float targetValue;
    int32_t targetFrame;        // 0: no ramp running
} ControlSignal;

void ControlSignal_init(ControlSignal* signal, int controller);
void ControlSignal_retain(ControlSignal* signal);
void ControlSignal_release(ControlSignal* signal);
void ControlSignal_addEvent(ControlSignal* signal, int step, int interpolate, float value);
void ControlSignal_removeEvent(ControlSignal* signal, int step);
void ControlSignal_clearEvents(ControlSignal* signal);
void ControlSignal_setStep(ControlSignal* signal, int step, int frameOffset, float stepsPerSecond);
float ControlSignal_step(VXSynthSignal* signal, int frames);

#ifdef __cplusplus
}
#endif
