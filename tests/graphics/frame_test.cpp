// Frames: display settings, clip rects, dirty rows, update rects, the
// LCD_* entry points, committing, and the display row output (table cases
// and a per-pixel twin of the row transform on random settings).
#include <gtest/gtest.h>

#include <random>
#include <string.h>

#include "graphics/LCDDisplayList.h"
#include "graphics/LCDFrame.h"
#include "graphics_dump.h"

using namespace gfxtest;

namespace {

// Owns one LCDFrame for the length of a test. The display list goes first, while the frame that
// points to it still exists. An update overlay is not freed here, so a test that sets one must
// detach and free it. Keep a Frame uncopied, since each copy would free the same LCDFrame.
struct Frame {
    LCDFrame* f;
    Frame() : f(LCDFrame_new()) {}
    ~Frame()
    {
        if (f->displayList) LCDDisplayList_free(f->displayList);
        LCDFrame_free(f);
    }
};

// Dirty rows are packed eight to a byte with the lowest row in the top bit: row 10 is byte 1,
// shifted right by 5.
bool rowDirty(const LCDFrame* f, int y) { return (f->dirtyRows[y / 8] >> (7 - y % 8)) & 1; }

// Joins each unbroken run of rows as first-last, both inclusive, so a single row 5 gives "5-5" and
// no dirty rows give an empty string. It reads the row bits and not kFrameAllDirty.
std::string dirtyList(const LCDFrame* f)
{
    std::string s;
    int y = 0;
    while (y < 240) {
        if (!rowDirty(f, y)) { y++; continue; }
        int a = y;
        while (y < 240 && rowDirty(f, y)) y++;
        if (!s.empty()) s += ",";
        s += std::to_string(a) + "-" + std::to_string(y - 1);
    }
    return s;
}

int bit(const uint8_t* row, int p) { return (row[p / 8] >> (7 - p % 8)) & 1; }

// The display row transform pixel by pixel, from the rules.
void naiveDisplayRow(const LCDFrame* f, int y, uint8_t* out)
{
    int s = LCDFrame_scaleShift(f), mx = LCDFrame_mosaicX(f), my = LCDFrame_mosaicY(f);
    int ox = LCDFrame_offsetX(f), oy = LCDFrame_offsetY(f);
    // Only background colour 1 counts as white; other values fill with black.
    int inv = LCDFrame_isInverted(f), bg = f->backgroundColor == 1;
    int yy = (screenFlip & 2) ? 239 - y : y;
    // The shift rounds down where a division would round to zero: with yy 0, offset 1 and shift 2
    // it gives -1, which is background, and not frame row 0.
    int r = (yy - oy) >> s;
    if (my > 0) r &= ~((1 << my) - 1);
    bool wholeFill = r < 0 || r >= (240 >> s);
    // fx is the offset in whole bytes, rounded down, and past 49 either way the whole row is
    // background. Offset -392 gives -49 and still shows frame columns 392 to 399; -393 gives -50
    // and shows nothing, though seven columns would pass the range test on q.
    int fx = ox >= 0 ? ox / 8 : -((-ox + 7) / 8);
    bool offsetFill = ox != 0 && (fx < -49 || fx > 49);
    memset(out, 0, 50);
    for (int P = 0; P < 400; P++) {
        int v;
        if (wholeFill) {
            v = bg;
        } else {
            int p = (screenFlip & 1) ? 399 - P : P;
            int q = p - ox;
            if (offsetFill || q < 0 || q > 399) {
                v = bg;
            } else {
                // A mosaic block is measured in display pixels and starts at frame column 0,
                // because q has the offset taken out: mosaic 1 with shift 1 gives blocks of 4, so
                // q 6 becomes 4 and reads frame column 2.
                int g = 1 << (mx + s);
                if (mx > 0) q = q / g * g;
                v = rawPixel(f->bitmap, q >> s, r);
            }
        }
        // Inversion comes last, so it turns the background over as well as the frame's pixels.
        if (inv) v = !v;
        if (v) out[P / 8] |= (uint8_t)(0x80 >> (P % 8));
    }
}

std::string rowArt(const uint8_t* row, int from, int n)
{
    std::string s;
    for (int p = from; p < from + n; p++) s += bit(row, p) ? '#' : '.';
    return s;
}

}  // namespace

