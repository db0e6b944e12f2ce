// The C game's context stack and graphics entries: what a push saves and a
// pop restores, where drawing lands, which font text uses, the byte length
// of encoded text, bitmaps made and described for games by SDK version,
// files and videos opened by path. Fixture assets are made here.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "tools/common/font_builder.h"
#include "foundation/allocator.h"
#include "foundation/asset_reader.h"
#include "graphics/bitmap_file.h"
#include "foundation/file_test_support.h"
#include "graphics/LCDBitmapTransform.h"
#include "graphics/LCDPrimitives.h"
#include "graphics/graphics_api.h"
#include "harness/foundation_harness.h"
#include "lauxlib.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_class.h"
#include "foundation/sdk_version.h"
#include "graphics/video_builder.h"

namespace {

// A font with easily summed widths: the letters a to j advance by 6 with a box 5 wide and 8 high,
// and the space advances by 4. The accented letter is stored under its code point 0xE9, not under
// its UTF-8 bytes, and advances by 7.
fontgen::Font fixtureFont()
{
    fontgen::Font f;
    f.height = 8;
    for (char c : std::string("abcdefghij")) f.glyphs[(uint32_t)c] = fontgen::box(6, 5, 8);
    f.glyphs[' '] = fontgen::Glyph();
    f.glyphs[' '].advance = 4;
    f.glyphs[0xE9] = fontgen::box(7, 6, 8);  // e acute
    return f;
}

// Gives each test a temporary disk, fresh frames and an empty context stack whose base draws to
// the screen. Setup and teardown mirror each other because the SDK version, the context stack and
// the cached font are all global: whatever a test leaves behind is undone before the next one
// runs.
class GfxContext : public filetest::TempDisk {
protected:
    uint32_t savedSDK = 0;

    void SetUp() override
    {
        filetest::TempDisk::SetUp();
        savedSDK = vx_gameSDKVersion;
        // Tests that depend on version behaviour set this global themselves; the others run as a
        // 3.2 game.
        vx_gameSDKVersion = 30200;
        LCD_initFrames();
        gfx_resetContextStack();
        gfx_setContextBaseFrame(LCD_getFrame());
    }

    void TearDown() override
    {
        // Contexts a test left pushed are popped first, then the font is dropped, and the disk
        // goes last.
        gfx_popAllContexts();
        forgetSystemFont();
        vx_gameSDKVersion = savedSDK;
        filetest::TempDisk::TearDown();
    }

    // Under the host allocator the reset frees records and the cached font.
    void forgetSystemFont()
    {
        gfx_resetContextStack();
        gfx_setContextBaseFrame(LCD_getFrame());
    }

    // Puts the fixture font where the system font is looked up. Tests that do not call this have
    // no system font at all, which the first half of the text test relies on.
    void installSystemFont()
    {
        std::vector<uint8_t> bytes = fontgen::fileBytes(fixtureFont());
        filetest::writeHostFile(disk + "System/Fonts/Corvale-Sans-14-Light.vft", std::string(bytes.begin(), bytes.end()));
    }

    // Fetches the frame anew for every read. The result is 0 for black and 1 for white; a
    // transparent pixel of a masked bitmap reads as 2.
    static int screenPixel(int x, int y) { return LCDBitmap_getPixel(LCD_getFrame()->bitmap, x, y); }
};

// Returns the draw state by value, so a snapshot stays as it was while the frame goes on changing.
LCDDrawState stateOf(const LCDFrame* f)
{
    LCDDrawState s;
    LCDFrame_getDrawState(f, &s);
    return s;
}

bool sameRect(LCDIntRect a, LCDIntRect b)
{
    return a.minx == b.minx && a.maxx == b.maxx && a.miny == b.miny && a.maxy == b.maxy;
}

}  // namespace

TEST_F(GfxContext, PopWithNothingPushedKeepsTheScreenState)
{
    LCDFrame* screen = LCD_getFrame();
    gfx_setDrawOffset(5, 6);
    // The clip is given in draw coordinates and stored in frame coordinates: with the offset (5,
    // 6), x 0 to 100 becomes 5 to 105 and y 0 to 50 becomes 6 to 56.
    gfx_setClipRect(0, 0, 100, 50);
    LCDBitmap* stencil = LCDBitmap_new(32, 8, 0);
    gfx_setStencil(stencil);
    // With only the base context on the stack, a single pop must change nothing, the stencil
    // included.
    gfx_popContext();
    EXPECT_EQ(screen->drawOffsetX, 5);
    EXPECT_TRUE(sameRect(screen->clipRect, LCDIntRect_make(5, 105, 6, 56)));
    EXPECT_EQ(screen->stencil, stencil);
    // The per-update pop keeps what was set without a push; it only drops the stencil.
    gfx_popAllContexts();
    EXPECT_EQ(screen->drawOffsetY, 6);
    EXPECT_TRUE(sameRect(screen->clipRect, LCDIntRect_make(5, 105, 6, 56)));
    EXPECT_EQ(screen->stencil, nullptr);
    // Freed only after the frame has let go of it, so the screen is not left pointing at released
    // memory.
    LCDBitmap_free(stencil);
}

