// LCDBitmap: the one-bit image block. A 16-byte header followed by the pixel
// plane and an optional mask plane, or (externalPlanes) two plane pointers at
// offsets 16 and 24. Pixels MSB first, 1 = white; mask 1 = opaque. The same
// bytes are the body of compiled image files, so the layout is fixed.
// The block ends with a 0..3 byte pad so word-wise row writers stay inside it.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "graphics/LCDTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LCDBitmap {
    uint16_t width;         // content width in pixels
    uint16_t height;        // content height in rows
    uint16_t rowbytes;      // bytes per row of each plane
    uint16_t leftMargin;    // transparent columns/rows around the content
    uint16_t rightMargin;
    uint16_t topMargin;
    uint16_t bottomMargin;
    uint8_t flags;          // kBitmap* bits below
    uint8_t stencilFlags;   // bit 0 tiled
} LCDBitmap;

enum {
    kBitmapHasMask = 0x01,
    kBitmapMaskSpace = 0x02,
    kBitmapResizable = 0x04,
    kBitmapExternalPlanes = 0x08,
    kBitmapOwnsPlanes = 0x10,
    kBitmapInverted = 0x20,
    kBitmapInTable = 0x40,
    kBitmapDrawnInto = 0x80
};

enum { kStencilTiled = 0x01 };

// Plane access (inline or by pointer). The mask plane is null without hasMask.
uint8_t* LCDBitmap_getPixelPlane(const LCDBitmap* bitmap);
uint8_t* LCDBitmap_getMaskPlane(const LCDBitmap* bitmap);
static inline uint8_t* LCDBitmap_rowPtr(const LCDBitmap* b, int y)
{
    return LCDBitmap_getPixelPlane(b) + (size_t)y * b->rowbytes;
}

LCDBitmap* LCDBitmap_new(int width, int height, int withMask);
LCDBitmap* LCDBitmap_newWithData(const uint8_t* pixels, const uint8_t* mask, int width, int height, int rowbytes);
LCDBitmap* LCDBitmap_newWithMargins(const uint8_t* pixels, const uint8_t* mask, int width, int height, int rowbytes,
                                    int left, int top, int right, int bottom);
LCDBitmap* LCDBitmap_newWithExternalData(uint8_t* pixels, uint8_t* mask, int width, int height, int rowbytes);
void LCDBitmap_initWithData(LCDBitmap* block, const uint8_t* pixels, const uint8_t* mask, int width, int height,
                            int rowbytes, int withMask);
int LCDBitmap_allocSize(int rowbytes, int height, int withMask);
int LCDBitmap_size(const LCDBitmap* bitmap);
LCDBitmap* LCDBitmap_copy(const LCDBitmap* bitmap);
void LCDBitmap_free(LCDBitmap* bitmap);

int LCDBitmap_getWidth(const LCDBitmap* bitmap);   // drawn width, margins included
int LCDBitmap_getHeight(const LCDBitmap* bitmap);

int LCDBitmap_expandPadding(LCDBitmap* bitmap);
int LCDBitmap_addMask(LCDBitmap* bitmap, const LCDBitmap* source, int opaque);
int LCDBitmap_removeMask(LCDBitmap* bitmap);
int LCDBitmap_setMask(LCDBitmap* bitmap, LCDBitmap* maskBitmap);
LCDBitmap* LCDBitmap_getMask(const LCDBitmap* bitmap);

// 0 black, 1 white, 2 clear (outside the content, or mask bit 0).
int LCDBitmap_getPixel(const LCDBitmap* bitmap, int x, int y);
LCDIntRect LCDBitmap_getContentRect(const LCDBitmap* bitmap);
LCDIntRect LCDBitmap_getFlippedContentRect(const LCDBitmap* bitmap, LCDImageFlip flip);

void LCDBitmap_erase(LCDBitmap* bitmap, int colour);
void LCDBitmap_eraseMask(LCDBitmap* bitmap, int value);
LCDIntRect LCDBitmap_clear(LCDBitmap* bitmap, LCDColorValue colour);
void LCDBitmap_getPattern(const LCDBitmap* bitmap, int x, int y, LCDPatternData out);
LCDBitmap* LCDBitmap_invert(const LCDBitmap* bitmap);
void LCDBitmap_setInverted(LCDBitmap* bitmap, int flag);
LCDBitmap* LCDBitmap_newWithAddedMargins(const LCDBitmap* bitmap, int left, int right, int top, int bottom);
LCDBitmap* LCDBitmap_vcrPauseFilter(const LCDBitmap* bitmap);

#ifdef __cplusplus
}
#endif
