// A coarse spatial index of numbered screen rects: one bitset of items per
// 16-pixel column band and one per row band. An item is entered in every
// band its closed extent (edges included) touches, so the items whose rects
// touch or overlap a query rect are always among the candidates the index
// returns; the caller tests the candidates exactly. Coordinates outside the
// bands count as the nearest band, which keeps that guarantee for any rect.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "graphics/LCDTypes.h"

enum { kBandShift = 4, kBandsX = 25, kBandsY = 15 };  // 16-pixel bands: a sprite-sized rect meets few others

typedef struct LCDBandIndex {
    int words;       // 64-bit words per bitset: items 0 .. 64 * words - 1
    uint64_t* bits;  // kBandsX column bitsets, then kBandsY row bitsets
    uint64_t* cand;  // words of candidates from the last query
} LCDBandIndex;

// Room for items 0 .. count-1; new words are zero. 0 when out of memory
// (the index is then unchanged).
int LCDBandIndex_reserve(LCDBandIndex* ix, int count);
void LCDBandIndex_release(LCDBandIndex* ix);
void LCDBandIndex_clear(LCDBandIndex* ix);
// Entering and removing are in line: the redraw enters every sprite each frame.
static inline int LCDBandIndex_band(int v, int bands)
{
    if (v < 0) return 0;
    v >>= kBandShift;
    return v >= bands ? bands - 1 : v;
}

static inline void LCDBandIndex_set(LCDBandIndex* ix, int item, LCDIntRect r, int on)
{
    uint64_t bit = 1ull << (item & 63);
    size_t w = (size_t)(item >> 6), W = (size_t)ix->words;
    int x1 = LCDBandIndex_band(r.maxx, kBandsX), y1 = LCDBandIndex_band(r.maxy, kBandsY);
    uint64_t* col = ix->bits + w;
    uint64_t* row = ix->bits + (size_t)kBandsX * W + w;
    for (int b = LCDBandIndex_band(r.minx, kBandsX); b <= x1; b++) {
        uint64_t* v = col + (size_t)b * W;
        *v = on ? *v | bit : *v & ~bit;
    }
    for (int b = LCDBandIndex_band(r.miny, kBandsY); b <= y1; b++) {
        uint64_t* v = row + (size_t)b * W;
        *v = on ? *v | bit : *v & ~bit;
    }
}

static inline void LCDBandIndex_add(LCDBandIndex* ix, int item, LCDIntRect r)
{
    LCDBandIndex_set(ix, item, r, 1);
}

static inline void LCDBandIndex_remove(LCDBandIndex* ix, int item, LCDIntRect r)
{
    LCDBandIndex_set(ix, item, r, 0);
}
// Fills ix->cand with the candidates among items 0 .. count-1 for r and
// returns the number of words to look at.
int LCDBandIndex_query(LCDBandIndex* ix, LCDIntRect r, int count);
