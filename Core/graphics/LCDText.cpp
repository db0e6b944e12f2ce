// Text layout: characters are decoded, turned into glyphs and collected in
// the glyph run of the current line; a newline, an overflow past the box
// width or the end of the text draws (or measures) a prefix of the run and
// keeps the rest for the next line. The run array is process-wide and
// reused by every call; the array only grows, 16 entries
// at a time, and holds pointers into font data (nothing is copied).
#include "graphics/LCDText.h"

#include <string.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "foundation/string_helpers.h"
#include "graphics/LCDBitmapDraw.h"
#include "graphics/LCDFont_internal.h"
#include "graphics/graphics_internal.h"

namespace {

struct RunGlyph {
    const LCDFontGlyph* glyph;
    uint16_t x;        // pen position in the line; wraps past 65535 pixels
    uint8_t isSpace;   // the character was U+0020
};

// Left/right relative to the line start, top/bottom to the box top. Unlike
// LCDIntRect it may become inverted when a wrap moves its right edge; it
// counts as empty only until the first glyph is united into it.
struct InkRect {
    int left, right, top, bottom;
    bool set;
};

RunGlyph* run = nullptr;
int runCount = 0;
int runCapacity = 0;

enum { kRunGrowth = 16 };

bool appendGlyph(const LCDFontGlyph* g, int x, bool isSpace)
{
    if (runCount == runCapacity) {
        // Doubling: a line of a million glyphs must not copy the run a
        // million times over.
        int capacity = runCapacity < kRunGrowth ? kRunGrowth : runCapacity * 2;
        RunGlyph* bigger = (RunGlyph*)vx_realloc(run, sizeof(RunGlyph) * (size_t)capacity);
        if (!bigger) return false;
        run = bigger;
        runCapacity = capacity;
    }
    run[runCount].glyph = g;
    run[runCount].x = (uint16_t)x;
    run[runCount].isSpace = isSpace ? 1 : 0;
    runCount++;
    return true;
}

struct Layout {
    LCDBitmap* target;
    const LCDBitmap* stencil;
    LCDIntRect box;
    LCDIntRect clip;
    LCDDrawMode mode;
    int boxWidth;
    int alignment;
    int wrap;
    int leading;
    LCDFont* fonts[3];        // per style, substitutes already filled in
    LCDFont* substitutes[3];  // null without a family
    int baseHeight, baseLeading;

    int style = 0;
    int pen = 0;
    int lineY = 0;
    int lineHeight = 0;
    int lineLeading = 0;
    int breakIndex = 0;
    const LCDFontGlyph* prevGlyph = nullptr;
    uint32_t prevChar = 0;
    int prevStyle = 0;
    int widest = 0;
    int penAfterLast = 0;
    LCDIntRect drawn = { 0, 0, 0, 0 };
    InkRect ink = { 0, 0, 0, 0, false };

    void uniteInk(int left, int right, int top, int bottom)
    {
        if (left >= right || top >= bottom) return;
        if (!ink.set) {
            ink = { left, right, top, bottom, true };
            return;
        }
        ink.left = gfx_min(ink.left, left);
        ink.right = gfx_max(ink.right, right);
        ink.top = gfx_min(ink.top, top);
        ink.bottom = gfx_max(ink.bottom, bottom);
    }

