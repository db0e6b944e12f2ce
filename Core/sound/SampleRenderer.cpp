// SoundSource_renderSampleData: the one routine that plays PCM into mix
// buffers, frame by frame or resampled with linear interpolation, with unity
// or ramped 4.28 gains. The loop is chosen once per call (a template per
// format and mode), so the per-frame work has no format or mode tests.
#include "foundation/cpu_features.h"
#include "sound/AudioSample.h"
#include "sound/sound_internal.h"

using vxsound::addScaled;
using vxsound::wrapAdd;

namespace {

struct Params {
    int32_t* left;
    int32_t* right;
    int count;
    const uint8_t* data;
    int32_t g, s, e;     // in samples (frames times channels)
    uint32_t h;          // fraction
    int32_t r, d;        // rate and its per-frame step, 16.16
    int32_t lg, rg;      // gains
    int32_t ls, rs;      // gain steps
};

template <bool Wide>
inline int32_t sampleAt(const uint8_t* data, int32_t i)
{
    if (Wide) {
        const uint8_t* p = data + 2 * (size_t)i;
        return (int16_t)(p[0] | p[1] << 8);
    }
    return (int8_t)data[i];
}

template <bool Wide>
inline int32_t scaled(int32_t x)
{
    return Wide ? x * 256 : x * 65536;
}

// (65536 - h) x0 + h x1, as x0 65536 + h (x1 - x0). The weights add up to
// 65536 and a sample has 16 bits, so the sum is within [-2^31, 2^31): 32
// bits hold it exactly, whatever the order of the terms.
template <bool Wide>
inline int32_t interpolated(int32_t x0, int32_t x1, uint32_t h)
{
    int32_t v = (int32_t)(((uint32_t)x0 << 16) + h * (uint32_t)(x1 - x0));
    return Wide ? v / 256 : v;
}

// Frame by frame: the count is known up front, so the loop is a plain
// counted one the compiler can vectorise.
template <bool Wide, int Channels, bool RightOut, bool Unity>
int directLoop(Params& p)
{
    int64_t left = ((int64_t)p.e - p.g + Channels - 1) / Channels;
    const int m = left < p.count ? (int)left : p.count;
    const int32_t g = p.g;
    int32_t* L = p.left;
    int32_t* R = p.right;
    int32_t lg = p.lg, rg = p.rg;
    for (int i = 0; i < m; ++i) {
        int32_t lv = scaled<Wide>(sampleAt<Wide>(p.data, g + i * Channels));
        int32_t rv = Channels == 2 ? scaled<Wide>(sampleAt<Wide>(p.data, g + i * Channels + 1)) : lv;
        if (Unity) {
            L[i] = wrapAdd(L[i], lv);
            if (RightOut) R[i] = wrapAdd(R[i], rv);
        } else {
            L[i] = addScaled(L[i], lv, (int32_t)(lg + (int64_t)i * p.ls));
            if (RightOut) R[i] = addScaled(R[i], rv, (int32_t)(rg + (int64_t)i * p.rs));
        }
    }
    p.g = g + m * Channels;
    if (!Unity) {
        p.lg = (int32_t)(lg + (int64_t)m * p.ls);
        if (RightOut) p.rg = (int32_t)(rg + (int64_t)m * p.rs);
    }
    return m;
}

#if defined(__x86_64__)
#include <immintrin.h>

// Eight frames from their (sample, next sample) pairs and 16-bit fractions
// in offs: interpolated and added into L (and R) at k.
__attribute__((target("avx2"), always_inline)) static inline void mixPairs8(__m256i pair, __m256i offs, int32_t* L,
                                                                          int32_t* R, int k)
{
    const __m256i low = _mm256_set1_epi32(0xFFFF), round = _mm256_set1_epi32(255);
    __m256i x0 = _mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16), x1 = _mm256_srai_epi32(pair, 16);
    __m256i v = _mm256_add_epi32(_mm256_slli_epi32(x0, 16),
                                 _mm256_mullo_epi32(_mm256_and_si256(offs, low), _mm256_sub_epi32(x1, x0)));
    // Division by 256 toward zero, as for one frame.
    v = _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_and_si256(_mm256_srai_epi32(v, 31), round)), 8);
    __m256i l = _mm256_loadu_si256((const __m256i*)(L + k));
    _mm256_storeu_si256((__m256i*)(L + k), _mm256_add_epi32(l, v));
    if (R) {
        __m256i q = _mm256_loadu_si256((const __m256i*)(R + k));
        _mm256_storeu_si256((__m256i*)(R + k), _mm256_add_epi32(q, v));
    }
}

