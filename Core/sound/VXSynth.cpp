// The synth voice: note scheduling on the played-frame counter (a current
// and a pending note), the note-on and release hooks, and the block render,
// which splits the block into segments at modulator change frames, envelope
// stage boundaries, the automatic release and a pending note's start, and
// ramps gain and pitch across each segment. Allocates nothing while rendering.
#include "sound/VXSynth.h"

#include <math.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "sound/synth_internal.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Held length and an empty start time. Code that looks for a note tests `start`, so a cleared slot
// has to go through this value and not through zeroed memory, where start 0 is a real time.
constexpr VXSynthNote kNone = {kSynthNoNote, -1.0f, 0.0f, 0.0f};

// The signed difference keeps the order right when the frame counter wraps: since(5, 0xFFFFFFFB)
// is 10, not a huge number. It holds while the two times lie less than 2^31 frames apart.
inline int32_t since(uint32_t a, uint32_t b) { return (int32_t)(a - b); }

// Inverse of the formula in VXSynth_playMIDINote: 12 * log2(440) is about 105.376, which less
// 36.376 gives note 69. A frequency of 0 would give minus infinity; VXSynth_playNote turns that
// case into a note-off first.
float noteNumber(float frequency)
{
    float l = 12.0f * log2f(frequency);
    return (float)((double)l - 36.376316562);
}

// Starts whatever note is already in `current`, so callers fill that slot first. Clearing the
// released flag lets the new note have its own release, and framesPlayed leaving -1 marks the
// voice as sounding.
void noteOnHook(VXSynth* v)
{
    VXSynthNote& n = v->current;
    float note = noteNumber(n.frequency);
    if (v->generator.noteOn) v->generator.noteOn(&v->generator, note, n.velocity, n.length);
    VXSynthEnvelope_noteOn(&v->envelope.signal, note, n.velocity, n.length);
    VXSynthSignal_noteOn(v->frequencyModulator, n.frequency, n.velocity, n.length);
    VXSynthSignal_noteOn(v->amplitudeModulator, n.frequency, n.velocity, n.length);
    for (int i = 0; i < v->parameterModulatorCount; ++i)
        VXSynthSignal_noteOn(v->parameterModulators[i], n.frequency, n.velocity, n.length);
    v->voiceFlags &= (uint8_t)~kSynthReleased;
    v->framesPlayed = 0;
}

// The flag makes the release happen once per note: callers test it before coming here. `frame` is
// the offset inside the block being rendered, and the 0 passed as the stop argument lets the tails
// run out instead of cutting them.
void releaseHook(VXSynth* v, int frame)
{
    v->voiceFlags |= kSynthReleased;
    VXSynthEnvelope_noteOff(&v->envelope.signal, 0, frame);
    if (v->generator.release) v->generator.release(&v->generator, 0);
    VXSynthSignal_noteOff(v->frequencyModulator, 0, frame);
    VXSynthSignal_noteOff(v->amplitudeModulator, 0, frame);
    for (int i = 0; i < v->parameterModulatorCount; ++i) VXSynthSignal_noteOff(v->parameterModulators[i], 0, frame);
}

void startPending(VXSynth* v)
{
    v->current = v->pending;
    v->pending = kNone;
    noteOnHook(v);
}

// The playing flag guards the callback, so a voice that has already finished does not report
// twice. It is cleared before the call, so the callback sees a stopped voice and may start it
// again without that being undone here.
void finish(VXSynth* v)
{
    if (!(v->source.flags & kSourcePlaying)) return;
    v->source.flags &= (uint8_t)~kSourcePlaying;
    if (v->source.finish) v->source.finish(&v->source, v->source.finishUserdata);
}

// Value of a modulator for the segment starting at k (the previous value
// while its change lies ahead inside the block).
inline float modValue(const VXSynthSignal* m, int k, int n)
{
    // With a change at frame 100 of a 256-frame block, the segment from 0 gets the previous value
    // and the one from 100 the new value. A changeFrame of -1 gives the current value throughout.
    return (k < m->changeFrame && m->changeFrame < n) ? m->previousValue : m->value;
}

// Pulls `end` back to a change strictly after k. A change at k itself is left out, since it would
// give an empty segment and modValue already returns the new value there.
inline void nearestChange(const VXSynthSignal* m, int k, int n, int* end)
{
    if (m && m->changeFrame > k && m->changeFrame < n && m->changeFrame < *end) *end = m->changeFrame;
}

