// Polyphase synthesis: 18 x 32 subband samples of a granule to 576 PCM
// samples per channel. The matrixing is a 32-point cosine transform mapped
// onto the 64 values of the synthesis ring; the window is the standard's
// coefficient table (Annex B). The decoder runs the float path; the int64
// one (window in Q18, an output sample is (sum + 2^25) >> 26) is its twin.
#include <math.h>
#include <string.h>

#include <atomic>
#include <mutex>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "foundation/cpu_features.h"
#include "sound/mp3_internal.h"

namespace mp3 {

namespace {

// D[0..256] x 65536; the rest follows from the window's symmetry.
const int32_t kWindowHalf[257] = {
    0, -1, -1, -1, -1, -1, -1, -2, -2, -2, -2, -3, -3, -4, -4, -5,
    -5, -6, -7, -7, -8, -9, -10, -11, -13, -14, -16, -17, -19, -21, -24, -26,
    -29, -31, -35, -38, -41, -45, -49, -53, -58, -63, -68, -73, -79, -85, -91, -97,
    -104, -111, -117, -125, -132, -139, -147, -154, -161, -169, -176, -183, -190, -196, -202, -208,
    213, 218, 222, 225, 227, 228, 228, 227, 224, 221, 215, 208, 200, 189, 177, 163,
    146, 127, 106, 83, 57, 29, -2, -36, -72, -111, -153, -197, -244, -294, -347, -401,
    -459, -519, -581, -645, -711, -779, -848, -919, -991, -1064, -1137, -1210, -1283, -1356, -1428, -1498,
    -1567, -1634, -1698, -1759, -1817, -1870, -1919, -1962, -2001, -2032, -2057, -2075, -2085, -2087, -2080, -2063,
    2037, 2000, 1952, 1893, 1822, 1739, 1644, 1535, 1414, 1280, 1131, 970, 794, 605, 402, 185,
    -45, -288, -545, -814, -1095, -1388, -1692, -2006, -2330, -2663, -3004, -3351, -3705, -4063, -4425, -4788,
    -5153, -5517, -5879, -6237, -6589, -6935, -7271, -7597, -7910, -8209, -8491, -8755, -8998, -9219, -9416, -9585,
    -9727, -9838, -9916, -9959, -9966, -9935, -9863, -9750, -9592, -9389, -9139, -8840, -8492, -8092, -7640, -7134,
    6574, 5959, 5288, 4561, 3776, 2935, 2037, 1082, 70, -998, -2122, -3300, -4533, -5818, -7154, -8540,
    -9975, -11455, -12980, -14548, -16155, -17799, -19478, -21189, -22929, -24694, -26482, -28289, -30112, -31947, -33791, -35640,
    -37489, -39336, -41176, -43006, -44821, -46617, -48390, -50137, -51853, -53534, -55178, -56778, -58333, -59838, -61289, -62684,
    -64019, -65290, -66494, -67629, -68692, -69679, -70590, -71420, -72169, -72835, -73415, -73908, -74313, -74630, -74856, -74992,
    75038,
};

struct SynthTables {
    int32_t window[512];        // Q18
    // Odd outputs of the n-point DCT-II split: cos(pi (2m + 1)(2k + 1) / 2n), Q27, for n = 32, 16, 8, 4, 2.
    int32_t odd32[16][16], odd16[8][8], odd8[4][4], odd4[2][2], odd2[1][1];
};
SynthTables* synthTables;

void build()
{
    SynthTables* t = new SynthTables();
    for (int i = 0; i <= 256; ++i) t->window[i] = kWindowHalf[i] * 4;
    for (int k = 1; k < 256; ++k) t->window[256 + k] = (k % 64 == 0 ? 1 : -1) * kWindowHalf[256 - k] * 4;
    auto fill = [](int32_t* m, int n) {
        for (int a = 0; a < n / 2; ++a)
            for (int k = 0; k < n / 2; ++k)
                m[a * (n / 2) + k] = (int32_t)lrint(cos(M_PI * (2 * a + 1) * (2 * k + 1) / (2.0 * n)) * (1 << 27));
    };
    fill(&t->odd32[0][0], 32);
    fill(&t->odd16[0][0], 16);
    fill(&t->odd8[0][0], 8);
    fill(&t->odd4[0][0], 4);
    fill(&t->odd2[0][0], 2);
    synthTables = t;
}

const SynthTables& tables()
{
    static std::once_flag once;
    std::call_once(once, build);
    return *synthTables;
}

// DCT-II out[j] = sum in[k] cos(pi j (2k + 1) / 2n), by even/odd splits: the even
// outputs are the half-size transform of the folded sums, the odd ones a
// half-size matrix over the folded differences. Inputs within +-2^27.
void dct(const SynthTables& t, const int64_t* in, int64_t* out, int n)
{
    if (n == 1) {
        out[0] = in[0];
        return;
    }
    int h = n / 2;
    int64_t g[16] = {}, d[16] = {}, even[16];
    for (int k = 0; k < h; ++k) {
        g[k] = in[k] + in[n - 1 - k];
        d[k] = in[k] - in[n - 1 - k];
    }
    dct(t, g, even, h);
    const int32_t* m = n == 32 ? &t.odd32[0][0] : n == 16 ? &t.odd16[0][0] : n == 8 ? &t.odd8[0][0]
                     : n == 4 ? &t.odd4[0][0] : &t.odd2[0][0];
    if (h >= 2) {
        for (int a = 0; a < h; a += 2) {
            // Two rows at once: independent sums over shared inputs.
            const int32_t* r0 = m + a * h;
            const int32_t* r1 = r0 + h;
            int64_t s0 = 0, s1 = 0, t0 = 0, t1 = 0;
            for (int k = 0; k < h; k += 2) {
                s0 += d[k] * r0[k];
                t0 += d[k + 1] * r0[k + 1];
                s1 += d[k] * r1[k];
                t1 += d[k + 1] * r1[k + 1];
            }
            out[2 * a + 1] = (s0 + t0 + (1 << 26)) >> 27;
            out[2 * a + 3] = (s1 + t1 + (1 << 26)) >> 27;
        }
    } else {
        out[1] = (d[0] * m[0] + (1 << 26)) >> 27;
    }
    for (int a = 0; a < h; ++a) out[2 * a] = even[a];
}

inline int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < -INT32_MAX ? -INT32_MAX : (int32_t)v; }

}  // namespace

