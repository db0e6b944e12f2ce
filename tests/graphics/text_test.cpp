// Text layout rules checked on drawn pixels and measurements: tracking and
// kerning, newlines, character and word wrap, alignment, combining marks,
// the three encodings, style characters with families and substitutes,
// clipping, the frame entry points and the glyph-run cache at game launch.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tools/common/font_builder.h"
#include "foundation/allocation_log.h"
#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "graphics/LCDBitmapDraw.h"
#include "graphics/LCDText.h"
#include "graphics_dump.h"

using namespace gfxtest;

namespace {

// Letters are white boxes in rows 2..7 of an 8-pixel line (rows 0 and 1
// stay free for accents); their columns in row 2 show where each went.
fontgen::Glyph letter(uint8_t advance, int width)
{
    fontgen::Glyph g = fontgen::box(advance, width, 6);
    g.top = 2;
    return g;
}

fontgen::Font regularFont()
{
    fontgen::Font f;
    f.height = 8;
    f.leading = 1;
    f.glyphs['a'] = letter(5, 4);
    f.glyphs['b'] = letter(6, 5);
    f.glyphs['i'] = letter(2, 1);
    f.glyphs['*'] = letter(5, 2);
    f.glyphs['_'] = letter(5, 3);
    f.glyphs[' '] = fontgen::Glyph();
    f.glyphs[' '].advance = 3;
    f.glyphs['-'] = fontgen::box(4, 3, 1);
    f.glyphs['-'].top = 4;
    f.glyphs[0x301] = fontgen::box(2, 2, 1);  // combining acute, in row 0
    f.glyphs[0x2764] = letter(9, 8);
    f.glyphs[0xFFFD] = letter(7, 6);
    return f;
}

struct Font {
    std::vector<uint8_t> bytes;
    LCDFont* font;
    explicit Font(const fontgen::Font& f) : bytes(fontgen::build(f))
    {
        font = LCDFont_newFromBytes(bytes.data(), f.wide, (uint32_t)bytes.size());
    }
    ~Font() { vx_free(font); }
};

struct Canvas {
    LCDBitmap* b;
    Canvas(int w = 64, int h = 40) : b(LCDBitmap_new(w, h, 0)) {}
    ~Canvas() { LCDBitmap_free(b); }
};

LCDIntRect box(int x, int w, int y = 0, int h = 0xFFFF) { return LCDIntRect_make(x, x + w, y, y + h); }
const LCDIntRect kWide = { -1000, 1000, -1000, 1000 };

LCDIntRect draw(LCDBitmap* target, LCDFont* font, const std::string& text, LCDIntRect b, int wrap = kTextWrapClip,
                int align = kTextAlignLeft, int tracking = 0, int encoding = kUTF8Encoding,
                const LCDFontFamily* family = nullptr)
{
    return LCDFont_layoutText(target, nullptr, family ? nullptr : font, family, text.data(), (int)text.size(),
                              encoding, b, kDrawModeCopy, tracking, 0, kWide, wrap, align, nullptr);
}

int width(LCDFont* font, const std::string& text, int encoding = kUTF8Encoding, int tracking = 0,
          int* height = nullptr)
{
    return LCDFont_getTextWidth(font, text.data(), (int)text.size(), encoding, tracking, 0, height);
}

int familyWidth(const LCDFontFamily* family, const std::string& text)
{
    return LCDFontFamily_getTextWidth(family, text.data(), (int)text.size(), kUTF8Encoding, 0, 0, nullptr);
}

std::string utf16(const std::vector<uint16_t>& units)
{
    std::string s;
    for (uint16_t u : units) {
        s.push_back((char)(u & 0xFF));
        s.push_back((char)(u >> 8));
    }
    return s;
}

std::vector<std::string> logged;
void captureLog(int, const char* text) { logged.push_back(text); }

}  // namespace

TEST(LCDText, TrackingAndKerningBetweenGlyphsNotBeforeTheFirst)
{
    fontgen::Font f = regularFont();
    f.tracking = 1;
    f.glyphs['a'].kerning['b'] = -2;
    Font font(f);
    Canvas c;
    LCDIntRect r = draw(c.b, font.font, "ab", box(0, 64), kTextWrapClip, kTextAlignLeft, 2);
    EXPECT_EQ(runs(c.b, 2), "0-3,6-10");  // b at 5 - 2 + 1 + 2
    EXPECT_EQ(r.minx, 0);
    EXPECT_EQ(r.maxx, 11);
    EXPECT_EQ(r.miny, 2);
    EXPECT_EQ(r.maxy, 8);
    EXPECT_EQ(width(font.font, "ab", kUTF8Encoding, 2), 12);
    EXPECT_EQ(width(font.font, "ba", kUTF8Encoding, 2), 6 + 3 + 5);  // no pair for b, a
}

