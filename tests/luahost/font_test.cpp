// Fonts and text from a running game with the system fonts this build
// compiles: the system family and variants, setFont and getFont, text
// measured and drawn (box, alignment, wrapping, leading), font objects and
// glyphs, localised text and the UI fonts of system games.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/asset_reader.h"
#include "gfx_test_support.h"

namespace {

class Font : public lht::GfxGame {};

TEST_F(Font, SystemFontsAreBuiltAndValid)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::path(VX_BINARY_DIR) / "sdk/Disk/System/Fonts";
    for (const char* name : {"Corvale-Sans-14-Light", "Corvale-Sans-14-Bold", "Corvale-Sans-14-Light-Oblique",
                             "Tamsel-24-Medium", "Tamsel-10-Bold", "Tamsel-11-Bold"})
        EXPECT_TRUE(fs::exists(dir / (std::string(name) + ".vft"))) << name;
    start();
    for (const char* name : {"Corvale-Sans-14-Light", "Corvale-Sans-14-Bold", "Corvale-Sans-14-Light-Oblique",
                             "Tamsel-24-Medium", "Tamsel-10-Bold", "Tamsel-11-Bold"})
        EXPECT_EQ(eval(std::string("getmetatable(vantorix.graphics.font.new('/System/Fonts/") + name + ".vft')).__name"),
                  "vantorix.graphics.font")
            << name;
    for (int v = 0; v < 3; v++)
        EXPECT_EQ(eval("vantorix.graphics.getSystemFont(" + std::to_string(v) + "):getHeight()"), "14") << v;
}

TEST_F(Font, GetFontFallsBackOnTheSystemFamily)
{
    start();
    EXPECT_EQ(eval("vantorix.graphics.getFont() == vantorix.graphics.getSystemFont()"), "true");
    EXPECT_EQ(eval("vantorix.graphics.getFont('Bold') == vantorix.graphics.getSystemFont(1)"), "true");
    EXPECT_EQ(eval("vantorix.graphics.getFont('heavy') == vantorix.graphics.getSystemFont(0)"), "true");
    EXPECT_EQ(eval("rawequal(vantorix.graphics.getFont(2), vantorix.graphics.getSystemFont('italic'))"), "true");
    run("f = vantorix.graphics.font.new('/System/Fonts/Tamsel-24-Medium.vft')");
    EXPECT_EQ(eval("f:getHeight()"), "24");
    run("vantorix.graphics.setFont(f, 'italic')");
    EXPECT_EQ(eval("rawequal(vantorix.graphics.getFont(2), f)"), "true");
    EXPECT_EQ(eval("rawequal(vantorix.graphics.getFont(), vantorix.graphics.getSystemFont())"), "true");
    run("vantorix.graphics.setFontFamily({[0] = f})");
    EXPECT_EQ(eval("vantorix.graphics.getFont():getHeight()"), "24");
    run("f = nil collectgarbage() collectgarbage()");  // the state keeps its fonts alive
    EXPECT_EQ(eval("vantorix.graphics.getFont():getHeight()"), "24");
    EXPECT_EQ(eval("vantorix.graphics.font.new('/System/Fonts/None.vft')"), "nil");
    EXPECT_EQ(eval("select('#', vantorix.graphics.font.newFamily({[0] = '/System/Fonts/None.vft'}))"), "1");
    EXPECT_EQ(eval("vantorix.graphics.font.newFamily({[1] = '/System/Fonts/Tamsel-10-Bold.vft'})[1]:getHeight()"),
              "12");
}

TEST_F(Font, TextIsMeasuredAndDrawnInItsBox)
{
    start();
    // The system font is monospaced with an 8-pixel advance.
    EXPECT_EQ(eval("table.concat({vantorix.graphics.getTextSize('Hello')}, ',')"), "40,14");
    EXPECT_EQ(eval("vantorix.graphics.getSystemFont():getTextWidth('Hello')"), "40");
    run("vantorix.graphics.setFontTracking(2)");
    EXPECT_EQ(eval("vantorix.graphics.getSystemFont():getTextWidth('Hello')"), "48");
    run("vantorix.graphics.setFontTracking(0)");

    run("w, h = vantorix.graphics.drawText('Hi', 10, 10)");
    EXPECT_GT(black(), 10);
    EXPECT_EQ(blackIn(0, 0, 400, 240), blackIn(10, 10, 26, 24));
    EXPECT_EQ(eval("h"), "14");
    EXPECT_EQ(eval("w > 8 and w <= 16"), "true");

    // Centred in a 100-pixel box, the same word lands about 42 pixels right.
    clearScreen();
    run("vantorix.graphics.drawText('Hi', 0, 0, 100, 20, vantorix.graphics.kAlignCenter)");
    EXPECT_EQ(blackIn(0, 0, 40, 20), 0);
    EXPECT_GT(blackIn(42, 0, 58, 20), 10);
    // Word wrap in a narrow box puts the second word on the next line.
    clearScreen();
    run("vantorix.graphics.drawText('ab cd', 0, 0, 30, 100)");
    EXPECT_GT(blackIn(0, 14, 30, 28), 5);
    // Character wrap and alignment given in either order.
    clearScreen();
    run("vantorix.graphics.drawText('abcdef', 0, 0, 24, 100, vantorix.graphics.kWrapCharacter, "
        "vantorix.graphics.kAlignRight)");
    int rightFirst = blackIn(0, 14, 24, 28);
    clearScreen();
    run("vantorix.graphics.drawText('abcdef', 0, 0, 24, 100, vantorix.graphics.kAlignRight, "
        "vantorix.graphics.kWrapCharacter)");
    EXPECT_EQ(blackIn(0, 14, 24, 28), rightFirst);
    EXPECT_GT(rightFirst, 5);
    // A trailing 4 adds leading between lines; -2 takes it away.
    clearScreen();
    run("vantorix.graphics.drawText('a\\nb', 0, 0, 4)");
    EXPECT_EQ(blackIn(0, 14, 8, 18), 0);
    EXPECT_GT(blackIn(0, 18, 8, 32), 3);
    EXPECT_EQ(eval("select(2, vantorix.graphics.drawText('a\\nb', 0, 100, -2))"), "26");
    // A rect form, and a font family overriding the state's fonts.
    clearScreen();
    run("big = vantorix.graphics.font.new('/System/Fonts/Tamsel-24-Medium.vft')");
    EXPECT_EQ(eval("select(2, vantorix.graphics.drawText('x', vantorix.geometry.rect.new(0, 0, 50, 50), {[0] = big}))"),
              "24");
    EXPECT_EQ(eval("select(2, vantorix.graphics.getTextSize('x', {[0] = big}))"), "24");
    // The font method draws with that font.
    clearScreen();
    EXPECT_EQ(eval("select(2, big:drawText('x', 5, 5))"), "24");
    EXPECT_GT(blackIn(5, 5, 17, 29), 5);
    EXPECT_EQ(black(), blackIn(5, 5, 17, 29));
}

