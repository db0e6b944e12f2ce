// The mixer: one block of at most 256 frames under the sound mutex. Each
// channel sums its mono sources into one buffer and widens to stereo only
// when a stereo or unbalanced source or a stereo effect needs it; volume and
// pan are applied in segments split at the modulators' change frames, ramped
// where a modulator interpolates. Allocates nothing.
#include <stdint.h>
#include <string.h>

#include "sound/FilePlayer.h"
#include "sound/SoundSequence.h"
#include "sound/VXSynthSignal.h"
#include "sound/sound_internal.h"

using vxsound::addScaled;
using vxsound::shl4;
using vxsound::wrapAdd;

namespace {

// Works on unsigned magnitudes, so INT32_MIN counts as 2^31 instead of overflowing on negation.
// Full scale 2^23 maps to 1.0: a largest sample of -4194304 gives 0.5, and a hot sum can exceed
// 1.0. r is null for a mono block.
float peak(const int32_t* l, const int32_t* r, int n)
{
    uint32_t m = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t a = l[i] < 0 ? 0u - (uint32_t)l[i] : (uint32_t)l[i];
        if (a > m) m = a;
    }
    if (r)
        for (int i = 0; i < n; ++i) {
            uint32_t a = r[i] < 0 ? 0u - (uint32_t)r[i] : (uint32_t)r[i];
            if (a > m) m = a;
        }
    return (float)m * (1.0f / 8388608.0f);
}

// Value of a modulator in the segment starting at k: the previous value
// while its change frame lies ahead inside the block.
float modulatorValue(const VXSynthSignal* m, int k, int n)
{
    // With n = 256 and changeFrame = 100, the segment at 0 gets previousValue and the one at 100
    // gets value. A changeFrame at or past n does not count as a change in this block.
    return (k < m->changeFrame && m->changeFrame < n) ? m->previousValue : m->value;
}

struct Gains {
    int32_t ll, rl, lr, rr;  // stereo: left-to-left, right-to-left, left-to-right, right-to-right
};

// Turns pan x and volume y into 4.28 gains. In stereo, panning moves one side into the other: x =
// 0.5, y = 1 gives ll 0.5, lr 0.5, rr 1 and rl 0, so the left input is split, not lost.
Gains gainsFor(float x, float y, bool stereo)
{
    auto mn = [](float a, float b) { return a < b ? a : b; };
    auto mx = [](float a, float b) { return a > b ? a : b; };
    Gains g;
    if (stereo) {
        g.ll = SoundLib_capGain(y * mn(1.0f, 1.0f - x));
        g.rl = SoundLib_capGain(y * mx(0.0f, -x));
        g.lr = SoundLib_capGain(y * mx(0.0f, x));
        g.rr = SoundLib_capGain(y * mn(1.0f, 1.0f + x));
    } else if (vx_gameSDKVersion >= 20600) {
        // Mono pan lowers the far side: x = 0.5 gives left 0.5 and right 1.
        g.ll = SoundLib_capGain(y * mn(1.0f, 1.0f - x));
        g.rr = SoundLib_capGain(y * mn(1.0f, 1.0f + x));
        g.rl = g.lr = 0;
    } else {
        // Below that SDK version pan raises the near side instead: x = 0.5 gives left 1 and right
        // 1.5, so older games keep the louder result.
        g.ll = SoundLib_capGain(y * mx(1.0f, 1.0f - x));
        g.rr = SoundLib_capGain(y * mx(1.0f, 1.0f + x));
        g.rl = g.lr = 0;
    }
    return g;
}

// Starts at g0 and stops one step short of g1, which is where the next segment begins. The 64-bit
// maths is needed because the difference of two gains may not fit in 32 bits. m must not be 0.
inline int32_t ramp(int32_t g0, int32_t g1, int i, int m)
{
    return (int32_t)(g0 + ((int64_t)i * ((int64_t)g1 - g0)) / m);
}

