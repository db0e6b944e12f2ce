// Lines, rectangles, triangles, polygons, ellipses, arcs and round rects,
// checked against the pixel rules: each case lists the columns painted per
// row, worked out from the rules by hand (or from a transcription of the
// ellipse recurrence).
#include <gtest/gtest.h>

#include <math.h>
#include <pthread.h>
#include <queue>
#include <random>
#include <vector>

#include "graphics/LCDPrimitives.h"
#include "graphics/LCDRowBlit.h"
#include "graphics/graphics_internal.h"
#include "graphics_dump.h"

using namespace gfxtest;

namespace {

const LCDIntRect kClip = { 0, 64, 0, 40 };

struct Canvas {
    LCDBitmap* b;
    Canvas(int w = 64, int h = 40, bool mask = false) : b(LCDBitmap_new(w, h, mask)) {}
    ~Canvas() { LCDBitmap_free(b); }
    std::string row(int y) const { return runs(b, y); }
};

void expectRows(const Canvas& c, const std::vector<std::pair<int, std::string>>& rows, const char* what)
{
    for (auto& r : rows) EXPECT_EQ(c.row(r.first), r.second) << what << " row " << r.first;
    for (int y = 0; y < c.b->height; y++) {
        bool listed = false;
        for (auto& r : rows) listed |= r.first == y;
        if (!listed) {
            EXPECT_EQ(c.row(y), "") << what << " row " << y << " should be empty";
        }
    }
    if (::testing::Test::HasFailure()) writePBM(c.b, failurePath(what));
}

bool isZero(LCDIntRect r) { return r.minx == 0 && r.maxx == 0 && r.miny == 0 && r.maxy == 0; }

// Connected components of white pixels, 4- or 8-connected.
int components(const LCDBitmap* b, bool eight)
{
    std::vector<int> seen((size_t)b->width * b->height, 0);
    int count = 0;
    for (int y = 0; y < b->height; y++)
        for (int x = 0; x < b->width; x++) {
            if (!rawPixel(b, x, y) || seen[(size_t)y * b->width + x]) continue;
            count++;
            std::queue<std::pair<int, int>> q;
            q.push({ x, y });
            seen[(size_t)y * b->width + x] = 1;
            while (!q.empty()) {
                auto [px, py] = q.front();
                q.pop();
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        if ((dx == 0 && dy == 0) || (!eight && dx != 0 && dy != 0)) continue;
                        int nx = px + dx, ny = py + dy;
                        if (nx < 0 || ny < 0 || nx >= b->width || ny >= b->height) continue;
                        if (!rawPixel(b, nx, ny) || seen[(size_t)ny * b->width + nx]) continue;
                        seen[(size_t)ny * b->width + nx] = 1;
                        q.push({ nx, ny });
                    }
            }
        }
    return count;
}

}  // namespace

TEST(LCDPrimitives, LineStepperSteps)
{
    LineStepper s;
    LineStepper_init(&s, 0, 0, 10, 2);  // shallow: err = |dx| >> 1
    EXPECT_EQ(s.err, 5);
    LineStepper_init(&s, 0, 0, 1, 10);  // steep: err = -(dy / 2)
    EXPECT_EQ(s.err, -5);
    LineStepper_stepRow(&s);
    EXPECT_EQ(s.x, 0);
    LineStepper_init(&s, 0, 0, 0, 5);
    LineStepper_advance(&s, 3);
    EXPECT_EQ(s.x, 0);
}