// Turns cycles per frame, shifted by octaves, into a 32-bit phase step: 0.25 cycles raised one
// octave is 0.5, giving 2147483648.
uint32_t increment(double octaves, double frequency)
{
    double x = (octaves == 0.0 ? 1.0 : exp2(octaves)) * frequency * 4294967296.0;
    // Written as a negation so that NaN also ends up as 0. The limit on the next line is needed
    // because converting a double beyond the range of uint32_t is undefined.
    if (!(x > 0.0)) return 0;
    if (x >= 4294967295.0) return 0xFFFFFFFFu;
    return (uint32_t)x;
}

}  // namespace

void vxsynth::releaseGenerator(VXSynthGenerator* g)
{
    // Without state there is nothing to give back, and `dealloc` is not called. Since the pointer
    // is cleared at the end, a repeated call does nothing.
    if (g->state == nullptr) return;
    if (g->dealloc) g->dealloc(g);
    else vx_free(g->state);
    g->state = nullptr;
}

// The old state must go before the assignment overwrites its pointer, and the owner is set after
// it because the assignment brings in the owner field of `g`. The copy is shallow: the voice takes
// over g.state and later frees it.
void vxsynth::installGenerator(VXSynth* v, const VXSynthGenerator& g)
{
    Lock lock(soundLib.mutex);
    releaseGenerator(&v->generator);
    v->generator = g;
    v->generator.owner = v;
}