    // Draws the first n pending glyphs on the current line.
    void drawRun(int n)
    {
        int i = n;
        while (i > 1 && run[i - 1].isSpace) i--;  // trailing spaces are not drawn
        int lineWidth;
        if (i > 0 && runCount > i) lineWidth = run[i - 1].x + fontdata::advance(run[i - 1].glyph);
        else lineWidth = ink.right - ink.left;
        int offset = alignment == kTextAlignLeft ? 0
                     : alignment == kTextAlignCenter ? (boxWidth - lineWidth) / 2
                                                     : boxWidth - lineWidth;
        LCDIntRect r = { 0, 0, 0, 0 };
        if (target) {
            for (int k = 0; k < i; k++) {
                LCDIntRect t = LCDBitmap_drawBitmap(target, stencil, fontdata::glyphBitmap(run[k].glyph),
                                                    box.minx + run[k].x + offset, box.miny + lineY, mode,
                                                    kImageUnflipped, clip);
                r = LCDIntRect_union(r, t);
            }
        } else {
            r = LCDIntRect_make(0, lineWidth, 0, ink.bottom - ink.top);
        }
        // The drawn glyphs and the spaces right after them leave the run.
        int j = n;
        while (j < runCount && run[j].isSpace) j++;
        int remaining = runCount - j;
        if (remaining > 0) {
            memmove(run, run + j, sizeof(RunGlyph) * (size_t)remaining);
            int base = run[0].x;
            for (int k = 0; k < remaining; k++) run[k].x = (uint16_t)(run[k].x - base);
            ink.right -= base;
            pen -= base;
            runCount = remaining;
        } else {
            runCount = 0;
            pen = 0;
        }
        drawn = LCDIntRect_union(drawn, r);
    }

    void newLine()
    {
        if (runCount == 0) {
            prevGlyph = nullptr;
            prevChar = 0;
        }
        breakIndex = 0;
        lineY += lineLeading + lineHeight;
        lineHeight = baseHeight;
        lineLeading = baseLeading + leading;
    }

    // Lookups of the one font of a text without a family, by code point:
    // texts repeat their letters, and a lookup counts bits in the font data.
    enum { kCacheSize = 32 };
    uint32_t cachedChar[kCacheSize];
    const LCDFontGlyph* cachedGlyph[kCacheSize];

    // The character (or U+FFFD) in font or its backup; raises the line's
    // height and leading to the font's.
    const LCDFontGlyph* glyphForLayout(LCDFont* font, uint32_t c, bool cached)
    {
        if (!font) return nullptr;
        const LCDFontGlyph* g;
        uint32_t slot = c % kCacheSize;
        if (cached && cachedChar[slot] == c) {
            g = cachedGlyph[slot];
        } else {
            g = fontdata::glyph(font, c);
            if (!g) g = fontdata::glyph(font, 0xFFFD);
            if (cached) {
                cachedChar[slot] = c;
                cachedGlyph[slot] = g;
            }
        }
        if (!g) return nullptr;
        if (cached) return g;  // the text's one font: its height and leading are the line's already
        lineHeight = gfx_max(lineHeight, fontdata::height(font));
        lineLeading = gfx_max(lineLeading, fontdata::leading(font) + leading);
        return g;
    }
};

// Reads one character; false at the end of the bytes. skip is set for
// bytes that carry no character (a broken UTF-8 sequence, a variation
// selector).
bool readChar(const uint8_t*& p, int& rem, int encoding, uint32_t& c, bool& skip)
{
    skip = false;
    if (rem <= 0) return false;
    switch (encoding) {
    case kASCIIEncoding:
        c = (uint32_t)(int32_t)(int8_t)*p;
        p++;
        rem--;
        return true;
    case kUTF8Encoding: {
        if (*p < 0x80) {
            c = *p;
            p++;
            rem--;
            return true;
        }
        const char* cur = (const char*)p;
        if (!vx_utf8Decode(&cur, rem, &c)) {
            // Cut short or a bad continuation byte: skip the lead byte only.
            p++;
            rem--;
            skip = true;
            return true;
        }
        rem -= (int)((const uint8_t*)cur - p);
        p = (const uint8_t*)cur;
        if (c >= 0xFE00 && c <= 0xFE0F) skip = true;  // variation selectors
        return true;
    }
    case k16BitLEEncoding:
        if (rem < 2) return false;
        c = (uint32_t)p[0] | ((uint32_t)p[1] << 8);
        p += 2;
        rem -= 2;
        return true;
    default:
        return false;
    }
}

// Whether the next character repeats the style character c.
bool repeats(const uint8_t* p, int rem, int encoding, uint32_t c)
{
    if (encoding == k16BitLEEncoding) return rem >= 2 && p[0] == c && p[1] == 0;
    return rem >= 1 && *p == c;
}

}  // namespace