// Pushes a bitmap, the screen and a second bitmap on top of one another. The screen and the bitmap
// targets use two different frames, and a state set at one level must be back when the levels
// above it are popped.
TEST_F(GfxContext, NestedTargetsKeepTheirOwnDrawState)
{
    LCDFrame* screen = LCD_getFrame();
    gfx_clear(kColorWhite);
    gfx_setClipRect(10, 10, 50, 50);
    LCDDrawState screenState = stateOf(screen);
    LCDBitmap* a = LCDBitmap_new(64, 32, 0);
    LCDBitmap* b = LCDBitmap_new(16, 16, 0);

    gfx_pushContext(a);
    // Bitmap targets draw through a frame of their own, which starts with a clip covering the
    // whole bitmap and a white background.
    LCDFrame* bf = gfx_getContextFrame();
    ASSERT_NE(bf, screen);
    EXPECT_EQ(bf->bitmap, a);
    EXPECT_TRUE(sameRect(bf->clipRect, LCDIntRect_make(0, 64, 0, 32)));
    EXPECT_EQ(bf->backgroundColor, kColorWhite);
    gfx_setClipRect(2, 3, 20, 10);

    gfx_pushContext(nullptr);  // the screen, its state untouched
    EXPECT_EQ(gfx_getContextFrame(), screen);
    EXPECT_TRUE(sameRect(screen->clipRect, screenState.clipRect));
    // Pushing the screen again keeps its clip of 10 to 59, so this full-screen fill reaches (10,
    // 10) but not (9, 10).
    gfx_fillRect(0, 0, 400, 240, kColorBlack);
    EXPECT_EQ(screenPixel(10, 10), 0);
    EXPECT_EQ(screenPixel(9, 10), 1);  // outside the screen's clip
    gfx_popContext();
    EXPECT_TRUE(sameRect(bf->clipRect, LCDIntRect_make(2, 22, 3, 13)));
    EXPECT_EQ(bf->bitmap, a);

    gfx_pushContext(b);  // B's offset must not leak back into A
    // The same frame object now serves b although a is still lower in the stack. The state for a
    // therefore has to be saved at the push and written back at the pop; the checks below look for
    // the bitmap, offset and clip.
    EXPECT_EQ(bf->bitmap, b);
    gfx_setDrawOffset(7, 7);
    gfx_popContext();
    EXPECT_EQ(bf->bitmap, a);
    EXPECT_EQ(bf->drawOffsetX, 0);
    EXPECT_TRUE(sameRect(bf->clipRect, LCDIntRect_make(2, 22, 3, 13)));

    gfx_popContext();
    EXPECT_EQ(gfx_getContextFrame(), screen);
    EXPECT_TRUE(sameRect(screen->clipRect, screenState.clipRect));
    LCDBitmap_free(a);
    LCDBitmap_free(b);
}

TEST_F(GfxContext, DrawingLandsInThePushedBitmap)
{
    gfx_clear(kColorWhite);
    LCDBitmap* target = LCDBitmap_new(40, 20, 0);
    LCDBitmap_clear(target, kColorWhite);
    gfx_pushContext(target);
    gfx_fillRect(1, 1, 3, 3, kColorBlack);
    gfx_setPixel(30, 10, kColorBlack);
    gfx_popContext();
    EXPECT_EQ(LCDBitmap_getPixel(target, 2, 2), 0);
    EXPECT_EQ(LCDBitmap_getPixel(target, 30, 10), 0);
    EXPECT_EQ(LCDBitmap_getPixel(target, 5, 5), 1);
    // The same coordinates on the screen stay white, so the fill did not reach both targets.
    EXPECT_EQ(screenPixel(2, 2), 1);
    EXPECT_EQ(screenPixel(30, 10), 1);
    LCDBitmap_free(target);
}

TEST_F(GfxContext, PushExpandsMarginsIntoContent)
{
    // After the stride of 1 come the margins: left 2, top 3, right 4 and bottom 5. The push turns
    // them into content, giving 8 + 2 + 4 = 14 wide and 4 + 3 + 5 = 12 high. The bitmap itself is
    // changed and stays that way after the pop.
    LCDBitmap* b = LCDBitmap_newWithMargins(nullptr, nullptr, 8, 4, 1, 2, 3, 4, 5);
    ASSERT_NE(b, nullptr);
    gfx_pushContext(b);
    EXPECT_EQ(b->width, 14);
    EXPECT_EQ(b->height, 12);
    EXPECT_EQ(b->leftMargin + b->rightMargin + b->topMargin + b->bottomMargin, 0);
    EXPECT_TRUE(sameRect(gfx_getContextFrame()->clipRect, LCDIntRect_make(0, 14, 0, 12)));
    gfx_fillRect(0, 0, 1, 1, kColorWhite);  // a former margin pixel is drawable
    EXPECT_EQ(LCDBitmap_getPixel(b, 0, 0), 1);
    gfx_popContext();
    LCDBitmap_free(b);
}