void synthesizeFixed(MP3Decoder* d, int ch, int16_t* out, int stride)
{
    const SynthTables& t = tables();
    Work* w = d->work;
    const int32_t* x = w->spectrum[ch];
    int32_t* v = w->v[ch];
    for (int slot = 0; slot < 18; ++slot) {
        int64_t s[32], r[32];
        const int64_t kLimit = 1 << 27;  // 16 x full scale: more only ever clips
        for (int k = 0; k < 32; ++k) {
            int64_t v = x[k * 18 + slot];
            s[k] = v > kLimit ? kLimit : v < -kLimit ? -kLimit : v;
        }
        dct(t, s, r, 32);
        int32_t a[32];
        for (int j = 0; j < 32; ++j) a[j] = clamp32(r[j]);
        int o = w->vOffset[ch] = (w->vOffset[ch] - 64) & 1023;
        int32_t* nv = v + o;
        for (int i = 0; i < 16; ++i) nv[i] = a[16 + i];
        nv[16] = 0;
        for (int i = 17; i < 48; ++i) nv[i] = -a[48 - i];
        for (int i = 48; i < 64; ++i) nv[i] = -a[i - 48];
        // Each tap's 32 ring values are contiguous: o is a multiple of 64.
        int64_t sum[32] = {};
        for (int i = 0; i < 8; ++i) {
            const int32_t* w0 = t.window + 64 * i;
            const int32_t* v0 = v + ((o + 128 * i) & 1023);
            const int32_t* v1 = v + ((o + 128 * i + 96) & 1023);
            for (int j = 0; j < 32; ++j) sum[j] += (int64_t)w0[j] * v0[j] + (int64_t)w0[32 + j] * v1[j];
        }
        int16_t* pcm = out + slot * 32 * stride;
        for (int j = 0; j < 32; ++j) {
            int64_t s = (sum[j] + (1 << 25)) >> 26;
            pcm[j * stride] = (int16_t)(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
        }
    }
}

namespace {

// The float path: the same window values, scaled so the sum is the output
// sample, and the DCT-32 by halving (each odd half folded through
// 1 / (2 cos)), about 80 products instead of 340. The transform is in
// double: the folds grow loud inputs tenfold and float then loses steps.
struct FloatTables {
    float window[512];
    double fold32[16], fold16[8], fold8[4], fold4[2], fold2[1];
};
FloatTables* floatTables;

void buildFloat()
{
    const SynthTables& it = tables();
    FloatTables* t = new FloatTables();
    for (int i = 0; i < 512; ++i) t->window[i] = (float)(it.window[i] / 67108864.0);
    auto fill = [](double* f, int n) {
        for (int k = 0; k < n / 2; ++k) f[k] = (0.5 / cos(M_PI * (2 * k + 1) / (2.0 * n)));
    };
    fill(t->fold32, 32);
    fill(t->fold16, 16);
    fill(t->fold8, 8);
    fill(t->fold4, 4);
    fill(t->fold2, 2);
    floatTables = t;
}

const FloatTables& floatTablesOnce()
{
    static std::once_flag once;
    std::call_once(once, buildFloat);
    return *floatTables;
}

template <int N>
const double* foldOf(const FloatTables& t)
{
    return N == 32 ? t.fold32 : N == 16 ? t.fold16 : N == 8 ? t.fold8 : N == 4 ? t.fold4 : t.fold2;
}

// out[j][l] = sum in[k][l] cos(pi j (2k + 1) / 2N), as the fixed path's dct,
// for the granule's 18 slots side by side: the innermost loops run across
// the slots, so they vectorise, and each slot's sums are formed in the same
// order as one slot's alone would be.
constexpr int kSlots = 18;
typedef double SlotRow[kSlots];

template <int N>
inline __attribute__((always_inline)) void dctSlots(const FloatTables& t, const SlotRow* in, SlotRow* out)
{
    if constexpr (N == 1) {
        for (int l = 0; l < kSlots; ++l) out[0][l] = in[0][l];
    } else {
        constexpr int H = N / 2;
        const double* f = foldOf<N>(t);
        SlotRow g[H], h[H], ge[H], he[H + 1];
        for (int k = 0; k < H; ++k)
            for (int l = 0; l < kSlots; ++l) {
                g[k][l] = in[k][l] + in[N - 1 - k][l];
                h[k][l] = (in[k][l] - in[N - 1 - k][l]) * f[k];
            }
        dctSlots<H>(t, g, ge);
        dctSlots<H>(t, h, he);
        for (int l = 0; l < kSlots; ++l) he[H][l] = 0.0;
        for (int a = 0; a < H; ++a)
            for (int l = 0; l < kSlots; ++l) {
                out[2 * a][l] = ge[a][l];
                out[2 * a + 1][l] = he[a][l] + he[a + 1][l];
            }
    }
}

#if defined(__x86_64__) || defined(__i386__)
#define VX_MP3_WIDE 1
// The transform's output clamped to the ring's range and narrowed to float,
// by slot, four slots and four values a step; the baseline's values.
__attribute__((noinline, target("avx2"))) void narrowBySlotWide(const SlotRow* r, float (*a)[32])
{
    const __m256d rlo = _mm256_set1_pd(-2147483647.0), rhi = _mm256_set1_pd(2147483647.0);
    for (int j = 0; j < 32; j += 4) {
        for (int l = 0; l < 16; l += 4) {
            __m128 f0 = _mm256_cvtpd_ps(_mm256_min_pd(_mm256_max_pd(_mm256_loadu_pd(&r[j][l]), rlo), rhi));
            __m128 f1 = _mm256_cvtpd_ps(_mm256_min_pd(_mm256_max_pd(_mm256_loadu_pd(&r[j + 1][l]), rlo), rhi));
            __m128 f2 = _mm256_cvtpd_ps(_mm256_min_pd(_mm256_max_pd(_mm256_loadu_pd(&r[j + 2][l]), rlo), rhi));
            __m128 f3 = _mm256_cvtpd_ps(_mm256_min_pd(_mm256_max_pd(_mm256_loadu_pd(&r[j + 3][l]), rlo), rhi));
            _MM_TRANSPOSE4_PS(f0, f1, f2, f3);
            _mm_storeu_ps(&a[l][j], f0);
            _mm_storeu_ps(&a[l + 1][j], f1);
            _mm_storeu_ps(&a[l + 2][j], f2);
            _mm_storeu_ps(&a[l + 3][j], f3);
        }
        // Slots 16 and 17: rows j..j+3 as pairs.
        __m128 p01 = _mm_movelh_ps(_mm_cvtpd_ps(_mm_min_pd(_mm_max_pd(_mm_loadu_pd(&r[j][16]), _mm256_castpd256_pd128(rlo)), _mm256_castpd256_pd128(rhi))),
                                   _mm_cvtpd_ps(_mm_min_pd(_mm_max_pd(_mm_loadu_pd(&r[j + 1][16]), _mm256_castpd256_pd128(rlo)), _mm256_castpd256_pd128(rhi))));
        __m128 p23 = _mm_movelh_ps(_mm_cvtpd_ps(_mm_min_pd(_mm_max_pd(_mm_loadu_pd(&r[j + 2][16]), _mm256_castpd256_pd128(rlo)), _mm256_castpd256_pd128(rhi))),
                                   _mm_cvtpd_ps(_mm_min_pd(_mm_max_pd(_mm_loadu_pd(&r[j + 3][16]), _mm256_castpd256_pd128(rlo)), _mm256_castpd256_pd128(rhi))));
        _mm_storeu_ps(&a[16][j], _mm_shuffle_ps(p01, p23, 0x88));
        _mm_storeu_ps(&a[17][j], _mm_shuffle_ps(p01, p23, 0xDD));
    }
}

// The granule's 576 sums rounded to 16 bits and stored, as the baseline does
// slot by slot: eight samples a step, stereo merged into the frames.
inline __attribute__((always_inline, target("avx2"))) __m256i round8(const float* p)
{
    const __m256 flo = _mm256_set1_ps(-32768.0f), fhi = _mm256_set1_ps(32767.0f), bias = _mm256_set1_ps(32768.5f);
    __m256 r = _mm256_add_ps(_mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(p), flo), fhi), bias);
    return _mm256_sub_epi32(_mm256_cvttps_epi32(r), _mm256_set1_epi32(32768));
}