TEST(LCDText, NewlinesMeasureTheWiderLineAndBothLineHeights)
{
    Font font(regularFont());
    int h = 0;
    EXPECT_EQ(width(font.font, "aa\nb", kUTF8Encoding, 0, &h), 10);
    EXPECT_EQ(h, 2 * 8 + 1);
    EXPECT_EQ(width(font.font, "b\naa", kUTF8Encoding, 0, &h), 10);
    EXPECT_EQ(LCDFont_getTextHeightForMaxWidth(font.font, "a\n\na", 4, kUTF8Encoding, 100, kTextWrapClip, 0, 2),
              3 * 8 + 2 * 3);
    Canvas c;
    draw(c.b, font.font, "a\nb", box(3, 60, 1));
    EXPECT_EQ(runs(c.b, 3), "3-6");
    EXPECT_EQ(runs(c.b, 3 + 9), "3-7");
}

TEST(LCDText, WordWrapDropsTheSpaceAtTheBreak)
{
    Font font(regularFont());
    Canvas c;
    draw(c.b, font.font, "aa aa", box(0, 12), kTextWrapWord);
    EXPECT_EQ(runs(c.b, 2), "0-3,5-8");
    EXPECT_EQ(runs(c.b, 11), "0-3,5-8");  // no space at the start of line 2
    EXPECT_EQ(LCDFont_getTextHeightForMaxWidth(font.font, "aa aa", 5, kUTF8Encoding, 12, kTextWrapWord, 0, 0), 17);
}

TEST(LCDText, WordWrapWithoutABreakFallsBackToCharacters)
{
    Font font(regularFont());
    Canvas c;
    draw(c.b, font.font, "aaaa", box(0, 12), kTextWrapWord);
    EXPECT_EQ(runs(c.b, 2), "0-3,5-8");
    EXPECT_EQ(runs(c.b, 11), "0-3,5-8");
    Canvas d;
    draw(d.b, font.font, "ab", box(0, 2), kTextWrapCharacter);  // each wider than the box
    EXPECT_EQ(runs(d.b, 2), "0-1");  // clipped to the box
    EXPECT_EQ(runs(d.b, 11), "0-1");
}

// A glyph moves to the next line only once its ink passes the box's right
// edge: "aa" has its last ink column at 8.
TEST(LCDText, AGlyphWrapsWhenItsInkPassesTheBox)
{
    Font font(regularFont());
    for (int w : { 9, 8 }) {
        Canvas c;
        draw(c.b, font.font, "aa", box(0, w), kTextWrapCharacter);
        EXPECT_EQ(runs(c.b, 2), w == 9 ? "0-3,5-8" : "0-3") << w;
        EXPECT_EQ(runs(c.b, 11), w == 9 ? "" : "0-3") << w;
    }
}

TEST(LCDText, WordWrapBreaksAfterAHyphen)
{
    Font font(regularFont());
    Canvas c;
    draw(c.b, font.font, "aa-aa", box(0, 16), kTextWrapWord);
    EXPECT_EQ(runs(c.b, 2), "0-3,5-8");
    EXPECT_EQ(runs(c.b, 4), "0-3,5-8,10-12");
    EXPECT_EQ(runs(c.b, 11), "0-3,5-8");
}

TEST(LCDText, ZeroWidthSpaceIsABreakAndNotDrawn)
{
    Font font(regularFont());
    Canvas c;
    draw(c.b, font.font, "aa\u200Baa", box(0, 12), kTextWrapWord);
    EXPECT_EQ(runs(c.b, 2), "0-3,5-8");
    EXPECT_EQ(runs(c.b, 11), "0-3,5-8");
    EXPECT_EQ(width(font.font, "a\u200Bb"), 11);
}

