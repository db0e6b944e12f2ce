// Internals shared by the synth voice's files: the generator render loop,
// table reads, the built-in tables and generator replacement.
#pragma once
#include <stdint.h>

#include "sound/VXSynth.h"
#include "sound/sound_internal.h"

namespace vxsynth {

struct Tables {
    int16_t sine[1025];
    int16_t saw[6][256];
    int16_t tri[6][256];
    int16_t pulse[1024];
};
const Tables& tables();

// A table of 2^L entries at phase p: a 16-bit sample times 256.
inline int32_t tableRead(const int16_t* t, int L, uint32_t p)
{
    // The weights sum to 65536 and the entries stay within +-32767: the sum fits 32 bits.
    uint32_t i = p >> (32 - L);
    int32_t f = (int32_t)((p >> (16 - L)) & 0xFFFF);
    return (t[i] * (65536 - f) + f * t[(i + 1) & ((1u << L) - 1)]) >> 8;
}

// The common loop: v = value(phase) per frame, gains ramp by (end - start) / n.
template <class V>
inline int renderLoop(uint32_t* phase, int32_t* L, int32_t* R, int n, uint32_t inc, int32_t step, int32_t l0,
                      int32_t l1, int32_t r0, int32_t r1, V value)
{
    if (n <= 0) return 0;
    const int32_t ls = (int32_t)(((int64_t)l1 - l0) / n);
    const int32_t rs = (int32_t)(((int64_t)r1 - r0) / n);
    uint32_t p = *phase;
    int32_t lg = l0, rg = r0;
    if (R && l0 == r0 && l1 == r1) {
        // Equal sides (the common case): one product serves both.
        for (int i = 0; i < n; ++i) {
            int32_t t = (int32_t)(((int64_t)value(p) * lg) >> 32);
            L[i] = vxsound::shl4((L[i] >> 4) + t);
            R[i] = vxsound::shl4((R[i] >> 4) + t);
            lg += ls;
            p += inc;
            inc += (uint32_t)step;
        }
    } else if (R) {
        for (int i = 0; i < n; ++i) {
            int32_t v = value(p);
            L[i] = vxsound::addScaled(L[i], v, lg);
            R[i] = vxsound::addScaled(R[i], v, rg);
            lg += ls;
            rg += rs;
            p += inc;
            inc += (uint32_t)step;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            L[i] = vxsound::addScaled(L[i], value(p), lg);
            lg += ls;
            p += inc;
            inc += (uint32_t)step;
        }
    }
    *phase = p;
    return 1;
}

// Frees a generator's state (its dealloc callback, else the allocator).
void releaseGenerator(VXSynthGenerator* gen);
// Installs a generator under the sound mutex, releasing the previous one.
void installGenerator(VXSynth* voice, const VXSynthGenerator& gen);

}  // namespace vxsynth