__attribute__((noinline, target("avx2"))) void finishWide(const float* sums, int16_t* out, int ch, int stride)
{
    for (int i = 0; i < 576; i += 16) {
        __m256i q = _mm256_permute4x64_epi64(_mm256_packs_epi32(round8(sums + i), round8(sums + i + 8)), 0xD8);
        if (stride == 1) {
            _mm256_storeu_si256((__m256i*)(out + i), q);
            continue;
        }
        // Stereo: this channel's half of each frame, the other channel's kept.
        __m256i lo = _mm256_unpacklo_epi16(q, q), hi = _mm256_unpackhi_epi16(q, q);
        __m256i* f = (__m256i*)(out - ch + 2 * i);
        __m256i f0 = _mm256_permute2x128_si256(lo, hi, 0x20), f1 = _mm256_permute2x128_si256(lo, hi, 0x31);
        if (ch) {
            f0 = _mm256_blend_epi16(_mm256_loadu_si256(f), f0, 0xAA);
            f1 = _mm256_blend_epi16(_mm256_loadu_si256(f + 1), f1, 0xAA);
        } else {
            f0 = _mm256_blend_epi16(_mm256_loadu_si256(f), f0, 0x55);
            f1 = _mm256_blend_epi16(_mm256_loadu_si256(f + 1), f1, 0x55);
        }
        _mm256_storeu_si256(f, f0);
        _mm256_storeu_si256(f + 1, f1);
    }
}
#endif