TEST(LCDText, Alignment)
{
    Font font(regularFont());
    struct {
        const char* text;
        int wrap, align, boxWidth;
        const char* row2;
        const char* row11;
    } cases[] = {
        { "a ", kTextWrapClip, kTextAlignRight, 20, "15-18", "" },  // trailing space not counted
        { "a", kTextWrapClip, 7, 20, "16-19", "" },                // any other value is right
        { "a", kTextWrapClip, kTextAlignCenter, 20, "8-11", "" },
        // After a newline the ink rectangle still spans the first line.
        { "aaaa\na", kTextWrapClip, kTextAlignCenter, 40, "10-13,15-18,20-23,25-28", "10-13" },
        // Wrapped lines are aligned by their own width.
        { "aaa", kTextWrapCharacter, kTextAlignCenter, 12, "1-4,6-9", "4-7" },
    };
    for (const auto& k : cases) {
        Canvas c;
        draw(c.b, font.font, k.text, box(0, k.boxWidth), k.wrap, k.align);
        EXPECT_EQ(runs(c.b, 2), k.row2) << k.text;
        EXPECT_EQ(runs(c.b, 11), k.row11) << k.text;
    }
}

TEST(LCDText, CombiningMarkIsCentredAndKeepsThePen)
{
    Font font(regularFont());
    Canvas c;
    draw(c.b, font.font, "a\u0301b", box(0, 64));
    EXPECT_EQ(runs(c.b, 0), "1-2");  // 0 + (5 - 2) / 2
    EXPECT_EQ(runs(c.b, 2), "0-3,5-9");
    EXPECT_EQ(width(font.font, "a\u0301b"), 11);
    Canvas d;
    draw(d.b, font.font, "\u0301a", box(0, 64));  // nothing before it: placed like a glyph
    EXPECT_EQ(runs(d.b, 0), "0-1");
    EXPECT_EQ(runs(d.b, 2), "2-5");
}

TEST(LCDText, Encodings)
{
    Font font(regularFont());
    fontgen::Font nf = regularFont();
    nf.glyphs.erase(0xFFFD);
    Font noReplacement(nf);
    struct {
        std::string text;
        int encoding;
        LCDFont* font;
        int width;
    } cases[] = {
        { "\u2764\uFE0F", kUTF8Encoding, font.font, 9 },                   // variation selector skipped
        { utf16({ 0x2764, 0xFE0F }), k16BitLEEncoding, font.font, 16 },   // looked up: U+FFFD
        { utf16({ 'a', 'b' }), k16BitLEEncoding, font.font, 11 },
        { utf16({ 'a', 'b' }) + "x", k16BitLEEncoding, font.font, 11 },   // odd byte ignored
        { "a\xE9" "b", kASCIIEncoding, font.font, 18 },                    // drawn as U+FFFD
        { "a\xE9" "b", kASCIIEncoding, noReplacement.font, 11 },           // skipped
        { "\xE2\x82" "a", kUTF8Encoding, font.font, 12 },  // cut sequence: lead skipped, 0x82 -> U+FFFD
        { "\xC3" "a", kUTF8Encoding, font.font, 5 },       // bad continuation: lead skipped
        { std::string("a\0b", 3), kUTF8Encoding, font.font, 5 },  // 0 ends the text
        { "ab", 3, font.font, 0 },                                 // unknown encoding
    };
    for (const auto& k : cases) {
        int w = LCDFont_getTextWidth(k.font, k.text.data(), (int)k.text.size(), k.encoding, 0, 0, nullptr);
        EXPECT_EQ(w, k.width) << k.encoding << " " << k.text;
    }
}

TEST(LCDText, StyleCharactersWithAFamily)
{
    fontgen::Font rf = regularFont();
    fontgen::Font bf = regularFont();
    bf.glyphs['a'] = letter(7, 6);
    bf.glyphs.erase('b');
    bf.glyphs[0xFFFD] = letter(8, 7);
    fontgen::Font itf = regularFont();
    itf.glyphs['a'] = letter(9, 8);
    Font regular(rf), bold(bf), italic(itf);
    fontgen::Font bnr = bf;
    bnr.glyphs.erase(0xFFFD);
    Font boldNoReplacement(bnr);

    LCDFontFamily family = { { regular.font, bold.font, italic.font, nullptr, nullptr, nullptr } };
    struct {
        const char* text;
        int width;
    } cases[] = {
        { "a*a*a", 5 + 7 + 5 },
        { "a**b", 5 + 5 + 6 },     // one literal asterisk
        { "a__a", 5 + 5 + 5 },
        { "a*", 5 },               // a style character at the end ends the text
        { "_a*a", 9 + 7 },         // from italic "*" goes to bold
        { "*a_a", 7 + 9 },         // from bold "_" goes to italic
        { "*b", 8 },               // the bold font's U+FFFD
    };
    for (const auto& k : cases) EXPECT_EQ(familyWidth(&family, k.text), k.width) << k.text;
    // Without a family the style characters are plain glyphs.
    EXPECT_EQ(width(regular.font, "a*a"), 15);

    // A null style font is replaced by its substitute; the substitute also
    // supplies characters the style font lacks.
    LCDFontFamily subs = { { regular.font, nullptr, nullptr, nullptr, bold.font, nullptr } };
    EXPECT_EQ(familyWidth(&subs, "*a"), 7);
    EXPECT_EQ(familyWidth(&subs, "_a"), 0);  // no italic font and no substitute
    LCDFontFamily fallback = { { regular.font, boldNoReplacement.font, nullptr, nullptr, regular.font, nullptr } };
    EXPECT_EQ(familyWidth(&fallback, "*ab"), 7 + 6);
    // Kerning only between glyphs of the same style.
    fontgen::Font kf = regularFont();
    kf.glyphs['a'].kerning['a'] = -3;
    Font kerned(kf);
    LCDFontFamily kfam = { { kerned.font, kerned.font, nullptr, nullptr, nullptr, nullptr } };
    EXPECT_EQ(familyWidth(&kfam, "aa"), 7);
    EXPECT_EQ(familyWidth(&kfam, "a*a"), 10);
}