TEST_F(GfxContext, ModesAndStylesFollowTheStack)
{
    // Setting the draw mode returns the one before it, which the test uses to read the mode
    // without another call.
    EXPECT_EQ(gfx_setDrawMode(kDrawModeXOR), kDrawModeCopy);
    EXPECT_EQ(gfx_setDrawMode(kDrawModeInverted), kDrawModeXOR);
    gfx_setTextTracking(3);
    gfx_pushContext(nullptr);
    EXPECT_EQ(gfx_getCurrentContext()->drawMode, kDrawModeInverted);  // copied
    EXPECT_EQ(gfx_getTextTracking(), 3);
    // The pushed context is a copy, so changes to mode and tracking here must not reach the
    // context below it.
    EXPECT_EQ(gfx_setDrawMode(kDrawModeFillBlack), kDrawModeInverted);
    gfx_setTextTracking(9);
    gfx_popContext();
    EXPECT_EQ(gfx_setDrawMode(kDrawModeCopy), kDrawModeInverted);  // the lower context's own
    EXPECT_EQ(gfx_getTextTracking(), 3);

    // The records are recycled: the same one comes back.
    gfx_pushContext(nullptr);
    LCDGraphicsContext* first = gfx_getCurrentContext();
    gfx_popContext();
    gfx_pushContext(nullptr);
    EXPECT_EQ(gfx_getCurrentContext(), first);
    gfx_popContext();
}

TEST_F(GfxContext, BackgroundStencilAndClipEntries)
{
    LCDFrame* screen = LCD_getFrame();
    gfx_setBackgroundColor(kColorBlack);
    EXPECT_EQ(screen->backgroundColor, kColorBlack);
    // Neither 3 nor -1 is accepted as a background; both calls must leave the black set before.
    gfx_setBackgroundColor(3);
    gfx_setBackgroundColor(-1);
    EXPECT_EQ(screen->backgroundColor, kColorBlack);

    LCDBitmap* st = LCDBitmap_new(32, 4, 0);
    // The tiling choice is stored in the stencil bitmap's own flags, not in the context. Setting
    // the same bitmap again with option 2 must therefore clear the flag that option 3 left.
    gfx_setStencilImage(st, 3);
    EXPECT_EQ(st->stencilFlags & kStencilTiled, kStencilTiled);
    EXPECT_EQ(screen->stencil, st);
    gfx_setStencilImage(st, 2);
    EXPECT_EQ(st->stencilFlags & kStencilTiled, 0);
    gfx_setStencilImage(nullptr, 1);
    EXPECT_EQ(screen->stencil, nullptr);

    gfx_setDrawOffset(10, 20);
    gfx_setClipRect(0, 0, 5, 5);  // draw coordinates
    EXPECT_TRUE(sameRect(screen->clipRect, LCDIntRect_make(10, 15, 20, 25)));
    gfx_setScreenClipRect(0, 0, 5, 5);  // frame coordinates
    EXPECT_TRUE(sameRect(screen->clipRect, LCDIntRect_make(0, 5, 0, 5)));
    // The right edge of this rect, start plus width, does not fit in 32 bits. The result has to
    // come out empty rather than wrap round to a visible area.
    gfx_setClipRect(INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX);  // no overflow, nothing left
    EXPECT_TRUE(LCDIntRect_isEmpty(screen->clipRect));
    gfx_clearClipRect();
    EXPECT_TRUE(sameRect(screen->clipRect, LCDIntRect_make(0, 400, 0, 240)));
    LCDBitmap_free(st);
}

TEST_F(GfxContext, PopAllRestoresTheBaseAndDisplayWordByVersion)
{
    LCDFrame* screen = LCD_getFrame();
    LCDBitmap* st = LCDBitmap_new(32, 4, 0);
    // These two versions lie on either side of the change in behaviour, so one pass checks the old
    // rule and the next the new one.
    for (uint32_t sdk : { 30099u, 30100u }) {
        SCOPED_TRACE(sdk);
        vx_gameSDKVersion = sdk;
        // Both passes must start from zero, since the second would otherwise inherit the display
        // word of the first.
        LCDFrame_setDisplaySettings(screen, 0);
        gfx_setDrawOffset(1, 2);
        gfx_pushContext(nullptr);
        // Two levels are pushed so that popping all has to unwind more than one context.
        gfx_pushContext(nullptr);
        gfx_setDrawOffset(30, 40);
        gfx_setStencil(st);
        LCDFrame_setDisplaySettings(screen, 0x5);
        gfx_popAllContexts();
        EXPECT_EQ(gfx_getCurrentContext()->previous, nullptr);
        EXPECT_EQ(screen->drawOffsetX, 1);
        EXPECT_EQ(screen->drawOffsetY, 2);
        EXPECT_EQ(screen->stencil, nullptr);
        // Games up to 30099 get the display settings from before the pushes back, here 0. From
        // 30100 on the value set inside the pushed contexts stays.
        EXPECT_EQ(LCDFrame_getDisplaySettings(screen), sdk <= 30099 ? 0u : 0x5u);
    }
    LCDFrame_setDisplaySettings(screen, 0);
    LCDBitmap_free(st);
}

TEST_F(GfxContext, ResetForgetsTheStack)
{
    gfx_setDrawMode(kDrawModeXOR);
    gfx_setTextLeading(4);
    gfx_pushContext(nullptr);
    LCDGraphicsContext* pushed = gfx_getCurrentContext();
    // Resets while a context is still pushed. The old record is afterwards used only as an address
    // to compare with, since the reset may have freed it.
    gfx_resetContextStack();
    LCDGraphicsContext* base = gfx_getCurrentContext();
    EXPECT_NE(base, pushed);
    EXPECT_EQ(base->drawMode, kDrawModeCopy);
    EXPECT_EQ(base->leading, 0);
    // The reset alone already aims the new base at the screen.
    EXPECT_EQ(base->targetFrame, LCD_getFrame());
    gfx_pushContext(nullptr);
    EXPECT_EQ(gfx_getCurrentContext()->previous, base);
    gfx_popContext();
}