LCDIntRect LCDFont_layoutText(LCDBitmap* target, const LCDBitmap* stencil, LCDFont* font,
                              const LCDFontFamily* family, const void* text, int length, int encoding,
                              LCDIntRect box, LCDDrawMode mode, int tracking, int leading, LCDIntRect clip, int wrap,
                              int alignment, int* outMaxWidth)
{
    const LCDIntRect none = { 0, 0, 0, 0 };
    if (!text || length <= 0) return none;
    box = LCDIntRect_make(gfx_clampCoord(box.minx), gfx_clampCoord(box.maxx), gfx_clampCoord(box.miny),
                          gfx_clampCoord(box.maxy));
    if (target && (box.minx >= target->leftMargin + target->width || box.miny >= target->topMargin + target->height))
        return none;

    Layout L;
    L.target = target;
    L.stencil = stencil;
    L.box = box;
    L.clip = LCDIntRect_intersect(clip, box);
    L.mode = mode;
    L.boxWidth = box.maxx - box.minx;
    L.alignment = alignment;
    L.wrap = wrap;
    L.leading = leading;
    LCDFont* base;
    if (family) {
        for (int s = 0; s < 3; s++) {
            L.substitutes[s] = family->fonts[s + 3];
            L.fonts[s] = family->fonts[s] ? family->fonts[s] : family->fonts[s + 3];
        }
        base = L.fonts[0];
    } else {
        for (int s = 0; s < 3; s++) {
            L.fonts[s] = font;
            L.substitutes[s] = nullptr;
        }
        base = font;
    }
    runCount = 0;
    // An empty slot holds a key that never falls in it.
    if (!family)
        for (uint32_t i = 0; i < Layout::kCacheSize; i++) L.cachedChar[i] = i + 1;
    // A missing base font is reported here, once, by the accessors.
    L.baseHeight = LCDFont_getHeight(base);
    L.baseLeading = LCDFont_getLeading(base);
    L.lineLeading = leading + L.baseLeading;
    L.lineHeight = L.baseHeight;

    // The ink decides wraps, the offset of centred and right-aligned lines
    // and what a measure returns: a clipped, left-aligned draw needs none.
    const bool needInk = !target || wrap != kTextWrapClip || alignment != kTextAlignLeft || outMaxWidth;
    const uint8_t* p = (const uint8_t*)text;
    int rem = length;
    uint32_t c;
    bool skip;
    while (readChar(p, rem, encoding, c, skip)) {
        if (skip) continue;
        if (family && (c == '*' || c == '_')) {
            if (rem == 0) break;  // a style character at the very end ends the text
            if (repeats(p, rem, encoding, c)) {
                p += encoding == k16BitLEEncoding ? 2 : 1;
                rem -= encoding == k16BitLEEncoding ? 2 : 1;
            } else {
                if (c == '*') L.style = L.style == 1 ? 0 : 1;
                else L.style = L.style == 2 ? 0 : 2;
                continue;
            }
        }
        if (c == 0) break;
        if (c == '\n') {
            L.drawRun(runCount);
            L.newLine();
            L.widest = gfx_max(L.widest, L.penAfterLast);
            L.pen = 0;
            continue;
        }
        if (wrap == kTextWrapWord && (c == ' ' || c == 0x200B)) L.breakIndex = runCount;
        if (c == 0x200B) continue;

        LCDFont* used = L.fonts[L.style];
        const LCDFontGlyph* g = L.glyphForLayout(used, c, !family);
        if (!g && family && L.substitutes[L.style] != used) {
            used = L.substitutes[L.style];
            g = L.glyphForLayout(used, c, false);
        }

        if (g) {
            if (L.prevGlyph) {
                if (c >= 0x300 && c <= 0x36F) {
                    // Combining mark: centred over the last pending glyph by
                    // the two advances; the pen and the ink stay.
                    int x = 0;
                    if (runCount > 0) {
                        const RunGlyph& last = run[runCount - 1];
                        x = last.x + (fontdata::advance(last.glyph) - fontdata::advance(g)) / 2;
                    }
                    appendGlyph(g, x, false);
                    continue;
                }
                if (L.prevStyle == L.style) L.pen += fontdata::kerning(L.prevGlyph, L.prevChar, c);
                L.pen += tracking + fontdata::tracking(used);
            }
            appendGlyph(g, L.pen, c == ' ');
            L.penAfterLast = L.pen + fontdata::advance(g);
            if (c != ' ' && needInk) {
                const LCDBitmap* img = fontdata::glyphBitmap(g);
                int left = L.pen + img->leftMargin, top = L.lineY + img->topMargin;
                L.uniteInk(left, left + img->width, top, top + img->height);
            }
            L.pen = L.penAfterLast;

            if (L.ink.set && L.ink.right > L.boxWidth && wrap != kTextWrapClip) {
                int n = (wrap == kTextWrapWord && L.breakIndex > 0) ? L.breakIndex : gfx_max(runCount - 1, 1);
                L.drawRun(n);
                L.newLine();
            }
        }
        if (wrap == kTextWrapWord && c == '-') L.breakIndex = runCount;
        L.prevGlyph = g;
        L.prevChar = c;
        L.prevStyle = L.style;
    }

    L.drawRun(runCount);
    if (outMaxWidth) *outMaxWidth = gfx_max(gfx_max(L.widest, L.penAfterLast), L.ink.set ? L.ink.right : 0);
    LCDIntRect r = L.drawn;
    r.maxy = box.miny + L.lineY + L.lineHeight;
    if (r.miny >= r.maxy) return none;
    return r;
}

