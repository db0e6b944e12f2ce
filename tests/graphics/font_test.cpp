// Font lookup through the presence masks, the page cache and the backup
// font, kerning pairs, accessors, and validation of hostile font data
// (every truncation, inconsistent tables, glyph images that break the image
// rules), on fonts written by font_builder.h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/common/font_builder.h"
#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "graphics/LCDFont.h"

namespace {

using fontgen::Glyph;

// Shared by the tests of this file that install captureLog as the sink; such a test clears it
// first.
std::vector<std::string> logged;
void captureLog(int, const char* text) { logged.push_back(text); }

// A font over bytes it owns (copied into an exact-size heap block, so a
// read past the data is caught by the address sanitizer).
struct TestFont {
    std::vector<uint8_t> bytes;
    uint8_t* data = nullptr;
    LCDFont* font = nullptr;

    explicit TestFont(const std::vector<uint8_t>& b, bool wide = false, bool checkLength = true) : bytes(b)
    {
        // malloc(0) may return null, so an empty input still gets one byte.
        data = (uint8_t*)malloc(bytes.size() ? bytes.size() : 1);
        memcpy(data, bytes.data(), bytes.size());
        // With checkLength the font is built from data of a known length and validated; without it
        // the constructor gets no length to check against.
        font = checkLength ? LCDFont_newFromBytes(data, wide, (uint32_t)bytes.size())
                           : LCDFont_newFromData(data, wide);
    }
    ~TestFont()
    {
        // The font record only points at data, so the two are released separately, the record
        // first.
        vx_free(font);
        free(data);
    }
};

// Calls the validator directly on a record set up by hand, so a rejection needs no font
// allocation. The copy has the exact size of the input, which lets the address sanitizer catch a
// read past the end.
bool validates(const std::vector<uint8_t>& bytes, bool wide = false)
{
    uint8_t* data = (uint8_t*)malloc(bytes.size() ? bytes.size() : 1);
    memcpy(data, bytes.data(), bytes.size());
    LCDFont rec = {};
    rec.packed = kFontDataByPointer;
    rec.data = data;
    bool ok = LCDFont_validate(&rec, wide, (uint32_t)bytes.size());
    free(data);
    return ok;
}

// The common font: glyphs on pages 0 and 1 (code point >> 8) and kerning of both kinds. The
// arguments of box are advance, width and height, so 'B' advances 7 with an image of 6 by 7.
fontgen::Font latin()
{
    fontgen::Font f;
    f.height = 10;
    f.tracking = 1;
    f.leading = 2;
    f.glyphs['A'] = fontgen::box(6, 5, 7);
    f.glyphs['B'] = fontgen::box(7, 6, 7);
    f.glyphs['A'].kerning = { { 'B', -1 }, { 'V', -2 }, { 'W', 3 }, { 0x141, -3 } };  // 3 short, 1 long
    // A second long pair, whose page 2 has no glyph in this font: a pair may name a character the
    // font lacks.
    f.glyphs['A'].kerning[0x241] = 4;
    f.glyphs[0x141] = fontgen::box(5, 4, 7);
    return f;
}

std::string consoleText()
{
    std::string all;
    for (const std::string& s : logged) all += s + "\n";
    return all;
}

}  // namespace

TEST(LCDFont, LooksUpGlyphsAndMetrics)
{
    TestFont t(fontgen::build(latin()));
    ASSERT_NE(t.font, nullptr);
    EXPECT_EQ(LCDFont_getHeight(t.font), 10);
    EXPECT_EQ(LCDFont_getTracking(t.font), 1);
    EXPECT_EQ(LCDFont_getLeading(t.font), 2);
    // 'A' and 'B' share page 0, and 0x141 lies on page 1.
    EXPECT_EQ(t.font->packed & kFontPageCountMask, 2u);
    LCDFontGlyph* a = LCDFont_getGlyph(t.font, 'A');
    LCDFontGlyph* b = LCDFont_getGlyph(t.font, 'B');
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(LCDFontGlyph_getAdvance(a), 6);
    EXPECT_EQ(LCDFontGlyph_getAdvance(b), 7);
    LCDBitmap* img = LCDFontGlyph_getBitmap(b);
    EXPECT_EQ(img->width, 6);
    EXPECT_EQ(img->height, 7);
    // The bottom right pixel of the 6 by 7 image, so the box is filled to its last row and column.
    EXPECT_EQ(LCDBitmap_getPixel(img, 5, 6), 1);
    EXPECT_EQ(LCDFont_getGlyph(t.font, 'C'), nullptr);  // page present, glyph bit clear
    LCDFontGlyph* l = LCDFont_getGlyph(t.font, 0x141);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(LCDFontGlyph_getAdvance(l), 5);

    LCDBitmap* outImage = nullptr;
    int outAdvance = 0;
    // The image and glyph are the very pointers returned above; no copies are made.
    EXPECT_EQ(LCDFont_getGlyphImage(t.font, 'B', &outImage, &outAdvance), b);
    EXPECT_EQ(outImage, img);
    EXPECT_EQ(outAdvance, 7);
    LCDFontPage* page = LCDFont_getPage(t.font, 'B');
    // The page has already been chosen, so 0x142 is looked up as 0x42, which is 'B'. Null output
    // pointers are accepted.
    EXPECT_EQ(LCDFontPage_getGlyphImage(page, 0x142, nullptr, nullptr), b);  // low 8 bits only
    EXPECT_EQ(LCDFontPage_getGlyph(nullptr, 'A'), nullptr);
    EXPECT_EQ(LCDFont_getGlyphImage(nullptr, 'A', &outImage, &outAdvance), nullptr);
}

