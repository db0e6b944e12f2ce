// Text drawing per frame: a screen of text (about 2,000 glyphs of a 5 x 7
// font, word-wrapped into the 400 x 240 frame) and the same text measured;
// and a 40-character drawText over the 40 glyph blits it comes down to.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../tools/common/font_builder.h"
#include "foundation/allocator.h"
#include "graphics/LCDBitmapDraw.h"
#include "graphics/LCDText.h"

namespace {

// Each benchmark here builds its own font, text and frame. bytes is a member so that the buffer
// handed to LCDFont_newFromBytes is still there when the destructor body frees the font: members
// are destroyed only after that body has run.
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
            // y * 3 drops out modulo 3 and x * 7 leaves x, so the test comes down to (x + c) % 3
            // == 0: whole columns are blanked, shifting with the character code. Code 33 loses
            // columns 0 and 3, code 34 only column 2.
            for (int y = 0; y < 6; y++)
                for (int x = 0; x < 4; x++)
                    if ((x * 7 + y * 3 + (int)c) % 3 == 0) g.rows[(size_t)y][(size_t)x] = ' ';  // some ink, a mask
            f.glyphs[c] = g;
        }
        // The loop above starts after the space, so the space gets its advance here and no ink.
        // The kerned pairs do occur in the text, ow in "vowel" and ov in "over".
        f.glyphs[' '].advance = 5;
        f.glyphs['o'].kerning = { { 'v', -1 }, { 'w', -1 } };
        bytes = fontgen::build(f);
        font = LCDFont_newFromBytes(bytes.data(), 0, (uint32_t)bytes.size());
        const char* words[] = { "lorem", "ipsum", "dolor", "sit", "amet,", "vowel", "over", "wide", "text." };
        int glyphs = 0;
        // Spaces are not counted. One round of the nine words has 41 other characters, so 48
        // rounds give 1,968 and the next seven words, up to "over", bring the count to exactly
        // 2,000.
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
        // The clear is inside the timed loop, so its cost is part of the figure.
        LCDBitmap_clear(s.frame->bitmap, kColorWhite);
        drawn = LCDFrame_drawText(s.frame, s.font, s.text.data(), (int)s.text.size(), kASCIIEncoding,
                                  kDrawModeFillBlack, LCDIntRect_make(0, 400, 0, 240), 0, 0, kTextWrapWord,
                                  kTextAlignLeft);
        benchmark::DoNotOptimize(drawn);
    }
    state.counters["glyphs"] = 2000;
    // Taken from the last pass: how far down the 240 rows the wrapped text reached.
    state.counters["bottom"] = drawn.maxy;
}
BENCHMARK(BM_ScreenOfWrappedText)->Unit(benchmark::kMicrosecond);

void BM_ThirtyFourLinesOfDrawText(benchmark::State& state)
{
    ScreenText s;
    std::string line = s.text.substr(0, 80);
    for (auto _ : state) {
        // Runs at y = 0, 7, ... 238: 34 whole lines, then a 35th with only two of its seven rows
        // inside the frame.
        for (int y = 0; y < 240; y += 7)
            benchmark::DoNotOptimize(LCD_drawText(s.frame, s.font, line.data(), (int)line.size(), kASCIIEncoding, 0,
                                                  y, kDrawModeCopy, 0, 0));
    }
}
BENCHMARK(BM_ThirtyFourLinesOfDrawText)->Unit(benchmark::kMicrosecond);

void BM_MeasureScreenOfText(benchmark::State& state)
{
    // Same text, width and wrap mode as BM_ScreenOfWrappedText, but with no frame to draw on, so
    // the two figures can be set side by side.
    ScreenText s;
    for (auto _ : state)
        benchmark::DoNotOptimize(LCDFont_getTextHeightForMaxWidth(s.font, s.text.data(), (int)s.text.size(),
                                                                  kASCIIEncoding, 400, kTextWrapWord, 0, 0));
}
BENCHMARK(BM_MeasureScreenOfText)->Unit(benchmark::kMicrosecond);

double threadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

// LCD_drawText of 40 characters over the same 40 glyphs blitted at the pen
// positions the font gives (advance, tracking, kerning): what the layout
// adds to the drawing. Thread CPU time in alternating blocks, median of nine.
void BM_DrawText40VsGlyphBlits(benchmark::State& state)
{
    ScreenText s;
    std::string line = s.text.substr(0, 40);
    struct Blit {
        LCDBitmap* image;
        int x;
    };
    std::vector<Blit> blits;
    const int x0 = 3, y0 = 100;
    // Offsets from x0, worked out before any timing so that the reference loop holds blits and no
    // layout.
    int pen = 0;
    const LCDFontGlyph* prev = nullptr;
    uint32_t prevChar = 0;
    for (char ch : line) {
        uint32_t c = (uint32_t)(unsigned char)ch;
        const LCDFontGlyph* g = LCDFont_getGlyph(s.font, c);
        // Kerning is looked up on the previous glyph and moves the pen before the current one is
        // placed, so the first character gets neither kerning nor tracking.
        if (prev) pen += LCDFont_getKerning(prev, prevChar, c) + LCDFont_getTracking(s.font);
        blits.push_back({ LCDFontGlyph_getBitmap(g), pen });  // a space's empty image too
        pen += LCDFontGlyph_getAdvance(g);
        prev = g;
        prevChar = c;
    }
    LCDBitmap* target = s.frame->bitmap;
    LCDIntRect clip = LCDIntRect_make(0, 400, 0, 240);
    auto text = [&] {
        benchmark::DoNotOptimize(LCD_drawText(s.frame, s.font, line.data(), (int)line.size(), kASCIIEncoding, x0, y0,
                                              kDrawModeCopy, 0, 0));
    };
    auto glyphs = [&] {
        for (const Blit& b : blits)
            benchmark::DoNotOptimize(
                LCDBitmap_drawBitmap(target, nullptr, b.image, x0 + b.x, y0, kDrawModeCopy, kImageUnflipped, clip));
    };
    // Both must leave the same pixels, or the reference is not the same work.
    std::vector<uint8_t> a, b;
    auto rows = [&](std::vector<uint8_t>& out) {
        const uint8_t* p = LCDBitmap_getPixelPlane(target);
        out.assign(p, p + (size_t)target->rowbytes * (size_t)target->height);
    };
    // Cleared before each of the two drawings; otherwise pixels left by text() could hide
    // something glyphs() failed to draw.
    LCDBitmap_clear(target, kColorWhite);
    text();
    rows(a);
    LCDBitmap_clear(target, kColorWhite);
    glyphs();
    rows(b);
    // SkipWithError does not leave the function: the loop over state then runs no iterations, but
    // the code after it still executes.
    if (a != b) state.SkipWithError("the glyph blits draw other pixels than drawText");
    const int n = 200;
    for (auto _ : state) text();
    std::vector<double> ratios;
    for (int k = 0; k < 9; k++) {
        double t0 = threadSeconds();
        // Both blocks make n calls, so n cancels in the ratio. Each ratio compares neighbouring
        // blocks, so a slow drift in machine speed affects both sides alike.
        for (int i = 0; i < n; i++) glyphs();
        double t1 = threadSeconds();
        for (int i = 0; i < n; i++) text();
        double t2 = threadSeconds();
        ratios.push_back((t2 - t1) / (t1 - t0));
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_vs_blits"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_DrawText40VsGlyphBlits);

}  // namespace