// Slot by slot: the sums to 16-bit samples, stored at `stride`.
inline __attribute__((always_inline)) void finishBaseline(const float (*sums)[32], int16_t* out, int ch, int stride)
{
    for (int slot = 0; slot < kSlots; ++slot) {
        const float* sum = sums[slot];
        // Biased to positive so truncation rounds (no libm call per sample).
        // After the clamp r + 32768.5 lies within [0.5, 65535.5]: no step past 32767.
        int16_t q[32];
#if defined(__SSE2__)
        const __m128 flo = _mm_set1_ps(-32768.0f), fhi = _mm_set1_ps(32767.0f), bias = _mm_set1_ps(32768.5f);
        const __m128i unbias = _mm_set1_epi32(32768);
        for (int j = 0; j < 32; j += 8) {
            __m128 r0 = _mm_add_ps(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(sum + j), flo), fhi), bias);
            __m128 r1 = _mm_add_ps(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(sum + j + 4), flo), fhi), bias);
            __m128i q0 = _mm_sub_epi32(_mm_cvttps_epi32(r0), unbias);
            __m128i q1 = _mm_sub_epi32(_mm_cvttps_epi32(r1), unbias);
            _mm_storeu_si128((__m128i*)(q + j), _mm_packs_epi32(q0, q1));
        }