TEST(LCDFont, KerningTakesShortPairsWithinAPageAndLongPairsAcross)
{
    TestFont t(fontgen::build(latin()));
    LCDFontGlyph* a = LCDFont_getGlyph(t.font, 'A');
    // Short pairs hold for followers on the same page as 'A'. 0x141 has the low byte of 'A' itself
    // and is found only through the long pairs, as is 0x241, while 0x341 matches neither list.
    struct {
        uint32_t next;
        int kerning;
    } cases[] = {
        { 'B', -1 }, { 'V', -2 }, { 'W', 3 }, { 'X', 0 }, { 0x141, -3 },
        { 0x142, 0 },   // same low byte as 'B' but another page: long pairs only
        { 0x241, 4 }, { 0x341, 0 },
    };
    for (const auto& c : cases) EXPECT_EQ(LCDFont_getKerning(a, 'A', c.next), c.kerning) << std::hex << c.next;
    EXPECT_EQ(LCDFont_getKerning(LCDFont_getGlyph(t.font, 'B'), 'B', 'A'), 0);  // no pairs
}

TEST(LCDFont, OddShortPairCountIsPaddedBeforeTheLongPairs)
{
    fontgen::Font f;
    f.glyphs['a'] = fontgen::box(4, 3, 3);
    f.glyphs['a'].kerning = { { 'b', 2 }, { 0x1234, -5 } };  // one short pair, one long
    std::vector<uint8_t> bytes = fontgen::build(f);
    TestFont t(bytes);
    ASSERT_NE(t.font, nullptr);
    LCDFontGlyph* g = LCDFont_getGlyph(t.font, 'a');
    // Byte 1 of the glyph header counts the short pairs and byte 2 the long ones. A short pair
    // takes 2 bytes and a long one 4, so without the padding the long pair would start at offset
    // 6, off a 4-byte boundary.
    const uint8_t* raw = (const uint8_t*)g;
    EXPECT_EQ(raw[1], 1);
    EXPECT_EQ(raw[2], 1);
    EXPECT_EQ((uint8_t*)LCDFontGlyph_getBitmap(g) - raw, 4 + 4 + 4);  // 2 + pad 2, then one long pair
    EXPECT_EQ(LCDFont_getKerning(g, 'a', 'b'), 2);
    EXPECT_EQ(LCDFont_getKerning(g, 'a', 0x1234), -5);
}

TEST(LCDFont, FullPageOf256Glyphs)
{
    fontgen::Font f;
    // The advance repeats the low 7 bits of the code point, so a lookup that lands on a wrong
    // neighbour shows up as a wrong number: 0x1FE must give 126 and 0x1FF must give 127.
    for (uint32_t c = 0x100; c < 0x200; c++) f.glyphs[c] = fontgen::box((uint8_t)(c & 0x7F), 1, 1);
    TestFont t(fontgen::build(f));
    ASSERT_NE(t.font, nullptr);
    const uint8_t* page = (const uint8_t*)LCDFont_getPage(t.font, 0x155);
    ASSERT_NE(page, nullptr);
    // The count is a single byte, so 256 wraps to 0 and a full page is stored as 0.
    EXPECT_EQ(page[3], 0);
    // The first and last glyphs and one in the middle cover both ends of the glyph bits and of the
    // table of glyph ends.
    for (uint32_t c : { 0x100u, 0x101u, 0x17Fu, 0x1FEu, 0x1FFu })
        EXPECT_EQ(LCDFontGlyph_getAdvance(LCDFont_getGlyph(t.font, c)), c & 0x7F) << std::hex << c;
    EXPECT_EQ(LCDFont_getGlyph(t.font, 0xFF), nullptr);
}

