// The fixed-point effects: one-pole filter, bit crusher, ring modulator and
// overdrive, and the mix setters every effect shares. Each render steps its
// modulators first, also when it then does nothing, so shared signals
// advance once per block. 32-bit sums wrap.
#include "sound/SoundEffects.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "foundation/platform.h"
#include "sound/sound_internal.h"

namespace {

// Keeps the upper 32 bits of the 64-bit product. A gain of 1.0 in 4.28 form therefore yields x /
// 16, and the shift left by 4 that follows restores the scale at the cost of the lowest four bits.
// Gains in 8.24 form need a shift of 8.
inline int32_t mul32(int64_t g, int64_t x) { return (int32_t)((g * x) >> 32); }
// The shift is done on the unsigned value, so negative samples and overflow wrap in a defined way.
inline int32_t shl(int32_t v, int s) { return (int32_t)((uint32_t)v << s); }
// A missing modulator counts as 0, which suits the places where its value is added.
inline float valueOf(const VXSynthSignal* s) { return s ? s->value : 0.0f; }

// The mix rule of the one-pole filter, bit crusher and ring modulator:
// false when the block stays untouched.
bool boundedMix(const SoundEffect* e, float* m)
{
    // The range is enforced only when a modulator is set: mix 0.8 plus 0.5 gives 1, and a sum
    // below 0 skips the effect. Without one the mix is used as it was set. The output is written
    // only when the result is true.
    float x = e->mix;
    if (e->mixModulator) {
        x += e->mixModulator->value;
        if (x < 0.0f) return false;
        if (x > 1.0f) x = 1.0f;
    }
    if (x == 0.0f) return false;
    *m = x;
    return true;
}

// NaN fails both comparisons and is returned unchanged.
float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// The sign of p picks the filter. In both cases s is a running low-pass of the input; a positive p
// outputs the input minus s, which is a high-pass, and a negative p outputs s itself. D and W are
// the dry and wet gains in 4.28 form.
void onePole(int32_t* buf, float* state, int n, float p, int32_t D, int32_t W)
{
    int32_t s = (int32_t)*state;
    if (p > 0.0f) {
        // The old state weighs 1 - p and the new sample p. Starting from s = 0 with p = 0.25, a
        // sample of 1600 makes s 400 and the wet output 1200.
        const int32_t k = (int32_t)((1.0f - p) * 268435456.0f), j = SoundEffect_gain428(p);
        for (int i = 0; i < n; ++i) {
            int32_t x = buf[i];
            s = shl(mul32(k, s) + mul32(j, x), 4);
            buf[i] = shl(mul32(D, x) + mul32(W, (int32_t)((uint32_t)x - (uint32_t)s)), 4);
        }
    } else {
        // Here the old state weighs -p and the new sample 1 + p, so values near -1 smooth the
        // most. With p = -0.25 and s = 0, a sample of 1600 gives 1200.
        const int32_t k = SoundEffect_gain428(-p), j = (int32_t)((1.0f + p) * 268435456.0f);
        for (int i = 0; i < n; ++i) {
            int32_t x = buf[i];
            s = shl(mul32(k, s) + mul32(j, x), 4);
            buf[i] = shl(mul32(D, x) + mul32(W, s), 4);
        }
    }
    *state = (float)s;
}

void crush(int32_t* buf, int n, float B, float C, bool exponential, int32_t W, int32_t D)
{
    // B sets how many low bits are dropped. For linear crushing B = 0.5 gives 7 bits, and the 8
    // added below make a mask of 15 bits: 100000 becomes 98304. The clamp to 64 either way keeps
    // the conversion to int defined.
    float depth = B * (exponential ? 15.999f : 14.999f);  // a modulator may push it far out
    int bits = depth < 64.0f ? (depth > -64.0f ? (int)depth : -64) : 64;
    int32_t q = (int32_t)(1u << ((bits + 8) & 31));
    int32_t low = q - 1, high = -q;
    // Sets how long a value is held: u falls by dec per sample and is refilled with 65536 for each
    // new value. C = 0.5 gives 32768, so after the first value each one covers two samples. A step
    // that truncates to 0 holds one value for the whole block.
    float step = (1.0f - C) * 65536.0f;  // C < 1: positive, unbounded for a large negative C
    int32_t dec = step < 2147483520.0f ? (int32_t)step : INT32_MAX;
    int32_t u = 65536;
    int i = 0;
    while (i < n) {
        int32_t w = buf[i];
        int shift = 0;
        if (exponential) {
            // Exponential mode shrinks the mask for quiet samples, so they lose about as many of
            // their significant bits as loud ones do. A magnitude of 1000 has 22 leading zeros, so
            // the masks shift by 14. The magnitude is taken unsigned to cope with the smallest
            // int, and zero is handled apart because the builtin is undefined for it.
            uint32_t a = w < 0 ? 0u - (uint32_t)w : (uint32_t)w;
            int z = a == 0 ? 31 : __builtin_clz(a);
            shift = z >= 8 ? z - 8 : 0;
        }
        if (B > 0.0f) {
            // Negative samples get their low bits set and others get them cleared, so both move
            // towards zero: -100000 becomes -98305 with a 15-bit mask.
            if (w < 0) w |= (low >> shift);
            else w &= (high >> shift);
        }
        // The held value w is mixed with each sample's own dry signal. When dec exceeds 65536, u
        // can stay negative after a refill; the outer loop then runs again without writing until u
        // reaches 0.
        while (i < n && u >= 0) {
            buf[i] = shl(mul32(W, w) + mul32(D, buf[i]), 4);
            u -= dec;
            ++i;
        }
        u += 65536;
    }
}

// Clipping one buffer; 0 when it left the block untouched.
int clip(int32_t* buf, int n, float g, float L0, float O0, float L1, float O1, float m, int audible)
{
    // Offsets and limits are not clamped when set: a bound past any sample
    // value saturates, and NaN counts as 0.
    auto unit = [](double v) {
        double u = v * 8388607.0;
        return u == u ? (int64_t)std::max(-1.0e12, std::min(1.0e12, u)) : (int64_t)0;
    };
    // The limits are offset minus limit and offset plus limit in 24-bit sample units, at the start
    // and the end of the block. Limit 0.5 with offset 0.1 allows roughly -3355442 to 5033164. The
    // lower limit never rises above 0 and the upper never falls below it.
    int64_t lower0 = std::min<int64_t>(0, unit((double)O0 - L0)), lower1 = std::min<int64_t>(0, unit((double)O1 - L1));
    int64_t upper0 = std::max<int64_t>(0, unit((double)O0 + L0)), upper1 = std::max<int64_t>(0, unit((double)O1 + L1));
    if (lower0 == 0 && lower1 == 0 && upper0 == 0 && upper1 == 0) return 0;
    // Silent input stays silent when zero lies inside the limits at both ends, so the work is
    // skipped.
    if (!audible && lower0 < 0 && lower1 < 0 && upper0 >= 1 && upper1 > 0) return 0;
    // These gains use the 8.24 form, which reaches 127, since an overdrive gain can easily pass
    // the 7 that the 4.28 form allows.
    const int64_t G = SoundEffect_gain824(g), D = SoundEffect_gain824(1.0f - m), W = SoundEffect_gain824(m);
    const bool constant = lower0 == lower1 && upper0 == upper1;
    for (int i = 0; i < n; ++i) {
        int64_t lo = lower0, hi = upper0;
        // When the limits moved since the last block they are ramped sample by sample, which
        // avoids a jump at the block edge. From -1000 to -2000 over 100 frames, frame 50 uses
        // -1500.
        if (!constant) {
            lo = lower0 + ((int64_t)i * (lower1 - lower0)) / n;
            hi = upper0 + ((int64_t)i * (upper1 - upper0)) / n;
        }
        int32_t x = buf[i];
        int64_t v = (int32_t)shl(mul32(G, x), 8);
        int64_t c = v < lo ? lo : (v < hi ? v : hi);
        buf[i] = shl(mul32(D, x) + mul32(W, c), 8);
    }
    return 1;
}

}  // namespace