TEST(LCDFrame, DisplaySettings)
{
    Frame fr;
    LCDFrame* f = fr.f;
    EXPECT_EQ(f->clipRect.maxx, 400);
    EXPECT_FALSE(f->bitmap->flags & kBitmapResizable);
    // The scale is a shift, and the clip rect shrinks with it: 400 >> 2 is 100 and 240 >> 2 is 60.
    // Setting the same scale again below leaves the frame clean.
    LCDFrame_setScale(f, 2);
    EXPECT_EQ(f->clipRect.maxx, 100);
    EXPECT_EQ(f->clipRect.maxy, 60);
    EXPECT_TRUE(f->frameFlags & kFrameAllDirty);
    LCDFrame_clearDirtyRows(f);
    LCDFrame_setScale(f, 2);
    EXPECT_FALSE(f->frameFlags & kFrameAllDirty);
    // The x offset wraps at 1024 into a signed range: 600 - 1024 is -424.
    LCDFrame_setOffset(f, 600, 0);
    EXPECT_EQ(LCDFrame_offsetX(f), -424);
    LCDFrame_setOffset(f, -3, -256);
    EXPECT_EQ(LCDFrame_offsetX(f), -3);
    EXPECT_EQ(LCDFrame_offsetY(f), -256);
    // A mosaic setting keeps the low two bits, so 5 reads back as 1.
    LCDFrame_setMosaic(f, 5, 2);
    EXPECT_EQ(LCDFrame_mosaicX(f), 1);
    EXPECT_EQ(LCDFrame_mosaicY(f), 2);
    LCDFrame_setInverted(f, 3);
    EXPECT_TRUE(LCDFrame_isInverted(f));
    f->displayWord |= 0xFC000000u;
    LCDFrame_clearDisplaySettings(f);
    EXPECT_EQ(f->displayWord, 0xFC000000u);  // bits 26-31 are kept
    LCDFrame_setScale(f, 0);
    f->drawOffsetX = f->drawOffsetY = 5;
    // LCDIntRect_make takes left, right, top, bottom. The draw offset is added to the rect and the
    // result cut to the frame, so -10 + 5 becomes 0 and 50 + 5 is 55. LCDFrame_getClipRect takes
    // the offset off again.
    LCDFrame_setClipRect(f, LCDIntRect_make(-10, 50, -10, 50));
    EXPECT_EQ(f->clipRect.minx, 0);
    EXPECT_EQ(f->clipRect.maxx, 55);
    EXPECT_EQ(f->clipRect.maxy, 55);
    EXPECT_EQ(LCDFrame_getClipRect(f).maxx, 50);
    LCDFrame_setScreenClipRect(f, LCDIntRect_make(500, 600, 0, 10));
    EXPECT_EQ(f->clipRect.maxx, 0);
    LCDFrame_reset(f);
    EXPECT_EQ(f->backgroundColor, 1);
    EXPECT_EQ(f->clipRect.maxx, 400);
    EXPECT_EQ(f->drawOffsetX, 0);
}

TEST(LCDFrame, StateSaveRestore)
{
    Frame fr;
    LCDFrame* f = fr.f;
    LCDFrameState st;
    f->drawOffsetX = 7;
    LCDFrame_setScale(f, 1);
    LCDFrame_saveState(f, &st);
    LCDFrame_reset(f);
    EXPECT_EQ(f->drawOffsetX, 0);
    LCDFrame_restoreState(f, &st);
    EXPECT_EQ(f->drawOffsetX, 7);
    EXPECT_EQ(LCDFrame_scaleShift(f), 1);
}