TEST(LCDText, TallerFontRaisesTheLine)
{
    fontgen::Font tf = regularFont();
    tf.height = 20;
    tf.leading = 4;
    Font regular(regularFont()), tall(tf);
    LCDFontFamily family = { { regular.font, tall.font, nullptr, nullptr, nullptr, nullptr } };
    int h = 0;
    LCDFontFamily_getTextWidth(&family, "a*a*\na", 6, kUTF8Encoding, 0, 0, &h);
    EXPECT_EQ(h, 20 + 4 + 8);  // the second line is back to the base font's metrics
}

TEST(LCDText, ClippingAndPlacement)
{
    Font font(regularFont());
    Canvas c(64, 20);
    EXPECT_TRUE(LCDIntRect_isEmpty(draw(c.b, font.font, "a", box(0, 64, 20))));  // below the target
    EXPECT_TRUE(LCDIntRect_isEmpty(draw(c.b, font.font, "a", box(64, 10))));   // right of it
    EXPECT_EQ(countPixels(c.b, 1), 0);
    LCDIntRect r = draw(c.b, font.font, "ab", box(-3, 64));
    EXPECT_EQ(runs(c.b, 2), "0,2-6");
    EXPECT_EQ(r.minx, 0);
    // The box clips too.
    Canvas d(64, 20);
    draw(d.b, font.font, "aaaa", box(2, 9));
    EXPECT_EQ(runs(d.b, 2), "2-5,7-10");
    EXPECT_TRUE(LCDIntRect_isEmpty(draw(d.b, font.font, "", box(0, 64))));
    EXPECT_TRUE(LCDIntRect_isEmpty(LCDFont_layoutText(d.b, nullptr, font.font, nullptr, nullptr, 3, 0, box(0, 64),
                                                      kDrawModeCopy, 0, 0, kWide, 0, 0, nullptr)));
}

TEST(LCDText, FrameEntryPoints)
{
    Font font(regularFont());
    LCDFrame* f = LCDFrame_new();
    ASSERT_NE(f, nullptr);
    LCDFrame_setDrawOffset(f, 10, 20);
    int w = LCD_drawText(f, font.font, "ab", 2, kUTF8Encoding, 5, 5, kDrawModeCopy, 0, 0);
    EXPECT_EQ(w, 10);  // ink of a at 15..18 to b at 20..24
    EXPECT_EQ(runs(f->bitmap, 27), "15-18,20-24");
    EXPECT_TRUE(LCDFrame_isDisplayRowDirty(f, 27));
    EXPECT_FALSE(LCDFrame_isDisplayRowDirty(f, 20));

    LCDIntRect r = LCDFrame_drawText(f, font.font, "a a", 3, kUTF8Encoding, kDrawModeCopy, box(0, 20, 100, 50),
                                     0, 0, kTextWrapClip, kTextAlignRight);
    EXPECT_EQ(r.minx, 8);
    EXPECT_EQ(r.maxx, 20);
    EXPECT_EQ(r.miny, 102);
    EXPECT_EQ(r.maxy, 108);
    EXPECT_TRUE(LCDIntRect_isEmpty(LCDFrame_drawText(f, font.font, "a", 0, 0, kDrawModeCopy, box(0, 10), 0, 0, 0, 0)));

    LCDFontFamily family = { { font.font, nullptr, nullptr, nullptr, nullptr, nullptr } };
    int h = 0;
    EXPECT_EQ(LCDFrame_drawTextWithFamilyAt(f, &family, "aa", 2, kUTF8Encoding, 0, 150, kDrawModeCopy, 0, 0, &h), 9);
    EXPECT_EQ(h, 6);  // rows 172..177
    EXPECT_EQ(runs(f->bitmap, 172), "10-13,15-18");
    EXPECT_EQ(LCDFrame_drawTextWithFamilyAt(f, &family, "aa", 2, kUTF8Encoding, 390, 0, kDrawModeCopy, 0, 0, &h), 0);
    EXPECT_TRUE(LCDIntRect_isEmpty(LCDFrame_drawTextWithFamily(f, &family, "aa", 2, kUTF8Encoding, kDrawModeCopy,
                                                              box(0, 10, 220), 0, 0, 0, 0)));
    r = LCDFrame_drawTextWithFamily(f, &family, "a*a", 3, kUTF8Encoding, kDrawModeCopy, box(0, 100, 200), 0, 0, 0, 0);
    EXPECT_EQ(r.maxx - r.minx, 4);  // no bold font and no substitute: the second a is skipped
    LCDFrame_free(f);
}