TEST(LCDPrimitives, FillRect)
{
    static LCDPatternData opaque = { 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };
    struct Case { int x, y, w, h; LCDColorValue c; std::vector<std::pair<int, std::string>> rows; LCDIntRect r; } cases[] = {
        { 20, 1, -10, 2, kColorWhite, { { 1, "10-19" }, { 2, "10-19" } }, { 10, 20, 1, 3 } },
        { 8, 0, 16, 1, kColorWhite, { { 0, "8-23" } }, { 8, 24, 0, 1 } },                   // byte path
        { 60, 38, 10, 10, kColorWhite, { { 38, "60-63" }, { 39, "60-63" } }, { 60, 64, 38, 40 } },
        { 8, 2, 8, -2, (LCDColorValue)&opaque, { { 0, "8,10,12,14" }, { 1, "9,11,13,15" } }, { 8, 16, 0, 2 } },
        { 3, 0, 4, 1, (LCDColorValue)&opaque, { { 0, "4,6" } }, { 3, 7, 0, 1 } },           // span path
    };
    for (auto& c : cases) {
        Canvas cv;
        LCDIntRect r = LCDBitmap_fillRect(cv.b, nullptr, c.x, c.y, c.w, c.h, c.c, kClip);
        expectRows(cv, c.rows, "fillRect");
        EXPECT_EQ(r.minx, c.r.minx);
        EXPECT_EQ(r.maxx, c.r.maxx);
        EXPECT_EQ(r.miny, c.r.miny);
        EXPECT_EQ(r.maxy, c.r.maxy);
        EXPECT_TRUE(cv.b->flags & kBitmapDrawnInto);
    }
    Canvas cv;
    EXPECT_TRUE(isZero(LCDBitmap_fillRect(cv.b, nullptr, 70, 0, 5, 5, kColorWhite, kClip)));
    EXPECT_FALSE(cv.b->flags & kBitmapDrawnInto);
    // The byte path makes the mask opaque like spans do.
    Canvas m(64, 4, true);
    LCDBitmap_fillRect(m.b, nullptr, 8, 0, 8, 1, kColorBlack, kClip);
    EXPECT_EQ(LCDBitmap_getPixel(m.b, 8, 0), 0);
    EXPECT_EQ(LCDBitmap_getPixel(m.b, 16, 0), 2);
}

TEST(LCDPrimitives, DrawRect)
{
    Canvas cv;
    LCDBitmap_drawRect(cv.b, nullptr, 2, 1, 5, 4, kColorWhite, kClip);
    expectRows(cv, { { 1, "2-6" }, { 2, "2,6" }, { 3, "2,6" }, { 4, "2-6" } }, "drawRect");
    Canvas neg;
    EXPECT_TRUE(isZero(LCDBitmap_drawRect(neg.b, nullptr, 10, 1, -5, 4, kColorWhite, kClip)));
    expectRows(neg, {}, "drawRect-negative");
    // XOR outline: each outline pixel inverted exactly once.
    Canvas x;
    LCDBitmap_drawRect(x.b, nullptr, 2, 1, 5, 4, kColorXOR, kClip);
    expectRows(x, { { 1, "2-6" }, { 2, "2,6" }, { 3, "2,6" }, { 4, "2-6" } }, "drawRect-xor");
}

TEST(LCDPrimitives, OnePixelLines)
{
    struct Case { int x1, y1, x2, y2, w; std::vector<std::pair<int, std::string>> rows; } cases[] = {
        { 2, 3, 5, 3, 1, { { 3, "2-5" } } },
        { 2, 3, 5, 3, 0, { { 3, "2-4" } } },
        { 0, 0, 4, 4, 0, { { 0, "0" }, { 1, "1" }, { 2, "2" }, { 3, "3" }, { 4, "4" } } },
        { 0, 0, 4, 4, 1, { { 0, "0-1" }, { 1, "1-2" }, { 2, "2-3" }, { 3, "3-4" }, { 4, "4" } } },
        { 4, 4, 0, 0, 1, { { 0, "0-1" }, { 1, "1-2" }, { 2, "2-3" }, { 3, "3-4" }, { 4, "4" } } },  // ends swapped
        { 7, 1, 7, 4, 0, { { 1, "7" }, { 2, "7" }, { 3, "7" }, { 4, "7" } } },
        { 7, 1, 7, 4, 1, { { 1, "7" }, { 2, "7" }, { 3, "7" }, { 4, "7" } } },
        // A leftward width-0 line omits the column where it entered each row.
        { 4, 0, 0, 4, 0, { { 0, "3" }, { 1, "2" }, { 2, "1" }, { 3, "0" }, { 4, "0" } } },
    };
    for (auto& c : cases) {
        Canvas cv;
        LCDBitmap_drawLine(cv.b, nullptr, c.x1, c.y1, c.x2, c.y2, c.w, kColorWhite, kClip);
        expectRows(cv, c.rows, "line");
    }
    // Clipped at the top: the stepper skips the rows with one advance
    // (err 2 + 2 * 4 = 10, k = (4 + 10 - 1) / 4 = 3 columns), so row 2 starts
    // at column 3.
    Canvas cv;
    LCDBitmap_drawLine(cv.b, nullptr, 0, 0, 4, 4, 1, kColorWhite, LCDIntRect_make(0, 64, 2, 40));
    expectRows(cv, { { 2, "3" }, { 3, "3-4" }, { 4, "4" } }, "line-clipped");
}