void addSegment(int32_t* out, const int32_t* l, const int32_t* r, int k, int end, bool stereo, float pan0,
                float pan1, float vol0, float vol1)
{
    if (vol0 <= 0.0f && vol1 <= 0.0f) return;
    if (pan0 == 0.0f && pan1 == 0.0f && vol0 == 1.0f && vol1 == 1.0f) {
        // For a mono channel r points at a buffer not filled for this block, so l has to feed both
        // outputs.
        const int32_t* rr = stereo ? r : l;
        for (int i = k; i < end; ++i) {
            out[2 * i] = wrapAdd(out[2 * i], l[i]);
            out[2 * i + 1] = wrapAdd(out[2 * i + 1], rr[i]);
        }
        return;
    }
    Gains a = gainsFor(pan0, vol0, stereo);
    int m = end - k;
    if (pan0 == pan1 && vol0 == vol1) {
        if (stereo) {
            for (int i = k; i < end; ++i) {
                int64_t L = l[i], R = r[i];
                // A gain of 1.0 is 2^28, so the product's upper 32 bits hold a sixteenth of the
                // sample, and the running output is shifted down to match. With L = 1600, a.ll =
                // 1.0, a.rl = 0 and 320 already in out, the sum is 20 + 100 = 120 sixteenths.
                out[2 * i] = shl4((out[2 * i] >> 4) + (int32_t)((L * a.ll) >> 32) + (int32_t)((R * a.rl) >> 32));
                out[2 * i + 1] =
                    shl4((out[2 * i + 1] >> 4) + (int32_t)((R * a.rr) >> 32) + (int32_t)((L * a.lr) >> 32));
            }
        } else {
            for (int i = k; i < end; ++i) {
                out[2 * i] = addScaled(out[2 * i], l[i], a.ll);
                out[2 * i + 1] = addScaled(out[2 * i + 1], l[i], a.rr);
            }
        }
        return;
    }
    Gains b = gainsFor(pan1, vol1, stereo);
    for (int j = 0; j < m; ++j) {
        int i = k + j;
        int32_t ll = ramp(a.ll, b.ll, j, m), rr = ramp(a.rr, b.rr, j, m);
        if (stereo) {
            int32_t rl = ramp(a.rl, b.rl, j, m), lr = ramp(a.lr, b.lr, j, m);
            int64_t L = l[i], R = r[i];
            out[2 * i] = shl4((out[2 * i] >> 4) + (int32_t)((L * ll) >> 32) + (int32_t)((R * rl) >> 32));
            out[2 * i + 1] = shl4((out[2 * i + 1] >> 4) + (int32_t)((R * rr) >> 32) + (int32_t)((L * lr) >> 32));
        } else {
            out[2 * i] = addScaled(out[2 * i], l[i], ll);
            out[2 * i + 1] = addScaled(out[2 * i + 1], l[i], rr);
        }
    }
}

// Cuts the block wherever a modulator changes. With n = 256, a pan change at 64 and a volume
// change at 128, the segments are 0-64, 64-128 and 128-256. A change at frame 0 makes no cut, and
// end always lies beyond k, so the loop ends.
void applyVolumeAndPan(SoundChannel* ch, int32_t* out, const int32_t* l, const int32_t* r, int n, bool stereo)
{
    VXSynthSignal* P = ch->panModulator;
    VXSynthSignal* V = ch->volumeModulator;
    float p = ch->pan, v = ch->volume;
    int k = 0;
    while (k < n) {
        int end = n;
        if (P && P->changeFrame > k && P->changeFrame < end) end = P->changeFrame;
        if (V && V->changeFrame > k && V->changeFrame < end) end = V->changeFrame;
        float pan1 = p, pan0;
        if (P) {
            float chosen = modulatorValue(P, k, n);
            pan1 = p + chosen;
            if (P->flags & kSignalInterpolate) {
                pan0 = p + ch->lastPanModulatorValue;
                // Kept in the channel so that the next ramp, in this block or the next one, starts
                // where this one ended and the gain does not jump.
                ch->lastPanModulatorValue = chosen;
            } else {
                pan0 = pan1;
            }
        } else {
            pan0 = pan1;
        }
        float vol1 = v, vol0;
        if (V) {
            float chosen = modulatorValue(V, k, n);
            // Volume modulators multiply the channel's volume, while pan modulators add to its
            // pan.
            vol1 = v * chosen;
            if (V->flags & kSignalInterpolate) {
                vol0 = v * ch->lastVolumeModulatorValue;
                ch->lastVolumeModulatorValue = chosen;
            } else {
                vol0 = vol1;
            }
        } else {
            vol0 = vol1;
        }
        addSegment(out, l, r, k, end, stereo, pan0, pan1, vol0, vol1);
        k = end;
    }
}