extern "C" {

// Meant for raw memory or a voice already passed through VXSynth_free: the memset drops any old
// generator state and modulator array without releasing them.
void VXSynth_init(VXSynth* v)
{
    if (v == nullptr) return;
    memset(v, 0, sizeof *v);
    SoundSource_init(&v->source, VXSynth_render, VXSynth_free);
    // The envelope is filled in but kSynthEnvelopeOn stays clear, so the render uses the plain
    // note level until one of the envelope setters is called.
    VXSynthEnvelope_init(&v->envelope, 0.0f, 0.0f, 1.0f, 0.005f);
    VXSynth_setWaveform(v, kWaveTriangle);
    v->current = kNone;
    v->pending = kNone;
    v->framesPlayed = -1;
}

VXSynth* VXSynth_new(void)
{
    VXSynth* v = (VXSynth*)vx_malloc(sizeof(VXSynth));
    if (v) VXSynth_init(v);
    return v;
}

// The copy starts idle: notes, play position and released flag are not taken over. Modulator
// signals are shared by pointer, while the generator state is duplicated through its own callback.
// The destination is initialised afresh, so it must not hold state of its own.
void VXSynth_copy(VXSynth* d, VXSynth* s)
{
    if (d == nullptr || s == nullptr) return;
    VXSynth_init(d);
    d->source.leftVolume = s->source.leftVolume;
    d->source.rightVolume = s->source.rightVolume;
    d->source.flags = (uint8_t)((d->source.flags & ~kSourceStereo) | (s->source.flags & kSourceStereo));
    d->envelope = s->envelope;
    // Not the source's place in this block's stepped list.
    d->envelope.signal.flags &= (uint8_t)~(kSignalStepped | kSignalGlobal);
    d->envelope.signal.next = nullptr;
    d->voiceFlags = (uint8_t)(s->voiceFlags & kSynthEnvelopeOn);
    d->transpose = s->transpose;
    VXSynth_setFrequencyModulator(d, s->frequencyModulator);
    VXSynth_setAmplitudeModulator(d, s->amplitudeModulator);
    for (int i = 0; i < s->parameterModulatorCount; ++i)
        if (s->parameterModulators[i]) VXSynth_setParameterModulator(d, i, s->parameterModulators[i]);
    // Any state left by the initial waveform is released before the assignment overwrites its
    // pointer.
    vxsynth::releaseGenerator(&d->generator);
    d->generator = s->generator;
    d->generator.owner = d;
    // Cleared before the copy callback runs, so that two voices do not end up freeing the same
    // state. A generator without a copy callback keeps null here.
    d->generator.state = nullptr;
    if (s->generator.copy) s->generator.copy(&s->generator, &d->generator);
}

// Gives back what the voice owns, the modulator array and the generator state. The signals in the
// array and the voice's own memory are left alone.
void VXSynth_free(SoundSource* source)
{
    VXSynth* v = (VXSynth*)source;
    if (v == nullptr) return;
    vx_free(v->parameterModulators);
    v->parameterModulators = nullptr;
    v->parameterModulatorCount = 0;
    vxsynth::releaseGenerator(&v->generator);
}

// The struct is copied, so the caller's may go out of scope, but its state pointer now belongs to
// the voice.
void VXSynth_setGeneratorCallbacks(VXSynth* v, const VXSynthGenerator* g)
{
    if (v == nullptr || g == nullptr) return;
    vxsynth::installGenerator(v, *g);
}

// Restores the times and level set by VXSynth_init and switches the envelope off; curvature,
// velocity sensitivity and rate scaling stay as they were.
void VXSynth_clearEnvelope(VXSynth* v)
{
    if (v == nullptr) return;
    v->voiceFlags &= (uint8_t)~kSynthEnvelopeOn;
    v->envelope.attack = 0.0f;
    v->envelope.decay = 0.0f;
    v->envelope.sustain = 1.0f;
    v->envelope.release = 0.005f;
}

// Like the decay, sustain and release setters, this also switches the envelope on, and the stages
// not set keep their present values.
void VXSynth_setAttackTime(VXSynth* v, float s)
{
    if (v == nullptr) return;
    v->envelope.attack = s;
    v->voiceFlags |= kSynthEnvelopeOn;
}

void VXSynth_setDecayTime(VXSynth* v, float s)
{
    if (v == nullptr) return;
    v->envelope.decay = s;
    v->voiceFlags |= kSynthEnvelopeOn;
}

void VXSynth_setSustainLevel(VXSynth* v, float l)
{
    if (v == nullptr) return;
    v->envelope.sustain = l;
    v->voiceFlags |= kSynthEnvelopeOn;
}

void VXSynth_setReleaseTime(VXSynth* v, float s)
{
    if (v == nullptr) return;
    // Tails have a floor of 5 ms, so 0.001 is stored as 0.005. VXSynthEnvelope_setRelease, reached
    // through VXSynth_getEnvelope, has no such floor.
    v->envelope.release = s < 0.005f ? 0.005f : s;
    v->voiceFlags |= kSynthEnvelopeOn;
}

VXSynthEnvelope* VXSynth_getEnvelope(VXSynth* v) { return v ? &v->envelope : nullptr; }

int VXSynth_getParameterCount(VXSynth* v) { return v ? v->generator.parameterCount : 0; }

int VXSynth_setParameter(VXSynth* v, int parameter, float value)
{
    if (v == nullptr || v->generator.setParameter == nullptr) return 0;
    return v->generator.setParameter(&v->generator, parameter, value);
}

// The array is indexed by parameter number and grows to just the size needed: setting parameter 3
// on an empty voice makes four slots, the first three null. Clearing a slot does not shrink it,
// and when memory runs out the old array stays in place.
void VXSynth_setParameterModulator(VXSynth* v, int parameter, VXSynthSignal* signal)
{
    if (v == nullptr) { platform_reportNullArgument("VXSynth_setParameterModulator", "s"); return; }
    if (parameter < 0) return;
    if (signal == nullptr) {
        if (parameter < v->parameterModulatorCount) v->parameterModulators[parameter] = nullptr;
        return;
    }
    if (parameter >= v->parameterModulatorCount) {
        int count = parameter + 1;
        auto* grown = (VXSynthSignal**)vx_malloc(sizeof(VXSynthSignal*) * (size_t)count);
        if (grown == nullptr) return;
        for (int i = 0; i < count; ++i) grown[i] = i < v->parameterModulatorCount ? v->parameterModulators[i] : nullptr;
        // The new array is complete before the lock is taken, which then covers freeing the old
        // one and swapping in pointer and count, so a render under the same lock cannot see one
        // without the other.
        Lock g(soundLib.mutex);
        vx_free(v->parameterModulators);
        v->parameterModulators = grown;
        v->parameterModulatorCount = count;
    }
    v->parameterModulators[parameter] = signal;
    VXSynthSignal_markInUse(signal);
}

VXSynthSignal* VXSynth_getParameterModulator(VXSynth* v, int parameter)
{
    if (v == nullptr || parameter < 0 || parameter >= v->parameterModulatorCount) return nullptr;
    return v->parameterModulators[parameter];
}

void VXSynth_setFrequencyModulator(VXSynth* v, VXSynthSignal* s)
{
    if (v == nullptr) return;
    v->frequencyModulator = s;
    // An interpolating signal ramps from this value, so the first segment under a new modulator
    // starts at 0 octaves and not at the old modulator's last pitch.
    v->lastFrequencyModulatorValue = 0.0f;
    VXSynthSignal_markInUse(s);
}

VXSynthSignal* VXSynth_getFrequencyModulator(VXSynth* v) { return v ? v->frequencyModulator : nullptr; }

void VXSynth_setAmplitudeModulator(VXSynth* v, VXSynthSignal* s)
{
    if (v == nullptr) return;
    v->amplitudeModulator = s;
    VXSynthSignal_markInUse(s);
}

VXSynthSignal* VXSynth_getAmplitudeModulator(VXSynth* v) { return v ? v->amplitudeModulator : nullptr; }

void VXSynth_setTranspose(VXSynth* v, float semitones)
{
    if (v) v->transpose = semitones;
}

// Frequency 0 means a note-off at `when`. A note already due starts at once and drops the pending
// one; a later note takes the current slot if it is free, otherwise the single pending slot,
// replacing what waited there.
void VXSynth_playNote(VXSynth* v, float frequency, float velocity, float length, uint32_t when)
{
    if (v == nullptr) { platform_reportNullArgument("VXSynth_playNote", "c"); return; }
    if (frequency == 0.0f) {
        VXSynth_noteOff(v, when);
        return;
    }
    Lock g(soundLib.mutex);
    if (!(v->source.flags & kSourceInChannel)) SoundChannel_addSource(soundLib.activeHead, &v->source);
    // The phase restarts only from silence. A note that follows a sounding one continues the
    // waveform where it is.
    if (v->framesPlayed == -1) v->generator.phase = 0;
    v->voiceFlags &= (uint8_t)~kSynthReleased;
    VXSynthNote note = {when, length, velocity, frequency};
    uint32_t now = SoundLib_getCurrentFrame();
    if (since(now, when) >= 0) {
        v->current = note;
        v->pending = kNone;
        noteOnHook(v);
    } else if (v->current.start == kSynthNoNote) {
        // framesPlayed is left as it is; while it is -1, the render knows this note has still to
        // start and runs its note-on at the right frame.
        v->current = note;
    } else {
        v->pending = note;
    }
    v->source.flags |= kSourcePlaying;
}

// Note 69 gives 440 Hz and note 81, twelve semitones up, 880 Hz.
void VXSynth_playMIDINote(VXSynth* v, float note, float velocity, float length, uint32_t when)
{
    VXSynth_playNote(v, (float)(440.0 * exp2(((double)note - 69.0) / 12.0)), velocity, length, when);
}

void VXSynth_noteOff(VXSynth* v, uint32_t when)
{
    if (v == nullptr) { platform_reportNullArgument("VXSynth_noteOff", "c"); return; }
    Lock g(soundLib.mutex);
    // Nothing sounds yet, so the note waiting in `current` is cancelled and the pending one, if
    // there is one, moves up.
    if (v->framesPlayed == -1) {
        v->current = v->pending;
        v->pending = kNone;
        return;
    }
    uint32_t now = SoundLib_getCurrentFrame();
    int32_t ahead = since(when, now) > 0 ? since(when, now) : 0;
    // The note-off becomes a length, which the render turns into a release at the exact frame.
    // With 22050 frames played and `when` 4410 frames ahead at 44100 Hz, the length is 26460 /
    // 44100 = 0.6 s. A time in the past counts as now.
    v->current.length = (float)((double)(v->framesPlayed + ahead) / SoundLib_getSampleRate());
}

// Cuts the note without a release tail. The fields are cleared before the finish callback, so a
// note started from inside it survives.
void VXSynth_stop(VXSynth* v)
{
    if (v == nullptr) { platform_reportNullArgument("VXSynth_stop", "c"); return; }
    Lock g(soundLib.mutex);
    v->current = kNone;
    v->pending = kNone;
    v->framesPlayed = -1;
    finish(v);
}

int VXSynth_isPlaying(VXSynth* v)
{
    if (v == nullptr) return 0;
    Lock g(soundLib.mutex);  // the audio thread ends notes
    // A note still waiting for its start does not count as playing, but one in its release tail
    // does.
    return v->framesPlayed != -1 ? 1 : 0;
}

int VXSynth_render(SoundSource* source, int32_t* L, int32_t* R, int n)
{
    VXSynth* v = (VXSynth*)source;
    if (!(v->source.flags & kSourcePlaying)) return 0;
    const uint32_t now = SoundLib_getCurrentFrame();
    const float rate = (float)SoundLib_getSampleRate();
    if (v->pending.start != kSynthNoNote && since(v->pending.start, now) <= 0) startPending(v);
    // A note that starts at or after the block's end stays untouched: with now 1000 and 256
    // frames, a start at 1256 belongs to the next block.
    if (v->current.start != kSynthNoNote && v->framesPlayed == -1 && since(v->current.start, now + (uint32_t)n) >= 0)
        return 0;

    int result = 0;
    bool counted = false;  // a silent segment counts as activity
    int c = 0;
    if (v->current.start != kSynthNoNote) {
        if (v->framesPlayed == -1) {
            int32_t at = since(v->current.start, now);
            // Offset of the first sounding frame: a start at 1100 with now 1000 gives 100, and the
            // frames before it are left alone. A start already past gives 0.
            c = at > 0 ? at : 0;
            noteOnHook(v);
        }
        int fPending = n;
        if (v->pending.start != kSynthNoNote && since(v->pending.start, now) < n) fPending = since(v->pending.start, now);
        if (fPending < c) fPending = c;

        // The automatic release, as an offset in this block (-1: none here).
        auto releaseOffset = [&](int from) -> int {
            if (v->current.length == -1.0f || v->current.length < 0.0f) return -1;
            // A length past any play time (or NaN) has no release to come.
            double end = (double)rate * v->current.length;
            if (!(end < 9.0e18)) return -1;
            // Frames left until the release, counted from offset `from`. A length of 0.5 s at
            // 44100 Hz ends at 22050; with 21900 played and `from` 0, the release falls at offset
            // 150. An offset equal to n is accepted too and handled after the loop.
            int64_t g = (int64_t)end - v->framesPlayed;
            if (g < 0) {
                if (!(v->voiceFlags & kSynthReleased)) releaseHook(v, 0);
                return -1;
            }
            return g + from <= n ? (int)(g + from) : -1;
        };
        int gOff = releaseOffset(c);
        int f = gOff >= 0 && gOff < fPending ? gOff : fPending;

        // All signals are stepped for the whole block before it is split, because the segments
        // below read the change frames and values that this sets.
        VXSynthSignal_step(&v->envelope.signal, n);
        VXSynthSignal_step(v->frequencyModulator, n);
        VXSynthSignal_step(v->amplitudeModulator, n);
        for (int i = 0; i < v->parameterModulatorCount; ++i) {
            VXSynthSignal* m = v->parameterModulators[i];
            if (m == nullptr) continue;
            VXSynthSignal_step(m, n);
            if (v->generator.setParameter) v->generator.setParameter(&v->generator, i, m->value);
        }
        const bool envOn = (v->voiceFlags & kSynthEnvelopeOn) != 0;
        int k = c;
        while (k < n) {
            if (k >= f) {
                // Past the limit: a pending note starts, or the release falls here.
                if (v->pending.start != kSynthNoNote && since(v->pending.start, now) <= k) {
                    startPending(v);
                    fPending = n;
                    // The new note has its own length, so the release is worked out again from k,
                    // where its frame count starts at 0.
                    gOff = releaseOffset(k);
                    f = gOff >= 0 ? gOff : n;
                    continue;
                }
                if (gOff >= 0 && k == gOff) {
                    if (!(v->voiceFlags & kSynthReleased)) releaseHook(v, k);
                    // Cleared so the release is not taken again; the limit moves on to the pending
                    // note or, if that is not ahead, to the block's end.
                    gOff = -1;
                    f = fPending;
                    if (k >= f) f = n;
                    continue;
                }
                f = n;
            }
            int end = f;
            nearestChange(v->frequencyModulator, k, n, &end);
            nearestChange(v->amplitudeModulator, k, n, &end);
            for (int i = 0; i < v->parameterModulatorCount; ++i) nearestChange(v->parameterModulators[i], k, n, &end);
            bool atStage = false;
            float stageLevel = 0.0f;
            int stageEnd = -1;
            if (envOn) {
                float dt = VXSynthEnvelope_nextEvent(&v->envelope, &stageLevel, (float)v->framesPlayed / rate);
                if (dt >= 0.0f) {
                    // Stage times become frame offsets, rounded down: 0.01 s at 44100 Hz ends the
                    // segment 441 frames after k.
                    int64_t e = k + (int64_t)(dt * rate);
                    if (e < end) end = stageEnd = (int)e;
                }
            }
            // Short segments are stretched to 16 frames: at k 100, a change at 105 gives an end of
            // 116. This is not done while a release lies ahead in the block, because k must land
            // exactly on gOff for it to be noticed. A pending start may be overshot, as its test
            // accepts any k past it.
            if (gOff < 0 && end < k + 16) end = k + 16;
            if (end > n) end = n;
            // Compared only after the end has been adjusted: the exact stage level applies just
            // when the segment still ends on that boundary.
            atStage = stageEnd >= 0 && end == stageEnd;
            const int len = end - k;
            // Advanced before the level is read, because the gain needed is the one at the
            // segment's end; the ramp starts from the previous segment's gains.
            v->framesPlayed += len;
            float amp;
            if (envOn) amp = atStage ? stageLevel : VXSynthEnvelope_valueAtTime(&v->envelope, (float)v->framesPlayed / rate);
            else amp = v->envelope.noteLevel;
            if (v->amplitudeModulator) amp *= modValue(v->amplitudeModulator, k, n);
            int32_t lg = SoundLib_capGain(v->source.leftVolume * amp);
            int32_t rg = SoundLib_capGain(v->source.rightVolume * amp);
            if (len <= 0 || (lg <= 0 && rg <= 0 && v->previousLeftGain <= 0 && v->previousRightGain <= 0)) {
                // Gains of zero at both ends add nothing, so the generator is skipped. Without
                // this mark a quiet passage would look like a generator that has run out, and the
                // note would be ended below.
                counted = true;
            } else {
                float hz = v->current.frequency;
                // The cap is applied before transpose and modulation, which can still raise the
                // pitch above it.
                if (vx_gameSDKVersion >= 20400 && v->generator.render == VXSynth_renderNoise && hz > 2756.0f)
                    hz = 2756.0f;
                double freq = (double)(hz / rate);
                double base = v->transpose / 12.0;
                double o0 = base, o1 = base;
                if (VXSynthSignal* fm = v->frequencyModulator) {
                    float chosen = modValue(fm, k, n);
                    if (fm->flags & kSignalInterpolate) {
                        // An interpolating signal glides from the last segment's value to the new
                        // one; others hold one pitch for the segment. Going from 0 to 1 octave
                        // doubles the increment by the segment's end.
                        o0 = base + v->lastFrequencyModulatorValue;
                        v->lastFrequencyModulatorValue = chosen;
                    } else {
                        o0 = base + chosen;
                    }
                    o1 = base + chosen;
                }
                uint32_t i0 = increment(o0, freq), i1 = increment(o1, freq);
                // From 1000 to 2600 over 16 frames the step is 100. The 64-bit difference keeps a
                // falling pitch negative instead of wrapping; len is above 0 in this branch.
                int32_t step = (int32_t)(((int64_t)i1 - (int64_t)i0) / len);
                if (v->generator.render)
                    result |= v->generator.render(&v->generator, L + k, R ? R + k : nullptr, len, i0, step,
                                                  v->previousLeftGain, lg, v->previousRightGain, rg);
            }
            // Stored for skipped segments as well, so the next ramp starts where this one ended
            // and the gain does not jump.
            v->previousLeftGain = lg;
            v->previousRightGain = rg;
            k = end;
        }
        // A release that falls exactly on the block's end.
        if (gOff == n && !(v->voiceFlags & kSynthReleased)) releaseHook(v, n);
    }

    // VXSynthEnvelope_valueAtTime sets the envelope's time to -1 once the release has run out,
    // which is how the end of the tail is seen here.
    const bool envDone = (v->voiceFlags & kSynthEnvelopeOn) && v->envelope.currentTime < 0.0f;
    if (envDone || (!result && !counted)) {
        v->envelope.currentTime = -1.0f;
        v->framesPlayed = -1;
        v->current = kNone;
        // A waiting note keeps the voice playing: with framesPlayed at -1 it starts through the
        // scheduled path in a later block. Without one, a release not yet sent goes out before the
        // finish callback.
        if (v->pending.start != kSynthNoNote) {
            v->current = v->pending;
            v->pending = kNone;
        } else if (v->source.flags & kSourcePlaying) {
            if (!(v->voiceFlags & kSynthReleased)) releaseHook(v, n);
            finish(v);
        }
    }
    return result;
}

}  // extern "C"