TEST(LCDPrimitives, ThickLines)
{
    Canvas round;
    LCDIntRect r = LCDBitmap_drawThickLine(round.b, nullptr, 10, 10, 10, 10, 4, kLineCapStyleRound, kColorWhite, kClip);
    expectRows(round, { { 8, "9-10" }, { 9, "8-11" }, { 10, "8-11" }, { 11, "9-10" } }, "thick-round-dot");
    EXPECT_EQ(r.minx, 8);
    EXPECT_EQ(r.miny, 8);
    Canvas butt;
    EXPECT_TRUE(isZero(LCDBitmap_drawThickLine(butt.b, nullptr, 10, 10, 10, 10, 4, kLineCapStyleButt, kColorWhite, kClip)));
    expectRows(butt, {}, "thick-butt-dot");
    // Horizontal, width 4: r = 0, t = 4, corners 2 above and 2 below; the
    // bottom row of the quadrilateral is never drawn.
    Canvas h;
    LCDBitmap_drawThickLine(h.b, nullptr, 2, 10, 12, 10, 4, kLineCapStyleButt, kColorWhite, kClip);
    expectRows(h, { { 8, "2-11" }, { 9, "2-11" }, { 10, "2-11" }, { 11, "2-11" } }, "thick-horizontal");
    Canvas sq;
    LCDBitmap_drawThickLine(sq.b, nullptr, 4, 10, 12, 10, 4, kLineCapStyleSquare, kColorWhite, kClip);
    expectRows(sq, { { 8, "2-13" }, { 9, "2-13" }, { 10, "2-13" }, { 11, "2-13" } }, "thick-square");
    // A vertical thick line is as wide as asked.
    Canvas v;
    LCDBitmap_drawThickLine(v.b, nullptr, 10, 2, 10, 6, 3, kLineCapStyleButt, kColorWhite, kClip);
    for (int y = 2; y < 6; y++) EXPECT_EQ(v.row(y), "9-11") << y;
}

TEST(LCDPrimitives, Triangles)
{
    Canvas cv;
    LCDBitmap_fillTriangle(cv.b, nullptr, 0, 0, 10, 0, 0, 10, kColorWhite, kClip);
    std::vector<std::pair<int, std::string>> rows;
    for (int y = 0; y < 9; y++) rows.push_back({ y, y == 8 ? "0" : "0-" + std::to_string(8 - y) });
    expectRows(cv, rows, "triangle");
    // Vertex order does not matter.
    Canvas cv2;
    LCDBitmap_fillTriangle(cv2.b, nullptr, 0, 10, 0, 0, 10, 0, kColorWhite, kClip);
    expectRows(cv2, rows, "triangle-reordered");
    Canvas clipped;
    LCDBitmap_fillTriangle(clipped.b, nullptr, 0, 0, 10, 0, 0, 10, kColorWhite, LCDIntRect_make(0, 64, 5, 40));
    std::vector<std::pair<int, std::string>> lower(rows.begin() + 5, rows.end());
    expectRows(clipped, lower, "triangle-clipped");
}