// --- Frame entry points and measuring ---------------------------------------

static const int kOpenBox = 0xFFFF;

static int clampPos(int v) { return gfx_clampCoord(v); }

// Offset added in 64 bits, then held to the coordinate limit.
static int addOffset(int v, int offset)
{
    int64_t r = (int64_t)v + offset;
    return r > kGfxCoordLimit ? kGfxCoordLimit : r < -kGfxCoordLimit ? -kGfxCoordLimit : (int)r;
}

static LCDIntRect offsetBox(const LCDFrame* f, LCDIntRect r)
{
    return LCDIntRect_make(addOffset(r.minx, f->drawOffsetX), addOffset(r.maxx, f->drawOffsetX),
                           addOffset(r.miny, f->drawOffsetY), addOffset(r.maxy, f->drawOffsetY));
}

// Back to drawing coordinates; nothing stays all zero.
static LCDIntRect unoffset(const LCDFrame* f, LCDIntRect r)
{
    if (r.minx == 0 && r.maxx == 0 && r.miny == 0 && r.maxy == 0) return r;
    return LCDIntRect_make(r.minx - f->drawOffsetX, r.maxx - f->drawOffsetX, r.miny - f->drawOffsetY,
                           r.maxy - f->drawOffsetY);
}

static bool haveFrame(const LCDFrame* f, const char* fn)
{
    if (f) return true;
    platform_reportNullArgument(fn, "frame");
    return false;
}

LCDIntRect LCDFrame_drawText(LCDFrame* f, LCDFont* font, const void* text, int length, int encoding,
                             LCDDrawMode mode, LCDIntRect box, int tracking, int leading, int wrap, int alignment)
{
    const LCDIntRect none = { 0, 0, 0, 0 };
    if (length == 0 || !haveFrame(f, "LCDFrame_drawText")) return none;
    LCDIntRect r = LCDFont_layoutText(f->bitmap, f->stencil, font, nullptr, text, length, encoding, offsetBox(f, box),
                                      mode, tracking, leading, LCD_clipRect(f), wrap, alignment, nullptr);
    LCD_addUpdateRect(f, r);
    return unoffset(f, r);
}

LCDIntRect LCDFrame_drawTextWithFamily(LCDFrame* f, const LCDFontFamily* family, const void* text, int length,
                                       int encoding, LCDDrawMode mode, LCDIntRect box, int tracking, int leading,
                                       int wrap, int alignment)
{
    const LCDIntRect none = { 0, 0, 0, 0 };
    if (!text || length == 0 || !haveFrame(f, "LCDFrame_drawTextWithFamily")) return none;
    LCDIntRect b = offsetBox(f, box);
    if (b.minx >= f->bitmap->width || b.miny >= f->bitmap->height) return none;
    LCDIntRect r = LCDFont_layoutText(f->bitmap, f->stencil, nullptr, family, text, length, encoding, b, mode,
                                      tracking, leading, LCD_clipRect(f), wrap, alignment, nullptr);
    LCD_addUpdateRect(f, r);
    return unoffset(f, r);
}

