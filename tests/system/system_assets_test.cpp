// Built-in fonts and pictures: all decode at start, the text fonts cover
// every character of the system's Japanese texts, damaged coded data is
// refused, and a game's menu fonts fall back to the system's and are
// forgotten at the next launch.
#include "foundation/RLEDecoder.h"
#include "graphics/LCDBitmap.h"
#include "graphics/LCDFont.h"
#include "system/system_assets.h"
#include "system_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using systest::CGame;
using systest::SystemFixture;

// Exercises the built-in fonts and pictures through their getters, the bit-run decoder directly,
// and the menu's font getters across two launches. The helper below turns UTF-8 text into code
// points, so the coverage test can ask each text font for a glyph per character. The decoder test
// needs no fixture, while the other two keep a SystemFixture alive for as long as they use the
// assets.
std::vector<uint32_t> codepoints(const std::string& t)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < t.size();) {
        unsigned char c = (unsigned char)t[i];
        // The lead byte gives the length: 0xE3 lies between 0xE0 and 0xF0, so three bytes. 0xE3
        // 0x81 0x82 starts as 3, becomes 193 with the second byte, then 0x3042 with the third.
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; k < n; ++k) cp = (cp << 6) | ((unsigned char)t[i + (size_t)k] & 0x3F);
        out.push_back(cp);
        i += (size_t)n;
    }
    return out;
}

TEST(SystemAssets, EverythingDecodesAndTheJapaneseTextsAreCovered)
{
    SystemFixture f;
    // ASSERT rather than EXPECT, because the checks below use these fonts and pictures without
    // testing for null again.
    for (int i = 0; i < kSystemFontCount; ++i) ASSERT_NE(systemAssets_getFont(i), nullptr) << i;
    for (int i = 0; i < kPictureCount; ++i) ASSERT_NE(systemAssets_getPicture(i), nullptr) << i;
    EXPECT_EQ(LCDFont_getHeight(systemAssets_getFont(kSystemFontText)), 14);
    EXPECT_GT(LCDFont_getHeight(systemAssets_getFont(kSystemFontDigital)), 24) << "the large clock";
    EXPECT_EQ(systemAssets_getPicture(kPictureCheckboxOn)->width, 13);

    std::ifstream in(std::string(VX_SOURCE_DIR) + "/tools/fontc/system_texts_jp.txt", std::ios::binary);
    std::string texts((std::istreambuf_iterator<char>(in)), {});
    // A list that cannot be opened reads as an empty string, and the loop below would then pass
    // without checking a single character.
    ASSERT_FALSE(texts.empty());
    for (int font : {kSystemFontText, kSystemFontMenuTitle, kSystemFontBold, kSystemFontSmall}) {
        LCDFont* fnt = systemAssets_getFont(font);
        for (uint32_t cp : codepoints(texts)) {
            // Line breaks only separate the texts, so no glyph is required for them.
            if (cp == '\n') continue;
            EXPECT_NE(LCDFont_getGlyph(fnt, cp), nullptr) << "font " << font << " lacks U+" << std::hex << cp;
        }
    }
    // The clock fonts keep the printable ASCII range only.
    EXPECT_NE(LCDFont_getGlyph(systemAssets_getFont(kSystemFontDigital), '7'), nullptr);
    EXPECT_EQ(LCDFont_getGlyph(systemAssets_getFont(kSystemFontDigital), 0x3042), nullptr);
}

TEST(SystemAssets, DamagedCodedDataIsRefused)
{
    // 0xF0 0x0F 0x00 0xFF are the runs 4, 8, 4, 8, 8 starting with set bits,
    // coded by hand: colour 1, one group of 4-bit fields holding 5 runs - 1.
    const unsigned char good[] = {1, (4 << 3) | 0, 4, 0x37, 0x37, 0x70};
    uint8_t out[4] = {};
    // The nibbles 3, 7, 3, 7, 7 are lengths minus one, giving 4 + 8 + 4 + 8 + 8 = 32 bits, exactly
    // the four bytes asked for. The sixth nibble only fills the last byte.
    ASSERT_EQ(systemAssets_decode(good, sizeof good, out, 4), 1);
    EXPECT_EQ(out[0], 0xF0);
    EXPECT_EQ(out[1], 0x0F);
    EXPECT_EQ(out[2], 0x00);
    EXPECT_EQ(out[3], 0xFF);
    struct Case {
        const char* what;
        std::vector<unsigned char> data;
        unsigned length;
    } cases[] = {
        {"runs end early", {good, good + sizeof good - 1}, 4},
        {"runs go past the buffer", {good, good + sizeof good}, 3},
        {"runs stop short of the buffer", {good, good + sizeof good}, 5},
        {"a cut group header", {1, 0x20}, 4},
        {"nothing", {}, 4},
    };
    // The same good bytes fail for lengths 3 and 5, so the runs must end exactly at the buffer's
    // end. The buffer of 8 is larger than any length passed.
    for (const Case& c : cases) {
        uint8_t buffer[8] = {};
        EXPECT_EQ(systemAssets_decode(c.data.empty() ? nullptr : c.data.data(), (unsigned)c.data.size(), buffer, c.length), 0)
            << c.what;
    }
}

TEST(SystemAssets, MenuFontsFallBackAndAreForgottenAtLaunch)
{
    SystemFixture f;
    std::string font = std::string(VX_BINARY_DIR) + "/sdk/Disk/System/Fonts/Tamsel-24-Medium.vft";
    std::ifstream in(font, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(bytes.empty());
    CGame game;
    // One font file exists and the other does not, so a single launch covers both the loaded font
    // and the fallback.
    f.addCGame("/Games/Fonts.vxx", "menuTitleFont=title\nmenuMessageFont=missing\n", &game);
    f.rt.temp().writeFile("Disk/Games/Fonts.vxx/title.vft", bytes);
    testing::internal::CaptureStdout();
    ASSERT_EQ(f.launch("/Games/Fonts.vxx"), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("localized font load failed: 1\n"), std::string::npos) << out;
    LCDFont* title = systemMenu_getTitleFont();
    ASSERT_NE(title, systemAssets_getFont(kSystemFontMenuTitle));
    EXPECT_EQ(LCDFont_getHeight(title), 24);
    EXPECT_EQ(title->backup, systemAssets_getFont(kSystemFontMenuTitle)) << "the game's font falls back to the system's";
    EXPECT_EQ(systemMenu_getMessageFont(), systemAssets_getFont(kSystemFontText));

    CGame other;
    f.addCGame("/Games/Plain.vxx", "", &other);
    // The second launch happens in the same fixture on purpose: a fresh one could hide a title
    // font left over from the first game.
    ASSERT_EQ(f.launch("/Games/Plain.vxx"), 0);
    EXPECT_EQ(systemMenu_getTitleFont(), systemAssets_getFont(kSystemFontMenuTitle));
}

}  // namespace
