// Drives the drawing engine with byte-decoded operations: every primitive,
// bitmap draws with all modes, flips, masks and stencils, clip rects, draw
// offsets, display settings and the display row output, with coordinates
// from small to extreme. Any out-of-bounds access or overflow is a failure.
#include <stdint.h>
#include <string.h>

#include "graphics/LCDBitmapDraw.h"
#include "graphics/LCDFrame.h"
#include "graphics/LCDPrimitives.h"

namespace {

// Decodes the fuzz bytes front to back. Once they run out, byte() yields 0 without moving p, so an
// operation cut off in the middle still gets defined arguments.
struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t byte() { return n ? (n--, *p++) : 0; }
    // The first byte picks the range. Below 200, an even kind gives -100 to 410 and an odd one 150
    // to 660; from 200 up, the next four bytes form any 32-bit value, high byte first. For
    // example, bytes 1, 10 give 20 - 100 + 250 = 170. Exhausted input gives -100.
    int coord()
    {
        uint8_t kind = byte();
        if (kind < 200) return (int)byte() * 2 - 100 + (kind & 1) * 250;  // around the screen
        int32_t v = 0;
        // The shift is done unsigned, because shifting set bits through the sign of an int32_t
        // could overflow.
        for (int i = 0; i < 4; i++) v = (int32_t)((uint32_t)v << 8 | byte());
        return v;  // anything
    }
    // Ranges from -8 to 55, so widths, radii and sizes built from it are sometimes zero or
    // negative.
    int small() { return (int)(byte() % 64) - 8; }
};

// Builds a bitmap of 0 to 69 by 0 to 39 pixels, with or without a mask, and fills its planes from
// the input. Returns null if creation fails, so users of the result must check it.
LCDBitmap* makeBitmap(Input& in)
{
    int w = in.byte() % 70, h = in.byte() % 40;
    LCDBitmap* b = LCDBitmap_new(w, h, in.byte() & 1);
    if (!b) return nullptr;
    // Counts whole rows including their padding, so padding bits hold input data too. The mask
    // plane is filled with the same count.
    size_t n = (size_t)b->rowbytes * b->height;
    uint8_t* px = LCDBitmap_getPixelPlane(b);
    for (size_t i = 0; i < n; i++) px[i] = in.byte();
    if (uint8_t* m = LCDBitmap_getMaskPlane(b))
        for (size_t i = 0; i < n; i++) m[i] = in.byte();
    // The low three bits and the top bit switch the margins on, while overlapping bits supply
    // their sizes: 0xFF gives left 24, right 15, top 7, bottom 3. Nothing ties them to the
    // bitmap's width or height.
    uint8_t margins = in.byte();
    if (margins & 1) b->leftMargin = (uint16_t)(margins & 0x18);
    if (margins & 2) b->rightMargin = (uint16_t)(margins >> 4);
    if (margins & 4) b->topMargin = (uint16_t)(margins >> 5);
    if (margins & 0x80) b->bottomMargin = 3;
    if (in.byte() & 1) b->flags |= kBitmapInverted;
    return b;
}