TEST(LCDFrame, DirtyRowsAndUpdateRects)
{
    Frame fr;
    LCDFrame* f = fr.f;
    LCDFrame_markRowsDirty(f, 3, 20);
    EXPECT_EQ(dirtyList(f), "3-20");
    LCDFrame_markRowsDirty(f, 230, 400);
    EXPECT_EQ(dirtyList(f), "3-20,230-239");
    LCDFrame_clearDirtyRows(f);
    EXPECT_FALSE(LCDFrame_hasDirtyRows(f));
    // A fully clipped call dirties nothing.
    LCD_fillRect(f, 500, 10, 5, 5, kColorWhite);
    EXPECT_FALSE(LCDFrame_hasDirtyRows(f));
    LCD_fillRect(f, 10, 10, 5, 5, kColorWhite);
    EXPECT_EQ(dirtyList(f), "10-14");

    // Update rects reach the overlay and the display list.
    LCDBitmap* overlay = LCDBitmap_newWithData(nullptr, nullptr, 400, 240, 52);
    LCDFrame_setUpdateHighlightBitmap(f, overlay);
    LCDDisplayList* list = LCDFrame_getDisplayList(f);
    LCD_drawLine(f, 0, 100, 9, 100, 1, kColorWhite, kLineCapStyleButt);
    EXPECT_EQ(runs(overlay, 100), "0-9");
    ASSERT_EQ(list->dirtyCount, 1);
    // Rects end one past the last pixel: columns 0 to 9 give maxx 10.
    EXPECT_EQ(list->dirtyRects[0].maxx, 10);
    // The switch is global, so it is turned back on for later tests. While it is off, a draw adds
    // nothing to the list.
    displayListTracking = 0;
    LCD_drawLine(f, 0, 150, 9, 150, 1, kColorWhite, kLineCapStyleButt);
    displayListTracking = 1;
    EXPECT_EQ(list->dirtyCount, 1);
    LCDFrame_clearUpdateHighlightBitmap(f);
    EXPECT_EQ(countPixels(overlay, 1), 0);
    testing::internal::CaptureStdout();
    LCD_addUpdateRect(f, LCDIntRect_make(0, 5, 10, 5));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "inverted rect in LCD_addUpdateRect()!\n");
    // Clearing wiped the overlay's pixels; the pointer is dropped by hand so the frame doesn't
    // keep a freed bitmap.
    f->updateOverlay = nullptr;
    LCDBitmap_free(overlay);
}

TEST(LCDFrame, ClearAndPolygonEntryPoints)
{
    Frame fr;
    LCDFrame* f = fr.f;
    // Without a clip, a clear raises the flag for the whole frame; with the clip set below it
    // marks the clipped rows alone.
    LCD_clear(f, kColorWhite);
    EXPECT_TRUE(f->frameFlags & kFrameAllDirty);
    EXPECT_EQ(countPixels(f->bitmap, 0), 0);
    LCDFrame_clearDirtyRows(f);
    LCDFrame_setScreenClipRect(f, LCDIntRect_make(10, 20, 30, 40));
    LCD_clear(f, kColorBlack);
    EXPECT_FALSE(f->frameFlags & kFrameAllDirty);
    EXPECT_EQ(dirtyList(f), "30-39");
    EXPECT_EQ(runs(f->bitmap, 35, 0), "10-19");

    LCDFrame_clearClipRect(f);
    f->drawOffsetX = 100;
    f->drawOffsetY = 50;
    // The point (5, 0) lies on the line from (0, 0) to (10, 0). The fill rewrites the caller's
    // array without it, so the first eight values are the four corners, with no draw offset added.
    int pts[] = { 0, 0, 5, 0, 10, 0, 10, 10, 0, 10 };
    LCD_fillPolygon(f, 5, pts, kColorBlack, kPolygonFillNonZero);
    int want[] = { 0, 0, 10, 0, 10, 10, 0, 10 };
    for (int i = 0; i < 8; i++) EXPECT_EQ(pts[i], want[i]);
    EXPECT_EQ(rawPixel(f->bitmap, 105, 55), 0);
    EXPECT_EQ(rawPixel(f->bitmap, 5, 5), 1);
    // The draw offset applies to the entry points but not to fillScreenRect.
    LCD_fillScreenRect(f, 0, 0, 2, 1, kColorBlack);
    EXPECT_EQ(rawPixel(f->bitmap, 0, 0), 0);
    LCD_setPixel(f, 0, 0, kColorBlack);
    EXPECT_EQ(rawPixel(f->bitmap, 100, 50), 0);
}

