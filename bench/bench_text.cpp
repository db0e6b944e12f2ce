// Text drawing per frame: a screen of text (about 2,000 glyphs of a 5 x 7
// font, word-wrapped into the 400 x 240 frame) and the same text measured.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../tools/common/font_builder.h"
#include "foundation/allocator.h"
#include "graphics/LCDText.h"

namespace {

struct ScreenText {
    std::vector<uint8_t> bytes;
    LCDFont* font = nullptr;
    std::string text;
    LCDFrame* frame = LCDFrame_new();

    ScreenText()
    {
        fontgen::Font f;
        f.height = 7;
        f.tracking = 0;
        for (uint32_t c = 0x21; c < 0x7F; c++) {
            fontgen::Glyph g = fontgen::box(5, 4, 6);
            for (int y = 0; y < 6; y++)
                for (int x = 0; x < 4; x++)
                    if ((x * 7 + y * 3 + (int)c) % 3 == 0) g.rows[(size_t)y][(size_t)x] = ' ';  // some ink, a mask
            f.glyphs[c] = g;
        }
        f.glyphs[' '].advance = 5;
        f.glyphs['o'].kerning = { { 'v', -1 }, { 'w', -1 } };
        bytes = fontgen::build(f);
        font = LCDFont_newFromBytes(bytes.data(), 0, (uint32_t)bytes.size());
        const char* words[] = { "lorem", "ipsum", "dolor", "sit", "amet,", "vowel", "over", "wide", "text." };
        int glyphs = 0;
        for (int i = 0; glyphs < 2000; i++) {
            std::string w = words[i % 9];
            text += w + " ";
            glyphs += (int)w.size();
        }
    }
    ~ScreenText()
    {
        vx_free(font);
        LCDFrame_free(frame);
    }
};

void BM_ScreenOfWrappedText(benchmark::State& state)
{
    ScreenText s;
    LCDIntRect drawn = { 0, 0, 0, 0 };
    for (auto _ : state) {
        LCDBitmap_clear(s.frame->bitmap, kColorWhite);
        drawn = LCDFrame_drawText(s.frame, s.font, s.text.data(), (int)s.text.size(), kASCIIEncoding,
                                  kDrawModeFillBlack, LCDIntRect_make(0, 400, 0, 240), 0, 0, kTextWrapWord,
                                  kTextAlignLeft);
        benchmark::DoNotOptimize(drawn);
    }
    state.counters["glyphs"] = 2000;
    state.counters["bottom"] = drawn.maxy;
}
BENCHMARK(BM_ScreenOfWrappedText)->Unit(benchmark::kMicrosecond);

void BM_ThirtyFourLinesOfDrawText(benchmark::State& state)
{
    ScreenText s;
    std::string line = s.text.substr(0, 80);
    for (auto _ : state) {
        for (int y = 0; y < 240; y += 7)
            benchmark::DoNotOptimize(LCD_drawText(s.frame, s.font, line.data(), (int)line.size(), kASCIIEncoding, 0,
                                                  y, kDrawModeCopy, 0, 0));
    }
}
BENCHMARK(BM_ThirtyFourLinesOfDrawText)->Unit(benchmark::kMicrosecond);

void BM_MeasureScreenOfText(benchmark::State& state)
{
    ScreenText s;
    for (auto _ : state)
        benchmark::DoNotOptimize(LCDFont_getTextHeightForMaxWidth(s.font, s.text.data(), (int)s.text.size(),
                                                                  kASCIIEncoding, 400, kTextWrapWord, 0, 0));
}
BENCHMARK(BM_MeasureScreenOfText)->Unit(benchmark::kMicrosecond);

}  // namespace