TEST_F(GfxContext, LinesUseTheCapAndBitmapsTheMode)
{
    gfx_clear(kColorWhite);
    // The butt cap ends the line at x = 20. The square cap further down adds half the width of 4,
    // so that line reaches to 22 and covers x = 21.
    gfx_drawLine(10, 10, 20, 10, 4, kColorBlack);
    EXPECT_EQ(screenPixel(15, 10), 0);
    EXPECT_EQ(screenPixel(22, 10), 1);  // butt: nothing past the end
    gfx_setLineCapStyle(kLineCapStyleSquare);
    gfx_drawLine(10, 30, 20, 30, 4, kColorBlack);
    EXPECT_EQ(screenPixel(21, 30), 0);  // square: half the width past the end

    LCDBitmap* w = LCDBitmap_new(8, 8, 0);
    LCDBitmap_clear(w, kColorWhite);
    gfx_setDrawMode(kDrawModeInverted);
    gfx_drawBitmap(w, 100, 100, kImageUnflipped);
    // White drawn in the inverted mode comes out black on the white screen.
    EXPECT_EQ(screenPixel(103, 103), 0);
    gfx_setDrawMode(kDrawModeCopy);
    gfx_setDrawOffset(50, 0);
    gfx_clear(kColorBlack);
    gfx_drawBitmap(w, 100, 100, kImageUnflipped);  // the offset applies
    // With the offset the bitmap starts at x = 150, so (153, 103) is white, while the place it
    // covered without the offset shows the black from the clear.
    EXPECT_EQ(screenPixel(153, 103), 1);
    EXPECT_EQ(screenPixel(103, 103), 0);
    gfx_drawBitmapTiled(w, 0, 200, 30, 4, kImageUnflipped);
    // Three tiles of 8 fill 24 columns, and the fourth is cut to 6 to fit the width of 30. Column
    // 29 is the last one drawn.
    EXPECT_EQ(screenPixel(50 + 29, 203), 1);
    EXPECT_EQ(screenPixel(50 + 30, 203), 0);
    LCDBitmap_free(w);
}

TEST_F(GfxContext, TextByteLengths)
{
    // The four characters take 1, 2, 3 and 1 bytes, 7 in all.
    const char* utf8 = "a\xC3\xA9\xE2\x82\xAC!";  // a, e acute, euro, !
    struct Case {
        const void* text;
        size_t count;
        LCDTextEncoding encoding;
        int bytes;
    };
    // The count means different things by encoding: bytes for ASCII, two-byte units for 16-bit
    // text, and characters for UTF-8. Only the UTF-8 case has to look at the text, which is why
    // its result can stop short at a NUL or a broken sequence, while three 16-bit units simply
    // give 6.
    const Case cases[] = {
        { nullptr, 5, kUTF8Encoding, 0 },
        { "abc", 0, kASCIIEncoding, 0 },
        { "abc", 7, kASCIIEncoding, 7 },  // ASCII counts as given
        { "ab", 3, k16BitLEEncoding, 6 },
        { utf8, 1, kUTF8Encoding, 1 },
        { utf8, 2, kUTF8Encoding, 3 },
        { utf8, 3, kUTF8Encoding, 6 },
        { utf8, 4, kUTF8Encoding, 7 },
        { utf8, 99, kUTF8Encoding, 7 },  // stops at the NUL
        { "x\xE2\x82", 3, kUTF8Encoding, 1 },  // a cut sequence does not decode
    };
    for (const Case& c : cases)
        EXPECT_EQ(vx_textByteLength(c.text, c.count, c.encoding), c.bytes) << (c.text ? (const char*)c.text : "null")
                                                                          << " " << c.count;
}