TEST(LCDPrimitives, PolygonRulesAndCollinearPoints)
{
    // Two overlapping squares traced in the same direction, joined by a
    // seam walked both ways.
    int pts[] = { 0, 0, 10, 0, 10, 10, 0, 10, 0, 0, 5, 5, 15, 5, 15, 15, 5, 15, 5, 5 };
    for (int rule = 0; rule < 2; rule++) {
        Canvas cv;
        int copy[20];
        memcpy(copy, pts, sizeof pts);
        LCDIntRect r = LCDBitmap_fillPolygon(cv.b, nullptr, 10, copy, kColorWhite, (LCDFillRule)rule, kClip);
        EXPECT_EQ(rawPixel(cv.b, 2, 2), 1) << rule;
        EXPECT_EQ(rawPixel(cv.b, 12, 12), 1) << rule;
        EXPECT_EQ(rawPixel(cv.b, 7, 7), rule == kPolygonFillNonZero ? 1 : 0) << rule;
        EXPECT_EQ(rawPixel(cv.b, 12, 2), 0) << rule;
        EXPECT_EQ(r.minx, 0);
        EXPECT_EQ(r.maxx, 16);
        EXPECT_EQ(r.maxy, 16);
        if (HasFailure()) writePBM(cv.b, failurePath("polygon-rule" + std::to_string(rule)));
    }
    int sq[] = { 0, 0, 5, 0, 10, 0, 10, 10, 0, 10, 0, 5 };
    Canvas cv;
    LCDBitmap_fillPolygon(cv.b, nullptr, 6, sq, kColorWhite, kPolygonFillNonZero, kClip);
    int want[] = { 0, 0, 10, 0, 10, 10, 0, 10 };
    for (int i = 0; i < 8; i++) EXPECT_EQ(sq[i], want[i]) << i;
    for (int y = 0; y < 10; y++) EXPECT_EQ(cv.row(y), "0-9") << y;
    EXPECT_EQ(cv.row(10), "");
    // A ring closed by repeating its first point keeps that corner, and an
    // out-and-back at the end of the list adds nothing.
    const std::vector<std::vector<int>> sameSquare = { { 0, 0, 10, 0, 10, 10, 0, 10, 0, 0 },
                                                       { 0, 0, 10, 0, 10, 10, 0, 10, 0, 5, 0, 0 },
                                                       { 0, 0, 10, 0, 10, 10, 0, 10, 0, 0, 4, 4 } };
    for (const std::vector<int>& ring : sameSquare) {
        Canvas closed;
        std::vector<int> copy = ring;
        LCDIntRect r = LCDBitmap_fillPolygon(closed.b, nullptr, (int)copy.size() / 2, copy.data(), kColorWhite,
                                             kPolygonFillEvenOdd, kClip);
        for (int y = 0; y < 10; y++) EXPECT_EQ(closed.row(y), "0-9") << ring.size() << " row " << y;
        EXPECT_EQ(closed.row(10), "") << ring.size();
        EXPECT_EQ(r.maxx, 11) << ring.size();
    }
    // Degenerate input draws nothing.
    int line[] = { 0, 0, 5, 5, 10, 10 };
    Canvas none;
    EXPECT_TRUE(isZero(LCDBitmap_fillPolygon(none.b, nullptr, 3, line, kColorWhite, kPolygonFillNonZero, kClip)));
    EXPECT_TRUE(isZero(LCDBitmap_fillPolygon(none.b, nullptr, 3, nullptr, kColorWhite, kPolygonFillNonZero, kClip)));
    EXPECT_TRUE(isZero(LCDBitmap_fillPolygon(none.b, nullptr, 0, line, kColorWhite, kPolygonFillNonZero, kClip)));
}

namespace {

struct PolygonJob {
    std::vector<int> pts;
    LCDBitmap* b;
    LCDIntRect r;
};

void* fillJob(void* arg)
{
    PolygonJob* job = (PolygonJob*)arg;
    job->r = LCDBitmap_fillPolygon(job->b, nullptr, (int)job->pts.size() / 2, job->pts.data(), kColorWhite,
                                   kPolygonFillEvenOdd, LCDIntRect_make(0, 400, 0, 240));
    return nullptr;
}

}  // namespace

TEST(LCDPrimitives, LargePolygonUsesHeapNotStack)
{
    // 60000 points of a star on a thread with a 256 KiB stack: vertex order
    // and edge table sized by the point count would need far more than that.
    const int n = 60000;
    PolygonJob job;
    job.pts.resize(2 * n);
    for (int i = 0; i < n; i++) {
        double a = 2 * M_PI * i / n;
        double rad = (i & 1) ? 150.0 : 100.0;
        job.pts[2 * i] = 200 + (int)lround(rad * cos(a));
        job.pts[2 * i + 1] = 120 + (int)lround(rad * sin(a) * 0.7);
    }
    job.b = LCDBitmap_new(400, 240, 0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, fillJob, &job), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_FALSE(isZero(job.r));
    EXPECT_EQ(rawPixel(job.b, 200, 120), 1);
    EXPECT_EQ(rawPixel(job.b, 2, 2), 0);
    LCDBitmap_free(job.b);
}

