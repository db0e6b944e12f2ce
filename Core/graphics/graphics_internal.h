// Helpers shared by the graphics files: unaligned 32-bit row word access and
// conversion between memory-order words and big-endian (pixel-order) words.
// Bitmap rows need not be word aligned (rowbytes 50 is common), so every
// access to a bitmap row word goes through memcpy.
#pragma once
#include <stdint.h>
#include <string.h>

static inline uint32_t gfx_load32(const void* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

static inline void gfx_store32(void* p, uint32_t v)
{
    memcpy(p, &v, 4);
}

// Memory-order word <-> pixel-order word (bit 31 = first pixel).
static inline uint32_t gfx_be(uint32_t v)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    return __builtin_bswap32(v);
#endif
}

static inline uint64_t gfx_be64(uint64_t v)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    return __builtin_bswap64(v);
#endif
}

// Pixel-order mask of bits a..b-1 of a word (0 <= a <= b <= 32).
static inline uint32_t gfx_bitRange(int a, int b)
{
    uint32_t hi = a >= 32 ? 0u : (0xFFFFFFFFu >> a);
    uint32_t lo = b >= 32 ? 0u : (0xFFFFFFFFu >> b);
    return hi & ~lo;
}

static inline uint32_t gfx_reverse32(uint32_t v)
{
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    return __builtin_bswap32(v);
}

static inline int gfx_min(int a, int b) { return a < b ? a : b; }
static inline int gfx_max(int a, int b) { return a > b ? a : b; }

// Floor division and modulo for possibly negative numerators.
static inline int gfx_floorDiv(int a, int b)
{
    int q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
static inline int gfx_floorMod(int a, int b)
{
    int m = a % b;
    return m < 0 ? m + b : m;
}

// Short row copies and fills. Compilers turn variable-length memcpy/memset
// into "rep movs"/"rep stos", whose start-up cost dominates rows of 50 bytes;
// eight bytes at a time is several times faster there.
static inline void gfx_copyBytes(uint8_t* d, const uint8_t* s, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        memcpy(&v, s + i, 8);
        memcpy(d + i, &v, 8);
    }
    for (; i < n; i++) d[i] = s[i];
}

static inline void gfx_fillBytes(uint8_t* d, uint8_t value, size_t n)
{
    uint64_t v = 0x0101010101010101ull * value;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) memcpy(d + i, &v, 8);
    for (; i < n; i++) d[i] = value;
}

// Game coordinates are clamped to +-2^28 on entry to the primitives, so
// sums of two coordinates or sizes never overflow an int. Shapes that large
// are far outside any bitmap; only their visible slope may differ.
enum { kGfxCoordLimit = 1 << 28 };
static inline int gfx_clampCoord(int v)
{
    return v < -kGfxCoordLimit ? -kGfxCoordLimit : v > kGfxCoordLimit ? kGfxCoordLimit : v;
}

// How many row or column steps an ellipse walks before it jumps to a later
// state through the closed forms; tests set 0 (always jump) or a huge limit
// (never) to compare the two. Returns the limit before.
int LCDEllipse_setStepLimit(int steps);

// Whether display lists keep their sprite table from frame to frame; tests
// set 0 to run the plain walks beside it. Returns the setting before.
int LCDDisplayList_setSpriteTable(int on);

// A float coordinate to an int towards zero, NaN as 0, clamped to the limit
// (sums of three such values stay in range).
static inline int gfx_truncateCoord(float v)
{
    if (!(v == v)) return 0;
    const float lim = (float)kGfxCoordLimit;
    if (v < -lim) return -kGfxCoordLimit;
    if (v > lim) return kGfxCoordLimit;
    return (int)v;
}

// The draw mode's effect on one memory-order word of a row (32 or 64 bits, or
// a byte vector; always in line, so vectors never cross a call):
// returns the new destination word and narrows the write mask M for the
// transparent modes (so a masked blit marks only what was written). Modes
// past 7 are not passed here.
template <int MODE, typename Word>
static inline __attribute__((always_inline)) Word gfx_blitWord(Word d, Word s, Word& M)
{
    switch (MODE) {
    case 0: return (s & M) | (d & ~M);
    case 1: M &= ~s; return (s & M) | (d & ~M);
    case 2: M &= s; return (s & M) | (d & ~M);
    case 3: return d | M;
    case 4: return d & ~M;
    case 5: return d ^ (s & M);
    case 6: return d ^ (~s & M);
    default: return (~s & M) | (d & ~M);
    }
}
