// SoundSource_renderSampleData: the one routine that plays PCM into mix
// buffers, frame by frame or resampled with linear interpolation, with unity
// or ramped 4.28 gains. The loop is chosen once per call (a template per
// format and mode), so the per-frame work has no format or mode tests.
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

template <bool Wide>
inline int32_t interpolated(int32_t x0, int32_t x1, uint32_t h)
{
    int32_t w0 = (int32_t)(65536 - h), w1 = (int32_t)h;
    if (Wide) return (int32_t)(((int64_t)w0 * x0 + (int64_t)w1 * x1) / 256);
    return w0 * x0 + w1 * x1;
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

// Resampled with linear interpolation between a frame and the next one.
template <bool Wide, int Channels, bool RightOut, bool Unity>
int resampleLoop(Params& p)
{
    int done = 0;
    int32_t g = p.g;
    const int32_t s = p.s, e = p.e;
    uint32_t h = p.h;
    int32_t r = p.r;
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
        int32_t t = (int32_t)h + r;
        g += (t >> 16) * Channels;
        h = (uint32_t)t & 0xFFFF;
        r += p.d;
    }
    p.g = g;
    p.h = h;
    p.lg = lg;
    p.rg = rg;
    return done;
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