TEST(LCDText, NullFontDrawsNothingAndIsReported)
{
    logged.clear();
    platform_setConsoleSink(captureLog);
    Canvas c;
    LCDIntRect r = draw(c.b, nullptr, "ab", box(0, 64));
    platform_setConsoleSink(nullptr);
    EXPECT_TRUE(LCDIntRect_isEmpty(r));
    EXPECT_EQ(countPixels(c.b, 1), 0);
    std::string all;
    for (const std::string& s : logged) all += s + "\n";
    EXPECT_NE(all.find("LCDFont_getHeight: non-NULL value required for argument 'font'"), std::string::npos) << all;
    EXPECT_NE(all.find("LCDFont_getLeading: non-NULL value required for argument 'font'"), std::string::npos) << all;
}

TEST(LCDText, LongTextGrowsTheRunAndMeasuresLikeItDraws)
{
    Font font(regularFont());
    std::string text(300, 'i');
    EXPECT_EQ(width(font.font, text), 600);
    Canvas c(640, 10);
    LCDIntRect r = draw(c.b, font.font, text, box(0, 640));
    EXPECT_EQ(r.maxx, 599);
    EXPECT_EQ(countPixels(c.b, 1), 300 * 6);
}

TEST(LCDText, GlyphRunCacheIsFreedUnderTheHostAllocatorAndForgottenUnderTheGameHeap)
{
    Font font(regularFont());
    ASSERT_LE(vx_getHeapSize(), 0);
    width(font.font, "ab");  // the run array exists now
    vx_clearAllocationLog();
    vx_setAllocationLogging(1);
    LCDFont_resetGlyphRunCache();
    vx_setAllocationLogging(0);
    AllocationLogEntry* entries = nullptr;
    int n = vx_getAllocationLog(&entries);
    int frees = 0;
    for (int i = 0; i < n; i++) frees += entries[i].size == 0 && entries[i].pointer != nullptr;
    EXPECT_EQ(frees, 1);
    vx_clearAllocationLog();

    vx_setHeapSize(1 << 20);
    vx_heapInit();
    EXPECT_EQ(width(font.font, "ab"), 11);  // array made in the game heap
    vx_heapInit();                          // the launch re-creates the heap
    vx_setAllocationLogging(1);
    LCDFont_resetGlyphRunCache();
    vx_setAllocationLogging(0);
    n = vx_getAllocationLog(&entries);
    EXPECT_EQ(n, 0);
    vx_clearAllocationLog();
    EXPECT_EQ(width(font.font, "ab"), 11);
    LCDFont_resetGlyphRunCache();
    vx_setHeapSize(0);
}