TEST(LCDPrimitives, FilledEllipses)
{
    // Row spans of the fill recurrence; 14 x 14 uses the +28 correction
    // (without it the top row would be 4-9 and rows 4..9 full width).
    struct Case { int w, h; std::vector<std::pair<int, int>> spans; } cases[] = {
        { 14, 14, { { 5, 9 }, { 3, 11 }, { 2, 12 }, { 1, 13 }, { 1, 13 }, { 0, 14 }, { 0, 14 }, { 0, 14 }, { 0, 14 },
                    { 1, 13 }, { 1, 13 }, { 2, 12 }, { 3, 11 }, { 5, 9 } } },
        { 10, 10, { { 3, 7 }, { 1, 9 }, { 1, 9 }, { 0, 10 }, { 0, 10 }, { 0, 10 }, { 0, 10 }, { 1, 9 }, { 1, 9 }, { 3, 7 } } },
        { 7, 5, { { 1, 6 }, { 0, 7 }, { 0, 7 }, { 0, 7 }, { 1, 6 } } },
        { 10, 1, { { 0, 10 } } },
        { 1, 10, { { 0, 1 }, { 0, 1 }, { 0, 1 }, { 0, 1 }, { 0, 1 }, { 0, 1 }, { 0, 1 }, { 0, 1 }, { 0, 1 }, { 0, 1 } } },
    };
    for (auto& c : cases) {
        Canvas cv;
        LCDBitmap_fillEllipse(cv.b, nullptr, 3, 2, c.w, c.h, 0, 0, kColorWhite, kClip);
        std::vector<std::pair<int, std::string>> rows;
        for (size_t i = 0; i < c.spans.size(); i++) {
            int a = 3 + c.spans[i].first, e = 3 + c.spans[i].second - 1;
            rows.push_back({ 2 + (int)i, a == e ? std::to_string(a) : std::to_string(a) + "-" + std::to_string(e) });
        }
        expectRows(cv, rows, ("ellipse" + std::to_string(c.w) + "x" + std::to_string(c.h)).c_str());
    }
}

TEST(LCDPrimitives, ArcsKeepToTheirQuarter)
{
    Canvas whole, quarter;
    LCDBitmap_fillEllipse(whole.b, nullptr, 0, 0, 20, 20, 0, 0, kColorWhite, kClip);
    LCDIntRect r = LCDBitmap_fillEllipse(quarter.b, nullptr, 0, 0, 20, 20, 0, 90, kColorWhite, kClip);
    int inQuarter = 0;
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 64; x++) {
            if (rawPixel(quarter.b, x, y)) {
                EXPECT_TRUE(y < 10 && x >= 10) << x << "," << y;  // rows above the centre, right of it
                EXPECT_EQ(rawPixel(whole.b, x, y), 1);
                inQuarter++;
            } else if (y < 10 && x >= 10 && x < 19) {
                EXPECT_EQ(rawPixel(whole.b, x, y), 0) << x << "," << y;  // nothing of the quarter missing
            }
        }
    EXPECT_GT(inQuarter, 60);
    EXPECT_EQ(r.maxy, 11);  // class 8 result rect ends below the centre row
    // The lower half from 90 to 270 clockwise.
    Canvas lower;
    LCDBitmap_fillEllipse(lower.b, nullptr, 0, 0, 20, 20, 90, 270, kColorWhite, kClip);
    for (int y = 0; y < 10; y++) EXPECT_EQ(lower.row(y), "") << y;
    EXPECT_EQ(lower.row(15), whole.row(15));
}

// An arc and the arc from its end back to its start share each row between
// them: drawn with XOR over each other they give the whole ellipse, no pixel
// twice and none missing (the two rays' columns belong to one side only).
TEST(LCDPrimitives, ComplementaryArcsSplitTheEllipse)
{
    std::mt19937 rng(5722);
    std::uniform_int_distribution<int> size(3, 38), angle(0, 359);
    for (int round = 0; round < 400; round++) {
        const int w = size(rng), h = size(rng);
        const float from = (float)angle(rng), to = (float)angle(rng);
        if (from == to) continue;
        Canvas whole, halves;
        LCDBitmap_fillEllipse(whole.b, nullptr, 2, 1, w, h, 0, 0, kColorWhite, kClip);
        LCDBitmap_fillEllipse(halves.b, nullptr, 2, 1, w, h, from, to, kColorXOR, kClip);
        LCDBitmap_fillEllipse(halves.b, nullptr, 2, 1, w, h, to, from, kColorXOR, kClip);
        const int cx = 2 + w / 2, cy = 1 + h / 2;
        int wrong = 0;
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 64; x++) {
                if ((h & 1) && y == cy && x == cx) continue;  // the centre pixel belongs to both
                wrong += rawPixel(halves.b, x, y) != rawPixel(whole.b, x, y);
            }
        EXPECT_EQ(wrong, 0) << w << "x" << h << " from " << from << " to " << to;
        if (wrong) {
            writePBM(halves.b, failurePath("arcs-split-" + std::to_string(round)));
            break;
        }
    }
}