TEST(LCDFont, CodePointRangesOfNormalAndWideFonts)
{
    fontgen::Font f;
    // The last code point of a normal font: its 64 bytes of presence bits cover 512 pages of 256,
    // which ends at 0x20000.
    f.glyphs[0x1FFFF] = fontgen::box(3, 1, 1);
    f.glyphs['z'] = fontgen::box(2, 1, 1);
    TestFont normal(fontgen::build(f));
    ASSERT_NE(normal.font, nullptr);
    EXPECT_NE(LCDFont_getGlyph(normal.font, 0x1FFFF), nullptr);
    EXPECT_EQ(LCDFont_getGlyph(normal.font, 0x20000), nullptr);
    // Cut to 17 bits, -1 would be 0x1FFFF, a glyph this font has. The range must therefore be
    // checked on the full value before any bits are dropped.
    EXPECT_EQ(LCDFont_getGlyph(normal.font, (uint32_t)-1), nullptr);
    EXPECT_EQ(LCDFont_getGlyph(normal.font, 0xFFFFFF7A), nullptr);  // low bits of 'z'

    f.wide = true;
    f.glyphs[0x20000] = fontgen::box(9, 1, 1);
    // The last glyph of the last page: a wide font has 128 bytes of presence bits, so 1024 pages
    // ending at 0x40000.
    f.glyphs[0x3FFFF] = fontgen::box(8, 1, 1);
    TestFont wide(fontgen::build(f), true);
    ASSERT_NE(wide.font, nullptr);
    EXPECT_EQ(LCDFontGlyph_getAdvance(LCDFont_getGlyph(wide.font, 0x20000)), 9);  // word 16 of the mask
    EXPECT_EQ(LCDFontGlyph_getAdvance(LCDFont_getGlyph(wide.font, 0x3FFFF)), 8);
    EXPECT_EQ(LCDFont_getGlyph(wide.font, 0x40000), nullptr);
    EXPECT_EQ(LCDFontGlyph_getAdvance(LCDFont_getGlyph(wide.font, 'z')), 2);
    // A wide font read as normal puts its page table elsewhere: rejected.
    EXPECT_FALSE(validates(fontgen::build(f), false));
}

TEST(LCDFont, FailedPageLookupKeepsTheCache)
{
    TestFont t(fontgen::build(latin()));
    EXPECT_EQ(t.font->cachedPage, nullptr);
    // kFontNoCachedPage serves both as the mask of the field and, with all its bits set, as the
    // mark for no cached page.
    EXPECT_EQ((t.font->packed >> kFontCachedPageShift) & kFontNoCachedPage, (uint32_t)kFontNoCachedPage);
    ASSERT_NE(LCDFont_getGlyph(t.font, 0x141), nullptr);
    LCDFontPage* cached = t.font->cachedPage;
    EXPECT_EQ(cached, LCDFont_getPage(t.font, 0x141));
    // The cache is a pair, the pointer and the page number in packed, and both must change
    // together. 0x141 puts 1 there, and the lookup of 'A' below puts 0.
    EXPECT_EQ((t.font->packed >> kFontCachedPageShift) & kFontNoCachedPage, 1u);
    EXPECT_EQ(LCDFont_getGlyph(t.font, 0x3000), nullptr);  // absent page
    // A miss must leave both halves alone. If only one changed, a later lookup could match the
    // number and read glyphs from the wrong page.
    EXPECT_EQ(t.font->cachedPage, cached);
    EXPECT_EQ((t.font->packed >> kFontCachedPageShift) & kFontNoCachedPage, 1u);
    EXPECT_NE(LCDFont_getGlyph(t.font, 'A'), nullptr);
    EXPECT_EQ((t.font->packed >> kFontCachedPageShift) & kFontNoCachedPage, 0u);
}