TEST_F(GfxContext, TextUsesTheSystemFontWhenNoneIsSet)
{
    gfx_clear(kColorBlack);
    // Nothing has been written to the disk yet, so the font load fails. That failure must not be
    // remembered, or the same call after the install would still return 0.
    EXPECT_EQ(gfx_drawText("abc", 3, kASCIIEncoding, 10, 10), 0);  // no font file: nothing drawn
    EXPECT_EQ(screenPixel(11, 11), 0);
    EXPECT_EQ(gfx_getTextWidth(nullptr, "abc", 3, kASCIIEncoding, 0), 0);

    installSystemFont();  // a failed load is tried again
    EXPECT_EQ(gfx_drawText("abc", 3, kASCIIEncoding, 10, 10), 6 + 6 + 5);  // the last glyph's pixels
    EXPECT_EQ(screenPixel(11, 11), 1);
    // The width counts the full advance of every letter plus the tracking between them. Drawing
    // instead ends at the last glyph's pixels, so "abc" gave 17 above and not 18.
    EXPECT_EQ(gfx_getTextWidth(nullptr, "ab", 2, kASCIIEncoding, 2), 6 + 6 + 2);
    // The count of 2 is in characters: 6 for the letter a and 7 for the accented one, which is two
    // bytes long.
    EXPECT_EQ(gfx_getTextWidth(nullptr, "a\xC3\xA9", 2, kUTF8Encoding, 0), 13);

    // Kept once loaded.
    ::remove((disk + "System/Fonts/Corvale-Sans-14-Light.vft").c_str());
    // The file has just been removed, so this can succeed only with the font kept in memory.
    EXPECT_EQ(gfx_drawText("a", 1, kASCIIEncoding, 100, 10), 5);

    gfx_setTextTracking(4);
    EXPECT_EQ(gfx_drawText("ab", 2, kASCIIEncoding, 100, 30), 6 + 4 + 5);
    LCDIntRect r = gfx_drawTextInRect("abc abc", 7, kASCIIEncoding, 0, 100, 30, 40, kTextWrapWord, kTextAlignLeft);
    EXPECT_EQ(r.miny, 100);
    // Each word is 18 wide and the space 4, together exactly 40. That still fits on one line of 8;
    // at 30 the second word wraps and the height doubles.
    EXPECT_EQ(gfx_getTextHeightForMaxWidth(nullptr, "abc abc", 7, 40, kASCIIEncoding, kTextWrapWord, 0, 0), 8);
    EXPECT_EQ(gfx_getTextHeightForMaxWidth(nullptr, "abc abc", 7, 30, kASCIIEncoding, kTextWrapWord, 0, 0), 16);
}

TEST_F(GfxContext, AContextFontWinsOverTheSystemFont)
{
    fontgen::Font narrow;
    narrow.height = 4;
    narrow.glyphs['a'] = fontgen::box(2, 1, 4);
    std::vector<uint8_t> data = fontgen::build(narrow);
    LCDFont* font = LCDFont_newFromBytes(data.data(), 0, (uint32_t)data.size());
    ASSERT_NE(font, nullptr);
    gfx_setFont(font);
    EXPECT_EQ(gfx_drawText("aaa", 3, kASCIIEncoding, 0, 0), 2 + 2 + 1);
    EXPECT_EQ(gfx_getTextWidth(nullptr, "aa", 2, kASCIIEncoding, 0), 4);
    // The context drops the font before its memory is released, so it does not keep a pointer to
    // it.
    gfx_setFont(nullptr);
    vx_free(font);
}

// Row sizes are rounded up to four bytes: 1 pixel gives a stride of 4, and 40 pixels need 5 bytes
// and get 8. A mask is made only when the fill colour has transparent pixels.
TEST_F(GfxContext, NewBitmapRowsMasksAndFills)
{
    LCDBitmap* one = gfx_newBitmap(1, 3, kColorBlack);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->rowbytes, 4);
    EXPECT_EQ(LCDBitmap_getPixel(one, 0, 2), 0);
    LCDBitmap* clear = gfx_newBitmap(40, 5, kColorClear);
    EXPECT_NE(clear->flags & kBitmapHasMask, 0);
    EXPECT_EQ(clear->rowbytes, 8);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 40; x++) ASSERT_EQ(LCDBitmap_getPixel(clear, x, y), 2);
    LCDBitmap* white = gfx_newBitmap(33, 2, kColorWhite);
    EXPECT_EQ(white->flags & kBitmapHasMask, 0);
    EXPECT_EQ(LCDBitmap_getPixel(white, 32, 1), 1);
    // Sizes out of range are refused with null, not clamped.
    EXPECT_EQ(gfx_newBitmap(-1, 4, kColorWhite), nullptr);
    EXPECT_EQ(gfx_newBitmap(70000, 4, kColorWhite), nullptr);

    // The second mask row, 0x0F, leaves four transparent pixels, enough for the bitmap to need a
    // mask. The other pattern has the same pixels but a fully opaque mask, so it must produce
    // none.
    alignas(8) LCDPatternData holes = { 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };
    alignas(8) LCDPatternData solid = { 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };
    LCDBitmap* p1 = gfx_newBitmap(8, 8, (LCDColorValue)holes);
    LCDBitmap* p2 = gfx_newBitmap(8, 8, (LCDColorValue)solid);
    EXPECT_NE(p1->flags & kBitmapHasMask, 0);
    EXPECT_EQ(p2->flags & kBitmapHasMask, 0);
    EXPECT_EQ(LCDBitmap_getPixel(p2, 3, 0), 1);
    EXPECT_EQ(LCDBitmap_getPixel(p2, 3, 1), 0);
    vx_gameSDKVersion = 30099;  // older games: patterns never give a mask
    LCDBitmap* p3 = gfx_newBitmap(8, 8, (LCDColorValue)holes);
    EXPECT_EQ(p3->flags & kBitmapHasMask, 0);
    for (LCDBitmap* b : { one, clear, white, p1, p2, p3 }) gfx_freeBitmap(b);
}