// A NaN or infinite angle from a game counts as 0, filled or stroked.
TEST(LCDPrimitives, AnglesThatAreNotNumbersCountAsZero)
{
    const float odd[] = { NAN, INFINITY, -INFINITY };
    for (float angle : odd) {
        Canvas plain, filled, strokedPlain, stroked;
        LCDBitmap_fillEllipse(plain.b, nullptr, 0, 0, 20, 20, 0, 90, kColorWhite, kClip);
        LCDBitmap_fillEllipse(filled.b, nullptr, 0, 0, 20, 20, angle, 90, kColorWhite, kClip);
        LCDBitmap_drawEllipse(strokedPlain.b, nullptr, 0, 0, 30, 20, 90, 0, 2, kColorWhite, kClip);
        LCDBitmap_drawEllipse(stroked.b, nullptr, 0, 0, 30, 20, 90, angle, 2, kColorWhite, kClip);
        for (int y = 0; y < 30; y++) {
            EXPECT_EQ(filled.row(y), plain.row(y)) << angle << " row " << y;
            EXPECT_EQ(stroked.row(y), strokedPlain.row(y)) << angle << " row " << y;
        }
    }
}

TEST(LCDPrimitives, StrokedEllipses)
{
    Canvas small;
    LCDBitmap_drawEllipse(small.b, nullptr, 4, 4, 2, 8, 0, 0, 1, kColorWhite, kClip);
    for (int y = 4; y < 12; y++) EXPECT_EQ(small.row(y), "4-5");
    Canvas wide, filled;
    LCDBitmap_drawEllipse(wide.b, nullptr, 4, 4, 10, 10, 0, 0, 5, kColorWhite, kClip);
    LCDBitmap_fillEllipse(filled.b, nullptr, 4, 4, 10, 10, 0, 0, kColorWhite, kClip);
    EXPECT_EQ(art(wide.b, 0, 0, 64, 40), art(filled.b, 0, 0, 64, 40));

    Canvas one, zero;
    LCDBitmap_drawEllipse(one.b, nullptr, 2, 2, 30, 30, 0, 0, 1, kColorWhite, kClip);
    LCDBitmap_drawEllipse(zero.b, nullptr, 2, 2, 30, 30, 0, 0, 0, kColorWhite, kClip);
    EXPECT_EQ(components(one.b, false), 1);  // 4-connected
    EXPECT_EQ(components(zero.b, true), 1);  // 8-connected
    EXPECT_GT(components(zero.b, false), 1);  // but only diagonally in places
    EXPECT_LT(countPixels(zero.b, 1), countPixels(one.b, 1));
    // The outline keeps to the bounding box and touches all four sides.
    EXPECT_EQ(one.row(2).empty(), false);
    EXPECT_EQ(one.row(31).empty(), false);
    EXPECT_EQ(one.row(32), "");
    EXPECT_EQ(one.row(17).substr(0, 1), "2");

    // A ring of width 4 leaves the centre empty and covers the outline.
    Canvas ring;
    LCDBitmap_drawEllipse(ring.b, nullptr, 2, 2, 30, 30, 0, 0, 4, kColorWhite, kClip);
    EXPECT_EQ(rawPixel(ring.b, 17, 17), 0);
    EXPECT_EQ(rawPixel(ring.b, 3, 17), 1);
    EXPECT_EQ(components(ring.b, false), 1);
}