TEST(LCDFrame, CommitCopiesRowsAndSettings)
{
    LCD_initFrames();
    LCDFrame* w = LCD_getFrame();
    LCDFrame* d = LCD_getDisplayFrame();
    LCD_fillRect(w, 0, 7, 400, 2, kColorWhite);
    LCDFrame_setDisplaySettings(w, 0);
    w->drawOffsetX = 3;
    // A commit copies dirty rows and settings to the display frame and returns that frame.
    // Afterwards the working frame is clean, while the display frame has the copied rows marked.
    EXPECT_EQ(LCD_commitFrame(), d);
    EXPECT_EQ(runs(d->bitmap, 7), "0-399");
    EXPECT_EQ(runs(d->bitmap, 9), "");
    EXPECT_EQ(d->drawOffsetX, 3);
    EXPECT_FALSE(LCDFrame_hasDirtyRows(w));
    EXPECT_TRUE(rowDirty(d, 7));
    LCD_setFlipped(1, 1);
    EXPECT_EQ(screenFlip, 3);
    EXPECT_TRUE(w->frameFlags & kFrameAllDirty);
    // Flip, draw offset and both frames outlive the test, so they are put back; the second commit
    // carries the zero offset to the display frame.
    LCD_setFlipped(0, 0);
    w->drawOffsetX = 0;
    LCD_commitFrame();
}