TEST_F(GfxContext, RotatedBitmapPicksScalingForZeroDegrees)
{
    LCDBitmap* b = gfx_newBitmap(10, 6, kColorBlack);
    int scaledSize = 0, direct = 0, rotatedSize = 0, directRot = 0;
    // Negative zero compares equal to zero and so takes the plain scaling path. NAN, used below,
    // compares unequal to everything and must go to the rotation. Each result is held against a
    // direct call of the function it should end in.
    LCDBitmap* s = gfx_rotatedBitmap(b, -0.0f, 2.0f, 2.0f, &scaledSize);
    LCDBitmap* ref = LCDBitmap_newScaled(b, &direct, 2.0f, 2.0f);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(scaledSize, direct);
    EXPECT_EQ(s->width, ref->width);
    LCDBitmap* r = gfx_rotatedBitmap(b, NAN, 2.0f, 2.0f, &rotatedSize);
    LCDBitmap* refRot = LCDBitmap_newRotated(b, &directRot, NAN, 2.0f, 2.0f);
    // The rotation may refuse the NAN angle, so the test asks only that both calls agree on it.
    EXPECT_EQ(r == nullptr, refRot == nullptr);
    EXPECT_EQ(rotatedSize, directRot);
    for (LCDBitmap* x : { b, s, ref, r, refRot }) LCDBitmap_free(x);
}

TEST_F(GfxContext, BitmapDataByVersion)
{
    const uint8_t pixels[4] = { 0xF0, 0xF0, 0x0F, 0x0F }, maskRows[4] = { 0xFF, 0xFF, 0xFF, 0xFF };
    LCDBitmap* b = LCDBitmap_newWithMargins(pixels, maskRows, 8, 4, 1, 2, 0, 0, 0);
    int w = -1, h = -1, rb = -1;
    uint8_t* mask = nullptr;
    uint8_t* data = nullptr;
    vx_gameSDKVersion = 11199;
    // For old games the mask argument receives an int flag instead of a pointer. The union gives
    // both views the same storage, so the flag can be read back after passing the address as a
    // pointer's.
    union {
        uint8_t* pointer;
        int flag;
    } old;
    old.pointer = nullptr;
    gfx_getBitmapData(b, &w, &h, &rb, &old.pointer, &data);
    EXPECT_EQ(w, 8);  // as stored, margins not expanded
    EXPECT_EQ(rb, 1);
    EXPECT_EQ(old.flag, 1);
    EXPECT_EQ(data, (uint8_t*)b + 16);
    EXPECT_EQ(b->leftMargin, 2);

    vx_gameSDKVersion = 20000;
    // Asking for the size alone reports 8 + 2 = 10 without touching the bitmap, so the margin is
    // still 2 afterwards.
    gfx_getBitmapData(b, &w, &h, nullptr, nullptr, nullptr);
    EXPECT_EQ(w, 10);  // drawn size, nothing expanded for sizes alone
    EXPECT_EQ(b->leftMargin, 2);
    // Asking for the rows has to expand the margin for real, because the caller will index pixels
    // by the reported size. The 10 columns then need a stride of 2.
    gfx_getBitmapData(b, &w, &h, &rb, &mask, &data);
    EXPECT_EQ(b->leftMargin, 0);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(rb, 2);
    EXPECT_EQ(mask, LCDBitmap_getMaskPlane(b));
    EXPECT_EQ(data, LCDBitmap_getPixelPlane(b));
    gfx_getBitmapData(nullptr, &w, &h, &rb, &mask, &data);  // nothing
    LCDBitmap_free(b);
}

TEST_F(GfxContext, PatternsAndTables)
{
    vxh::LogCapture log;
    LCDBitmap* src = gfx_newBitmap(16, 16, kColorWhite);
    LCDColorValue a = 0, b = 0;
    gfx_setColorToPattern(&a, src, 0, 0);
    gfx_setColorToPattern(&b, src, 4, 4);
    // Both calls fill the same pattern storage, so a colour obtained earlier changes its look when
    // the next one is made.
    EXPECT_EQ(a, b);  // one static pattern
    // A pattern colour is an address and must lie above the small numbers used for the solid
    // colours.
    EXPECT_GT(a, (LCDColorValue)kColorXOR);
    EXPECT_EQ(((const uint8_t*)b)[0], 0xFF);
    gfx_setColorToPattern(nullptr, src, 0, 0);
    EXPECT_TRUE(log.contains(4, "g_setColorToPattern: non-NULL value required for argument 'color'"));
    gfx_setColorToPattern(&a, nullptr, 0, 0);
    EXPECT_TRUE(log.contains(4, "g_setColorToPattern: non-NULL value required for argument 'bitmap'"));

    LCDBitmapTable* t = gfx_newBitmapTable(5, 12, 7);
    ASSERT_NE(t, nullptr);
    int count = 0, perRow = 0;
    gfx_getBitmapTableInfo(t, &count, &perRow);
    EXPECT_EQ(count, 5);
    // A new table is laid out as a single row, so the count per row equals the number of cells.
    EXPECT_EQ(perRow, 5);
    gfx_getBitmapTableInfo(nullptr, &count, &perRow);
    LCDBitmapTable_free(t);
    gfx_freeBitmap(src);
}