// One channel's block into out; 1 when it added sound.
int mixChannel(SoundChannel* ch, int32_t* out, int n)
{
    // Stepped ahead of the early return, so the modulators advance even while the channel has no
    // sources or effects.
    if (ch->panModulator) VXSynthSignal_step(ch->panModulator, n);
    if (ch->volumeModulator) VXSynthSignal_step(ch->volumeModulator, n);
    if (ch->sources == nullptr && ch->effects == nullptr) {
        if (ch->output) ch->output->valid = 0;
        return 0;
    }
    int32_t* L = soundLib.left;
    int32_t* R = soundLib.right;
    memset(L, 0, (size_t)n * sizeof(int32_t));
    bool stereo = false;
    int audible = 0;
    for (SoundSource* s = ch->sources; s != nullptr;) {
        SoundSource* next = s->next;
        if ((s->flags & kSourceStereo) || s->leftVolume != s->rightVolume) {
            // Put off until both buffers exist. The second pass goes by this mark, not by the
            // volumes, so a source already rendered into the mono sum is not rendered again.
            s->flags |= kSourceDeferred;
            stereo = true;
        } else {
            s->flags &= (uint8_t)~kSourceDeferred;
            audible |= s->render(s, L, nullptr, n) != 0;
        }
        s = next;
    }
    if (stereo) {
        // The right buffer may hold another channel's samples up to here. It takes over the mono
        // sum, or zeros when nothing has sounded yet.
        if (audible) memcpy(R, L, (size_t)n * sizeof(int32_t));
        else memset(R, 0, (size_t)n * sizeof(int32_t));
        for (SoundSource* s = ch->sources; s != nullptr;) {
            SoundSource* next = s->next;
            if (s->flags & kSourceDeferred) {
                s->flags &= (uint8_t)~kSourceDeferred;
                audible |= s->render(s, L, R, n) != 0;
            }
            s = next;
        }
    }
    // Measured before the effects; the wet level is taken after them. Both ignore the channel's
    // volume and pan.
    if (ch->dryLevel.flags & kSignalInUse) ch->dryLevel.value = audible ? peak(L, stereo ? R : nullptr, n) : 0.0f;
    for (SoundEffect* e = ch->effects; e != nullptr;) {
        SoundEffect* next = e->next;
        if (e->render) {
            // Once widened, the block stays stereo for the effects that follow.
            if (!stereo && (e->flags & kEffectStereo)) {
                memcpy(R, L, (size_t)n * sizeof(int32_t));
                stereo = true;
            }
            // Effects run on silent input too, since one may still be ringing out and make the
            // channel audible again.
            audible |= e->render(e, L, stereo ? R : nullptr, n, audible) != 0;
        }
        e = next;
    }
    if (!audible) {
        if (ch->wetLevel.flags & kSignalInUse) ch->wetLevel.value = 0.0f;
        if (ch->output) ch->output->valid = 0;
        return 0;
    }
    if (ch->wetLevel.flags & kSignalInUse) ch->wetLevel.value = peak(L, stereo ? R : nullptr, n);
    if (ChannelOutputSource* o = ch->output) {
        o->stereo = stereo;
        if (stereo) o->source.flags |= kSourceStereo;
        else o->source.flags &= (uint8_t)~kSourceStereo;
        // Copied after the effects but before volume and pan. For a mono block the right half is
        // left as it was, so readers must go by the stereo flag.
        memcpy(o->left, L, (size_t)n * sizeof(int32_t));
        if (stereo) memcpy(o->right, R, (size_t)n * sizeof(int32_t));
        o->valid = 1;
    }
    applyVolumeAndPan(ch, out, L, R, n, stereo);
    return 1;
}