#else
        for (int j = 0; j < 32; ++j) {
            float r = sum[j] > 32767.0f ? 32767.0f : sum[j] < -32768.0f ? -32768.0f : sum[j];
            q[j] = (int16_t)((int32_t)(r + 32768.5f) - 32768);
        }
#endif
        int16_t* pcm = out + slot * 32 * stride;
#if defined(__SSE2__)
        if (stride == 2) {
            // Stereo frames: this channel's half of each, the other channel's kept.
            int16_t* frames = pcm - ch;
            const __m128i mine = ch ? _mm_set1_epi32((int)0xFFFF0000u) : _mm_set1_epi32(0xFFFF);
            for (int j = 0; j < 32; j += 8) {
                __m128i v = _mm_loadu_si128((const __m128i*)(q + j));
                __m128i* f = (__m128i*)(frames + 2 * j);
                __m128i f0 = _mm_loadu_si128(f), f1 = _mm_loadu_si128(f + 1);
                f0 = _mm_or_si128(_mm_and_si128(_mm_unpacklo_epi16(v, v), mine), _mm_andnot_si128(mine, f0));
                f1 = _mm_or_si128(_mm_and_si128(_mm_unpackhi_epi16(v, v), mine), _mm_andnot_si128(mine, f1));
                _mm_storeu_si128(f, f0);
                _mm_storeu_si128(f + 1, f1);
            }
            continue;
        }
#endif
        if (stride == 1) {
            memcpy(pcm, q, sizeof q);
            continue;
        }
        for (int j = 0; j < 32; ++j) pcm[j * stride] = q[j];
    }
}