// 16-bit mono at unity gain, eight frames at a time. At rates up to 2x the
// eight frames and their next ones lie within 16 samples of the first: two
// overlapping loads hold every (sample, next sample) pair of them, and a
// permute picks each frame's pair (no gather). Returns the frames done (a
// multiple of eight, at most m), `at` moved past them; `frames` is the
// count of samples in data, which no load passes.
__attribute__((target("avx2"))) static int steadyMono8(const uint8_t* data, int32_t* L, int32_t* R, int m,
                                                       int64_t& at, int64_t r, int64_t frames)
{
    if (r > (1 << 17)) return 0;  // frame seven and its next within samples 0..15
    const __m256i steps = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32((int)r));
    int k = 0;
    int64_t a = at;  // a local: the stores below may not alias it
    // The loads read samples b .. b + 16.
    for (; k + 8 <= m && (a >> 16) + 17 <= frames; k += 8, a += 8 * r) {
        const uint8_t* base = data + 2 * (a >> 16);
        __m256i offs = _mm256_add_epi32(_mm256_set1_epi32((int)(a & 0xFFFF)), steps);
        __m256i idx = _mm256_srli_epi32(offs, 16);
        __m256i even = _mm256_loadu_si256((const __m256i*)base);       // pairs (0, 1), (2, 3), ...
        __m256i odd = _mm256_loadu_si256((const __m256i*)(base + 2));  // pairs (1, 2), (3, 4), ...
        __m256i half = _mm256_srli_epi32(idx, 1);
        __m256i pair = _mm256_castps_si256(_mm256_blendv_ps(
            _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(even, half)),
            _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(odd, half)),
            _mm256_castsi256_ps(_mm256_slli_epi32(idx, 31))));
        mixPairs8(pair, offs, L, R, k);
    }
    at = a;
    return k;
}

// The same at any rate: one 32-bit gather per frame reads its sample and the
// next one together (slower than the permutes where those reach).
__attribute__((target("avx2"))) static int steadyMono8Gather(const uint8_t* data, int32_t* L, int32_t* R, int m,
                                                       int64_t& at, int64_t r)
{
    if (r >= (1 << 27)) return 0;  // eight steps must stay within 32 bits
    const __m256i steps = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32((int)r));
    int k = 0;
    for (; k + 8 <= m; k += 8, at += 8 * r) {
        const int* base = (const int*)(data + 2 * (at >> 16));
        __m256i offs = _mm256_add_epi32(_mm256_set1_epi32((int)(at & 0xFFFF)), steps);
        __m256i pair = _mm256_i32gather_epi32(base, _mm256_srli_epi32(offs, 16), 2);
        mixPairs8(pair, offs, L, R, k);
    }
    return k;
}

static bool haveAVX2() { return cpu_hasAVX2() != 0; }
#endif

