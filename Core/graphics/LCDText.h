// Text layout and drawing: one routine lays text out in a font or a font
// family (style characters switch regular, bold and italic), with kerning,
// tracking, newlines, character or word wrap and alignment in a box, and
// draws or measures it. The glyph run it collects is process-wide, so
// layout is not reentrant: game thread only.
#pragma once
#include <stdint.h>
#include "graphics/LCDFont.h"
#include "graphics/LCDFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum LCDTextEncoding {
    kASCIIEncoding = 0,
    kUTF8Encoding = 1,
    k16BitLEEncoding = 2  // 16-bit code units, low byte first
} LCDTextEncoding;

// The Lua constants are these values plus 0x1000000 (wrap) and 0x2000000
// (alignment). Any alignment other than left and center is right.
typedef enum LCDTextWrap {
    kTextWrapClip = 0,
    kTextWrapCharacter = 1,
    kTextWrapWord = 2
} LCDTextWrap;

typedef enum LCDTextAlignment {
    kTextAlignLeft = 0,
    kTextAlignCenter = 1,
    kTextAlignRight = 2
} LCDTextAlignment;

// Lays out length bytes of text in box (lines start at its left, the first
// at its top; its width is the wrap and alignment width). target null:
// measure only. family wins over font. Glyphs are drawn through stencil and
// clipped to clip intersected with the box. Returns the left, right and top
// of what the glyph draws touched (measuring: 0, widest line, 0) and as
// bottom box top + the last line's offset + its height.
LCDIntRect LCDFont_layoutText(LCDBitmap* target, const LCDBitmap* stencil, LCDFont* font,
                              const LCDFontFamily* family, const void* text, int length, int encoding,
                              LCDIntRect box, LCDDrawMode mode, int tracking, int leading, LCDIntRect clip, int wrap,
                              int alignment, int* outMaxWidth);

// Frame entry points: the draw offset is added to the box, the frame's
// stencil and clip rect apply, the result goes to LCD_addUpdateRect and is
// returned in drawing coordinates.
LCDIntRect LCDFrame_drawText(LCDFrame* frame, LCDFont* font, const void* text, int length, int encoding,
                             LCDDrawMode mode, LCDIntRect box, int tracking, int leading, int wrap, int alignment);
LCDIntRect LCDFrame_drawTextWithFamily(LCDFrame* frame, const LCDFontFamily* family, const void* text, int length,
                                       int encoding, LCDDrawMode mode, LCDIntRect box, int tracking, int leading,
                                       int wrap, int alignment);
// Character wrap in a 65535-pixel box at x, y; returns the drawn width and
// stores the height in outHeight (optional).
int LCDFrame_drawTextWithFamilyAt(LCDFrame* frame, const LCDFontFamily* family, const void* text, int length,
                                  int encoding, int x, int y, LCDDrawMode mode, int tracking, int leading,
                                  int* outHeight);
// One unwrapped line at x, y; returns the width drawn after clipping.
int LCD_drawText(LCDFrame* frame, LCDFont* font, const void* text, int length, int encoding, int x, int y,
                 LCDDrawMode mode, int tracking, int leading);

int LCDFont_getTextWidth(LCDFont* font, const void* text, int length, int encoding, int tracking, int leading,
                         int* outHeight);
int LCDFontFamily_getTextWidth(const LCDFontFamily* family, const void* text, int length, int encoding,
                               int tracking, int leading, int* outHeight);
int LCDFont_getTextHeightForMaxWidth(LCDFont* font, const void* text, int length, int encoding, int maxWidth,
                                     int wrap, int tracking, int leading);

// Game launch: drops the glyph-run array. Under the game heap the array
// died with the old heap and is only forgotten; under the host allocator it
// is freed.
void LCDFont_resetGlyphRunCache(void);

#ifdef __cplusplus
}
#endif