TEST_F(GfxContext, AlphaCollision)
{
    LCDBitmap* a = gfx_newBitmap(10, 10, kColorBlack);
    LCDBitmap* b = gfx_newBitmap(10, 10, kColorClear);
    LCDBitmap_fillRect(b, nullptr, 8, 8, 2, 2, kColorWhite, LCDIntRect_make(0, 10, 0, 10));  // opaque corner
    LCDIntRect none = LCDIntRect_make(0, 0, 0, 0);
    // The opaque corner of b, pixels 8 and 9, lands at 13 and 14, beyond the 10 by 10 bitmap a.
    // The boxes overlap, but only with transparent pixels of b.
    EXPECT_EQ(gfx_checkAlphaCollision(a, 0, 0, kImageUnflipped, b, 5, 5, kImageUnflipped, none), 0);
    // An empty rect means no restriction: the same value that lets this pair collide was passed
    // above.
    EXPECT_EQ(gfx_checkAlphaCollision(a, 0, 0, kImageUnflipped, b, 0, 0, kImageUnflipped, none), 1);
    EXPECT_EQ(gfx_checkAlphaCollision(a, 0, 0, kImageUnflipped, b, 0, 0, kImageUnflipped,
                                      LCDIntRect_make(0, 5, 0, 5)), 0);  // the rect leaves out the corner
    EXPECT_EQ(gfx_checkAlphaCollision(a, 0, 0, kImageUnflipped, b, 30, 0, kImageUnflipped, none), 0);
    // The distance between these positions does not fit in 32 bits; a wrapped difference could
    // look like an overlap.
    EXPECT_EQ(gfx_checkAlphaCollision(a, INT32_MAX, 0, kImageUnflipped, b, INT32_MIN, 0, kImageUnflipped, none), 0);
    vxh::LogCapture log;
    EXPECT_EQ(gfx_checkAlphaCollision(nullptr, 0, 0, kImageUnflipped, b, 0, 0, kImageUnflipped, none), 0);
    EXPECT_TRUE(log.contains(4, "LCDBitmap_getWidth: non-NULL value required for argument 'bitmap'"));
    EXPECT_TRUE(log.contains(4, "LCDBitmap_getHeight: non-NULL value required for argument 'bitmap'"));
    gfx_freeBitmap(a);
    gfx_freeBitmap(b);
}

TEST_F(GfxContext, FilesByPath)
{
    // The preset text shows whether the failed load really stored an error, which a null start
    // would not tell apart from a message left alone.
    const char* err = "untouched";
    EXPECT_EQ(gfx_loadBitmap("missing", &err), nullptr);
    EXPECT_NE(err, nullptr);
    EXPECT_STRNE(err, "untouched");
    EXPECT_EQ(gfx_loadBitmapTable("missing", nullptr), nullptr);
    err = nullptr;
    EXPECT_EQ(gfx_loadFont("nofont", &err), nullptr);
    EXPECT_NE(err, nullptr);
    err = nullptr;
    gfx_loadIntoBitmapTable(nullptr, nullptr, &err);
    EXPECT_STREQ(err, "Invalid Argument.");

    // A compiled image written by the asset writer loads back.
    LCDBitmap* b = gfx_newBitmap(12, 3, kColorBlack);
    LCDBitmap_fillRect(b, nullptr, 0, 0, 4, 3, kColorWhite, LCDIntRect_make(0, 12, 0, 3));
    // The image is saved with its extension and loaded by bare name, so the loader has to add it.
    ASSERT_EQ(vx_saveBitmap(b, "pic.vxi", 0), 1);
    err = nullptr;
    LCDBitmap* loaded = gfx_loadBitmap("pic", &err);
    ASSERT_NE(loaded, nullptr) << (err ? err : "");
    EXPECT_EQ(loaded->width, 12);
    EXPECT_EQ(LCDBitmap_getPixel(loaded, 3, 2), 1);
    EXPECT_EQ(LCDBitmap_getPixel(loaded, 4, 2), 0);
    // Blackening the bitmap first means a white pixel afterwards can only come from the file.
    LCDBitmap_clear(b, kColorBlack);
    err = nullptr;
    gfx_loadIntoBitmap("pic", b, &err);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(LCDBitmap_getPixel(b, 3, 2), 1);
    gfx_loadIntoBitmap("pic", nullptr, &err);
    EXPECT_STREQ(err, "Invalid Argument.");

    // A compiled font loads as a font.
    std::vector<uint8_t> fb = fontgen::fileBytes(fixtureFont());
    filetest::writeHostFile(disk + "Games/A.vxx/f.vft", std::string(fb.begin(), fb.end()));
    LCDFont* f = gfx_loadFont("f.vft", &err);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(LCDFont_getHeight(f), 8);
    vx_free(f);
    gfx_freeBitmap(loaded);
    gfx_freeBitmap(b);
}

