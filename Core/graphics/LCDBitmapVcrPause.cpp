// The pause-noise filter: a copy of an image that looks like a paused video
// tape. One process-wide 16-bit shift register drives it, so successive
// calls give different noise.
#include <string.h>

#include "foundation/allocator.h"
#include "graphics/LCDBitmap.h"

// Builds a noisy copy of a bitmap row by row: a row becomes snow, a nearly white streak, or the
// source row shifted sideways with specks. One random step is taken per row and one per pixel, and
// the register is stored back only after a complete run, so a null source or failed allocation
// leaves it unchanged.
static uint32_t noiseState = 45485;

static inline uint32_t advance(uint32_t s)
{
    // Bits 0, 2, 3 and 5 feed bit 15, so state 1 becomes 32768. Zero would map to itself, hence
    // the nonzero start.
    return (s >> 1) | (((s ^ (s >> 2) ^ (s >> 3) ^ (s >> 5)) & 1) << 15);
}

LCDBitmap* LCDBitmap_vcrPauseFilter(const LCDBitmap* src)
{
    if (!src) return nullptr;
    int withMask = (src->flags & kBitmapHasMask) != 0;
    int W = src->width, H = src->height, RB = src->rowbytes;
    LCDBitmap* out = (LCDBitmap*)vx_malloc((size_t)LCDBitmap_allocSize(RB, H, withMask));
    if (!out) return nullptr;
    LCDBitmap_initWithData(out, nullptr, nullptr, W, H, RB, withMask);
    out->leftMargin = src->leftMargin;
    out->rightMargin = src->rightMargin;
    out->topMargin = src->topMargin;
    out->bottomMargin = src->bottomMargin;
    const uint8_t* sp = LCDBitmap_getPixelPlane(src);
    uint8_t* dp = LCDBitmap_getPixelPlane(out);
    long planeBits = (long)RB * H * 8;

    uint32_t s = advance(noiseState);
    float d = (float)(s % 14);
    for (int i = 0; i < H; i++) {
        s = advance(s);
        uint32_t r0 = s;
        uint8_t* row = dp + (size_t)i * RB;
        uint32_t v = r0;
        // Snow thickens downwards: 1 in 10 remainders from row 211, 3 from 221 and 7 from 231.
        bool snow = (i > 230 && r0 % 10 > 2) || (i > 220 && i <= 230 && r0 % 10 > 6) ||
                    (i > 210 && i <= 220 && r0 % 10 == 9);
        if (snow) {
            for (int j = 0; j < W; j++) {
                s = advance(s);
                if (s % 10 < 2) row[j >> 3] |= (uint8_t)(0x80 >> (j & 7));
            }
        } else if (r0 % 60 == 16) {
            for (int j = 0; j < W; j++) {
                s = advance(s);
                if (s % 8 != 2) row[j >> 3] |= (uint8_t)(0x80 >> (j & 7));
            }
        } else {
            // floor also rounds negative shifts down, where a cast would go towards zero.
            int h = (int)__builtin_floorf(d);
            for (int j = 0; j < W; j++) {
                s = advance(s);
                uint32_t q = s % 177;
                v = q;
                bool white = q == 65;
                if (!white && q >= 2) {
                    long pos = h + j;
                    if (pos >= 0) {
                        // Positions left of the row stay black, and the bound keeps reads inside
                        // the source plane.
                        long bit = (long)i * RB * 8 + pos;
                        if (bit < planeBits && (sp[bit >> 3] & (0x80 >> (bit & 7)))) white = true;
                    }
                }
                if (white) row[j >> 3] |= (uint8_t)(0x80 >> (j & 7));
            }
        }
        // The shift drifts by -1.64 to 1.36 per row.
        d += (float)(v % 4) - 1.64f;
    }
    noiseState = s;
    if (withMask) memcpy(LCDBitmap_getMaskPlane(out), LCDBitmap_getMaskPlane(src), (size_t)RB * H);
    return out;
}