TEST_F(Font, FontSettingsAndGlyphs)
{
    start();
    run("f = vantorix.graphics.getSystemFont(1)");
    run("f:setTracking(3) f:setLeading(-2)");
    EXPECT_EQ(eval("f:getTracking() .. ',' .. f:getLeading()"), "3,-2");
    run("f:setTracking(0) f:setLeading(0)");
    run("g, advance = f:getGlyph('\\xC3\\xA9')");  // a two-byte character
    EXPECT_EQ(eval("advance"), "8");
    EXPECT_EQ(eval("getmetatable(g).__name"), "vantorix.graphics.image");
    EXPECT_EQ(eval("rawequal(g, (f:getGlyph(0xE9)))"), "true");
    EXPECT_EQ(eval("f:getGlyph(0x4E00)"), "nil");
    EXPECT_NE(error("f:getGlyph({})").find("string or number expected"), std::string::npos);
    EXPECT_EQ(eval("vantorix.graphics.font.kVariantItalic .. vantorix.graphics.font.kLanguageJapanese"), "21");
}

TEST_F(Font, GlyphsNeedSDK11200)
{
    start(11100);
    EXPECT_EQ(eval("vantorix.graphics.getSystemFont().getGlyph"), "nil");
}

TEST_F(Font, LocalizedTextFallsBackOnTheKey)
{
    start();
    EXPECT_EQ(eval("vantorix.graphics.getLocalizedText('title')"), "title");
    EXPECT_EQ(eval("vantorix.getLocalizedText('title', 'jp')"), "title");
    EXPECT_EQ(eval("vantorix.graphics.drawLocalizedText('title', 0, 0)"), "nil");
}

TEST_F(Font, UIFontsOnlyForSystemGames)
{
    start();
    EXPECT_EQ(eval("vantorix.graphics.getUIFont"), "nil");
    TearDown();
    SetUp();
    start(30101, "/System/Launcher.vxx");
    EXPECT_EQ(eval("vantorix.graphics.getLargeUIFont():getHeight()"), "24");
    EXPECT_EQ(eval("rawequal(vantorix.graphics.getLargeUIFont(), vantorix.graphics.getLargeUIFont())"), "true");
    EXPECT_EQ(eval("vantorix.graphics.getUIFont10Bold():getHeight()"), "12");
    EXPECT_EQ(eval("vantorix.graphics.getUIFont11Bold():getHeight()"), "12");
    EXPECT_EQ(eval("vantorix.graphics.getUIFont():getHeight()"), "14");
}

}  // namespace

namespace {

// The glyph runs of a text drawn on the emulated game heap go with that
// heap: the next runtime, on the host allocator, must not free them.
TEST(FontHeap, TextDrawnOnTheGameHeapLeavesNothingForTheNextRuntime)
{
    for (int64_t heap : {int64_t(8) << 20, int64_t(0)}) {
        vxh::RuntimeOptions o;
        o.loadGame = false;
        o.heapSize = heap;
        vxh::Runtime rt(o);
        lht::copyBundle(std::string(VX_BINARY_DIR) + "/sdk/Disk/System/Fonts", rt.diskRoot() + "/System/Fonts");
        std::string host = rt.addBundle("/Games/Text.vxx", "vxxversion=30101\n");
        lht::writeFile(host + "/main.vxz",
                       lht::Archive()
                           .lua("main", "function vantorix.update() vantorix.graphics.drawText('ab cd ef', 0, 0, 30, "
                                        "100, vantorix.graphics.kAlignCenter) end")
                           .file());
        ASSERT_EQ(sim_loadGame(host.c_str()), 0) << heap;
        EXPECT_EQ(rt.runFrames(2), 2) << heap;
    }
}

}  // namespace
