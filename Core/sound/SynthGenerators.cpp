// The voice's sample and wavetable generators. A sample plays at its natural
// pitch of 261.63 Hz through the PCM renderer, with an optional sustain loop;
// a wavetable blends the neighbouring cells of its x/y position, each cell a
// separate pass with its own gain ramp, gliding from block to block.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "foundation/allocator.h"
#include "sound/synth_internal.h"

namespace {

// ---- sample ----

void sampleDealloc(VXSynthGenerator* g)
{
    SynthSampleVoice* s = (SynthSampleVoice*)g->state;
    if (s == nullptr) return;
    AudioSample_release(s->sample);
    vx_free(s);
    // Cleared so that a repeated call stops at the null test instead of releasing the sample
    // twice.
    g->state = nullptr;
}

void sampleCopy(VXSynthGenerator* from, VXSynthGenerator* to)
{
    SynthSampleVoice* s = (SynthSampleVoice*)vx_malloc(sizeof(SynthSampleVoice));
    if (s == nullptr) return;
    *s = *(SynthSampleVoice*)from->state;
    // Both voices now point to the same sample, and each dealloc releases one reference, so the
    // copy needs its own.
    AudioSample_retain(s->sample);
    to->state = s;
}

void sampleNoteOn(VXSynthGenerator* g, float, float, float)
{
    SynthSampleVoice* s = (SynthSampleVoice*)g->state;
    s->position = 0;
    s->fraction = 0;
    // A loopEnd of 0 means no loop. The flag is set again on each note because sampleRelease may
    // have cleared it.
    s->inLoop = s->loopEnd != 0;
}

void sampleRelease(VXSynthGenerator* g, int)
{
    SynthSampleVoice* s = (SynthSampleVoice*)g->state;
    // With the envelope on, a loop survives the release only if it reaches the sample's last
    // frame, where no tail follows it. Otherwise the loop is dropped and playback runs on: in a
    // sample of 1000 frames looping 200 to 800, it continues to 1000. With the envelope off the
    // loop always ends here.
    if (g->owner->voiceFlags & kSynthEnvelopeOn)
        s->inLoop = s->inLoop && s->loopEnd >= (int32_t)AudioSample_getFrameCount(s->sample);
    else
        s->inLoop = 0;
}

int sampleRender(VXSynthGenerator* g, int32_t* L, int32_t* R, int n, uint32_t inc, int32_t step, int32_t l0,
                 int32_t l1, int32_t r0, int32_t r1)
{
    SynthSampleVoice* s = (SynthSampleVoice*)g->state;
    if (s == nullptr || n <= 0) return 0;
    uint8_t* data;
    int format;
    uint32_t srate, bytes;
    AudioSample_getData(s->sample, &data, &format, &srate, &bytes);
    if (SoundFormat_isADPCM(format) || srate == 0) return 0;  // only uncompressed samples play
    const int frames = (int)AudioSample_getFrameCount(s->sample);
    // Turns the phase increment (2^32 is one cycle) into a 16.16 step through the sample. The
    // output rate cancels out, as inc already contains it. A 44100 Hz sample played at 261.63 Hz
    // into a 44100 Hz output gives 65536, one sample frame per output frame; an octave higher
    // gives 131072.
    const double factor = 65536.0 / (4294967296.0 * 261.63 / srate);
    int32_t rate = (int32_t)nearbyint((double)inc * factor);
    int32_t rateStep = (int32_t)nearbyint((double)step * factor);
    int done = 0;
    int32_t lg = l0, rg = r0;
    bool any = false;
    // Each turn renders up to the loop end or the sample end, so a short loop can take several
    // turns to fill one block.
    while (done < n) {
        int end = s->inLoop ? s->loopEnd : frames;
        if (s->inLoop && s->position >= end) {
            // An empty or reversed loop would never bring the position back below the end, so
            // rendering stops.
            if (s->loopEnd - s->loopStart <= 0) break;
            // Subtracting the loop length, rather than jumping to loopStart, keeps any overshoot:
            // in a loop of 100 to 300, position 302 becomes 102, and the pitch stays even across
            // the seam.
            s->position -= s->loopEnd - s->loopStart;
        }
        int m = n - done;
        // The rate is moved on by the frames already done, so a pitch slide continues across the
        // pieces: with a rateStep of 4, a piece that begins at frame 100 starts 400 higher.
        int k = SoundSource_renderSampleData(L + done, R ? R + done : nullptr, m, data, 0, end, &s->position, format,
                                             (int32_t)(rate + (int64_t)rateStep * done), rateStep, &s->fraction, &lg,
                                             l1, &rg, r1);
        if (k <= 0) break;
        any = true;
        done += k;
    }
    return any ? 1 : 0;
}

// ---- wavetable ----

void wavetableDealloc(VXSynthGenerator* g)
{
    SynthWavetable* w = (SynthWavetable*)g->state;
    if (w == nullptr) return;
    AudioSample_release(w->sample);
    vx_free(w);
    g->state = nullptr;
}

void wavetableCopy(VXSynthGenerator* from, VXSynthGenerator* to)
{
    SynthWavetable* w = (SynthWavetable*)vx_malloc(sizeof(SynthWavetable));
    if (w == nullptr) return;
    *w = *(SynthWavetable*)from->state;
    AudioSample_retain(w->sample);
    to->state = w;
}

void wavetableNoteOn(VXSynthGenerator* g, float, float, float)
{
    SynthWavetable* w = (SynthWavetable*)g->state;
    // Negative means no earlier position, so axis starts the new note right at its target instead
    // of gliding from where the last note ended.
    w->previousX = w->previousY = -1;
}

// Converts to 16.16 and holds the value within 0..range - 1, with NaN becoming 0. With a range of
// 4, 2.5 gives 163840 and 9 gives 196608, the last cell.
int32_t fixed(float v, int range)
{
    float hi = (float)(range - 1);
    if (!(v > 0.0f)) v = 0.0f;
    if (v > hi) v = hi;
    return (int32_t)(v * 65536.0f);
}

int wavetableParameter(VXSynthGenerator* g, int parameter, float value)
{
    SynthWavetable* w = (SynthWavetable*)g->state;
    if (w == nullptr) return 0;
    // Parameters 1 and 3 take a position in cells, 2 and 4 a fraction of the whole axis: with 5
    // columns, parameter 1 at 2 and parameter 2 at 0.5 set the same x. The y parameters are
    // refused when there is only one row.
    switch (parameter) {
    case 1: w->x = fixed(value, w->columns); return 1;
    case 2: w->x = fixed(value * (float)(w->columns - 1), w->columns); return 1;
    case 3: if (w->rows > 1) { w->y = fixed(value, w->rows); return 1; } return 0;
    case 4: if (w->rows > 1) { w->y = fixed(value * (float)(w->rows - 1), w->rows); return 1; } return 0;
    default: return 0;
    }
}

// One axis: where the block starts and ends. A target in another cell than
// the start moves only to the start cell's edge in this block.
void axis(int32_t previous, int32_t target, int32_t* from, int32_t* to)
{
    if (previous < 0) previous = target;
    int32_t cell = previous >> 16;
    if (target > previous) {
        // A glide from 1.5 to 3.2 therefore takes three blocks: to 2.0, to 3.0, then to 3.2.
        int32_t edge = (cell + 1) << 16;
        if (target > edge) target = edge;
    } else if (target < previous) {
        // A start exactly on a boundary must move down into the cell below. Going from 2.0 to 0.5,
        // the edge is 1.0; with the start's own cell as the edge, the position would stick at 2.0.
        int32_t edge = (previous & 0xFFFF) ? cell << 16 : (cell - 1) << 16;
        if (target < edge) target = edge;
    }
    *from = previous;
    *to = target;
}

int wavetableRender(VXSynthGenerator* g, int32_t* L, int32_t* R, int n, uint32_t inc, int32_t step, int32_t l0,
                    int32_t l1, int32_t r0, int32_t r1)
{
    SynthWavetable* w = (SynthWavetable*)g->state;
    if (w == nullptr || n <= 0) return 0;
    uint8_t* data;
    AudioSample_getData(w->sample, &data, nullptr, nullptr, nullptr);
    const int16_t* cells = (const int16_t*)data;
    const int S = w->cellBits;
    const uint32_t size = 1u << S, mask = size - 1;
    int32_t x0, x1, y0 = 0, y1 = 0;
    axis(w->previousX, w->x, &x0, &x1);
    if (w->rows > 1) axis(w->previousY, w->y, &y0, &y1);
    // The base cell of the glide: the lower corner both ends share.
    int32_t cx = (x0 < x1 ? x0 : x1) >> 16, cy = (y0 < y1 ? y0 : y1) >> 16;
    // The distance from the base cell reaches the full 65536 when an end lies on the far edge: a
    // glide from 1.5 to 2.0 has base 1 and fractions 32768 and 65536.
    auto frac = [](int32_t pos, int32_t base) {
        int64_t f = (int64_t)pos - ((int64_t)base << 16);
        return (int32_t)(f < 0 ? 0 : (f > 65536 ? 65536 : f));
    };
    int32_t fx0 = frac(x0, cx), fx1 = frac(x1, cx), fy0 = frac(y0, cy), fy1 = frac(y1, cy);
    uint32_t phaseEnd = g->phase;
    int result = 0;
    for (int dy = 0; dy < (w->rows > 1 ? 2 : 1); ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
            int cellX = cx + dx, cellY = cy + dy;
            // Past the last column or row there is no cell to read. Nothing is lost, as a position
            // on the last cell gives its missing neighbour a weight of 0.
            if (cellX >= w->columns || cellY >= (int)w->rows) continue;
            // Weights at the start and the end of the block. At a fraction of 16384 the left cell
            // gets 49152 and the right 16384, so the pair sums to 65536; with several rows, each
            // is then multiplied by its row's weight.
            int64_t wa = (dx ? fx0 : 65536 - fx0), wb = (dx ? fx1 : 65536 - fx1);
            if (w->rows > 1) {
                wa = wa * (dy ? fy0 : 65536 - fy0) >> 16;
                wb = wb * (dy ? fy1 : 65536 - fy1) >> 16;
            }
            // Both must be zero to skip the pass, because a cell fading in starts at 0 and one
            // fading out ends there.
            if (wa == 0 && wb == 0) continue;
            auto gain = [](int32_t g, int64_t weight) {
                int64_t v = (int64_t)(g >> 16) * weight;
                return (int32_t)(v > 0x7FFFFFFF ? 0x7FFFFFFF : (v < -0x7FFFFFFF ? -0x7FFFFFFF : v));
            };
            const int16_t* cell = cells + (size_t)(cellY * w->columns + cellX) * size;
            // Each pass starts from the same phase, which keeps the blended cells aligned;
            // g->phase changes only after the last pass.
            uint32_t p = g->phase;
            result |= vxsynth::renderLoop(&p, L, R, n, inc, step, gain(l0, wa), gain(l1, wb), gain(r0, wa),
                                          gain(r1, wb), [cell, S, mask](uint32_t q) {
                                              // The top S bits pick the sample and the next 16 are
                                              // the fraction towards its neighbour: with S of 8,
                                              // the index is bits 24 to 31 and the fraction bits 8
                                              // to 23. The mask joins the end of the cell to its
                                              // start, and the shift by 8 leaves 16-bit samples at
                                              // 24-bit scale.
                                              uint32_t i = q >> (32 - S);
                                              uint32_t f = S <= 16 ? (q >> (16 - S)) & 0xFFFF : (q << (S - 16)) & 0xFFFF;
                                              return (int32_t)(((int64_t)cell[i] * (int32_t)(65536 - f) +
                                                                (int64_t)f * cell[(i + 1) & mask]) >> 8);
                                          });
            phaseEnd = p;
        }
    }
    if (result == 0) {
        // Nothing rendered (all weights zero): keep the phase running.
        uint32_t p = g->phase;
        for (int i = 0; i < n; ++i) {
            p += inc;
            inc += (uint32_t)step;
        }
        phaseEnd = p;
    }
    g->phase = phaseEnd;
    // Keeps the position reached, not the target, so the next block carries on the glide from
    // there.
    w->previousX = x1;
    w->previousY = w->rows > 1 ? y1 : 0;
    return result;
}

}  // namespace