// The only place where the mixer adopts a requested head. It runs under the sound mutex before
// anything is rendered, so a block never mixes two contexts.
void switchContext(bool* skipSequences)
{
    SoundChannel* requested = soundLib.requestedHead.load();
    if (requested == soundLib.activeHead) return;
    if (requested != &soundLib.defaultChannel) {
        // Saved only when leaving the default channel. Switching from one pushed channel to
        // another must not overwrite the game's saved state.
        if (soundLib.activeHead == &soundLib.defaultChannel) {
            soundLib.savedFilePlayers = FilePlayer_getList();
            soundLib.savedFrameCounter = soundLib.frameCounter;
            soundLib.savedSequences = soundLib.sequences;
        }
        soundLib.activeHead = requested;
        FilePlayer_clearList();
        SoundChannel_init(requested);
        soundLib.frameCounter = 0;
        soundLib.sequences = nullptr;
        *skipSequences = true;
    } else {
        soundLib.activeHead = &soundLib.defaultChannel;
        soundLib.sequences = soundLib.savedSequences;
        // The game's clock stands still while it is set aside: saved at 10000, it continues from
        // 10000 however long the other context ran.
        soundLib.frameCounter = soundLib.savedFrameCounter;
        if (soundLib.savedFilePlayers != nullptr) FilePlayer_setList(soundLib.savedFilePlayers);
        soundLib.savedFilePlayers = nullptr;
        soundLib.savedSequences = nullptr;
    }
}

void stepSequences(int n)
{
    for (SoundSequence** link = &soundLib.sequences; *link != nullptr;) {
        SoundSequence* seq = *link;
        if (SoundSequence_step(seq, n)) {
            link = &seq->next;
            continue;
        }
        *link = seq->next;
        seq->next = nullptr;
        // The sequence is already unlinked, so the callback may change the list. passCounter is
        // cleared and the time rewound only afterwards, so while passCounter is above 0 a
        // SoundSequence_play of the same sequence from inside the callback returns without effect.
        if (seq->finish) seq->finish(seq, seq->finishUserdata);
        seq->passCounter = 0;
        SoundSequence_setTime(seq, 0);
    }
}

}  // namespace

extern "C" int SoundLib_mix(int32_t* output, int n)
{
    if (output == nullptr || n <= 0) return 0;
    // A longer request yields only its first 256 frames; the rest of output is left untouched.
    if (n > kSoundBlockFrames) n = kSoundBlockFrames;
    // Held for the whole block. As the mutex is recursive, callbacks run from here can call
    // SoundLib functions that lock it again.
    std::lock_guard<std::recursive_mutex> g(soundLib.mutex);
    bool skipSequences = false;
    switchContext(&skipSequences);
    if (!skipSequences) stepSequences(n);
    VXSynthSignal_stepGlobals(n);
    int result = 0;
    for (SoundChannel* ch = soundLib.activeHead; ch != nullptr;) {
        SoundChannel* next = ch->next;  // a finish callback may take its channel out
        result |= mixChannel(ch, output, n);
        ch = next;
    }
    VXSynthSignal_endBuffer();
    // Advanced after the channels, so code called during the block reads the frame at which the
    // block starts.
    soundLib.frameCounter += (uint32_t)n;
    // Counts silent blocks too: waitForSwitch watches it to tell whether the audio output is still
    // running.
    soundLib.blocksMixed.fetch_add(1, std::memory_order_relaxed);
    return result;
}