int LCDFrame_drawTextWithFamilyAt(LCDFrame* f, const LCDFontFamily* family, const void* text, int length,
                                  int encoding, int x, int y, LCDDrawMode mode, int tracking, int leading,
                                  int* outHeight)
{
    if (!text || length == 0 || !haveFrame(f, "LCDFrame_drawTextWithFamilyAt")) return 0;
    x = clampPos(x);
    y = clampPos(y);
    LCDIntRect b = offsetBox(f, LCDIntRect_make(x, x + kOpenBox, y, y + kOpenBox));
    if (b.minx >= f->bitmap->width || b.miny >= f->bitmap->height) return 0;
    LCDIntRect r = LCDFont_layoutText(f->bitmap, f->stencil, nullptr, family, text, length, encoding, b, mode,
                                      tracking, leading, LCD_clipRect(f), kTextWrapCharacter, kTextAlignLeft,
                                      nullptr);
    LCD_addUpdateRect(f, r);
    if (outHeight) *outHeight = r.maxy - r.miny;
    return r.maxx - r.minx;
}

int LCD_drawText(LCDFrame* f, LCDFont* font, const void* text, int length, int encoding, int x, int y,
                 LCDDrawMode mode, int tracking, int leading)
{
    x = clampPos(x);
    y = clampPos(y);
    LCDIntRect r = LCDFrame_drawText(f, font, text, length, encoding, mode,
                                     LCDIntRect_make(x, x + kOpenBox, y, y + kOpenBox), tracking, leading,
                                     kTextWrapClip, kTextAlignLeft);
    return r.maxx - r.minx;
}

int LCDFont_getTextWidth(LCDFont* font, const void* text, int length, int encoding, int tracking, int leading,
                         int* outHeight)
{
    if (!text || length == 0) return 0;
    int widest = 0;
    LCDIntRect r = LCDFont_layoutText(nullptr, nullptr, font, nullptr, text, length, encoding,
                                      LCDIntRect_make(0, kOpenBox, 0, kOpenBox), kDrawModeCopy, tracking, leading,
                                      LCDIntRect_make(0, kOpenBox, 0, kOpenBox), kTextWrapClip, kTextAlignLeft,
                                      &widest);
    if (outHeight) *outHeight = r.maxy;
    return widest;
}

int LCDFontFamily_getTextWidth(const LCDFontFamily* family, const void* text, int length, int encoding,
                               int tracking, int leading, int* outHeight)
{
    if (length == 0 || !text) {
        if (outHeight) *outHeight = 0;
        return 0;
    }
    int widest = 0;
    LCDIntRect r = LCDFont_layoutText(nullptr, nullptr, nullptr, family, text, length, encoding,
                                      LCDIntRect_make(0, kOpenBox, 0, kOpenBox), kDrawModeCopy, tracking, leading,
                                      LCDIntRect_make(0, kOpenBox, 0, kOpenBox), kTextWrapCharacter, kTextAlignLeft,
                                      &widest);
    if (outHeight) *outHeight = r.maxy;
    return widest;
}

int LCDFont_getTextHeightForMaxWidth(LCDFont* font, const void* text, int length, int encoding, int maxWidth,
                                     int wrap, int tracking, int leading)
{
    if (!text || length == 0) return 0;
    LCDIntRect box = LCDIntRect_make(0, maxWidth, 0, kOpenBox);
    LCDIntRect r = LCDFont_layoutText(nullptr, nullptr, font, nullptr, text, length, encoding, box, kDrawModeCopy,
                                      tracking, leading, box, wrap, kTextAlignLeft, nullptr);
    return r.maxy;
}

void LCDFont_resetGlyphRunCache(void)
{
    // Under the game heap the array went with the old heap: freeing it would
    // hand the new heap a stale block. The host allocator's copy would leak.
    if (vx_getHeapSize() <= 0) vx_free(run);
    run = nullptr;
    runCount = 0;
    runCapacity = 0;
}