TEST(LCDPrimitives, RoundRects)
{
    Canvas f;
    LCDIntRect r = LCDBitmap_fillRoundRect(f.b, nullptr, 2, 2, 20, 10, 0, kColorWhite, kClip);
    EXPECT_EQ(r.minx, 2);
    EXPECT_EQ(r.maxx, 22);
    EXPECT_EQ(rawPixel(f.b, 2, 2), 0);    // radius 0 still rounds with r = 2
    EXPECT_EQ(rawPixel(f.b, 21, 11), 0);
    EXPECT_EQ(rawPixel(f.b, 12, 2), 1);
    EXPECT_EQ(rawPixel(f.b, 2, 7), 1);
    EXPECT_EQ(f.row(6), "2-21");

    // XOR with a line width larger than the radius: every pixel is inverted
    // at most once, so the XOR result equals the union drawn in white.
    for (int lw : { 3, 5, 6 }) {
        Canvas x, w;
        LCDBitmap_drawRoundRect(x.b, nullptr, 4, 4, 30, 20, 1, lw, kColorXOR, kClip);
        LCDBitmap_drawRoundRect(w.b, nullptr, 4, 4, 30, 20, 1, lw, kColorWhite, kClip);
        EXPECT_EQ(art(x.b, 0, 0, 64, 40), art(w.b, 0, 0, 64, 40)) << "line width " << lw;
        EXPECT_EQ(rawPixel(w.b, 19, 14), 0);  // hollow
    }
    Canvas o;
    LCDBitmap_drawRoundRect(o.b, nullptr, 4, 4, 30, 20, 4, 1, kColorWhite, kClip);
    EXPECT_EQ(components(o.b, false), 1);
    EXPECT_EQ(rawPixel(o.b, 4, 4), 0);  // corner cut
    EXPECT_EQ(rawPixel(o.b, 19, 4), 1);
    EXPECT_EQ(rawPixel(o.b, 33, 14), 1);
}

TEST(LCDPrimitives, ExtremeCoordinatesAreSafe)
{
    // Game coordinates can be any int: nothing may overflow, hang or write
    // outside the bitmap, and what lies on screen is still drawn.
    const int big = 2000000000;
    Canvas cv;
    LCDBitmap_drawLine(cv.b, nullptr, -big, 5, big, 5, 1, kColorWhite, kClip);
    EXPECT_EQ(cv.row(5), "0-63");
    LCDBitmap_fillRect(cv.b, nullptr, big, 0, big, 5, kColorWhite, kClip);
    LCDBitmap_fillRect(cv.b, nullptr, -big, 10, big, 1, kColorWhite, kClip);
    LCDBitmap_fillTriangle(cv.b, nullptr, -big, -big, big, 0, 0, big, kColorWhite, kClip);
    LCDBitmap_drawThickLine(cv.b, nullptr, -big, -big, big, big, 6, kLineCapStyleRound, kColorXOR, kClip);
    // Ellipses are clamped too and walk only their rows inside the clip.
    for (int lw : { -1, 0, 1, 2, 3, 4, 9 }) {
        if (lw < 0) LCDBitmap_fillEllipse(cv.b, nullptr, -big, -big, big, big, 10, 300, kColorWhite, kClip);
        else LCDBitmap_drawEllipse(cv.b, nullptr, -big, -big, big, big, 0, 0, lw, kColorWhite, kClip);
        LCDBitmap_drawEllipse(cv.b, nullptr, big, -big, -big, big, 200, 100, lw, kColorXOR, kClip);
    }
    int pts[] = { -big, -big, big, -big, big, big, -big, big };
    LCDBitmap_fillPolygon(cv.b, nullptr, 4, pts, kColorBlack, kPolygonFillNonZero, kClip);
    EXPECT_EQ(countPixels(cv.b, 1), 0);  // the huge square covers the whole canvas
    EXPECT_EQ(pts[0], -big);  // coordinates are not rewritten by the clamping
}