TEST(LCDFont, BackupFontSuppliesMissingGlyphsOneLevelDeep)
{
    fontgen::Font main, backup, third;
    main.glyphs['a'] = fontgen::box(1, 1, 1);
    backup.glyphs['b'] = fontgen::box(2, 1, 1);
    backup.glyphs[0x4E00] = fontgen::box(3, 1, 1);
    third.glyphs['c'] = fontgen::box(4, 1, 1);
    // Each font has its own record and data; the links set below are plain pointers, so the three
    // must live as long as the lookups.
    TestFont m(fontgen::build(main)), b(fontgen::build(backup)), c(fontgen::build(third));
    LCDFont_setBackupFont(m.font, b.font);
    LCDFont_setBackupFont(b.font, c.font);
    EXPECT_EQ(LCDFontGlyph_getAdvance(LCDFont_getGlyph(m.font, 'a')), 1);
    EXPECT_EQ(LCDFontGlyph_getAdvance(LCDFont_getGlyph(m.font, 'b')), 2);  // page present, glyph absent
    EXPECT_EQ(LCDFontGlyph_getAdvance(LCDFont_getGlyph(m.font, 0x4E00)), 3);  // page absent
    EXPECT_EQ(LCDFont_getGlyph(m.font, 'c'), nullptr);  // the backup's backup is not asked
    EXPECT_NE(b.font->cachedPage, nullptr);             // the backup used its own cache

    // The inline form has no backup field: setting one changes nothing.
    std::vector<uint8_t> bytes = fontgen::build(main);
    // The inline form keeps the font data right behind a 16-byte record. The vector starts zeroed,
    // so the by-pointer flag is clear and the data is taken from offset 16.
    std::vector<uint8_t> block(16 + bytes.size());
    memcpy(block.data() + 16, bytes.data(), bytes.size());
    LCDFont* inlineFont = (LCDFont*)block.data();
    ASSERT_TRUE(LCDFont_validate(inlineFont, 0, (uint32_t)bytes.size()));
    LCDFont_setBackupFont(inlineFont, b.font);
    // A backup pointer stored regardless of the form would overwrite the start of the data, which
    // this comparison would show.
    EXPECT_EQ(memcmp(block.data() + 16, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(LCDFontGlyph_getAdvance(LCDFont_getGlyph(inlineFont, 'a')), 1);
    EXPECT_EQ(LCDFont_getGlyph(inlineFont, 'b'), nullptr);
}

TEST(LCDFont, TrackingAndLeadingAreWrittenInPlace)
{
    TestFont t(fontgen::build(latin()));
    // The values live in the font data, at bytes 2 and 3, not in the record. The data must
    // therefore be writable, and a second font over the same bytes would see the change. Tracking
    // is signed, so -3 has to survive the round trip.
    LCDFont_setTracking(t.font, -3);
    LCDFont_setLeading(t.font, 5);
    EXPECT_EQ(LCDFont_getTracking(t.font), -3);
    EXPECT_EQ(LCDFont_getLeading(t.font), 5);
    EXPECT_EQ((int8_t)t.data[2], -3);
    EXPECT_EQ(t.data[3], 5);
}

TEST(LCDFont, DataSize)
{
    fontgen::Font empty;
    TestFont e(fontgen::build(empty));
    ASSERT_NE(e.font, nullptr);
    // An empty font is 4 bytes of header and 64 bytes of presence bits with no page table. The
    // size adds 32 bytes for the record to the length of the data.
    EXPECT_EQ(LCDFont_dataSize(e.font), 32 + 4 + 64);
    EXPECT_EQ(LCDFont_getGlyph(e.font, 'A'), nullptr);
    EXPECT_EQ(LCDFont_getPage(e.font, 0), nullptr);
    std::vector<uint8_t> bytes = fontgen::build(latin());
    TestFont t(bytes);
    EXPECT_EQ(LCDFont_dataSize(t.font), (int32_t)(32 + bytes.size()));
    empty.wide = true;
    TestFont w(fontgen::build(empty), true);
    EXPECT_EQ(LCDFont_dataSize(w.font), 32 + 4 + 128);
}

TEST(LCDFont, NullFontIsReported)
{
    logged.clear();
    platform_setConsoleSink(captureLog);
    // The getters fall back to 0 and the lookups to null. The loop below searches for messages of
    // the first four functions only; for getGlyph and getPage just the result is checked.
    EXPECT_EQ(LCDFont_getHeight(nullptr), 0);
    EXPECT_EQ(LCDFont_getLeading(nullptr), 0);
    EXPECT_EQ(LCDFont_getTracking(nullptr), 0);
    LCDFont_setBackupFont(nullptr, nullptr);
    EXPECT_EQ(LCDFont_getGlyph(nullptr, 'A'), nullptr);
    EXPECT_EQ(LCDFont_getPage(nullptr, 'A'), nullptr);
    platform_setConsoleSink(nullptr);
    std::string text = consoleText();
    for (const char* fn : { "LCDFont_getHeight", "LCDFont_getLeading", "LCDFont_getTracking", "LCDFont_setBackupFont" })
        EXPECT_NE(text.find(std::string(fn) + ": non-NULL value required for argument 'font'"), std::string::npos)
            << fn << "\n" << text;
}

TEST(LCDFont, MakeFromDataChecksNoPagesMakeFromBytesDoes)
{
    std::vector<uint8_t> bytes = fontgen::build(latin());
    TestFont fromData(std::vector<uint8_t>(bytes.begin(), bytes.end()), false, false);
    EXPECT_NE(fromData.font, nullptr);
    EXPECT_TRUE(fromData.font->packed & kFontDataByPointer);
    // A page table pointing far past the data: fine without a length.
    std::vector<uint8_t> broken = bytes;
    // Offset 68 is 4 header bytes plus 64 presence bytes, where the end of the first page is
    // stored.
    fontgen::set32(broken, 68, 0x7FFFFFF0);
    uint8_t* raw = broken.data();
    // The font is only created and freed. A lookup would follow the broken table, so none may be
    // added here.
    LCDFont* trusting = LCDFont_newFromData(raw, 0);
    EXPECT_NE(trusting, nullptr);
    vx_free(trusting);

    testing::internal::CaptureStdout();
    // The buffer itself is complete; only the stated length is 4 bytes short, so the rejection
    // must come from the length check.
    LCDFont* f = LCDFont_newFromBytes(bytes.data(), 0, (uint32_t)bytes.size() - 4);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(out, "font validation failed\n");
}

// --- Validation of hostile data -------------------------------------------

TEST(LCDFontValidate, EveryTruncationIsRejectedWithoutOverread)
{
    for (bool wide : { false, true }) {
        fontgen::Font f = latin();
        f.wide = wide;
        // A larger glyph with rows and a mask plane, so that cuts also fall inside image data and
        // not only in the tables.
        f.glyphs[0x2A] = fontgen::box(3, 12, 20);
        f.glyphs[0x2A].rows[3] = "  ##  ##  ##";  // a mask plane
        std::vector<uint8_t> bytes = fontgen::build(f);
        // The whole font has to pass first; otherwise each cut could fail for a reason unrelated
        // to its length.
        ASSERT_TRUE(validates(bytes, wide));
        // Each prefix is copied to a block of exactly n bytes, so a validator that reads before it
        // checks the length is caught by the address sanitizer.
        for (size_t n = 1; n < bytes.size(); n++)
            EXPECT_FALSE(validates(std::vector<uint8_t>(bytes.begin(), bytes.begin() + (long)n), wide)) << n;
    }
}

TEST(LCDFontValidate, InconsistentTablesAreRejected)
{
    fontgen::Font f = latin();
    std::vector<uint8_t> good = fontgen::build(f);
    ASSERT_TRUE(validates(good));
    // The ends of the pages start after 4 + 64 bytes, and two of them take 8, so the first page is
    // at 76. These must stay constants: the lambdas below use them without a capture, which is
    // what lets them convert to function pointers.
    const size_t pageEnds = 68, area = 68 + 8;  // two pages
    uint32_t firstEnd = good[pageEnds] | (good[pageEnds + 1] << 8);
    // Offsets within the page: byte 3 is the glyph count, bytes 4 to 35 the glyph bits, 36 and 38
    // the 16-bit ends of 'A' and 'B', and 40 the start of glyph 'A', whose byte 2 counts the long
    // pairs.
    struct Case {
        const char* what;
        void (*mutate)(std::vector<uint8_t>&, uint32_t firstEnd);
    } cases[] = {
        { "first page end 0", [](std::vector<uint8_t>& b, uint32_t) { fontgen::set32(b, pageEnds, 0); } },
        { "pages out of order",
          [](std::vector<uint8_t>& b, uint32_t e) { fontgen::set32(b, pageEnds + 4, e); } },
        { "last page past the data",
          [](std::vector<uint8_t>& b, uint32_t) { fontgen::set32(b, pageEnds + 4, 0xFFFFFFF0); } },
        { "glyph count disagrees with the glyph bits", [](std::vector<uint8_t>& b, uint32_t) { b[area + 3] = 3; } },
        { "glyph count 0 (256) on a page with 2 glyphs", [](std::vector<uint8_t>& b, uint32_t) { b[area + 3] = 0; } },
        { "an extra glyph bit", [](std::vector<uint8_t>& b, uint32_t) { b[area + 4 + 8] |= 0x10; } },
        { "first glyph end 0", [](std::vector<uint8_t>& b, uint32_t) { b[area + 36] = 0, b[area + 37] = 0; } },
        { "glyph ends decrease",
          [](std::vector<uint8_t>& b, uint32_t) { b[area + 38] = b[area + 36], b[area + 39] = b[area + 37]; } },
        { "last glyph ends short of the page",
          [](std::vector<uint8_t>& b, uint32_t) { b[area + 38] = (uint8_t)(b[area + 38] - 4); } },
        { "huge long pair count", [](std::vector<uint8_t>& b, uint32_t) { b[area + 40 + 2] = 0xFF; } },
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so exactly one inconsistency is tested at a time.
        std::vector<uint8_t> b = good;
        c.mutate(b, firstEnd);
        EXPECT_FALSE(validates(b)) << c.what;
    }
}

TEST(LCDFontValidate, GlyphImagesMeetTheImageRules)
{
    // Glyph 'A' alone: page area at 72, glyph area at 72 + 36 + 4, the image
    // after the 4-byte glyph header.
    fontgen::Font f;
    f.glyphs['A'] = fontgen::box(11, 10, 12);
    std::vector<uint8_t> good = fontgen::build(f);
    ASSERT_TRUE(validates(good));
    const size_t img = 72 + 36 + 4 + 4;
    // Guards the offset computed above: if the layout written by the builder changed, the
    // single-byte edits below would hit other fields and prove nothing.
    ASSERT_EQ(good[img], 10);  // width
    // Each edit changes one byte at an offset in the image header: height at 2, row bytes at 4,
    // left margin at 6, flags at 14. A width of 10 needs 2 bytes per row, so 1 is too few, and 40
    // rows exceed the 12 stored.
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    } cases[] = {
        { "rowbytes below width / 8 rounded up", img + 4, 1 },
        { "left margin off a byte boundary", img + 6, 3 },
        { "plane pointers", img + 14, kBitmapExternalPlanes },
        { "owned planes", img + 14, kBitmapOwnsPlanes },
        { "mask plane beyond the glyph", img + 14, kBitmapHasMask },
        { "more rows than the glyph holds", img + 2, 40 },
        { "rows wider than the glyph holds", img + 4, 200 },
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        b[c.at] = c.value;
        EXPECT_FALSE(validates(b)) << c.what;
    }
    std::vector<uint8_t> b = good;
    b[img + 6] = 8;  // a left margin of whole bytes is fine
    EXPECT_TRUE(validates(b));
}

TEST(LCDFontValidate, HeaderShorterThanThePresenceWords)
{
    std::vector<uint8_t> empty = fontgen::build(fontgen::Font());
    EXPECT_TRUE(validates(empty));
    // The empty font is exactly 4 + 64 = 68 bytes, so one byte less already cuts the presence
    // words.
    EXPECT_FALSE(validates(std::vector<uint8_t>(empty.begin(), empty.end() - 1)));
    // 64 bytes of filler are also short of 68, so the length has to be checked before any presence
    // bit is believed.
    EXPECT_FALSE(validates(std::vector<uint8_t>(64, 'f')));
}

TEST(LCDFontValidate, GlyphImagesMustBeAlignedInMemory)
{
    // Images are read in place as LCDBitmap headers of u16 fields.
    std::vector<uint8_t> bytes = fontgen::build(latin());
    // One spare byte lets the same font be placed at an odd address. The vector's storage is
    // itself suitably aligned, so + 1 is sure to break the alignment of the 16-bit fields.
    std::vector<uint8_t> buffer(bytes.size() + 1);
    memcpy(buffer.data() + 1, bytes.data(), bytes.size());
    LCDFont rec = {};
    rec.packed = kFontDataByPointer;
    rec.data = buffer.data() + 1;
    EXPECT_FALSE(LCDFont_validate(&rec, 0, (uint32_t)bytes.size()));
    rec.data = buffer.data();
    // The same bytes at the aligned start must pass, which shows that the address alone caused the
    // rejection above.
    memcpy(buffer.data(), bytes.data(), bytes.size());
    EXPECT_TRUE(LCDFont_validate(&rec, 0, (uint32_t)bytes.size()));
}