TEST(LCDDisplayRow, Cases)
{
    Frame fr;
    LCDFrame* f = fr.f;
    f->backgroundColor = kColorWhite;
    // Frame row y has a white pixel at column y (a diagonal) and column 0.
    for (int y = 0; y < 240; y++) {
        setRawPixel(f->bitmap, y, y, 1);
        setRawPixel(f->bitmap, 0, y, 1);
    }
    uint8_t row[52];
    // Renders one display row over a 0xA5 pattern, so untouched bytes can be told from written
    // ones. The whole row stays in row for checks beyond the 16 columns returned.
    auto out = [&](int y) {
        memset(row, 0xA5, sizeof row);
        LCDFrame_copyDisplayRow(f, y, row);
        EXPECT_EQ(row[50], 0xA5);  // bytes 50, 51 are never written
        EXPECT_EQ(row[51], 0xA5);
        return rowArt(row, 0, 16);
    };
    EXPECT_EQ(out(5), "#....#..........");
    LCDFrame_setScale(f, 1);
    EXPECT_EQ(out(10), "##........##....");  // frame row 5 doubled
    EXPECT_EQ(out(120), "##..............");  // frame row 60: the scaled frame fills the display
    LCDFrame_setOffset(f, 0, -100);
    EXPECT_EQ(out(139), "##..............");  // frame row 119
    EXPECT_EQ(out(140), "################");  // row 120 is past 240 >> 1: background
    LCDFrame_setOffset(f, 0, 0);
    LCDFrame_setScale(f, 0);
    LCDFrame_setOffset(f, 0, 10);
    EXPECT_EQ(out(9), "################");
    EXPECT_EQ(out(10), "#...............");  // frame row 0
    LCDFrame_setOffset(f, 0, -5);
    EXPECT_EQ(out(0), "#....#..........");
    EXPECT_EQ(out(235), "################");
    // Offset 3 uncovers three white background columns; frame column 0 follows at 3 and column 2
    // at 5.
    LCDFrame_setOffset(f, 3, 0);
    EXPECT_EQ(out(2), "####.#..........");
    LCDFrame_setOffset(f, -3, 0);
    EXPECT_EQ(out(5), "..#.............");
    LCDFrame_setOffset(f, 0, 0);
    LCDFrame_setMosaic(f, 1, 0);
    EXPECT_EQ(out(1), "##..............");  // pixel 1 shows pixel 0
    EXPECT_EQ(out(2), "####............");  // pixels 2, 3 show frame pixel 2
    EXPECT_EQ(out(3), "##..............");  // frame pixel 3 is hidden by pixel 2
    // Mosaic 3 at shift 2 makes blocks of 1 << (3 + 2) = 32 display pixels, so the second block
    // shows column 8 and hides the white pixel at column 10.
    LCDFrame_setMosaic(f, 3, 0);
    LCDFrame_setScale(f, 2);
    out(40);  // frame row 10
    EXPECT_EQ(rowArt(row, 0, 32), std::string(32, '#'));  // frame column 0
    EXPECT_EQ(rowArt(row, 32, 32), std::string(32, '.'));  // frame column 8 of row 10 is black
    LCDFrame_setMosaic(f, 0, 0);
    LCDFrame_setScale(f, 0);
    LCDFrame_setInverted(f, 1);
    LCDFrame_setOffset(f, 0, 10);
    EXPECT_EQ(out(0), "................");  // white background comes out black
    LCDFrame_setOffset(f, 0, 0);
    LCDFrame_setInverted(f, 0);
    screenFlip = 3;
    out(0);
    EXPECT_EQ(rowArt(row, 384, 16), "...............#");  // frame row 239 mirrored: column 0 at 399
    EXPECT_EQ(rowArt(row, 160, 1), "#");                  // column 239 at 160
    LCDBitmap* copy = LCDFrame_copyDisplayBitmap(f);
    EXPECT_EQ(rawPixel(copy, 5, 5), 1);  // only the flip set: not applied
    EXPECT_EQ(rawPixel(copy, 399 - 5, 239 - 5), 0);
    LCDBitmap_free(copy);
    screenFlip = 0;
}

TEST(LCDDisplayRow, MatchesPixelTwin)
{
    std::mt19937 rng(99);
    Frame fr;
    LCDFrame* f = fr.f;
    // All 52 bytes of each row are random, including the two past column 399, so a transform that
    // reads too far right shows up.
    for (int i = 0; i < 240 * 52; i++) LCDBitmap_getPixelPlane(f->bitmap)[i] = (uint8_t)rng();
    for (int iter = 0; iter < 300; iter++) {
        // Writing the word directly mixes all settings at once, bits 26 to 31 included, and
        // background 2 below checks that a value other than 0 and 1 counts as black.
        f->displayWord = (uint32_t)rng();
        f->backgroundColor = (int)(rng() % 3);
        screenFlip = (int)(rng() % 4);
        for (int k = 0; k < 8; k++) {
            int y = (int)(rng() % 240);
            uint8_t got[50], want[50];
            LCDFrame_copyDisplayRow(f, y, got);
            naiveDisplayRow(f, y, want);
            ASSERT_EQ(memcmp(got, want, 50), 0) << "word " << std::hex << f->displayWord << std::dec << " flip "
                                                << screenFlip << " row " << y;
        }
    }
    screenFlip = 0;
}

TEST(LCDDisplayRow, DirtyRowsFollowTheTransform)
{
    Frame fr;
    LCDFrame* f = fr.f;
    LCDFrame_markRowsDirty(f, 5, 5);
    EXPECT_EQ(LCDFrame_isDisplayRowDirty(f, 5), 1);
    EXPECT_EQ(LCDFrame_isDisplayRowDirty(f, 6), 0);
    // Display rows 10 and 11 both read frame row 5, and row 12 reads row 6. Going through
    // LCDFrame_setScale would raise the all-dirty flag and hide the difference.
    f->displayWord = 1u << 1;  // scale 2 without allDirty
    EXPECT_EQ(LCDFrame_isDisplayRowDirty(f, 10), 1);
    EXPECT_EQ(LCDFrame_isDisplayRowDirty(f, 11), 1);
    EXPECT_EQ(LCDFrame_isDisplayRowDirty(f, 12), 0);
    f->frameFlags |= kFrameAllDirty;
    EXPECT_EQ(LCDFrame_isDisplayRowDirty(f, 200), 1);
}

