// Filled polygons with the non-zero or even-odd rule: collinear points are
// dropped (in the caller's array), vertices sorted by (y, x), and an active
// edge table walked row by row. The sorted order and the edge table live on
// the stack for small polygons and on the heap above kStackPoints, so a
// game's point count cannot overflow the stack.
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "graphics/LCDPrimitives.h"
#include "graphics/LCDRowBlit.h"
#include "graphics/graphics_internal.h"

enum { kStackPoints = 64 };

typedef struct LCDPolygonEdge {
    LineStepper s;
    uint16_t endVertex;
    int16_t winding;
} LCDPolygonEdge;

int PolygonVertex_compare(const int* a, const int* b)
{
    if (a[1] != b[1]) return a[1] < b[1] ? -1 : 1;
    if (a[0] != b[0]) return a[0] < b[0] ? -1 : 1;
    return 0;
}

namespace {

// b lies on the line through a and c (or repeats one of them).
bool collinear(int ax, int ay, int bx, int by, int cx, int cy)
{
    return (__int128)((int64_t)cx - bx) * ((int64_t)ay - by) == (__int128)((int64_t)cy - by) * ((int64_t)ax - bx);
}

struct Poly {
    const int* pts;  // kept points, x y pairs
    int n;
    int X(int i) const { return gfx_clampCoord(pts[2 * i]); }
    int Y(int i) const { return gfx_clampCoord(pts[2 * i + 1]); }
    int prev(int i) const { return i == 0 ? n - 1 : i - 1; }
    int next(int i) const { return i == n - 1 ? 0 : i + 1; }
};

// Merge sort of vertex indexes by (y, x): stable and O(n log n) for large
// polygons; tmp has room for n indexes.
void sortVertices(const Poly& p, int* idx, int* tmp, int n)
{
    for (int width = 1; width < n; width *= 2) {
        for (int lo = 0; lo < n; lo += 2 * width) {
            int mid = gfx_min(lo + width, n), hi = gfx_min(lo + 2 * width, n);
            int a = lo, b = mid, k = lo;
            while (a < mid && b < hi)
                tmp[k++] = PolygonVertex_compare(&p.pts[2 * idx[b]], &p.pts[2 * idx[a]]) < 0 ? idx[b++] : idx[a++];
            while (a < mid) tmp[k++] = idx[a++];
            while (b < hi) tmp[k++] = idx[b++];
        }
        memcpy(idx, tmp, sizeof(int) * (size_t)n);
    }
}

LCDPolygonEdge makeEdge(const Poly& p, int from, int to, int winding)
{
    LCDPolygonEdge e;
    LineStepper_init(&e.s, p.X(from), p.Y(from), p.X(to), p.Y(to));
    e.endVertex = (uint16_t)to;
    e.winding = (int16_t)winding;
    return e;
}

}  // namespace

