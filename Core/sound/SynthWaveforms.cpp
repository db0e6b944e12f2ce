// The eight built-in waveforms: sine, band-limited triangle, sawtooth and
// square (tables above 86 Hz, chosen once per block from the increment),
// clocked noise and the three small PO algorithms. Tables are computed at
// start-up, before any audio thread runs.
#include <math.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "sound/synth_internal.h"

using vxsynth::renderLoop;
using vxsynth::tableRead;

namespace {

// Computes the shared wave tables and supplies the render, parameter, copy and note-on functions
// behind each waveform. VXSynth_setWaveform fills a VXSynthGenerator with the functions and start
// values for one waveform and hands it to installGenerator. A phase is a uint32_t whose full range
// is one cycle, so it wraps by itself. Most renderers pass renderLoop a small function that turns
// a phase into a sample; noise runs its own loop. The PO renderers keep further phases in
// g->state, which must be allocated before they can sound.
vxsynth::Tables makeTables()
{
    vxsynth::Tables t;
    for (int i = 0; i < 1024; ++i) t.sine[i] = (int16_t)lround(32767.0 * sin(2.0 * M_PI * i / 1024.0));
    // The extra entry repeats the start of the cycle, so interpolating from entry 1023 can read
    // its right neighbour.
    t.sine[1024] = 0;
    // The highest harmonic in each table. Table k serves increments below 2^(24+k), so the top
    // harmonic stays under half the sample rate: 85/256 of the rate for k = 0, and 2 * 32/256 =
    // 1/4 for k = 5.
    static const int sawH[6] = {85, 42, 21, 10, 5, 2};
    static const int triH[6] = {85, 41, 21, 9, 5, 1};
    for (int k = 0; k < 6; ++k) {
        float saw[256], tri[256], ms = 0, mt = 0;
        for (int n = 0; n < 256; ++n) {
            float s = 0, r = 0;
            for (int h = 1; h <= sawH[k]; ++h) s += sinf(2.0f * (float)M_PI * (float)(h * n) / 256.0f) / (float)h;
            for (int h = 1; h <= triH[k]; h += 2) {
                // Odd harmonics alternate in sign, + for 1, - for 3, + for 5, and fall with the
                // square of h, which sums to a triangle.
                float sign = ((h - 1) / 2) % 2 ? -1.0f : 1.0f;
                r += sign * sinf(2.0f * (float)M_PI * (float)(h * n) / 256.0f) / (float)(h * h);
            }
            saw[n] = s;
            tri[n] = r;
            // The peaks are measured because the sum's height changes with the number of
            // harmonics; scaling by them brings every table to the same full level.
            ms = fmaxf(ms, fabsf(s));
            mt = fmaxf(mt, fabsf(r));
        }
        for (int n = 0; n < 256; ++n) {
            t.saw[k][n] = (int16_t)(saw[n] * (32767.0f / ms));
            t.tri[k][n] = (int16_t)(tri[n] * (32767.0f / mt));
        }
    }
    for (int i = 0; i < 1024; ++i) {
        // A squared half sine: one smooth hump that starts and ends at 0, so pulses can follow one
        // another without a click.
        double s = sin(M_PI * i / 1024.0);
        t.pulse[i] = (int16_t)lround(32767.0 * s * s);
    }
    // Here the squared sine is one half and the product 16383.5, right on the rounding edge; the
    // fixed value takes the result out of the hands of the last bit of sin.
    t.pulse[768] = 16383;
    return t;
}

// Filled during static initialisation, so another file's static initialiser must not count on
// finding the values here yet.
const vxsynth::Tables theTables = makeTables();

// Band-limited table for a block's increment: k = 0..6, or -1 for the simple form.
int tableFor(uint32_t inc)
{
    if (inc < (1u << 23)) return -1;
    // The position of the highest set bit, less 23: 2^23 gives 0, 2^24 gives 1, and everything
    // from 2^29 up gives 6. Zero never reaches __builtin_clz, whose result would be undefined,
    // because small increments have already returned.
    int k = (31 - __builtin_clz(inc)) - 23;
    return k > 6 ? 6 : k;
}

inline int32_t bandRead(const int16_t (*tabs)[256], int k, uint32_t p)
{
    // At k = 6 even a second harmonic could pass half the sample rate, so the plain sine stands in
    // for both shapes.
    return k == 6 ? tableRead(theTables.sine, 10, p) : tableRead(tabs[k], 8, p);
}

#define GEN_ARGS                                                                                                  \
    VXSynthGenerator *g, int32_t *L, int32_t *R, int n, uint32_t inc, int32_t step, int32_t l0, int32_t l1,       \
        int32_t r0, int32_t r1

int renderSine(GEN_ARGS)
{
    return renderLoop(&g->phase, L, R, n, inc, step, l0, l1, r0, r1,
                      [](uint32_t p) { return tableRead(theTables.sine, 10, p); });
}

int renderTriangle(GEN_ARGS)
{
    int k = tableFor(inc);
    if (k < 0)
        return renderLoop(&g->phase, L, R, n, inc, step, l0, l1, r0, r1, [](uint32_t p) {
            // h climbs by 2 for each 1/65536 of a cycle. The first and last quarters take it
            // directly, wrapped to int16, and the middle half takes 65535 - h: phase 0 gives 0, a
            // quarter 32767, a half -1, three quarters -32768.
            uint32_t h = (p >> 16) * 2;
            int16_t s = (p < 0x40000000u || p >= 0xC0000000u) ? (int16_t)h : (int16_t)(65535 - h);
            return (int32_t)s * 256;
        });
    return renderLoop(&g->phase, L, R, n, inc, step, l0, l1, r0, r1,
                      [k](uint32_t p) { return bandRead(theTables.tri, k, p); });
}

int renderSawtooth(GEN_ARGS)
{
    int k = tableFor(inc);
    if (k < 0)
        return renderLoop(&g->phase, L, R, n, inc, step, l0, l1, r0, r1, [](uint32_t p) { return (int32_t)p >> 8; });
    return renderLoop(&g->phase, L, R, n, inc, step, l0, l1, r0, r1,
                      [k](uint32_t p) { return bandRead(theTables.saw, k, p); });
}

int renderSquare(GEN_ARGS)
{
    // The phase at which the simple form goes from low to high; 0x80000000 is half a cycle.
    const uint32_t d = g->aux;
    int k = tableFor(inc);
    if (k < 0)
        return renderLoop(&g->phase, L, R, n, inc, step, l0, l1, r0, r1,
                          [d](uint32_t p) { return p < d ? (int32_t)-0x800000 : (int32_t)0x7FFFFF; });
    uint32_t p = g->phase;
    // A band-limited square is the difference of two sawtooths d apart: the ramps cancel and only
    // the steps remain. This pass adds the shifted one, working on a copy of the phase so that the
    // second pass starts from the same place.
    renderLoop(&p, L, R, n, inc, step, l0, l1, r0, r1, [k, d](uint32_t q) { return bandRead(theTables.saw, k, q + d); });
    p = g->phase;
    // Negated volumes make this pass subtract. Its end phase is the one that is kept.
    int r = renderLoop(&p, L, R, n, inc, step, -l0, -l1, -r0, -r1,
                       [k](uint32_t q) { return bandRead(theTables.saw, k, q); });
    g->phase = p;
    return r;
}

int squareParameter(VXSynthGenerator* g, int parameter, float value)
{
    if (parameter != 1) return 0;
    // Written as a negation so that NaN also lands on 0.
    if (!(value > 0.0f)) g->aux = 0;
    else if (value >= 1.0f) g->aux = 0xFFFFFFFFu;
    else g->aux = (uint32_t)((double)value * 4294967296.0);
    return 1;
}

// A 16-bit shift register: bits 0, 2, 3 and 5 are xored into bit 15 as the rest moves down, so 1
// becomes 0x8000. Zero would stay zero for good, which is why setWaveform starts it at 1.
uint32_t noiseStep(uint32_t x)
{
    x &= 0xFFFF;
    return ((x >> 1) | ((((x >> 2) ^ (x >> 3) ^ x ^ (x >> 5)) & 1) << 15)) & 0xFFFF;
}

// PO states: two live parameter bytes first, so one set-parameter and copy serve all three.
struct POState {
    uint8_t p1, p2;
};
struct POPhaseState {
    uint8_t p1, p2;
    uint32_t phase;
    uint8_t q1, q2;  // latched at the end of a cycle
};
struct PODigitalState {
    uint8_t p1, p2;
    uint32_t a, b, c;
    int32_t z;       // feedback sample
};
struct POVosimState {
    uint8_t p1, p2;
    uint32_t phase, f1, f2;
};

int poParameter(VXSynthGenerator* g, int parameter, float value)
{
    if (parameter != 1 && parameter != 2) return 0;
    POState* s = (POState*)g->state;
    if (s == nullptr) return 0;
    float x = value * 255.0f;
    // Clamps to a byte and cuts the fraction: 0.5 gives 127. NaN fails both comparisons and
    // becomes 0.
    int v = x >= 255.0f ? 255 : (x > 0.0f ? (int)x : 0);
    if (parameter == 1) s->p1 = (uint8_t)v;
    else s->p2 = (uint8_t)v;
    return 1;
}

// Gives the copy a state block of its own with just the two parameters; phases, latches and
// feedback start from zero. Without memory the state is null, and the PO renderers then return 0.
template <class S>
void poCopy(VXSynthGenerator* from, VXSynthGenerator* to)
{
    S* s = (S*)vx_calloc(1, sizeof(S));
    if (s && from->state) {
        s->p1 = ((S*)from->state)->p1;
        s->p2 = ((S*)from->state)->p2;
    }
    to->state = s;
}

inline int32_t clampi(int64_t v, int32_t lo, int32_t hi) { return (int32_t)(v < lo ? lo : (v > hi ? hi : v)); }

inline int32_t sineInterp(uint32_t o)
{
    // The top 10 bits pick the entry and the next 20 the fraction; i + 1 reaches 1024 at most, the
    // extra entry of the table.
    uint32_t i = o >> 22;
    int64_t f = (o >> 2) & 0xFFFFF;
    return (int32_t)(((int64_t)theTables.sine[i] * (0xFFFFF - f) + (int64_t)theTables.sine[i + 1] * f) >> 20);
}

int renderPOPhase(GEN_ARGS)
{
    POPhaseState* s = (POPhaseState*)g->state;
    if (s == nullptr || n <= 0) return 0;
    const int32_t A = (s->p2 >> 3) + 1;
    // Frequency ratios of q1/32 + 1 and q2/64 + 1: with both bytes at 128 the sines run at 5 and 3
    // times the phase. They are read once per block, so bytes latched inside this block count from
    // the next one.
    const uint64_t m1 = (uint64_t)s->q1 + 32, m2 = (uint64_t)s->q2 + 64;
    const uint8_t live1 = s->p1, live2 = s->p2;
    return renderLoop(&g->phase, L, R, n, inc, step, l0, l1, r0, r1, [&, inc, step](uint32_t p) mutable {
        // Falls in a line from full level to 0 over the cycle, which hides the jump where the two
        // sines restart at a ratio that is not whole.
        int32_t window = (int32_t)(((int64_t)(32767 - (int32_t)(p >> 17)) * 32767) >> 15);
        uint32_t o1 = (uint32_t)((m1 * p) >> 5), o2 = (uint32_t)((m2 * p) >> 6);
        int64_t v = (((int64_t)(sineInterp(o1) + sineInterp(o2)) * window) >> 8) * A;
        // The lambda keeps its own running copy of inc, so it can tell that the next step wraps
        // and this is the last sample of the cycle.
        if ((uint32_t)(p + inc) < p) {
            s->q1 = live1;
            s->q2 = live2;
        }
        inc += (uint32_t)step;
        return clampi(v, -0x400000, 0x3FFFFF);
    });
}

int renderPODigital(GEN_ARGS)
{
    (void)step;  // the whole block at its first increment
    PODigitalState* s = (PODigitalState*)g->state;
    if (s == nullptr || n <= 0) return 0;
    const uint32_t F = (uint32_t)s->p2 * s->p2;
    const int32_t D = (s->p1 * s->p1) >> 2;
    // p1 shifts the increment up by octaves and p2 adds a slight detune: p1 = 48 gives 8 times the
    // increment, and p2 = 64 gives no detune.
    const uint32_t i2 = (inc << (s->p1 >> 4)) + (uint32_t)(((int64_t)(4 * s->p2 - 256) * (int64_t)inc) >> 31);
    const int16_t* sine = theTables.sine;
    uint32_t a = s->a, b = s->b, c = s->c;
    int32_t z = s->z;
    // The phase here is `a`; the increment stays the block's.
    int r = renderLoop(&g->phase, L, R, n, inc, 0, l0, l1, r0, r1, [&](uint32_t) {
        // The previous output bends the phase, by an amount that grows with the square of p2. The
        // product is unsigned, so it wraps around the cycle like the phase.
        int32_t x = sine[(uint32_t)(a + (uint32_t)z * F) >> 22];
        z = x;
        int32_t w = clampi((int64_t)x + (sine[b >> 22] >> 1), -32768, 32767);
        int32_t m = (sine[c >> 22] * D) >> 15;
        int32_t am = (int32_t)(uint16_t)(m < 0 ? -m : m);
        a += inc;
        b += i2;
        c += i2;
        // Xor of the mixed sines with the rectified third one; halving first keeps the result
        // within 2^22 on either side of zero.
        return ((w ^ am) >> 1) * 256;
    });
    s->a = a;
    s->b = b;
    s->c = c;
    s->z = z;
    // Replaces the phase that renderLoop left, so g->phase agrees with the phase really used.
    g->phase = a;
    return r;
}

int renderPOVosim(GEN_ARGS)
{
    POVosimState* s = (POVosimState*)g->state;
    if (s == nullptr || n <= 0) return 0;
    // The pulse rates depend on the two parameters and not on the note: with p1 = 0 a pulse lasts
    // 160 frames. The note's phase only decides when the train restarts.
    const uint32_t j1 = (uint32_t)s->p1 * 16384 + 0x199999, j2 = (uint32_t)s->p2 * 32768 + 0x555555;
    const int16_t* pulse = theTables.pulse;
    uint32_t f1 = s->f1, f2 = s->f2;
    int r = renderLoop(&g->phase, L, R, n, inc, step, l0, l1, r0, r1, [&, inc, step](uint32_t p) mutable {
        // Capped at full level for the first three quarters of the cycle, then falling to 0 in the
        // last.
        int32_t env = (int32_t)(0x1FFFF - (p >> 15));
        if (env > 0x7FFF) env = 0x7FFF;
        // A pulse spans 2^28, and the bits above count the pulses, so each of the four is half as
        // high as the one before.
        int32_t x1 = pulse[(f1 >> 18) & 1023] >> (f1 >> 28);
        int32_t x2 = pulse[(f2 >> 18) & 1023] >> (f2 >> 28);
        int32_t v = ((x1 + x2) * env) >> 8;
        // Held at the end of the fourth pulse, where the table entry is 0, the train stays silent
        // until the cycle wraps and restarts it.
        f1 = f1 + j1 > 0x3FFFFFFF ? 0x3FFFFFFF : f1 + j1;
        f2 = f2 + j2 > 0x3FFFFFFF ? 0x3FFFFFFF : f2 + j2;
        if ((uint32_t)(p + inc) < p) f1 = f2 = 0;
        inc += (uint32_t)step;
        return v;
    });
    s->f1 = f1;
    s->f2 = f2;
    return r;
}

}  // namespace