// At a steady forward rate: the frames that have a next frame to
// interpolate with are counted up front, so their loop tests nothing and
// keeps the position as one 64-bit fixed-point count.
template <bool Wide, int Channels, bool RightOut, bool Unity>
int steadyLoop(Params& p)
{
    const int64_t f = p.g / Channels, lastFrame = p.e / Channels - 1;
    const int64_t r = p.r;
    // Frame k reads frames f + ((h + k r) >> 16) and the one after.
    int64_t room = (lastFrame - f) * 65536 - p.h;
    if (room <= 0) return 0;
    int64_t fit = (room - 1) / r + 1;
    const int m = fit < p.count ? (int)fit : p.count;
    const uint8_t* data = p.data;
    int32_t* L = p.left;
    int32_t* R = p.right;
    const int32_t lg = p.lg, rg = p.rg, ls = p.ls, rs = p.rs;
    int64_t at = f * 65536 + p.h;
    int k = 0;
#if defined(__x86_64__)
    if (Wide && Channels == 1 && Unity && haveAVX2()) {
        k = steadyMono8(data, L, RightOut ? R : nullptr, m, at, r, lastFrame + 1);
        k += steadyMono8Gather(data, L + k, RightOut ? R + k : nullptr, m - k, at, r);
    }
#endif
    for (; k < m; ++k, at += r) {
        int32_t i = (int32_t)(at >> 16) * Channels;
        uint32_t h = (uint32_t)at & 0xFFFF;
        int32_t lv = interpolated<Wide>(sampleAt<Wide>(data, i), sampleAt<Wide>(data, i + Channels), h);
        int32_t rv = Channels == 2 ? interpolated<Wide>(sampleAt<Wide>(data, i + 1), sampleAt<Wide>(data, i + 3), h)
                                   : lv;
        if (Unity) {
            L[k] = wrapAdd(L[k], lv);
            if (RightOut) R[k] = wrapAdd(R[k], rv);
        } else {
            L[k] = addScaled(L[k], lv, (int32_t)(lg + (int64_t)k * ls));
            if (RightOut) R[k] = addScaled(R[k], rv, (int32_t)(rg + (int64_t)k * rs));
        }
    }
    p.g = (int32_t)(at >> 16) * Channels;
    p.h = (uint32_t)at & 0xFFFF;
    if (!Unity) {
        p.lg = (int32_t)(lg + (int64_t)m * ls);
        if (RightOut) p.rg = (int32_t)(rg + (int64_t)m * rs);
    }
    p.left += m;
    if (RightOut) p.right += m;
    p.count -= m;
    return m;
}

static bool steadyFrames = true;

// Resampled with linear interpolation between a frame and the next one.
template <bool Wide, int Channels, bool RightOut, bool Unity>
int resampleLoop(Params& p)
{
    int steady = 0;
    if (steadyFrames && p.d == 0 && p.r > 0) steady = steadyLoop<Wide, Channels, RightOut, Unity>(p);
    int done = 0;
    int32_t g = p.g;
    const int32_t s = p.s, e = p.e;
    uint32_t h = p.h;
    int64_t r = p.r;  // 64 bits: the steps of a rate ramp may carry it past 32
    int32_t lg = p.lg, rg = p.rg;
    int32_t* L = p.left;
    int32_t* R = p.right;
    while (done < p.count && g < e && g >= s) {
        int32_t lv, rv = 0;
        if (g + Channels < e) {
            lv = interpolated<Wide>(sampleAt<Wide>(p.data, g), sampleAt<Wide>(p.data, g + Channels), h);
            if (Channels == 2)
                rv = interpolated<Wide>(sampleAt<Wide>(p.data, g + 1), sampleAt<Wide>(p.data, g + 3), h);
        } else {
            lv = scaled<Wide>(sampleAt<Wide>(p.data, g));
            if (Channels == 2) rv = scaled<Wide>(sampleAt<Wide>(p.data, g + 1));
        }
        if (Channels == 1) rv = lv;
        if (Unity) {
            L[done] = wrapAdd(L[done], lv);
            if (RightOut) R[done] = wrapAdd(R[done], rv);
        } else {
            L[done] = addScaled(L[done], lv, lg);
            lg += p.ls;
            if (RightOut) {
                R[done] = addScaled(R[done], rv, rg);
                rg += p.rs;
            }
        }
        ++done;
        // 64 bits: a rate of 32767x and more plus the fraction passes 2^31,
        // and so may the next index. Past either end the loop stops, so an
        // index out there stands for any other.
        int64_t t = (int64_t)h + r;
        int64_t next = g + (t >> 16) * Channels;
        g = next >= e ? e : next < s ? s - 1 : (int32_t)next;
        h = (uint32_t)t & 0xFFFF;
        r += p.d;
    }
    p.g = g;
    p.h = h;
    p.lg = lg;
    p.rg = rg;
    return steady + done;
}

