// LCDFont: one-bit fonts compiled ahead of time into one block of font data,
// looked up in place. Pages of 256 code points and the glyphs of a page are
// found through presence bit masks by counting set bits; every glyph holds
// its advance, its kerning pairs and its image as an inline LCDBitmap.
// A font is usable once LCDFont_validate has set its packed word. Lookups
// write the one-page cache, so a font belongs to one thread at a time.
#pragma once
#include <stdbool.h>
#include <stdint.h>
#include "graphics/LCDBitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

// Pages and glyphs are addresses inside the font data; their bytes are read
// with unaligned loads, so these types are never defined.
typedef struct LCDFontPage LCDFontPage;
typedef struct LCDFontGlyph LCDFontGlyph;

// 32 bytes, allocated zeroed. With kFontDataByPointer clear (inline form)
// the font data starts at `data` itself and runs past the record, and there
// is no backup field. The asset reader writes these offsets directly.
typedef struct LCDFont {
    LCDFontPage* cachedPage;  // page of the last successful page lookup
    uint32_t packed;          // page count, cached page number, the two flags
    uint32_t reserved;
    uint8_t* data;            // by-pointer form: not owned
    struct LCDFont* backup;   // by-pointer form: glyphs this font lacks
} LCDFont;

enum {
    kFontPageCountMask = 0x7FFF,     // bits 0-14
    kFontCachedPageShift = 15,       // bits 15-29, 0x7FFF = none
    kFontNoCachedPage = 0x7FFF,
    kFontDataByPointer = 1u << 30,
    kFontWide = 1u << 31             // code points up to 0x3FFFF, else 0x1FFFF
};

// regular, bold, italic, then the substitutes of the regular, bold and
// italic fonts. A null style font is replaced by its substitute.
typedef struct LCDFontFamily {
    LCDFont* fonts[6];
} LCDFontFamily;

// length 0 sets the record up without checking the pages (the caller vouches
// for the data); otherwise every page and glyph must lie within length bytes.
bool LCDFont_validate(LCDFont* font, int wide, uint32_t length);
int32_t LCDFont_dataSize(const LCDFont* font);

LCDFontPage* LCDFont_getPage(LCDFont* font, uint32_t codepoint);
LCDFontGlyph* LCDFontPage_getGlyph(const LCDFontPage* page, uint32_t codepoint);
LCDFontGlyph* LCDFont_getGlyph(LCDFont* font, uint32_t codepoint);
// glyph is the glyph of codepoint; kerning against nextCodepoint in pixels.
int32_t LCDFont_getKerning(const LCDFontGlyph* glyph, uint32_t codepoint, uint32_t nextCodepoint);

uint8_t LCDFont_getHeight(const LCDFont* font);
int8_t LCDFont_getTracking(const LCDFont* font);
int8_t LCDFont_getLeading(const LCDFont* font);
// Write the tracking and leading bytes in place: every holder of the font
// sees the change.
void LCDFont_setTracking(LCDFont* font, int tracking);
void LCDFont_setLeading(LCDFont* font, int leading);
uint8_t LCDFontGlyph_getAdvance(const LCDFontGlyph* glyph);
LCDBitmap* LCDFontGlyph_getBitmap(const LCDFontGlyph* glyph);
void LCDFont_setBackupFont(LCDFont* font, LCDFont* backup);

// Fonts over a game's memory (which must outlive them); null when the data
// fails validation ("font validation failed" on standard output) or when the
// record cannot be allocated. FromData checks no pages.
LCDFont* LCDFont_newFromData(const uint8_t* data, int wide);
LCDFont* LCDFont_newFromBytes(const uint8_t* data, int wide, uint32_t length);
// Lookups that also hand out the glyph's image and advance (out pointers
// optional); the second goes through the backup font, a null font gives null.
LCDFontGlyph* LCDFontPage_getGlyphImage(const LCDFontPage* page, uint32_t codepoint, LCDBitmap** outImage,
                                        int* outAdvance);
LCDFontGlyph* LCDFont_getGlyphImage(LCDFont* font, uint32_t codepoint, LCDBitmap** outImage, int* outAdvance);

#ifdef __cplusplus
}
#endif