const vxsynth::Tables& vxsynth::tables() { return theTables; }

extern "C" int VXSynth_renderNoise(GEN_ARGS)
{
    if (n <= 0) return 0;
    // n is a divisor here, hence the early return; the 64-bit difference cannot overflow.
    const int32_t ls = (int32_t)(((int64_t)l1 - l0) / n), rs = (int32_t)(((int64_t)r1 - r0) / n);
    uint32_t p = g->phase, x = g->aux;
    int32_t lg = l0, rg = r0;
    for (int i = 0; i < n; ++i) {
        uint32_t q = p + 16u * inc;
        // With an increment below 2^28, q < p means the phase, run 16 times as fast as the note,
        // has wrapped; between wraps the same value is held.
        if (q < p) x = noiseStep(x);
        p = q;
        int32_t v = (int32_t)(int16_t)(uint16_t)x * 256;
        L[i] = vxsound::addScaled(L[i], v, lg);
        lg += ls;
        if (R) {
            R[i] = vxsound::addScaled(R[i], v, rg);
            rg += rs;
        }
        inc += (uint32_t)step;
    }
    g->phase = p;
    g->aux = x;
    return 1;
}

extern "C" void VXSynth_setWaveform(VXSynth* v, int waveform)
{
    if (v == nullptr) { platform_reportNullArgument("VXSynth_setWaveform", "s"); return; }
    // Set before the range check, so it happens even when the waveform number is refused.
    v->voiceFlags |= kSynthEnvelopeOn;
    if (waveform < 0 || waveform > 7) return;
    VXSynthGenerator g;
    // Callbacks and state that a waveform does not set stay null.
    memset(&g, 0, sizeof g);
    g.owner = v;
    switch (waveform) {
    case kWaveSquare:
        g.render = renderSquare;
        g.parameterCount = 1;
        g.setParameter = squareParameter;
        g.aux = 0x80000000u;
        break;
    case kWaveTriangle: g.render = renderTriangle; break;
    case kWaveSine: g.render = renderSine; break;
    case kWaveNoise:
        g.render = VXSynth_renderNoise;
        g.aux = 1;
        break;
    case kWaveSawtooth: g.render = renderSawtooth; break;
    default: {
        size_t size = waveform == kWavePOPhase ? sizeof(POPhaseState)
                                               : (waveform == kWavePODigital ? sizeof(PODigitalState) : sizeof(POVosimState));
        g.state = vx_calloc(1, size);
        // Without memory the voice keeps the generator it had.
        if (g.state == nullptr) return;
        g.parameterCount = 2;
        g.setParameter = poParameter;
        if (waveform == kWavePOPhase) {
            g.render = renderPOPhase;
            g.copy = poCopy<POPhaseState>;
            g.noteOn = [](VXSynthGenerator* g, float, float, float) {
                POPhaseState* s = (POPhaseState*)g->state;
                // Each note-on puts both parameters back to 128, so values from poParameter last
                // until the next one.
                s->p1 = s->p2 = s->q1 = s->q2 = 128;
                s->phase = g->phase = 0;
            };
        } else if (waveform == kWavePODigital) {
            g.render = renderPODigital;
            g.copy = poCopy<PODigitalState>;
            g.noteOn = [](VXSynthGenerator* g, float, float, float) {
                PODigitalState* s = (PODigitalState*)g->state;
                s->p1 = s->p2 = 128;
                s->a = s->b = 0;
            };
        } else {
            g.render = renderPOVosim;
            g.copy = poCopy<POVosimState>;
            g.noteOn = [](VXSynthGenerator* g, float, float, float) {
                POVosimState* s = (POVosimState*)g->state;
                s->p1 = s->p2 = 128;
                s->phase = s->f1 = s->f2 = g->phase = 0;
            };
        }
        break;
    }
    }
    vxsynth::installGenerator(v, g);
}