TEST(LCDPrimitives, EllipseWalksJumpExactlyWhereTheyStepped)
{
    // Rows far outside the clip and rows whose extent changes by many
    // columns are taken from the recurrences' closed forms: the pixels must
    // be those of the walk one step at a time (limit off), with the jumps
    // taken as early as possible (limit 0) and at the default.
    struct Case {
        int x, y, w, h, lw;  // lw -1: filled
        float start, end;
    } cases[] = {
        {-100, -1000, 300, 1060, -1, 0, 0},  // the centre far above
        {10, 30, 51, 2001, -1, 0, 0},        // far below
        {-2000, 5, 4100, 30, -1, 0, 0},      // flat: long row steps
        {-100, -1000, 301, 1061, -1, 100, 250},
        {-2000, 5, 4100, 31, -1, 20, 160},
        {-50, -1500, 200, 1530, 0, 0, 0},
        {-50, -1500, 201, 1531, 1, 0, 0},
        {-50, 30, 200, 1530, 2, 0, 0},
        {-2470, 2, 5000, 40, 3, 0, 0},
        {-2470, 2, 5001, 41, 1, 300, 30},
        {-50, -1500, 200, 1530, 2, 100, 200},
        {-100, -1000, 300, 1060, 6, 0, 0},
        {-100, 20, 301, 1061, 5, 0, 0},
        {-2470, 2, 5000, 40, 7, 0, 0},
        {-100, -1000, 300, 1060, 9, 45, 315},
        // Rays that cross the canvas after the jump.
        {-118, -1000, 301, 1061, -1, 175, 185},
        {10, 30, 51, 2001, -1, -5, 5},
        {-118, -1030, 300, 1060, 9, 170, 190},
        // Outlines whose shown rows lie about the centre, far from the top.
        {10, -1000, 41, 2041, 1, 80, 280},
        {10, -1000, 40, 2040, 0, 0, 0},
        {10, -1000, 40, 2041, 3, 0, 0},
        {10, -1000, 41, 2040, 2, 0, 0},
        // ... and where the outline still moves a few columns a row.
        {-429, -700, 20000, 2000, 0, 0, 0},
        {-429, -700, 20001, 2001, 1, 0, 0},
        {-429, -700, 20000, 2001, 2, 286, 30},
        {-429, -700, 20001, 2000, 3, 0, 0},
    };
    for (const Case& c : cases) {
        std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " lw " + std::to_string(c.lw);
        std::string pictures[3];
        const int usual = LCDEllipse_setStepLimit(INT32_MAX);
        const int limits[3] = { INT32_MAX, 0, usual };
        for (int k = 0; k < 3; k++) {
            LCDEllipse_setStepLimit(limits[k]);
            Canvas cv;
            if (c.lw < 0) LCDBitmap_fillEllipse(cv.b, nullptr, c.x, c.y, c.w, c.h, c.start, c.end, kColorWhite, kClip);
            else LCDBitmap_drawEllipse(cv.b, nullptr, c.x, c.y, c.w, c.h, c.start, c.end, c.lw, kColorWhite, kClip);
            pictures[k] = art(cv.b, 0, 0, 64, 40);
            if (k == 0) {
                EXPECT_GT(countPixels(cv.b, 1), 0) << what;
            }
        }
        LCDEllipse_setStepLimit(usual);
        EXPECT_EQ(pictures[1], pictures[0]) << what;
        EXPECT_EQ(pictures[2], pictures[0]) << what;
    }
}

TEST(LCDPrimitives, StrokedArcsStayOnTheirEllipse)
{
    // For every line width path (outline 0..3, ring 4+): an arc's pixels are
    // pixels of the whole stroke, and a quarter from 0 to 90 degrees stays
    // in the top-right quadrant and reaches both of its ends.
    for (int lw : { 0, 1, 2, 3, 5 }) {
        Canvas whole, arc;
        LCDBitmap_drawEllipse(whole.b, nullptr, 2, 2, 31, 31, 0, 0, lw, kColorWhite, kClip);
        LCDBitmap_drawEllipse(arc.b, nullptr, 2, 2, 31, 31, 0, 90, lw, kColorWhite, kClip);
        int cx = 2 + 15, cy = 2 + 15;
        bool top = false, right = false;
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 64; x++) {
                if (!rawPixel(arc.b, x, y)) continue;
                EXPECT_EQ(rawPixel(whole.b, x, y), 1) << "lw " << lw << " at " << x << "," << y;
                EXPECT_TRUE(x >= cx && y <= cy) << "lw " << lw << " at " << x << "," << y;
                top |= y == 2;
                right |= x == 32;
            }
        EXPECT_TRUE(top && right) << "lw " << lw;
        if (HasFailure()) {
            writePBM(arc.b, failurePath("arc-lw" + std::to_string(lw)));
            return;
        }
    }
}