// One body for the baseline and the 256-bit build of it: no fused
// multiply-add in either, so both give the same samples. `wide` takes the
// 256-bit helpers for the steps the compiler does not widen by itself.
inline __attribute__((always_inline)) void synthesizeBody(MP3Decoder* d, int ch, int16_t* out, int stride, bool wide)
{
    const FloatTables& t = floatTablesOnce();
    Work* w = d->work;
    const int32_t* x = w->spectrum[ch];
    float* v = w->vf[ch];
    const double kRing = 2147483647.0;
    SlotRow s[32], r[32];
    float a[kSlots][32];    // by slot, so each slot's ring fill reads it in order
    // Clamped as integers (the limit, 16 x full scale as the fixed path's, is
    // exact in double): the loop vectorises at either width.
    const int32_t kLimit = 1 << 27;
    double* sd = &s[0][0];
    for (int i = 0; i < 32 * kSlots; ++i) {
        int32_t e = x[i];
        e = e > kLimit ? kLimit : e < -kLimit ? -kLimit : e;
        sd[i] = (double)e;
    }
    dctSlots<32>(t, s, r);
#ifdef VX_MP3_WIDE
    if (wide) narrowBySlotWide(r, a);
    else
#else
    (void)wide;
#endif
    {
#if defined(__SSE2__)
        // The clamps by min / max instructions: compare chains on floats stay
        // scalar (they may trap, so the compiler does not vectorise them).
        const __m128d rlo = _mm_set1_pd(-kRing), rhi = _mm_set1_pd(kRing);
        for (int j = 0; j < 32; ++j)
            for (int l = 0; l < kSlots; l += 2) {
                __m128 f = _mm_cvtpd_ps(_mm_min_pd(_mm_max_pd(_mm_loadu_pd(&r[j][l]), rlo), rhi));
                _mm_store_ss(&a[l][j], f);
                _mm_store_ss(&a[l + 1][j], _mm_shuffle_ps(f, f, 1));
            }
#else
        for (int j = 0; j < 32; ++j)
            for (int l = 0; l < kSlots; ++l) {
                double e = r[j][l];
                a[l][j] = (float)(e > kRing ? kRing : e < -kRing ? -kRing : e);
            }
#endif
    }
    float sums[kSlots][32];
    for (int slot = 0; slot < kSlots; ++slot) {
        int o = w->vOffset[ch] = (w->vOffset[ch] - 64) & 1023;
        float* nv = v + o;
        const float* as = a[slot];
        for (int i = 0; i < 16; ++i) nv[i] = as[16 + i];
        nv[16] = 0.0f;
        for (int i = 17; i < 48; ++i) nv[i] = -as[48 - i];
        for (int i = 48; i < 64; ++i) nv[i] = -as[i - 48];
        float* __restrict sum = sums[slot];   // the ring and window are only read here
        for (int j = 0; j < 32; ++j) sum[j] = 0.0f;
        for (int i = 0; i < 8; ++i) {
            const float* w0 = t.window + 64 * i;
            const float* v0 = v + ((o + 128 * i) & 1023);
            const float* v1 = v + ((o + 128 * i + 96) & 1023);
            for (int j = 0; j < 32; ++j) sum[j] += w0[j] * v0[j] + w0[32 + j] * v1[j];
        }
    }
#ifdef VX_MP3_WIDE
    if (wide && (stride == 1 || (stride == 2 && (ch == 0 || ch == 1)))) {
        finishWide(&sums[0][0], out, ch, stride);
        return;
    }
#endif
    finishBaseline(sums, out, ch, stride);
}

__attribute__((noinline)) void synthesizeBaseline(MP3Decoder* d, int ch, int16_t* out, int stride)
{
    synthesizeBody(d, ch, out, stride, false);
}

#ifdef VX_MP3_WIDE
__attribute__((noinline, target("avx2"))) void synthesizeWide(MP3Decoder* d, int ch, int16_t* out, int stride)
{
    synthesizeBody(d, ch, out, stride, true);
}

bool haveWide() { return cpu_hasAVX2() != 0; }
#endif

std::atomic<bool> onlyBaseline{ false };

}  // namespace

bool baselineOnly(bool on) { return onlyBaseline.exchange(on); }

bool wideBuilds()
{
#ifdef VX_MP3_WIDE
    return haveWide() && !onlyBaseline.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void synthesize(MP3Decoder* d, int ch, int16_t* out, int stride)
{
#ifdef VX_MP3_WIDE
    if (wideBuilds()) {
        synthesizeWide(d, ch, out, stride);
        return;
    }
#endif
    synthesizeBaseline(d, ch, out, stride);
}

}  // namespace mp3
