// Argument types shared by every drawing routine: the integer rect (max
// exclusive) used as clip and as the touched area, colours and patterns,
// draw modes, flips, line caps and polygon fill rules. C-compatible.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// minx..maxx-1, miny..maxy-1; empty when a min is not below its max.
// All zero means "nothing".
typedef struct LCDIntRect {
    int minx, maxx, miny, maxy;
} LCDIntRect;

// A solid colour 0..3, or any other value: a pointer to an LCDPatternData.
typedef uintptr_t LCDColorValue;

typedef enum LCDSolidColor {
    kColorBlack = 0,
    kColorWhite = 1,
    kColorClear = 2,
    kColorXOR = 3
} LCDSolidColor;

// Bytes 0..7 pattern rows, 8..15 mask rows (1 = drawn). Anchored at the
// destination bitmap's origin: row y uses byte y mod 8.
typedef uint8_t LCDPatternData[16];

typedef enum LCDDrawMode {
    kDrawModeCopy = 0,
    kDrawModeWhiteTransparent = 1,
    kDrawModeBlackTransparent = 2,
    kDrawModeFillWhite = 3,
    kDrawModeFillBlack = 4,
    kDrawModeXOR = 5,
    kDrawModeNXOR = 6,
    kDrawModeInverted = 7,
    kDrawModeForceInt = 0x7FFFFFFF  // any int is a valid value (others draw nothing)
} LCDDrawMode;

typedef enum LCDImageFlip {
    kImageUnflipped = 0,
    kImageFlippedX = 1,
    kImageFlippedY = 2,
    kImageFlippedXY = 3,
    kImageFlipForceInt = 0x7FFFFFFF
} LCDImageFlip;

typedef enum LCDLineCap {
    kLineCapStyleButt = 0,
    kLineCapStyleSquare = 1,
    kLineCapStyleRound = 2,
    kLineCapForceInt = 0x7FFFFFFF
} LCDLineCap;

typedef enum LCDFillRule {
    kPolygonFillNonZero = 0,
    kPolygonFillEvenOdd = 1,
    kPolygonFillForceInt = 0x7FFFFFFF
} LCDFillRule;

static inline LCDIntRect LCDIntRect_make(int minx, int maxx, int miny, int maxy)
{
    LCDIntRect r = { minx, maxx, miny, maxy };
    return r;
}

static inline int LCDIntRect_isEmpty(LCDIntRect r)
{
    return r.minx >= r.maxx || r.miny >= r.maxy;
}

// Intersection; all zero when empty.
static inline LCDIntRect LCDIntRect_intersect(LCDIntRect a, LCDIntRect b)
{
    LCDIntRect r;
    r.minx = a.minx > b.minx ? a.minx : b.minx;
    r.maxx = a.maxx < b.maxx ? a.maxx : b.maxx;
    r.miny = a.miny > b.miny ? a.miny : b.miny;
    r.maxy = a.maxy < b.maxy ? a.maxy : b.maxy;
    if (r.minx >= r.maxx || r.miny >= r.maxy) {
        LCDIntRect z = { 0, 0, 0, 0 };
        return z;
    }
    return r;
}

// Bounding rect of the non-empty ones; all zero when both are empty.
static inline LCDIntRect LCDIntRect_union(LCDIntRect a, LCDIntRect b)
{
    if (LCDIntRect_isEmpty(a)) return LCDIntRect_isEmpty(b) ? LCDIntRect_make(0, 0, 0, 0) : b;
    if (LCDIntRect_isEmpty(b)) return a;
    LCDIntRect r;
    r.minx = a.minx < b.minx ? a.minx : b.minx;
    r.maxx = a.maxx > b.maxx ? a.maxx : b.maxx;
    r.miny = a.miny < b.miny ? a.miny : b.miny;
    r.maxy = a.maxy > b.maxy ? a.maxy : b.maxy;
    return r;
}

#ifdef __cplusplus
}
#endif
