// The two-pole filter: a biquad with the audio-EQ cookbook coefficients,
// computed only when a setter ran or the modulated frequency, resonance or
// gain changed; the kernel runs in single precision. The mixed output is
// converted to an integer with saturation: the filter state is clamped to
// +-2^31, and 2^31 itself (the nearest float to 2^31 - 1) has no int32.
// Subnormal state values are flushed, so a silent filter does reach exact zeros.
#include <math.h>
#include <string.h>

#include "sound/SoundEffects.h"
#include "sound/SoundLib.h"

namespace {

// Runs a biquad over one or two channels of int32 frames, with its cutoff, resonance and mix open
// to modulation. The setters store values and raise dirty; TwoPoleFilter_render works out the
// block's frequency and resonance, calls TwoPoleFilter_computeCoefficients when needed and sends
// each channel through run. The state carries the last two inputs and outputs of each channel from
// block to block. While it is not zero, hasState keeps the filter ringing after its input has gone
// silent.
inline int32_t toFrame(float v)
{
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    // NaN fails both comparisons above and would be undefined in the cast.
    if (v != v) return 0;
    return (int32_t)v;
}

void run(TwoPoleFilter* f, int32_t* buf, float* st, int n, float m)
{
    const float b0 = f->b0, b1 = f->b1, b2 = f->b2, a1 = f->a1, a2 = f->a2;
    float x1 = st[0], x2 = st[1], y1 = st[2], y2 = st[3];
    // The mix touches only what is written out; the state follows the fully filtered signal, so
    // changing the mix does not disturb the filter.
    const float dry = 1.0f - m;
    for (int i = 0; i < n; ++i) {
        float x = (float)buf[i];
        float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // Keeps a strongly resonant filter from growing until its state is infinite.
        if (y > 2147483648.0f) y = 2147483648.0f;
        else if (y < -2147483648.0f) y = -2147483648.0f;
        buf[i] = toFrame(y * m + dry * x);
        // The older value moves first; in the other order x1 would be lost before x2 took it.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
    st[0] = x1;
    st[1] = x2;
    st[2] = y1;
    st[3] = y2;
    // A decaying state creeps through the subnormals by one unit per frame for
    // tens of minutes (and slowly): far below one frame unit, it is zero.
    for (int i = 0; i < 4; ++i)
        if (fabsf(st[i]) < 1.17549435e-38f) st[i] = 0.0f;
}

}  // namespace

extern "C" {

void TwoPoleFilter_init(TwoPoleFilter* f)
{
    if (f == nullptr) return;
    // Leaves the frequency at 0, and a low pass at 0 puts out silence until setFrequency is
    // called.
    memset(f, 0, sizeof *f);
    SoundEffect_init(&f->effect);
    f->effect.render = TwoPoleFilter_render;
    f->type = kFilterLowPass;
    f->dirty = 1;
}

void TwoPoleFilter_setType(TwoPoleFilter* f, int type)
{
    if (f == nullptr) return;
    f->type = type;
    // The type is not among the cached values that render compares, so this flag is the only sign
    // of the change.
    f->dirty = 1;
}

void TwoPoleFilter_setFrequency(TwoPoleFilter* f, float hz)
{
    if (f == nullptr) return;
    f->frequency = hz;
    f->dirty = 1;
}

void TwoPoleFilter_setResonance(TwoPoleFilter* f, float r)
{
    if (f == nullptr) return;
    f->resonance = r;
    f->dirty = 1;
}

void TwoPoleFilter_setGain(TwoPoleFilter* f, float dB)
{
    if (f == nullptr) return;
    f->gain = dB;
    f->dirty = 1;
}

void TwoPoleFilter_setFrequencyModulator(TwoPoleFilter* f, VXSynthSignal* s)
{
    if (f == nullptr) return;
    // Render adds the signal's value times half the sample rate: 0.1 at 44100 Hz moves the cutoff
    // up by 2205 Hz.
    f->frequencyModulator = s;
    VXSynthSignal_markInUse(s);
}

VXSynthSignal* TwoPoleFilter_getFrequencyModulator(TwoPoleFilter* f) { return f ? f->frequencyModulator : nullptr; }

void TwoPoleFilter_setResonanceModulator(TwoPoleFilter* f, VXSynthSignal* s)
{
    if (f == nullptr) return;
    f->resonanceModulator = s;
    VXSynthSignal_markInUse(s);
}

VXSynthSignal* TwoPoleFilter_getResonanceModulator(TwoPoleFilter* f) { return f ? f->resonanceModulator : nullptr; }

void TwoPoleFilter_computeCoefficients(TwoPoleFilter* f, float freq, float r, float gain)
{
    if (f == nullptr) return;
    const float R = (float)SoundLib_getSampleRate();
    // Resonance narrows the band: 0 or less gives the full width of one octave, 1 or more gives
    // none. With no width alpha is 0 and nothing damps the filter.
    float bw = r < 0.0f ? 1.0f : (r > 1.0f ? 0.0f : 1.0f - r);
    // Half the natural logarithm of 2, times the width in octaves.
    float v = 0.34657359027997264f * bw;
    float d = freq / (R * 0.5f);
    float sn, cs;
    if (d < 0.0f) {
        sn = 0.0f;
        cs = 1.0f;
    } else if (d > 0.999f) {
        // Sine, cosine and angle over sine, all fixed at 0.999 of half the rate. Closer to it the
        // sine goes to 0 and the quotient below would run away.
        sn = 0.003141548950225115f;
        cs = -0.9999950528144836f;
        v *= 999.013916015625f;
    } else {
        float w0 = d * 3.1415927410125732f;
        sn = sinf(w0);
        cs = cosf(w0);
        // At frequency 0 the sine is 0 too, and the division is left out.
        if (sn > 0.0f) v *= w0 / sn;
    }
    float alpha = (float)(sinh((double)v) * (double)sn);
    // The square of A is the full gain: 12 dB gives A of about 2 and a boost of about 4 times. At
    // 0 dB A is 1, and the PEQ has equal numerator and denominator, so it changes nothing.
    float A = powf(10.0f, gain / 40.0f);
    float s = sqrtf(2.0f * A);
    float b0, b1, b2, a0, a1, a2;
    switch (f->type) {
    case kFilterLowPass:
        b0 = (1 - cs) / 2, b1 = 1 - cs, b2 = (1 - cs) / 2, a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
        break;
    case kFilterHighPass:
        b0 = (1 + cs) / 2, b1 = -(1 + cs), b2 = (1 + cs) / 2, a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
        break;
    case kFilterBandPass: b0 = alpha, b1 = 0, b2 = -alpha, a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha; break;
    case kFilterNotch: b0 = 1, b1 = -2 * cs, b2 = 1, a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha; break;
    case kFilterPEQ:
        b0 = 1 + alpha * A, b1 = -2 * cs, b2 = 1 - alpha * A, a0 = 1 + alpha / A, a1 = -2 * cs, a2 = 1 - alpha / A;
        break;
    // The shelves use s * sn in place of alpha, so resonance does not shape them.
    case kFilterLowShelf:
        b0 = A * ((A + 1) - (A - 1) * cs + s * sn);
        b1 = 2 * A * ((A - 1) - (A + 1) * cs);
        b2 = A * ((A + 1) - (A - 1) * cs - s * sn);
        a0 = (A + 1) + (A - 1) * cs + s * sn;
        a1 = -2 * ((A - 1) + (A + 1) * cs);
        a2 = (A + 1) + (A - 1) * cs - s * sn;
        break;
    case kFilterHighShelf:
        b0 = A * ((A + 1) + (A - 1) * cs + s * sn);
        b1 = -2 * A * ((A - 1) + (A + 1) * cs);
        b2 = A * ((A + 1) + (A - 1) * cs - s * sn);
        a0 = (A + 1) - (A - 1) * cs + s * sn;
        a1 = 2 * ((A - 1) - (A + 1) * cs);
        a2 = (A + 1) - (A - 1) * cs - s * sn;
        break;
    default:  // another type keeps the coefficients
        f->cachedFrequency = freq;
        f->cachedResonance = r;
        f->cachedGain = gain;
        return;
    }
    // Dividing by a0 here lets run do without it.
    const float c[5] = {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
    // Just below half the rate with a wide band, sinh overflows single precision:
    // such coefficients would turn the state into NaN for good, so the filter keeps its last ones.
    bool finite = true;
    for (float x : c) finite &= isfinite(x) != 0;
    if (finite) {
        f->b0 = c[0];
        f->b1 = c[1];
        f->b2 = c[2];
        f->a1 = c[3];
        f->a2 = c[4];
    }
    // Stored even when the result was rejected, so the same values are not worked out again in
    // every block.
    f->cachedFrequency = freq;
    f->cachedResonance = r;
    f->cachedGain = gain;
}

int TwoPoleFilter_render(SoundEffect* e, int32_t* left, int32_t* right, int n, int audible)
{
    TwoPoleFilter* f = (TwoPoleFilter*)e;
    // The signals advance before any early return, so they keep time while the filter is idle.
    VXSynthSignal_step(e->mixModulator, n);
    VXSynthSignal_step(f->frequencyModulator, n);
    VXSynthSignal_step(f->resonanceModulator, n);
    if (!audible && !f->hasState) return 0;
    const float R = (float)SoundLib_getSampleRate();
    bool dirty = f->dirty != 0;
    // Cleared before the settings are read; a setter that runs later raises it again for the next
    // block.
    f->dirty = 0;
    float freq = f->frequency;
    if (f->frequencyModulator) freq = freq + f->frequencyModulator->value * R * 0.5f;
    float r = f->resonance + (f->resonanceModulator ? f->resonanceModulator->value : 0.0f);
    bool silence = false, pass = false;
    if (f->type == kFilterLowPass) {
        // At these limits the answer is known without the formula: a low pass at 0 or a high pass
        // at half the rate lets nothing through, and the opposite ends change nothing.
        silence = freq <= 0.0f;
        pass = freq >= R * 0.5f;
    } else if (f->type == kFilterHighPass) {
        silence = freq >= R * 0.5f;
        pass = freq <= 0.0f;
    }
    if (silence) {
        memset(left, 0, sizeof(int32_t) * (size_t)n);
        if (right) memset(right, 0, sizeof(int32_t) * (size_t)n);
        // An old state would otherwise ring out when the filter opens again.
        memset(f->state, 0, sizeof f->state);
        f->hasState = 0;
        return 0;
    }
    if (pass) return 1;
    if (dirty || freq != f->cachedFrequency || r != f->cachedResonance || f->gain != f->cachedGain)
        TwoPoleFilter_computeCoefficients(f, freq, r, f->gain);
    float m = e->mix;
    if (e->mixModulator) {
        m += e->mixModulator->value;
        // Only a modulated mix is clamped; a plain one is used as set.
        m = m < 0.0f ? 0.0f : (m > 1.0f ? 1.0f : m);
    }
    // The left channel owns the first four state values, the right the next four.
    run(f, left, f->state, n, m);
    if (right) run(f, right, f->state + 4, n, m);
    if (audible) {
        f->hasState = 1;
        return 1;
    }
    // The input has gone silent, so only the tail remains. Once every state value is exactly 0,
    // hasState drops and later silent blocks return early.
    bool any = false;
    for (float s : f->state) any |= s != 0.0f;
    f->hasState = any;
    return any ? 1 : 0;
}

}  // extern "C"