TEST_F(GfxContext, VideosByPathAndOnTheScreen)
{
    videogen::Video v;
    v.width = 400;
    v.height = 240;
    v.rate = 24.0f;
    videogen::Bytes pic((size_t)v.rowLength() * 240, 0x00);
    // The frame keeps its own copy of the bytes, so changing pic below gives a different second
    // frame while this one stays black.
    v.frames.push_back({ 1, pic, {} });
    for (size_t i = 0; i < pic.size(); i += 7) pic[i] = 0xFF;
    v.frames.push_back({ 2, pic, {} });
    videogen::Bytes bytes = videogen::fileBytes(v);
    filetest::writeHostFile(disk + "Games/A.vxx/movie.vxv", videogen::asString(bytes));
    filetest::writeHostFile(disk + "Games/A.vxx/only.vxv.vxv", videogen::asString(bytes));

    LCDVideoPlayer* p = gfx_loadVideo("movie");  // ".vxv" added
    ASSERT_NE(p, nullptr);
    // The file on disk is named with the extension twice. It would be found if the loader added
    // another, so null shows that it does not.
    EXPECT_EQ(gfx_loadVideo("only.vxv"), nullptr);  // no second try once it ends in ".vxv"
    EXPECT_EQ(gfx_loadVideo("absent"), nullptr);
    int w = 0, h = 0, count = 0, current = 7;
    float rate = 0;
    gfx_getVideoInfo(p, &w, &h, &rate, &count, &current);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(rate, 24.0f);
    EXPECT_EQ(count, 2);
    // No frame has been rendered yet, and the preset 7 must be replaced by -1 to say so.
    EXPECT_EQ(current, -1);
    gfx_getVideoInfo(nullptr, &w, &h, &rate, &count, &current);

    ASSERT_EQ(gfx_useScreenContext(p), 1);
    LCDFrame* screen = LCD_getFrame();
    // Clears both the flag for the whole screen and the row marks, so that any dirty row seen
    // below comes from the video frame.
    screen->frameFlags &= (uint8_t)~kFrameAllDirty;
    LCDFrame_clearDirtyRows(screen);
    EXPECT_EQ(gfx_renderVideoFrame(p, 1), 1);
    EXPECT_TRUE(LCDFrame_isDisplayRowDirty(screen, 0));
    EXPECT_TRUE(LCDFrame_isDisplayRowDirty(screen, 239));
    // Byte 0 is 0xFF only in the second frame, which proves that index 1 was drawn.
    EXPECT_EQ(LCDBitmap_rowPtr(screen->bitmap, 0)[0], 0xFF);
    // A player without an error gives an empty string, whereas a null player gives null and a log
    // message.
    EXPECT_STREQ(gfx_getVideoError(p), "");
    gfx_freeVideoPlayer(p);  // the screen stays, not owned
    gfx_freeVideoPlayer(nullptr);

    vxh::LogCapture log;
    EXPECT_EQ(gfx_getVideoError(nullptr), nullptr);
    EXPECT_TRUE(log.contains(4, "gfx_getVideoError: non-NULL value required for argument 'p'"));
}

TEST_F(GfxContext, TilemapsAndFrames)
{
    LCDTilemap* map = gfx_newTilemap();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->tiles, nullptr);
    gfx_drawTilemap(map, NAN, 3e30f);  // nothing to draw, and no bad conversion
    gfx_freeTilemap(map);
    gfx_freeTilemap(nullptr);

    // The game gets the raw pixel rows of the frame, not a bitmap object.
    EXPECT_EQ(gfx_getFrame(), LCDBitmap_getPixelPlane(LCD_getFrame()->bitmap));
    EXPECT_EQ(gfx_getDisplayFrame(), LCDBitmap_getPixelPlane(LCD_getDisplayFrame()->bitmap));
    EXPECT_EQ(gfx_getDisplayBufferBitmap(), LCD_getDisplayFrame()->bitmap);
    gfx_clear(kColorBlack);
    LCDBitmap* copy = gfx_copyFrameBufferBitmap();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->width, 400);
    EXPECT_EQ(LCDBitmap_getPixel(copy, 5, 5), 0);
    LCDFrame* screen = LCD_getFrame();
    screen->frameFlags &= (uint8_t)~kFrameAllDirty;
    LCDFrame_clearDirtyRows(screen);
    gfx_markUpdatedRows(10, 12);
    EXPECT_TRUE(LCDFrame_isDisplayRowDirty(screen, 11));
    EXPECT_FALSE(LCDFrame_isDisplayRowDirty(screen, 13));
    LCDBitmap_free(copy);
}

// A bitmap a Lua game still holds as an image object is left to that
// object's collection; without one it is freed at once.
TEST_F(GfxContext, FreeBitmapDefersToALiveLuaObject)
{
    lua_State* L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    lua_State* saved = gameLuaState;
    // The free function looks for image objects through this global state, so it is replaced for
    // the test and put back before the state is closed.
    gameLuaState = L;
    LCDBitmap* held = gfx_newBitmap(8, 8, kColorWhite);
    LuaProxyObject* proxy = (LuaProxyObject*)lua_newuserdatauv(L, sizeof(LuaProxyObject), 0);
    // Lua does not clear new userdata memory, so the ownership checked below must start from a
    // known zero.
    memset(proxy, 0, sizeof *proxy);
    proxy->object = held;
    lua_cacheObject(L, held);
    // The cached object makes this call hand the bitmap over to it instead of releasing the
    // memory, so reading held afterwards is valid.
    gfx_freeBitmap(held);
    EXPECT_EQ(LuaProxyObject_ownsObject(proxy), 1);
    EXPECT_EQ(lua_gettop(L), 1);  // nothing left behind on the stack
    EXPECT_EQ(held->width, 8);    // still alive

    LCDBitmap* loose = gfx_newBitmap(8, 8, kColorWhite);
    gfx_freeBitmap(loose);  // no object: freed (ASan would report a leak otherwise)
    EXPECT_EQ(lua_gettop(L), 1);

    gameLuaState = saved;
    lua_close(L);
    // The cache still refers to the object of the closed state, so it is emptied before other
    // tests use it.
    lua_resetObjectCache();
    // The test releases the bitmap itself once the Lua side is gone.
    LCDBitmap_free(held);
}