TEST(LCDDisplayRow, FrameDriveCopiesDirtyRows)
{
    // What the frame drive does each frame: draw through the entry points,
    // copy the dirty display rows into 52-byte slots, commit.
    LCD_initFrames();
    LCDFrame* w = LCD_getFrame();
    LCD_clear(w, kColorBlack);
    static uint8_t screen[240 * 52];
    int copied = 0;
    for (int y = 0; y < 240; y++)
        if (LCDFrame_isDisplayRowDirty(w, y)) {
            LCDFrame_copyDisplayRow(w, y, screen + y * 52);
            copied++;
        }
    EXPECT_EQ(copied, 240);
    // This commit clears the dirty state left by LCD_clear, so the second pass counts just the new
    // drawing.
    LCD_commitFrame();
    LCD_fillEllipseInRect(w, 100, 20, 30, 10, kColorWhite, 0, 0);
    LCD_drawLine(w, 0, 200, 399, 200, 1, kColorWhite, kLineCapStyleButt);
    copied = 0;
    for (int y = 0; y < 240; y++)
        if (LCDFrame_isDisplayRowDirty(w, y)) {
            LCDFrame_copyDisplayRow(w, y, screen + y * 52);
            copied++;
        }
    // The ellipse's rect runs to cy + b + 1 (rows 20..30), the line adds row 200.
    EXPECT_EQ(copied, 12);
    LCD_commitFrame();
    EXPECT_EQ(rowArt(screen + 200 * 52, 0, 4), "####");
    EXPECT_EQ(bit(screen + 25 * 52, 115), 1);
    EXPECT_EQ(bit(screen + 25 * 52, 99), 0);
    EXPECT_FALSE(LCDFrame_hasDirtyRows(w));
}

TEST(LCDFrame, BitmapEntryPoints)
{
    Frame fr;
    LCDFrame* f = fr.f;
    LCDBitmap* b = LCDBitmap_new(8, 2, 0);
    LCDBitmap_erase(b, 1);
    f->drawOffsetX = 16;
    LCD_drawBitmap(f, b, 0, 0, kDrawModeCopy, kImageUnflipped, 0);
    EXPECT_EQ(runs(f->bitmap, 0), "16-23");
    LCD_drawBitmap(f, b, 0, 4, kDrawModeCopy, kImageUnflipped, 1);  // offset ignored
    EXPECT_EQ(runs(f->bitmap, 4), "0-7");
    EXPECT_EQ(dirtyList(f), "0-1,4-5");
    // Tiled over a 20 x 3 area: tiles of the drawn size, cut at the area.
    LCD_drawBitmapTiled(f, b, LCDIntRect_make(0, 20, 10, 13), kDrawModeCopy, kImageUnflipped);
    // The 20 columns start at draw offset 16: two whole tiles and four columns of a third. Row 12
    // comes from a second row of tiles, as the bitmap is 2 high.
    EXPECT_EQ(runs(f->bitmap, 10), "16-35");
    EXPECT_EQ(runs(f->bitmap, 12), "16-35");
    // Faded drawing (radius 0) draws the image at its place.
    f->drawOffsetX = 0;
    EXPECT_EQ(LCD_drawBitmapBlurred(f, b, 40, 20, kDrawModeCopy, kImageUnflipped, 1.0f, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(runs(f->bitmap, 20), "40-47");
    LCD_drawBitmap(f, nullptr, 0, 0, kDrawModeCopy, kImageUnflipped, 0);  // reported, nothing drawn
    LCDBitmap_free(b);
}
