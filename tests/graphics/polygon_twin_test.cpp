// The polygon fill against a per-pixel twin: seeded random polygons, both
// rules, clipped and not. The twin decides each pixel on its own: on row y it
// takes every edge that spans the row (top row in, bottom row out), finds
// where the edge crosses the row in closed form (the column the row stepper
// reaches: rounded for a steep edge, the end of the row's run for a shallow
// one), and counts the crossings at or left of the pixel by the rule. No
// active edge table, no sorting, no row stepping.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "graphics/LCDPrimitives.h"
#include "graphics_dump.h"

using namespace gfxtest;

namespace {

int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The column where an edge from (x0, y0) down to (x1, y1) stands on the
// j-th row below its top (0 = the top row).
int64_t crossing(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t j)
{
    const int64_t dx = x1 - x0, adx = dx < 0 ? -dx : dx, dy = y1 - y0;
    const int64_t start = adx < dy ? -(dy / 2) : adx >> 1;
    int64_t moved = floorDiv(start + j * adx, dy) + 1;
    if (moved < 0) moved = 0;
    if (moved > adx) moved = adx;
    return dx > 0 ? x0 + moved : x0 - moved;
}

// Points on the line through their neighbours (or repeating one) add
// nothing: drop them until none is left, wherever they sit in the ring.
std::vector<int> withoutCollinear(std::vector<int> pts)
{
    for (bool dropped = true; dropped && pts.size() >= 6;) {
        dropped = false;
        const int n = (int)pts.size() / 2;
        for (int i = 0; i < n; i++) {
            const int a = (i + n - 1) % n, c = (i + 1) % n;
            const int64_t ax = pts[2 * a], ay = pts[2 * a + 1], bx = pts[2 * i], by = pts[2 * i + 1];
            const int64_t cx = pts[2 * c], cy = pts[2 * c + 1];
            if ((cx - bx) * (ay - by) == (cy - by) * (ax - bx)) {
                pts.erase(pts.begin() + 2 * i, pts.begin() + 2 * i + 2);
                dropped = true;
                break;
            }
        }
    }
    return pts;
}

// 1 where the twin says the pixel is inside, for every pixel of the clip.
std::vector<uint8_t> twinFill(const std::vector<int>& given, LCDFillRule rule, LCDIntRect clip, int w, int h)
{
    std::vector<uint8_t> out((size_t)w * h, 0);
    const std::vector<int> pts = withoutCollinear(given);
    const int n = (int)pts.size() / 2;
    if (n < 3) return out;
    for (int y = clip.miny; y < clip.maxy; y++) {
        std::vector<std::pair<int64_t, int>> cuts;  // column, winding
        for (int i = 0; i < n; i++) {
            int ax = pts[2 * i], ay = pts[2 * i + 1];
            int bx = pts[2 * ((i + 1) % n)], by = pts[2 * ((i + 1) % n) + 1];
            if (ay == by) continue;
            const int winding = by < ay ? 1 : -1;  // walked upwards counts +1
            if (ay > by) {
                std::swap(ax, bx);
                std::swap(ay, by);
            }
            if (y < ay || y >= by) continue;
            cuts.push_back({ crossing(ax, ay, bx, by, y - ay), winding });
        }
        for (int x = clip.minx; x < clip.maxx; x++) {
            int count = 0, sum = 0;
            for (auto& c : cuts)
                if (c.first <= x) {
                    count++;
                    sum += c.second;
                }
            out[(size_t)y * w + x] = rule == kPolygonFillEvenOdd ? (count & 1) : (sum != 0);
        }
    }
    return out;
}

std::string describe(const std::vector<int>& pts, int rule, LCDIntRect clip)
{
    std::string s = "rule " + std::to_string(rule) + " clip " + std::to_string(clip.minx) + "," +
                    std::to_string(clip.maxx) + "," + std::to_string(clip.miny) + "," + std::to_string(clip.maxy) +
                    " points";
    for (int v : pts) s += " " + std::to_string(v);
    return s;
}

// Random polygons of a few shapes: scattered points (self-crossing, often
// overlapping), points on a small grid (horizontal and vertical runs, shared
// rows, collinear points), and long thin slivers (shallow edges).
std::vector<int> randomPolygon(std::mt19937& rng, int w, int h)
{
    std::uniform_int_distribution<int> shape(0, 2), count(3, 12);
    const int n = count(rng);
    std::vector<int> pts;
    switch (shape(rng)) {
    case 0: {
        std::uniform_int_distribution<int> px(-20, w + 20), py(-20, h + 20);
        for (int i = 0; i < n; i++) pts.insert(pts.end(), { px(rng), py(rng) });
        break;
    }
    case 1: {
        std::uniform_int_distribution<int> g(0, 6);
        for (int i = 0; i < n; i++) pts.insert(pts.end(), { g(rng) * w / 6, g(rng) * h / 6 });
        break;
    }
    default: {
        std::uniform_int_distribution<int> px(-40, w + 40), py(0, h), d(-3, 3);
        for (int i = 0; i < n; i++) {
            int x = px(rng), y = py(rng);
            pts.insert(pts.end(), { x, y });
            if (++i < n) pts.insert(pts.end(), { w - x, y + d(rng) });
        }
    }
    }
    return pts;
}

TEST(LCDPolygonTwin, SeededRandomPolygonsMatchThePerPixelRule)
{
    const int w = 72, h = 48;
    std::mt19937 rng(20261227);
    std::uniform_int_distribution<int> cx(-8, w / 2), cy(-8, h / 2), cs(0, w);
    int mismatches = 0;
    for (int round = 0; round < 3000 && mismatches < 5; round++) {
        const std::vector<int> pts = randomPolygon(rng, w, h);
        // Three points go to the triangle fill, whose two chains keep their
        // sides where shallow edges cross near a vertex: its own tests cover it.
        if (withoutCollinear(pts).size() == 6) continue;
        LCDIntRect clip = LCDIntRect_make(0, w, 0, h);
        if (round % 2) {  // a clip rect somewhere on the bitmap, as the drawing state keeps it
            const int x0 = cx(rng), y0 = cy(rng);
            clip = LCDIntRect_intersect(LCDIntRect_make(x0, x0 + cs(rng), y0, y0 + cs(rng) * h / w),
                                        LCDIntRect_make(0, w, 0, h));
        }
        const LCDIntRect inside = clip;
        for (int rule = 0; rule < 2; rule++) {
            LCDBitmap* b = LCDBitmap_new(w, h, false);
            std::vector<int> copy = pts;
            LCDBitmap_fillPolygon(b, nullptr, (int)copy.size() / 2, copy.data(), kColorWhite, (LCDFillRule)rule,
                                  clip);
            const std::vector<uint8_t> want =
                LCDIntRect_isEmpty(inside) ? std::vector<uint8_t>((size_t)w * h, 0)
                                           : twinFill(pts, (LCDFillRule)rule, inside, w, h);
            int wrong = 0, fx = -1, fy = -1;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    if (rawPixel(b, x, y) != want[(size_t)y * w + x]) {
                        if (!wrong++) fx = x, fy = y;
                    }
            if (wrong) {
                mismatches++;
                ADD_FAILURE() << wrong << " pixels differ, first at " << fx << "," << fy << "; "
                              << describe(pts, rule, clip) << "\n"
                              << art(b, 0, 0, w, h) << "twin:\n" << [&] {
                                     LCDBitmap* t = LCDBitmap_new(w, h, false);
                                     for (int y = 0; y < h; y++)
                                         for (int x = 0; x < w; x++) setRawPixel(t, x, y, want[(size_t)y * w + x]);
                                     std::string a = art(t, 0, 0, w, h);
                                     LCDBitmap_free(t);
                                     return a;
                                 }();
                writePBM(b, failurePath("polygon-twin-" + std::to_string(round) + "-" + std::to_string(rule)));
            }
            LCDBitmap_free(b);
        }
    }
}

}  // namespace