extern "C" void VXSynth_setSample(VXSynth* v, AudioSample* sample, int a, int b)
{
    if (v == nullptr || sample == nullptr) return;
    SynthSampleVoice* s = (SynthSampleVoice*)vx_calloc(1, sizeof(SynthSampleVoice));
    if (s == nullptr) return;
    int frames = (int)AudioSample_getFrameCount(sample);
    AudioSample_retain(sample);
    s->sample = sample;
    s->loopStart = a;
    // An end of 0 with a non-zero start loops to the end of the sample, and both 0 means no loop.
    // For 1000 frames, (200, 0) loops 200 to 1000, (0, 0) plays once and (100, 5000) is cut to 100
    // to 1000.
    if (b != 0 || a == 0) s->loopEnd = b < frames ? b : frames;
    else s->loopEnd = frames;
    VXSynthGenerator g;
    memset(&g, 0, sizeof g);
    g.render = sampleRender;
    g.copy = sampleCopy;
    g.dealloc = sampleDealloc;
    g.noteOn = sampleNoteOn;
    g.release = sampleRelease;
    g.state = s;
    {
        // Held over the flags and the install together, so the audio thread cannot render the new
        // generator with the old flags.
        std::lock_guard<std::recursive_mutex> lock(soundLib.mutex);
        if (SoundFormat_isStereo(AudioSample_getFormat(sample))) v->source.flags |= kSourceStereo;
        else v->source.flags &= (uint8_t)~kSourceStereo;
        // A looped sample starts with the envelope flag off, so sampleRelease ends its loop and
        // lets the rest of the sample play out.
        if (s->loopEnd == 0) v->voiceFlags |= kSynthEnvelopeOn;
        else v->voiceFlags &= (uint8_t)~kSynthEnvelopeOn;
        vxsynth::installGenerator(v, g);
    }
}