template <bool Wide, int Channels, bool RightOut, bool Unity, bool Resample>
int renderLoop(Params& p)
{
    return Resample ? resampleLoop<Wide, Channels, RightOut, Unity>(p) : directLoop<Wide, Channels, RightOut, Unity>(p);
}

template <bool Wide, int Channels, bool RightOut>
int chooseMode(Params& p, bool unity, bool resample)
{
    if (unity)
        return resample ? renderLoop<Wide, Channels, RightOut, true, true>(p)
                        : renderLoop<Wide, Channels, RightOut, true, false>(p);
    return resample ? renderLoop<Wide, Channels, RightOut, false, true>(p)
                    : renderLoop<Wide, Channels, RightOut, false, false>(p);
}

}  // namespace

extern "C" int SoundSource_setSteadyFrames(int on)
{
    bool was = steadyFrames;
    steadyFrames = on != 0;
    return was;
}

extern "C" int SoundSource_renderSampleData(int32_t* left, int32_t* right, int count, const uint8_t* data,
                                            int startFrame, int endFrame, int* position, int format, int32_t rate,
                                            int32_t rateStep, uint16_t* fraction, int32_t* leftGain,
                                            int32_t leftTarget, int32_t* rightGain, int32_t rightTarget)
{
    if (format < 0 || format > 5 || left == nullptr || position == nullptr) return 0;
    if (format >= 4) format -= 2;  // ADPCM sources hand over decoded 16-bit data
    const int t = 1 + (format & 1);
    Params p;
    p.left = left;
    p.right = right;
    p.count = count;
    p.data = data;
    p.g = *position * t;
    p.s = startFrame * t;
    p.e = endFrame * t;
    p.h = fraction ? *fraction : 0;
    p.r = rate;
    p.d = rateStep;
    p.lg = leftGain ? *leftGain : 0x10000000;
    p.rg = rightGain ? *rightGain : 0x10000000;
    p.ls = count > 0 ? (int32_t)(((int64_t)leftTarget - p.lg) / count) : 0;
    p.rs = count > 0 ? (int32_t)(((int64_t)rightTarget - p.rg) / count) : 0;
    if (p.g < p.s) {
        *position = startFrame;
        return 0;
    }
    if (p.g >= p.e || count <= 0 || data == nullptr) {
        if (*position > endFrame) *position = endFrame;
        return 0;
    }
    bool unity = p.lg == 0x10000000 && p.rg == 0x10000000 && p.ls == 0 && p.rs == 0;
    bool resample = !(rate == 0x10000 && rateStep == 0);
    bool wide = format >= 2;
    int done;
    if (t == 2) {
        if (right == nullptr) p.right = left;  // stereo data is always given both; fold rather than crash
        done = wide ? chooseMode<true, 2, true>(p, unity, resample) : chooseMode<false, 2, true>(p, unity, resample);
    } else if (right) {
        done = wide ? chooseMode<true, 1, true>(p, unity, resample) : chooseMode<false, 1, true>(p, unity, resample);
    } else {
        done = wide ? chooseMode<true, 1, false>(p, unity, resample) : chooseMode<false, 1, false>(p, unity, resample);
    }
    if (fraction) *fraction = (uint16_t)p.h;
    if (leftGain) *leftGain = p.lg;
    if (rightGain && right) *rightGain = p.rg;
    *position = p.g >= p.s ? (p.g < p.e ? p.g : p.e) / t : startFrame;
    return done;
}