// A colour value is either a small number, 0 to 3, or the address of a pattern. In the second case
// pat must outlive the drawing call that uses it.
LCDColorValue colour(Input& in, const LCDPatternData* pat)
{
    uint8_t c = in.byte() % 5;
    return c < 4 ? (LCDColorValue)c : (LCDColorValue)pat;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in = { data, size };
    LCDFrame* f = LCDFrame_new();
    if (!f) return 0;
    LCDBitmap* src = makeBitmap(in);
    LCDBitmap* stencil = makeBitmap(in);
    LCDPatternData pat;
    for (auto& v : pat) v = in.byte();
    // Tiling is set only together with a width of exactly 32. The width is only ever reduced, so
    // the rows allocated for the wider bitmap still cover it.
    if (stencil && (in.byte() & 1) && stencil->width >= 32) {
        stencil->width = 32;
        stencil->stencilFlags = kStencilTiled;
    }
    uint8_t rowbuf[52];
    // At most 64 operations bound the time of one run; the loop also ends as soon as the input is
    // used up.
    for (int op = 0; op < 64 && in.n; op++) {
        switch (in.byte() % 20) {
        case 0: LCD_fillRect(f, in.coord(), in.coord(), in.coord(), in.coord(), colour(in, &pat)); break;
        case 1: LCD_drawRect(f, in.coord(), in.coord(), in.coord(), in.coord(), colour(in, &pat)); break;
        case 2:
            LCD_drawLine(f, in.coord(), in.coord(), in.coord(), in.coord(), in.small(), colour(in, &pat),
                         (LCDLineCap)(in.byte() % 3));
            break;
        case 3:
            LCD_fillTriangle(f, in.coord(), in.coord(), in.coord(), in.coord(), in.coord(), in.coord(),
                             colour(in, &pat));
            break;
        case 4: {
            int n = in.byte() % 40;
            // n is at most 39, so at most 78 of the 80 slots are filled. With n = 0 the polygon
            // has no points at all.
            int pts[80];
            for (int i = 0; i < 2 * n; i++) pts[i] = in.coord();
            LCD_fillPolygon(f, n, pts, colour(in, &pat), (LCDFillRule)(in.byte() & 1));
            break;
        }
        case 5:
            LCD_fillEllipseInRect(f, in.coord(), in.coord(), in.small() * 8, in.small() * 4, colour(in, &pat),
                                  (float)in.coord(), (float)in.coord());
            break;
        case 6:
            LCD_drawEllipseInRect(f, in.coord(), in.coord(), in.small() * 8, in.small() * 4, in.small(),
                                  (float)in.coord(), (float)in.coord(), colour(in, &pat));
            break;
        case 7:
            LCD_fillRoundRect(f, in.coord(), in.coord(), in.coord(), in.coord(), in.small(), colour(in, &pat));
            break;
        case 8:
            LCD_drawRoundRect(f, in.coord(), in.coord(), in.small() * 6, in.small() * 6, in.small(), in.small(),
                              colour(in, &pat));
            break;
        case 9:
            if (src)
                LCD_drawBitmap(f, src, in.coord(), in.coord(), (LCDDrawMode)(in.byte() % 9),
                               (LCDImageFlip)(in.byte() % 4), in.byte() & 1);
            break;
        case 10: LCD_setPixel(f, in.coord(), in.coord(), colour(in, &pat)); break;
        case 11:
            LCDFrame_setClipRect(f, LCDIntRect_make(in.coord(), in.coord(), in.coord(), in.coord()));
            break;
        case 12: LCDFrame_clearClipRect(f); break;
        case 13: LCDFrame_setDrawOffset(f, in.small() * 10, in.small() * 10); break;
        // The frame keeps this pointer for later operations, so the stencil must live until the
        // last draw. Null takes the stencil away again.
        case 14: f->stencil = (in.byte() & 1) ? stencil : nullptr; break;
        case 15: LCDFrame_setDisplaySettings(f, (uint32_t)in.coord()); break;
        case 16: LCDFrame_copyDisplayRow(f, in.byte() % 240, rowbuf); break;
        case 17: LCD_clear(f, colour(in, &pat)); break;
        case 18:
            if (src && stencil) {
                // The four values are drawn independently, so the rectangle may be empty, inverted
                // or far outside both bitmaps.
                LCDIntRect r = LCDIntRect_make(in.coord(), in.coord(), in.coord(), in.coord());
                LCDBitmap_checkMaskCollision(src, (LCDImageFlip)(in.byte() % 4), stencil,
                                             (LCDImageFlip)(in.byte() % 4), r, in.coord(), in.coord());
            }
            break;
        default: LCDFrame_setScale(f, in.byte() % 4); break;
        }
    }
    // Sends out the rows still marked dirty under the last display settings, so row output also
    // runs for inputs that never chose operation 16.
    for (int y = 0; y < 240; y++)
        if (LCDFrame_isDisplayRowDirty(f, y)) LCDFrame_copyDisplayRow(f, y, rowbuf);
    LCDBitmap_free(src);
    LCDBitmap_free(stencil);
    LCDFrame_free(f);
    return 0;
}
