// The band index behind the dirty-rect merge and the redraw's sprite
// lookups. Bitsets are small (a word per 64 items) and bands few, so a query
// is a handful of ORs and one AND per word.
#include "graphics/LCDBandIndex.h"

#include <string.h>

#include "foundation/allocator.h"

int LCDBandIndex_reserve(LCDBandIndex* ix, int count)
{
    int words = (count + 63) / 64;
    if (words <= ix->words) return 1;
    words = words < 2 * ix->words ? 2 * ix->words : words;
    size_t n = (size_t)(kBandsX + kBandsY) * (size_t)words;
    uint64_t* bits = (uint64_t*)vx_calloc(n + (size_t)words, sizeof(uint64_t));
    if (!bits) return 0;
    for (int b = 0; b < kBandsX + kBandsY && ix->bits; b++)
        memcpy(bits + (size_t)b * words, ix->bits + (size_t)b * ix->words, (size_t)ix->words * sizeof(uint64_t));
    vx_free(ix->bits);
    ix->bits = bits;
    ix->cand = bits + n;
    ix->words = words;
    return 1;
}

void LCDBandIndex_release(LCDBandIndex* ix)
{
    vx_free(ix->bits);
    ix->bits = ix->cand = nullptr;
    ix->words = 0;
}

void LCDBandIndex_clear(LCDBandIndex* ix)
{
    if (ix->bits) memset(ix->bits, 0, (size_t)(kBandsX + kBandsY) * (size_t)ix->words * sizeof(uint64_t));
}

int LCDBandIndex_query(LCDBandIndex* ix, LCDIntRect r, int count)
{
    int words = (count + 63) / 64;
    size_t W = (size_t)ix->words;
    int x0 = LCDBandIndex_band(r.minx, kBandsX), x1 = LCDBandIndex_band(r.maxx, kBandsX);
    int y0 = LCDBandIndex_band(r.miny, kBandsY), y1 = LCDBandIndex_band(r.maxy, kBandsY);
    for (int w = 0; w < words; w++) {
        uint64_t cx = 0, cy = 0;
        for (int b = x0; b <= x1; b++) cx |= ix->bits[(size_t)b * W + (size_t)w];
        for (int b = y0; b <= y1; b++) cy |= ix->bits[(size_t)(kBandsX + b) * W + (size_t)w];
        ix->cand[w] = cx & cy;
    }
    if (words > 0 && (count & 63)) ix->cand[words - 1] &= (1ull << (count & 63)) - 1;
    return words;
}
