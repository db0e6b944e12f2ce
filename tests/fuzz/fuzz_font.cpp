// Fuzzes font validation and, for data that passes, glyph lookup, kerning,
// drawing of glyph images and text layout. Byte 0 chooses the wide flag and
// the record form; the rest is the font data, held in a block of exactly
// its size so that any read past it is caught.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "graphics/LCDBitmapDraw.h"
#include "graphics/LCDFont.h"
#include "graphics/LCDText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    int wide = data[0] & 1;
    bool inlineForm = (data[0] & 2) != 0;
    const uint8_t* body = data + 1;
    size_t n = size - 1;

    LCDFont* font;
    uint8_t* block;
    if (inlineForm) {
        // The catalog form: the data follows the first 16 bytes of the record.
        block = (uint8_t*)malloc(16 + n);
        memset(block, 0, 16);
        memcpy(block + 16, body, n);
        font = (LCDFont*)block;
    } else {
        block = (uint8_t*)malloc(sizeof(LCDFont) + n);
        memset(block, 0, sizeof(LCDFont));
        uint8_t* copy = block + sizeof(LCDFont);
        memcpy(copy, body, n);
        font = (LCDFont*)block;
        font->packed = kFontDataByPointer;
        font->data = copy;
    }
    if (n == 0 || !LCDFont_validate(font, wide, (uint32_t)n)) {
        free(block);
        return 0;
    }

    LCDBitmap* target = LCDBitmap_new(64, 32, 1);
    (void)LCDFont_dataSize(font);
    // Code points from the data itself, plus the edges of each range.
    uint32_t probes[24] = { 0, 0x20, 0x41, 0xFF, 0x100, 0x1FFFF, 0x20000, 0x3FFFF, 0xFFFD, 0x301, 0x2764, 0x40000 };
    for (int i = 12; i < 24; i++) {
        size_t at = (size_t)(i - 12) * 3;
        probes[i] = at + 3 <= n ? (uint32_t)body[at] | ((uint32_t)body[at + 1] << 8) | ((uint32_t)(body[at + 2] & 3) << 16)
                                : (uint32_t)i;
    }
    for (uint32_t c : probes) {
        LCDFontGlyph* g = LCDFont_getGlyph(font, c);
        if (!g) continue;
        for (uint32_t next : probes) (void)LCDFont_getKerning(g, c, next);
        LCDBitmap* img = LCDFontGlyph_getBitmap(g);
        LCDBitmap_drawBitmap(target, nullptr, img, 3, 2, kDrawModeXOR, kImageFlippedX,
                             LCDIntRect_make(0, 64, 0, 32));
    }
    // Every glyph of the first present page.
    for (uint32_t p = 0; p < 0x400; p++) {
        LCDFontPage* page = LCDFont_getPage(font, p << 8);
        if (!page) continue;
        for (uint32_t c = 0; c < 256; c++) {
            LCDBitmap* img = nullptr;
            int advance = 0;
            if (LCDFontPage_getGlyphImage(page, c, &img, &advance))
                LCDBitmap_drawBitmap(target, nullptr, img, advance - 8, 0, kDrawModeCopy, kImageUnflipped,
                                     LCDIntRect_make(0, 64, 0, 32));
        }
        break;
    }
    size_t textLength = n < 64 ? n : 64;
    for (int encoding = 0; encoding < 3; encoding++) {
        LCDFont_layoutText(target, nullptr, font, nullptr, body, (int)textLength, encoding,
                           LCDIntRect_make(-5, 40, 0, 30), kDrawModeCopy, 1, 1, LCDIntRect_make(0, 64, 0, 32),
                           encoding, encoding, nullptr);
        int h = 0;
        (void)LCDFont_getTextWidth(font, body, (int)textLength, encoding, 0, 0, &h);
    }
    LCDBitmap_free(target);
    free(block);
    return 0;
}