extern "C" {

int32_t SoundEffect_gain428(float g)
{
    // 4.28 fixed point, where 0.5 becomes 134217728. Gains of 7 and above are capped at 7 and
    // those of -8 or less at the smallest int, so the conversion cannot overflow. The negated test
    // also sends NaN here, which becomes 0.
    if (!(g < 7.0f)) return g != g ? 0 : 0x70000000;
    if (g <= -8.0f) return INT32_MIN;
    return (int32_t)(g * 268435456.0f);
}

int32_t SoundEffect_gain824(float g)
{
    // The same scheme in 8.24 form, with a cap of 127: a gain of 2 becomes 33554432.
    if (!(g < 127.0f)) return g != g ? 0 : 0x7F000000;
    if (g <= -128.0f) return INT32_MIN;
    return (int32_t)(g * 16777216.0f);
}

void SoundEffect_setMix(SoundEffect* e, float mix)
{
    if (e) e->mix = mix;
}

void SoundEffect_setMixModulator(SoundEffect* e, VXSynthSignal* s)
{
    if (e) e->mixModulator = s;
}

VXSynthSignal* SoundEffect_getMixModulator(SoundEffect* e) { return e ? e->mixModulator : nullptr; }

// ---- one-pole filter ----

void OnePoleFilter_init(OnePoleFilter* f)
{
    if (f == nullptr) return;
    // The order matters: SoundEffect_init clears only two of the flag bits, so the memory must be
    // zeroed before it, and it sets render to null, so the render function must be assigned after
    // it. The other effects are set up in the same way.
    memset(f, 0, sizeof *f);
    SoundEffect_init(&f->effect);
    f->effect.render = OnePoleFilter_render;
}

void OnePoleFilter_setParameter(OnePoleFilter* f, float p)
{
    if (f) f->parameter = p;
}

void OnePoleFilter_setParameterModulator(OnePoleFilter* f, VXSynthSignal* s)
{
    if (f == nullptr) return;
    f->parameterModulator = s;
    VXSynthSignal_markInUse(s);
}

VXSynthSignal* OnePoleFilter_getParameterModulator(OnePoleFilter* f) { return f ? f->parameterModulator : nullptr; }

int OnePoleFilter_render(SoundEffect* e, int32_t* left, int32_t* right, int n, int)
{
    OnePoleFilter* f = (OnePoleFilter*)e;
    VXSynthSignal_step(f->parameterModulator, n);
    // The sum is not clamped, and its sign decides between high-pass and low-pass, so a modulator
    // can switch the filter from one to the other. At exactly 0 the block passes unchanged.
    float p = f->parameter + valueOf(f->parameterModulator);
    VXSynthSignal_step(e->mixModulator, n);
    if (p == 0.0f) return 1;
    float m;
    if (!boundedMix(e, &m)) return 1;
    const int32_t W = SoundEffect_gain428(m), D = SoundEffect_gain428(1.0f - m);
    // Each side has its own state, carried from block to block. The audible flag is ignored, so
    // the state goes on decaying through silent blocks.
    onePole(left, &f->leftState, n, p, D, W);
    if (right) onePole(right, &f->rightState, n, p, D, W);
    return 1;
}

// ---- bit crusher ----

void BitCrusher_init(BitCrusher* b)
{
    if (b == nullptr) return;
    memset(b, 0, sizeof *b);
    SoundEffect_init(&b->effect);
    b->effect.render = BitCrusher_render;
}

void BitCrusher_setExponential(BitCrusher* b, uint8_t on)
{
    if (b) b->exponential = on;
}
void BitCrusher_setDepth(BitCrusher* b, float v)
{
    if (b) b->depth = clamp01(v);
}
void BitCrusher_setDownsampling(BitCrusher* b, float v)
{
    if (b) b->downsampling = clamp01(v);
}
void BitCrusher_setAmount(BitCrusher* b, float v)
{
    if (b) b->amount = clamp01(v);
}
void BitCrusher_setUndersampling(BitCrusher* b, float v)
{
    // There is no upper limit here, unlike the other three settings.
    if (b) b->undersampling = !(v >= 0.0f) ? 0.0f : v;  // NaN too
}

// Generates a setter and getter for one modulator field. The setter stores the pointer without
// owning it and marks the signal as in use.
#define MODULATOR_PAIR(Type, Field, Name)                                                                          \
    void Type##_set##Name##Modulator(Type* x, VXSynthSignal* s)                                                    \
    {                                                                                                              \
        if (x == nullptr) return;                                                                                  \
        x->Field = s;                                                                                              \
        VXSynthSignal_markInUse(s);                                                                                \
    }                                                                                                              \
    VXSynthSignal* Type##_get##Name##Modulator(Type* x) { return x ? x->Field : nullptr; }

MODULATOR_PAIR(BitCrusher, depthModulator, Depth)
MODULATOR_PAIR(BitCrusher, downsamplingModulator, Downsampling)
MODULATOR_PAIR(BitCrusher, amountModulator, Amount)
MODULATOR_PAIR(BitCrusher, undersamplingModulator, Undersampling)
MODULATOR_PAIR(RingModulator, frequencyModulator, Frequency)

int BitCrusher_render(SoundEffect* e, int32_t* left, int32_t* right, int n, int audible)
{
    BitCrusher* b = (BitCrusher*)e;
    VXSynthSignal_step(e->mixModulator, n);
    VXSynthSignal_step(b->undersamplingModulator, n);
    VXSynthSignal_step(b->amountModulator, n);
    VXSynthSignal_step(b->depthModulator, n);
    VXSynthSignal_step(b->downsamplingModulator, n);
    if (!audible) return 0;
    float m;
    if (!boundedMix(e, &m)) return 1;
    // Guards powf, which gives NaN for a negative base with a fractional exponent; a modulator can
    // push the base below 0.
    auto power = [](float x, float y) { return x > 0.0f ? powf(x, y) : 0.0f; };
    // The amount is multiplied by its modulator, or by 1 without one, while the depth has its
    // modulator added. The small exponents lift even low settings close to 1: depth 0.5
    // contributes about 0.895, and downsampling 0.5 about 0.98, a hold of some 49 samples.
    float B = b->amount * (b->amountModulator ? b->amountModulator->value : 1.0f) +
              power(b->depth + valueOf(b->depthModulator), 0.16f);
    float C = b->undersampling * (b->undersamplingModulator ? b->undersamplingModulator->value : 1.0f) +
              power(b->downsampling + valueOf(b->downsamplingModulator), 0.03f);
    // A modulator's value can still make these NaN: no crush, as at C >= 1.
    if (!(C < 1.0f) || B != B) return 0;
    // With neither crushing nor holding the block is left as it is and still counts as sound.
    if (C == 0.0f && B == 0.0f) return 1;
    const int32_t W = SoundEffect_gain428(m), D = SoundEffect_gain428(1.0f - m);
    crush(left, n, B, C, b->exponential != 0, W, D);
    if (right) crush(right, n, B, C, b->exponential != 0, W, D);
    return 1;
}

// ---- ring modulator ----

void RingModulator_init(RingModulator* r)
{
    if (r == nullptr) return;
    memset(r, 0, sizeof *r);
    SoundEffect_init(&r->effect);
    r->effect.render = RingModulator_render;
    r->frequency = 220.0f;
}

void RingModulator_setFrequency(RingModulator* r, float hz)
{
    if (r) r->frequency = hz;
}

int RingModulator_render(SoundEffect* e, int32_t* left, int32_t* right, int n, int audible)
{
    if (e == nullptr) { platform_reportNullArgument("RingModulator_render", "effect"); return 0; }
    RingModulator* r = (RingModulator*)e;
    VXSynthSignal_step(e->mixModulator, n);
    VXSynthSignal_step(r->frequencyModulator, n);
    if (!audible) return 0;
    float m;
    if (!boundedMix(e, &m)) return 1;
    const float R = (float)SoundLib_getSampleRate();
    // A modulator value of 1 raises the frequency by half the sample rate.
    float f = r->frequency + valueOf(r->frequencyModulator) * R * 0.5f;
    // The phase counts 65536 units per cycle. At 44100 Hz the default 220 Hz gives 326 units per
    // sample after truncation.
    float incf = f * 65536.0f / R;
    // Values the 64-bit conversion could not hold, and NaN, become 0. Masking to 16 bits turns a
    // negative step into its equivalent modulo one cycle, so -1 becomes 65535 and the wave runs
    // backwards.
    uint32_t inc = (uint32_t)(int64_t)(incf > 9.2e18f || incf < -9.2e18f || incf != incf ? 0.0f : incf) & 0xFFFF;
    const int32_t W = SoundEffect_gain428(m), D = SoundEffect_gain428(1.0f - m);
    uint32_t leftEnd = r->phase;
    // Both sides start from the same stored phase so that they stay aligned. The phase is saved
    // only after the loop; saving it after the left side would start the right side a block late.
    for (int ch = 0; ch < 2; ++ch) {
        int32_t* buf = ch == 0 ? left : right;
        if (buf == nullptr) break;
        uint32_t p = r->phase & 0xFFFF;
        for (int i = 0; i < n; ++i) {
            int64_t s = vxsound::quarterSine(p);
            int32_t x = buf[i];
            int32_t t = shl((int32_t)((s * 4096 * x) >> 32), 4);
            // At full mix the blend is skipped, which also avoids losing low bits to a second
            // multiplication.
            buf[i] = m == 1.0f ? t : shl(mul32(D, x) + mul32(W, t), 4);
            p = (p + inc) & 0xFFFF;
        }
        if (ch == 0) leftEnd = p;
    }
    r->phase = leftEnd;
    return 1;
}

// ---- overdrive ----

void Overdrive_init(Overdrive* d)
{
    if (d == nullptr) return;
    memset(d, 0, sizeof *d);
    SoundEffect_init(&d->effect);
    d->effect.render = Overdrive_render;
    d->gain = 1.0f;
    // Both limits start equal, so the first block does not ramp up from a limit of 0.
    d->limit = d->previousLimit = 1.0f;
}

void Overdrive_setGain(Overdrive* d, float g)
{
    if (d) d->gain = g;
}
void Overdrive_setLimit(Overdrive* d, float l)
{
    if (d) d->limit = l;
}
void Overdrive_setOffset(Overdrive* d, float o)
{
    // Shifts the lower and upper clipping limits together, which makes the clipping asymmetric.
    if (d) d->offset = o;
}
void Overdrive_setLimitModulator(Overdrive* d, VXSynthSignal* s)
{
    if (d) d->limitModulator = s;
}
VXSynthSignal* Overdrive_getLimitModulator(Overdrive* d) { return d ? d->limitModulator : nullptr; }
void Overdrive_setOffsetModulator(Overdrive* d, VXSynthSignal* s)
{
    if (d) d->offsetModulator = s;
}
VXSynthSignal* Overdrive_getOffsetModulator(Overdrive* d) { return d ? d->offsetModulator : nullptr; }

int Overdrive_render(SoundEffect* e, int32_t* left, int32_t* right, int n, int audible)
{
    Overdrive* d = (Overdrive*)e;
    VXSynthSignal_step(e->mixModulator, n);
    VXSynthSignal_step(d->limitModulator, n);
    VXSynthSignal_step(d->offsetModulator, n);
    float m = e->mix;
    // Unlike in boundedMix, a modulated sum below 0 is raised to 0 here; without a modulator the
    // mix is again used as set.
    if (e->mixModulator) m = clamp01(m + e->mixModulator->value);
    float L = d->limit + valueOf(d->limitModulator);
    float O = d->offset + valueOf(d->offsetModulator);
    int result = 0;
    if (m != 0.0f) {
        // Both sides ramp from the same previous values, so these may be replaced only after the
        // second call.
        result = clip(left, n, d->gain, d->previousLimit, d->previousOffset, L, O, m, audible);
        if (right) result |= clip(right, n, d->gain, d->previousLimit, d->previousOffset, L, O, m, audible);
    }
    // Stored also when the mix is 0 and nothing was clipped, so that the next block ramps from the
    // latest limits and not from old ones.
    d->previousLimit = L;
    d->previousOffset = O;
    return result;
}

}  // extern "C"