namespace {

// The one-line layout spelt out with the public font lookups: each glyph
// (or U+FFFD) drawn at the pen, tracking and kerning between neighbours,
// a missing glyph leaving no neighbour; the drawn rectangles united.
LCDIntRect naiveLine(LCDBitmap* target, LCDFont* font, const std::string& text, int x, int y, int tracking,
                     int encoding)
{
    LCDIntRect r = { 0, 0, 0, 0 };
    const LCDFontGlyph* prev = nullptr;
    uint32_t prevChar = 0;
    int pen = 0;
    for (size_t i = 0; i < text.size();) {
        uint32_t c;
        if (encoding == kASCIIEncoding) {
            c = (uint32_t)(int32_t)(int8_t)text[i++];
        } else {
            if (i + 1 >= text.size()) break;
            c = (uint32_t)(uint8_t)text[i] | ((uint32_t)(uint8_t)text[i + 1] << 8);
            i += 2;
        }
        if (c == 0) break;
        const LCDFontGlyph* g = LCDFont_getGlyph(font, c);
        if (!g) g = LCDFont_getGlyph(font, 0xFFFD);
        if (g) {
            if (prev) pen += LCDFont_getKerning(prev, prevChar, c) + tracking + LCDFont_getTracking(font);
            if (c != ' ') {
                LCDIntRect t = LCDBitmap_drawBitmap(target, nullptr, LCDFontGlyph_getBitmap(g), x + pen, y,
                                                    kDrawModeCopy, kImageUnflipped, kWide);
                r = LCDIntRect_union(r, t);
            }
            pen += LCDFontGlyph_getAdvance(g);
        }
        prev = g;
        prevChar = c;
    }
    return r;
}

}  // namespace

// The layout keeps glyph lookups of a text in a small table by code point
// and reads the font in line; on seeded random lines (letters that share a
// table slot, kerning pairs, spaces, missing glyphs with and without
// U+FFFD, bytes past 0x7F) it must draw what the naive twin draws.
TEST(LCDText, OneLineDrawsAsTheNaiveLayout)
{
    fontgen::Font withReplacement = regularFont();
    for (uint32_t c : { 0x41u, 0x42u, 0x49u, 0x21u, 0x22u, 0x63u, 0x43u, 0x23u, 0x161u, 0x141u })
        withReplacement.glyphs[c] = letter((uint8_t)(3 + c % 5), 1 + (int)(c % 4));
    withReplacement.glyphs['a'].kerning = { { 'b', -2 }, { 'A', 1 }, { 0x161, -1 } };
    withReplacement.glyphs['A'].kerning = { { 'a', -1 } };
    withReplacement.glyphs[0x161].kerning = { { 'a', 2 } };
    withReplacement.tracking = 1;
    fontgen::Font without = withReplacement;
    without.glyphs.erase(0xFFFD);
    Font fonts[] = { Font(withReplacement), Font(without) };
    const char pool[] = { 'a', 'A', 'b', 'B', 'i', 'I', '!', 'c', 'C', '#', '"', ' ', '-', 'z', 'Z', '\x7F',
                          '\x80', '\xA1', '\xFF', 'a', 'a', ' ' };
    const uint16_t widePool[] = { 'a', 'A', 0x161, 0x141, 0x2764, 0xFFFD, 0x300 - 1, 'b', ' ', 0x1234, 0x61 + 0x100 };
    std::mt19937 rng(55);
    for (int round = 0; round < 400; round++) {
        Font& f = fonts[round % 2];
        int encoding = round % 3 == 2 ? k16BitLEEncoding : kASCIIEncoding;
        std::string text;
        int n = 1 + (int)(rng() % 24);
        for (int k = 0; k < n; k++) {
            if (encoding == kASCIIEncoding) {
                text += pool[rng() % sizeof pool];
            } else {
                uint16_t u = widePool[rng() % (sizeof widePool / sizeof widePool[0])];
                text += (char)(u & 0xFF);
                text += (char)(u >> 8);
            }
        }
        int x = (int)(rng() % 20) - 4, y = (int)(rng() % 30) - 4, tracking = (int)(rng() % 5) - 2;
        Canvas a(80, 40), b(80, 40);
        LCDBitmap_clear(a.b, kColorBlack);
        LCDBitmap_clear(b.b, kColorBlack);
        LCDIntRect drawn = LCDFont_layoutText(a.b, nullptr, f.font, nullptr, text.data(), (int)text.size(), encoding,
                                              box(x, 0xFFFF, y), kDrawModeCopy, tracking, 0, kWide, kTextWrapClip,
                                              kTextAlignLeft, nullptr);
        LCDIntRect expected = naiveLine(b.b, f.font, text, x, y, tracking, encoding);
        ASSERT_EQ(art(a.b, 0, 0, 80, 40), art(b.b, 0, 0, 80, 40)) << "round " << round;
        EXPECT_EQ(drawn.minx, expected.minx) << "round " << round;
        EXPECT_EQ(drawn.maxx, expected.maxx) << "round " << round;
    }
}
