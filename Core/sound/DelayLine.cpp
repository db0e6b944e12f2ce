// The delay line's ring buffer render with feedback, its length changes
// (grown into new buffers oldest-first, shrunk in place keeping the oldest
// frames), and the taps' reads: straight, crossfaded between the old and new
// read position within a block, or glided for an interpolating modulator.
// A glide covers k = n - (d - l) frames, so the next block's read position
// continues exactly where the glide ended.
#include "sound/DelayLine.h"

#include <string.h>

#include "foundation/allocator.h"
#include "sound/SoundEffects.h"
#include "sound/sound_internal.h"

using vxsound::addScaled;

namespace {

// Gains are 4.28 fixed point, so a gain of 1.0 (1 << 28) leaves x / 16 after the shift, and shl4
// restores the level: x = 1600 gives 100, then 1600 again.
inline int32_t mul32(int64_t g, int64_t x) { return (int32_t)((g * x) >> 32); }
inline int32_t shl4(int32_t v) { return (int32_t)((uint32_t)v << 4); }
inline int32_t wrap(int64_t i, int32_t length)
{
    // The remainder takes the sign of i, so a position before the start is moved up by one length:
    // -3 in a length of 10 gives 7. The length must be above zero.
    int64_t r = i % length;
    return (int32_t)(r < 0 ? r + length : r);
}

// The frame at the write position is the oldest one, so it is read for both the output and the
// feedback before the new value replaces it. W scales this delayed frame and D the input.
void process(int32_t* io, int32_t* B, int n, int32_t w, int32_t length, int32_t W, int32_t D, float feedback)
{
    const bool fb = feedback > 0.0f;
    const int32_t F = SoundEffect_gain428(feedback);
    int32_t j = w;
    for (int i = 0; i < n; ++i) {
        int32_t x = io[i];
        io[i] = shl4(mul32(W, B[j]) + mul32(D, x));
        // With feedback the input is shifted down by 4 to match the scale of mul32 before the sum
        // is scaled back. Zero or negative feedback stores the input unchanged.
        B[j] = fb ? shl4((x >> 4) + mul32(F, B[j])) : x;
        if (++j == length) j = 0;
    }
}

// Mixes n frames into out, starting at a position that must already lie within the buffer. Equal
// gains take the plain loop, others a linear ramp.
void addRead(int32_t* out, const int32_t* src, int32_t at, int32_t length, int n, int32_t g0, int32_t g1)
{
    int32_t j = at;
    if (g0 == g1) {
        for (int i = 0; i < n; ++i) {
            out[i] = addScaled(out[i], src[j], g0);
            if (++j == length) j = 0;
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        // The ramp stops one step short of g1, which belongs to the next block's first frame: 0 to
        // 1000 over 4 frames gives 0, 250, 500, 750.
        int32_t g = (int32_t)(g0 + ((int64_t)i * ((int64_t)g1 - g0)) / n);
        out[i] = addScaled(out[i], src[j], g);
        if (++j == length) j = 0;
    }
}

}  // namespace

extern "C" {

int DelayLine_init(DelayLine* line, int length, int stereo)
{
    if (line == nullptr) return 0;
    // Clearing first means that each failure below leaves length 0 and null buffers, which both
    // renders answer with 0.
    memset(line, 0, sizeof *line);
    SoundEffect_init(&line->effect);
    line->effect.render = DelayLine_render;
    if (stereo) line->effect.flags |= kEffectStereo;
    if (length <= 0) return 0;
    line->left = (int32_t*)vx_calloc((size_t)length, sizeof(int32_t));
    line->right = stereo ? (int32_t*)vx_calloc((size_t)length, sizeof(int32_t)) : nullptr;
    if (line->left == nullptr || (stereo && line->right == nullptr)) {
        vx_free(line->left);
        vx_free(line->right);
        line->left = line->right = nullptr;
        return 0;
    }
    line->length = length;
    return 1;
}

void DelayLine_free(DelayLine* line)
{
    if (line == nullptr) return;
    vx_free(line->left);
    vx_free(line->right);
    line->left = line->right = nullptr;
    line->length = 0;
}

void DelayLine_setLength(DelayLine* line, int N)
{
    if (line == nullptr || N <= 0) return;
    std::lock_guard<std::recursive_mutex> g(soundLib.mutex);
    const int32_t M = line->length, w = line->writeIndex;
    if (N == M) return;
    // Growing allocates each new buffer before the old ones are released, so a failed allocation
    // leaves the line as it was.
    if (N > M) {
        int32_t* bufs[2] = {line->left, line->right};
        int32_t* grown[2] = {nullptr, nullptr};
        for (int c = 0; c < 2; ++c) {
            if (c == 1 && bufs[1] == nullptr) break;
            grown[c] = (int32_t*)vx_calloc((size_t)N, sizeof(int32_t));
            if (grown[c] == nullptr) {
                vx_free(grown[0]);
                return;
            }
            if (bufs[c]) {
                // The copy starts at the write index, the oldest frame. With M = 10 and w = 4,
                // frames 4 to 9 land at 0 to 5 and frames 0 to 3 at 6 to 9; the zeroed rest
                // follows.
                memcpy(grown[c], bufs[c] + w, sizeof(int32_t) * (size_t)(M - w));
                memcpy(grown[c] + (M - w), bufs[c], sizeof(int32_t) * (size_t)w);
            }
        }
        vx_free(line->left);
        vx_free(line->right);
        line->left = grown[0];
        line->right = grown[1];
        line->writeIndex = 0;
    } else {
        const int32_t k = M - N;
        for (int32_t* b : {line->left, line->right}) {
            if (b == nullptr) continue;
            // The k frames just behind the write index are dropped. With M = 10, N = 7 and w = 5,
            // frames 5 to 9 move to 2 to 6 and the write index becomes 2, so the render goes on
            // from the same oldest frame. When w is at most k, one run of N frames moves to the
            // start.
            if (w > k) memmove(b + (w - k), b + w, sizeof(int32_t) * (size_t)(M - w));
            else memmove(b, b + w, sizeof(int32_t) * (size_t)N);
        }
        line->writeIndex = w > k ? w - k : 0;
    }
    line->length = N;
}

void DelayLine_setFeedback(DelayLine* line, float f)
{
    if (line) line->feedback = f;
}

int DelayLine_render(SoundEffect* e, int32_t* left, int32_t* right, int n, int audible)
{
    DelayLine* line = (DelayLine*)e;
    if (line->length <= 0 || line->left == nullptr) return 0;
    if (audible) {
        line->silenceCountdown = 0;
        line->stereoInput = right != nullptr;
    } else {
        // With a length of 1000 and blocks of 256, four silent blocks are still rendered; the
        // fifth finds 1024 and returns 0.
        if (line->silenceCountdown > line->length) return 0;
        line->silenceCountdown += n;
    }
    VXSynthSignal_step(e->mixModulator, n);
    float m = e->mix;
    if (e->mixModulator) {
        m += e->mixModulator->value;
        m = m < 0.0f ? 0.0f : (m > 1.0f ? 1.0f : m);
    }
    const int32_t W = SoundEffect_gain428(m), D = SoundEffect_gain428(1.0f - m);
    process(left, line->left, n, line->writeIndex, line->length, W, D, line->feedback);
    if (right && line->right) process(right, line->right, n, line->writeIndex, line->length, W, D, line->feedback);
    // The index moves only after both channels are processed, since both must start from the same
    // position.
    line->writeIndex = wrap((int64_t)line->writeIndex + n, line->length);
    return 1;
}

void DelayLine_addTap(DelayLineTap* tap, DelayLine* line, int delay)
{
    if (tap == nullptr || line == nullptr) return;
    memset(tap, 0, sizeof *tap);
    SoundSource_init(&tap->source, DelayLineTap_render, nullptr);
    tap->line = line;
    // Equal delays keep the first block from crossfading.
    tap->delay = tap->previousDelay = delay;
    if (line->effect.flags & kEffectStereo) tap->source.flags |= kSourceStereo;
}

void DelayLineTap_setDelay(DelayLineTap* tap, int frames)
{
    if (tap == nullptr || tap->line == nullptr || frames >= tap->line->length) return;
    tap->delay = frames;
}

void DelayLineTap_setDelayModulator(DelayLineTap* tap, VXSynthSignal* s)
{
    if (tap == nullptr) return;
    tap->delayModulator = s;
    // A fraction left by an earlier glide would shift the start of the next one.
    tap->fraction = 0;
}

VXSynthSignal* DelayLineTap_getDelayModulator(DelayLineTap* tap) { return tap ? tap->delayModulator : nullptr; }

void DelayLineTap_setChannelsFlipped(DelayLineTap* tap, int flipped)
{
    if (tap == nullptr) return;
    tap->flipped = (uint8_t)((tap->flipped & ~1) | (flipped ? 1 : 0));
}

int DelayLineTap_render(SoundSource* source, int32_t* left, int32_t* right, int n)
{
    DelayLineTap* tap = (DelayLineTap*)source;
    DelayLine* line = tap->line;
    if (line == nullptr || line->length <= 0 || line->left == nullptr) return 0;
    const int32_t length = line->length;
    // This is the line's own limit, so its taps fall silent with it.
    if (line->silenceCountdown > length) return 0;
    const int32_t *srcL, *srcR;
    if (line->right && right && (tap->flipped & 1)) {
        srcL = line->right;
        srcR = line->left;
    } else {
        srcL = line->left;
        // After mono input the right buffer is not being written, so both outputs read the left
        // one.
        srcR = (line->stereoInput && line->right) ? line->right : line->left;
    }
    int32_t d = tap->delay;
    VXSynthSignal* mod = tap->delayModulator;
    if (mod) {
        VXSynthSignal_step(mod, n);
        // The modulator's seconds are added to the fixed delay: 0.01 at 44100 Hz plus 100 frames
        // gives 541. The clamp below is needed because converting an out-of-range float to an
        // integer is undefined.
        float x = (float)SoundLib_getSampleRate() * mod->value + (float)tap->delay;
        d = x >= 2147483647.0f ? INT32_MAX : (x <= -2147483647.0f ? -INT32_MAX : (int32_t)x);
    }
    const int32_t l = tap->previousDelay;
    const int32_t w = line->writeIndex;
    // P is where the old delay would go on reading in this block, Q where the new delay starts.
    const int32_t P = wrap((int64_t)w - l, length), Q = wrap((int64_t)w - d, length);
    const int32_t VL = SoundEffect_gain428(tap->source.leftVolume), VR = SoundEffect_gain428(tap->source.rightVolume);
    if (mod && (mod->flags & kSignalInterpolate) && d != l) {
        // With n = 256 and a delay growing from 100 to 110, k is 246 and the step 62976, about
        // 0.96 buffer frames per output frame.
        int64_t k = (int64_t)n - ((int64_t)d - l);
        // A negative k would mean reading backwards, and the upper limit keeps k * 65536 within 32
        // bits even for a block of one frame. The block is skipped, and the next one starts from
        // the new delay.
        if (k < 0 || k > 32767) {
            tap->previousDelay = d;
            return 0;
        }
        const int32_t step = (int32_t)((k * 65536) / n);
        for (int ch = 0; ch < 2; ++ch) {
            int32_t* out = ch == 0 ? left : right;
            if (out == nullptr) break;
            const int32_t* src = ch == 0 ? srcL : srcR;
            const int32_t G = ch == 0 ? VL : VR;
            int32_t c = P;
            uint32_t v = tap->fraction;
            for (int i = 0; i < n; ++i) {
                // The two neighbours are weighted by v and 65536 - v. At v = 16384, a = 1600 and b
                // = 3200 give 75 + 50 = 125, and shl4 makes that 2000.
                int64_t a = src[c], b = src[c + 1 == length ? 0 : c + 1];
                int32_t read =
                    shl4((int32_t)((((b * v * 4096) >> 28) >> 4) + ((a * (int64_t)(65536 - v) * 4096) >> 32)));
                out[i] = addScaled(out[i], read, G);
                v += (uint32_t)step;
                c = wrap((int64_t)c + (v >> 16), length);
                v &= 0xFFFF;
            }
            // The fraction is stored after the last channel only, so that left and right start
            // from the same one.
            if (ch == 1 || right == nullptr) tap->fraction = (uint16_t)v;
            if (ch == 0 && right == nullptr) tap->fraction = (uint16_t)v;
        }
        tap->previousDelay = d;
        return 1;
    }
    if (d == l) {
        addRead(left, srcL, Q, length, n, VL, VL);
        if (right) addRead(right, srcR, Q, length, n, VR, VR);
    } else {
        // The old position fades out while the new one fades in over the same block, which hides
        // the jump between them.
        addRead(left, srcL, P, length, n, VL, 0);
        addRead(left, srcL, Q, length, n, 0, VL);
        if (right) {
            addRead(right, srcR, P, length, n, VR, 0);
            addRead(right, srcR, Q, length, n, 0, VR);
        }
    }
    tap->previousDelay = d;
    return 1;
}

}  // extern "C"