extern "C" int VXSynth_setWavetable(VXSynth* v, AudioSample* sample, int S, int columns, int rows)
{
    if (v == nullptr || sample == nullptr) return 0;
    if (AudioSample_getFormat(sample) != kFormat16bitMono) {
        SoundLib_setError("wavetable source must be 16 bit mono");
        return 0;
    }
    if (S < 0 || S > 24 || columns < 1 || columns > 65535 || rows > 65535) {
        SoundLib_setError("wavetable layout out of range");
        return 0;
    }
    v->voiceFlags |= kSynthEnvelopeOn;
    v->source.flags &= (uint8_t)~kSourceStereo;
    if (rows < 1) rows = 1;
    // Computed in 64 bits, as the largest layout allowed above far exceeds 32. 4 rows of 8 columns
    // with S of 8 need 8192 samples.
    int64_t need = (int64_t)rows * columns << S;
    uint32_t length = AudioSample_getLength(sample);
    if ((int64_t)length < need) {
        static char message[128];
        snprintf(message, sizeof message, "wavetable requires %i x %i x %i = %i samples, only %i in sample", columns,
                 rows, 1 << S, (int)need, (int)length);
        SoundLib_setError(message);
        return 0;
    }
    SynthWavetable* w = (SynthWavetable*)vx_calloc(1, sizeof(SynthWavetable));
    if (w == nullptr) return 0;
    AudioSample_retain(sample);
    w->sample = sample;
    w->cellBits = (uint16_t)S;
    w->cellCount = (int32_t)(length >> S);
    w->columns = (uint16_t)columns;
    w->rows = (uint16_t)rows;
    w->previousX = w->previousY = -1;
    VXSynthGenerator g;
    memset(&g, 0, sizeof g);
    g.render = wavetableRender;
    g.copy = wavetableCopy;
    g.dealloc = wavetableDealloc;
    g.noteOn = wavetableNoteOn;
    // Matches wavetableParameter, which accepts 3 and 4 only with more than one row.
    g.parameterCount = rows > 1 ? 4 : 2;
    g.setParameter = wavetableParameter;
    g.state = w;
    vxsynth::installGenerator(v, g);
    return 1;
}