LCDIntRect LCDBitmap_fillPolygon(LCDBitmap* dst, const LCDBitmap* stencil, int n, int* points, LCDColorValue colour,
                                 LCDFillRule rule, LCDIntRect clip)
{
    const LCDIntRect none = { 0, 0, 0, 0 };
    if (!dst) {
        platform_reportNullArgument("LCDBitmap_fillPolygon", "frame");
        return none;
    }
    if (!points) {
        platform_reportNullArgument("LCDBitmap_fillPolygon", "inPoints");
        return none;
    }
    if (n <= 0) return none;
    if (n > 0xFFFF) n = 0xFFFF;  // vertex indexes are u16 in the edge table

    // Drop points collinear with their neighbours (or repeating one), in
    // place. The first point stays put while the others are judged, so the
    // last one meets it as its next; the ends are judged after.
    int kept = 1;
    for (int i = 1; i < n; i++) {
        int cx = points[2 * i], cy = points[2 * i + 1];
        int nx = i + 1 < n ? points[2 * (i + 1)] : points[0];
        int ny = i + 1 < n ? points[2 * (i + 1) + 1] : points[1];
        if (collinear(points[2 * (kept - 1)], points[2 * (kept - 1) + 1], cx, cy, nx, ny)) continue;
        points[2 * kept] = cx;
        points[2 * kept + 1] = cy;
        kept++;
    }
    // Where the ring closes, the last and the first point may lie in line
    // with their kept neighbours (a closing point that repeats the first, an
    // out-and-back at the end): the edge walk takes neither.
    while (kept >= 3) {
        int* q = points;
        int l = 2 * (kept - 1), m = 2 * (kept - 2);
        if (collinear(q[m], q[m + 1], q[l], q[l + 1], q[0], q[1])) {
            kept--;
        } else if (collinear(q[l], q[l + 1], q[0], q[1], q[2], q[3])) {
            memmove(q, q + 2, sizeof(int) * 2 * (size_t)(kept - 1));
            kept--;
        } else {
            break;
        }
    }
    if (kept < 3) return none;
    int minx = gfx_clampCoord(points[0]), maxx = minx, miny = gfx_clampCoord(points[1]), maxy = miny;
    for (int i = 1; i < kept; i++) {
        int bx = gfx_clampCoord(points[2 * i]), by = gfx_clampCoord(points[2 * i + 1]);
        minx = gfx_min(minx, bx); maxx = gfx_max(maxx, bx);
        miny = gfx_min(miny, by); maxy = gfx_max(maxy, by);
    }
    LCDIntRect box = LCDIntRect_intersect(LCDIntRect_make(minx, maxx + 1, miny, maxy + 1), clip);
    if (LCDIntRect_isEmpty(box)) return none;
    if (kept == 3)
        return LCDBitmap_fillTriangle(dst, stencil, points[0], points[1], points[2], points[3], points[4], points[5],
                                      colour, clip);

    Poly p = { points, kept };
    int stackIdx[2 * kStackPoints];
    int* idx = kept <= kStackPoints ? stackIdx : (int*)vx_malloc(sizeof(int) * 2 * (size_t)kept);
    if (!idx) return none;
    int* tmp = idx + kept;
    for (int i = 0; i < kept; i++) idx[i] = i;
    sortVertices(p, idx, tmp, kept);

    int count = 2, capacity = 2;
    for (int k = 1; k < kept; k++) {
        int v = idx[k], a = p.prev(v), b = p.next(v);
        int y = p.Y(v), ya = p.Y(a), yb = p.Y(b);
        if (ya > y && yb >= y) count += 2;
        else if (ya == y && yb > y) count += 2;
        else if (ya < y && yb < y) count -= 2;
        capacity = gfx_max(capacity, count);
    }
    LCDPolygonEdge stackEdges[kStackPoints];
    LCDPolygonEdge* edges =
        capacity <= kStackPoints ? stackEdges : (LCDPolygonEdge*)vx_malloc(sizeof(LCDPolygonEdge) * (size_t)capacity);
    LCDIntRect result = none;
    if (!edges) goto out;
    {
        int active = 0, cursor = 0;
        int lastRow = gfx_min(p.Y(idx[kept - 1]), clip.maxy);
        bool failed = false;
        for (int row = p.Y(idx[0]); row < lastRow && !failed;) {
            while (cursor < kept && p.Y(idx[cursor]) <= row) {
                int v = idx[cursor++];
                int ending[2], ne = 0;
                for (int e = 0; e < active && ne < 2; e++)
                    if (edges[e].endVertex == v) ending[ne++] = e;
                if (ne == 2) {
                    for (int k = 1; k >= 0; k--) {  // the later slot first, so the earlier index stays valid
                        int e = ending[k];
                        memmove(&edges[e], &edges[e + 1], sizeof(LCDPolygonEdge) * (size_t)(active - e - 1));
                        active--;
                    }
                } else if (ne == 1) {
                    int a = p.prev(v), b = p.next(v), w = edges[ending[0]].winding;
                    int to = (p.Y(a) > p.Y(v) || (p.Y(a) == p.Y(v) && p.X(a) > p.X(v))) ? a : b;
                    edges[ending[0]] = makeEdge(p, v, to, w);
                } else {
                    if (active + 2 > capacity) {
                        failed = true;
                        break;
                    }
                    int at = 0;
                    while (at < active && edges[at].s.x < p.X(v)) at++;
                    memmove(&edges[at + 2], &edges[at], sizeof(LCDPolygonEdge) * (size_t)(active - at));
                    edges[at] = makeEdge(p, v, p.prev(v), 1);
                    edges[at + 1] = makeEdge(p, v, p.next(v), -1);
                    active += 2;
                }
            }
            if (failed) break;
            int nextEvent = cursor < kept ? p.Y(idx[cursor]) : lastRow;
            if (row < clip.miny) {
                int to = gfx_min(nextEvent, clip.miny);
                for (int e = 0; e < active; e++) LineStepper_advance(&edges[e].s, to - row);
                row = to;
                continue;
            }
            for (int e = 0; e < active; e++) LineStepper_stepRow(&edges[e].s);
            for (int i = 1; i < active; i++)
                for (int j = i; j > 0 && edges[j].s.x < edges[j - 1].s.x; j--) {
                    LCDPolygonEdge t = edges[j];
                    edges[j] = edges[j - 1];
                    edges[j - 1] = t;
                }
            if (rule == kPolygonFillEvenOdd) {
                for (int e = 0; e + 1 < active; e += 2)
                    LCDBitmap_fillSpan(dst, stencil, row, edges[e].s.x, edges[e + 1].s.x, colour, clip.minx, clip.maxx);
            } else {
                for (int e = 0; e < active;) {
                    int sum = edges[e].winding, f = e + 1;
                    while (f < active && (sum += edges[f].winding) != 0) f++;
                    if (f >= active) break;
                    LCDBitmap_fillSpan(dst, stencil, row, edges[e].s.x, edges[f].s.x, colour, clip.minx, clip.maxx);
                    e = f + 1;
                }
            }
            row++;
        }
        if (!failed) {
            result = box;
            dst->flags |= kBitmapDrawnInto;
        }
    }
out:
    if (edges && edges != stackEdges) vx_free(edges);
    if (idx != stackIdx) vx_free(idx);
    return result;
}
