// Ellipses, arcs and round rectangles. An ellipse is drawn by row pairs
// symmetric about its centre with integer midpoint recurrences (64-bit, so
// large sizes do not overflow); an arc restricts each row to the columns
// allowed by two rays from the centre and the angle pair's class.
#include <math.h>

#include "graphics/LCDPrimitives.h"
#include "graphics/LCDRowBlit.h"
#include "graphics/graphics_internal.h"

static const LCDIntRect kNone = { 0, 0, 0, 0 };
static const float kDegToRad = 3.1415927f / 180.0f;

namespace {

struct Target {
    LCDBitmap* dst;
    const LCDBitmap* stencil;
    LCDColorValue colour;
    LCDIntRect clip;
    void span(int row, int a, int b) const
    {
        if (row < clip.miny || row >= clip.maxy || a >= b) return;
        LCDBitmap_fillSpan(dst, stencil, row, a, b, colour, clip.minx, clip.maxx);
    }
};

float reduce360(float v)
{
    return v - 360.0f * floorf(v / 360.0f);
}

int arcClass(float start, float end)
{
    float s = reduce360(90.0f - start), e = reduce360(90.0f - end);
    if (s == e) return 1;
    bool su = s <= 180.0f, eu = e <= 180.0f;
    if (eu && !su) return 2;
    if (!eu && su) return 4;
    if (eu && su) return e < s ? 8 : 16;
    return e < s ? 32 : 64;
}

// A ray of the fill and the thick stroke, walked outwards one step per row
// pair from the centre.
LineStepper fullRay(float angle, int W, int H)
{
    float th = angle * kDegToRad;
    int dx = (int)((float)W * sinf(th));
    int dy = (int)fabsf((float)H * cosf(th));
    LineStepper s;
    s.x = 0;
    s.xEnd = dx;
    s.dx = dx;
    s.dy = dy;
    int adx = dx < 0 ? -dx : dx;
    s.err = adx < dy ? -(dy / 2) : adx >> 1;
    return s;
}

// Huge ellipses: rows far outside the clip are not walked, and a row whose
// extent changes by many columns is not stepped a column at a time. The
// recurrences' states there are taken from their closed forms (128-bit, as
// the partial sums pass 64 bits), which give exactly what the steps would.
// The walks run this many steps before they jump.
int stepLimit = 32;

typedef __int128 Wide;

// The count of moves a ray stepper makes in m rows from the start: a move of
// one column whenever its error is not negative, at most `room` in all.
int64_t rayMoves(int64_t err0, int64_t adx, int64_t dy, int64_t room, int64_t m)
{
    if (m <= 0 || room <= 0) return 0;
    int64_t e = err0 + (m - 1) * adx;  // the error before the last row's moves
    if (e < 0) return 0;
    if (dy <= 0) return room;
    return e / dy + 1 < room ? e / dy + 1 : room;
}

// A stored error once the moves are used up (it only grows from there): kept
// in range for the later additions.
int32_t rayError(int64_t err)
{
    return (int32_t)(err < -(1 << 30) ? -(1 << 30) : err > (1 << 30) ? (1 << 30) : err);
}

// A fill stepper as LineStepper_stepRow leaves it after m rows.
LineStepper rayAfter(const LineStepper& s0, int64_t m)
{
    LineStepper s = s0;
    int64_t adx = s0.dx < 0 ? -(int64_t)s0.dx : s0.dx;
    int64_t room = s0.dx > 0 ? (int64_t)s0.xEnd - s0.x : (int64_t)s0.x - s0.xEnd;
    int64_t moves = rayMoves(s0.err, adx, s0.dy, room, m);
    s.x = (int32_t)(s0.dx > 0 ? s0.x + moves : s0.x - moves);
    s.err = rayError(s0.err + (m > 0 ? m : 0) * adx - s0.dy * moves);
    return s;
}

// The extent n of the rows of a fill or ring, from the centre outwards. At
// row i the error is F0 + step * S(i) - 4H * (A0 - n (n - 1 + oddW)) with
// S(i) the sum of the row factors k before row i; n is the largest extent
// (up to nMax) whose error is negative, or `none` when no extent's is.
struct RowExtent {
    int64_t F0, step, H, A0, nMax, none;
    int oddW, oddH;
    RowExtent(int64_t F0_, int64_t step_, int64_t H_, int64_t nMax_, int oddW_, int oddH_, int64_t none_)
        : F0(F0_), step(step_), H(H_), A0(nMax_ * (nMax_ - 1 + oddW_)), nMax(nMax_), none(none_), oddW(oddW_),
          oddH(oddH_)
    {
    }
    Wide error(int64_t i, int64_t n) const
    {
        Wide rows = (Wide)i * i + (Wide)i * (1 - oddH);
        return (Wide)F0 + (Wide)step * rows - (Wide)4 * H * ((Wide)A0 - (Wide)n * (n - 1 + oddW));
    }
    int64_t extent(int64_t i) const
    {
        if (nMax < 0) return nMax;
        Wide rows = (Wide)i * i + (Wide)i * (1 - oddH);
        long double room = (long double)A0 - ((long double)F0 + (long double)step * (long double)rows) / (4.0L * H);
        int64_t n = room > 0 ? (int64_t)sqrtl(room) : 0;
        if (n > nMax) n = nMax;
        while (n < nMax && error(i, n + 1) < 0) n++;
        while (n > 0 && error(i, n) >= 0) n--;
        return error(i, n) < 0 ? n : none;
    }
};

// Moves extent n inwards after its error F took the next row's increment,
// until F is negative again or n reaches `lowest`: a column a step, or after
// stepLimit steps straight to the extent of that row.
void stepExtent(const RowExtent& e, int64_t row, int64_t lowest, int64_t& n, int64_t& F)
{
    for (int steps = 0; F >= 0 && n > lowest; steps++) {
        if (steps == stepLimit) {
            n = e.extent(row);
            F = (int64_t)e.error(row, n);
            return;
        }
        n--;
        F -= 4 * e.H * (2 * n + e.oddW);
    }
}

// Rows of an ellipse's pair walk (upper = cy + oddH - 1 - i, lower = cy + i)
// before the first one inside [miny, maxy).
int64_t rowsBeforeClip(int cy, int oddH, LCDIntRect clip)
{
    int64_t upper = (int64_t)cy + oddH - 1, lower = cy;
    if (upper >= clip.maxy && lower >= clip.maxy) return upper - (clip.maxy - 1);
    if (upper < clip.miny && lower < clip.miny) return clip.miny - lower;
    return 0;
}

}  // namespace

int LCDEllipse_setStepLimit(int steps)
{
    int old = stepLimit;
    stepLimit = steps < 0 ? 0 : steps;
    return old;
}

// One span [a, b) of an upper (above the centre) or lower row, cut to the
// columns the arc class allows.
static void arcRowSpans(const Target& t, int row, int a, int b, bool upper, int cls, int xs, int xe)
{
    switch (cls) {
    case 1: t.span(row, a, b); break;
    case 2: t.span(row, a, gfx_min(b, upper ? xe : xs)); break;
    case 4: t.span(row, gfx_max(a, upper ? xs : xe), b); break;
    case 8:
        if (upper) t.span(row, gfx_max(a, xs), gfx_min(b, xe));
        break;
    case 16:
        if (upper) {
            if (xe <= xs) {
                t.span(row, a, gfx_min(b, xe));
                t.span(row, gfx_max(a, xs), b);
            } else {
                t.span(row, a, b);  // the two allowed parts cover the row
            }
        } else {
            t.span(row, a, b);
        }
        break;
    case 32:
        if (!upper) t.span(row, gfx_max(a, xe), gfx_min(b, xs));
        break;
    case 64:
        if (upper) {
            t.span(row, a, b);
        } else if (xs <= xe) {
            t.span(row, a, gfx_min(b, xs));
            t.span(row, gfx_max(a, xe), b);
        } else {
            t.span(row, a, b);
        }
        break;
    default: break;
    }
}

static void arcRingSpans(const Target& t, int row, int a0, int b0, int a1, int b1, bool upper, int cls, int xs,
                         int xe)
{
    arcRowSpans(t, row, a0, b0, upper, cls, xs, xe);
    arcRowSpans(t, row, a1, b1, upper, cls, xs, xe);
}

// Angles from a game may be NaN or infinite: such an angle counts as 0
// (the integer steps are taken from its sine and cosine).
static float finiteAngle(float angle) { return isfinite(angle) ? angle : 0.0f; }

static void normalise(int& x, int& y, int& W, int& H)
{
    x = gfx_clampCoord(x); y = gfx_clampCoord(y); W = gfx_clampCoord(W); H = gfx_clampCoord(H);
    if (W < 0) { x += W; W = -W; }
    if (H < 0) { y += H; H = -H; }
}

LCDIntRect LCDBitmap_fillEllipse(LCDBitmap* dst, const LCDBitmap* stencil, int x, int y, int W, int H,
                                 float startAngle, float endAngle, LCDColorValue colour, LCDIntRect clip)
{
    startAngle = finiteAngle(startAngle);
    endAngle = finiteAngle(endAngle);
    normalise(x, y, W, H);
    if (W == 0 || H == 0 || clip.maxy < y || y + H < clip.miny) return kNone;
    Target t = { dst, stencil, colour, clip };
    int a = W >> 1, b = H >> 1, oddW = W & 1, oddH = H & 1, cx = x + a, cy = y + b;
    int cls = arcClass(startAngle, endAngle);
    LineStepper rs = fullRay(startAngle, W, H), re = fullRay(endAngle, W, H);
    int64_t W2 = (int64_t)W * W;
    int64_t n = a;
    int64_t F = (int64_t)(1 - 2 * (int64_t)W) * H + ((H & 1) == 0 ? W2 / H : 0) + (W == 14 && H == 14 ? 28 : 0);
    int64_t k = 2 - oddH;
    int64_t step = 4 * W2 / H;
    RowExtent outer(F, step, H, a, oddW, oddH, 0);
    int first = 0;
    int64_t skip = rowsBeforeClip(cy, oddH, clip);
    bool walk = skip <= b - 1 + oddH;  // else no row is inside the clip
    if (walk && skip > stepLimit) {
        first = (int)skip;
        n = outer.extent(first);
        F = (int64_t)outer.error(first, n);
        k += 2 * (int64_t)first;
        rs = rayAfter(rs, first);
        re = rayAfter(re, first);
    }
    for (int i = first; walk; i++) {
        int L = cx - (int)n, R = cx + (int)n + oddW;
        int upper = cy + oddH - 1 - i, lower = cy + i;
        bool centre = oddH && i == 0;
        if (cls == 1) {
            t.span(upper, L, R);
            if (!centre) t.span(lower, L, R);
        } else {
            LineStepper_stepRow(&rs);
            LineStepper_stepRow(&re);
            int xs = cx + rs.x, xe = cx + re.x;
            if (centre) {
                if (cls == 2 || cls == 16 || cls == 64) t.span(cy, L, cx);
                t.span(cy, gfx_max(L, cx), gfx_min(R, cx + 1));
                if (cls == 4 || cls == 16 || cls == 64) t.span(cy, cx + 1, R);
            } else {
                arcRowSpans(t, upper, L, R, true, cls, xs, xe);
                arcRowSpans(t, lower, L, R, false, cls, xs, xe);
            }
        }
        if (i + 1 - oddH >= b) break;
        if (upper < t.clip.miny && lower >= t.clip.maxy) break;  // every later pair is outside too
        F += k * step;
        stepExtent(outer, i + 1, 0, n, F);
        k += 2;
    }
    dst->flags |= kBitmapDrawnInto;
    int x0 = gfx_max(x, clip.minx), x1 = gfx_min(x + 2 * a + 1, clip.maxx);
    int y0, y1;
    if (cls == 8) { y0 = gfx_max(y, clip.miny); y1 = gfx_min(cy + 1, clip.maxy); }
    else if (cls == 32) { y0 = gfx_max(cy, clip.miny); y1 = gfx_min(cy + b + 1, clip.maxy); }
    else { y0 = gfx_max(y, clip.miny); y1 = gfx_min(cy + b + 1, clip.maxy); }
    if (x0 >= x1 || y0 >= y1) return kNone;
    return LCDIntRect_make(x0, x1, y0, y1);
}

// Ring of two ellipses for line widths of 4 and more.
static void drawRing(const Target& t, int x, int y, int W, int H, int lw, float startAngle, float endAngle)
{
    int a = W >> 1, b = H >> 1, oddW = W & 1, oddH = H & 1, cx = x + a, cy = y + b;
    int Wi = W - 2 * lw, Hi = H - 2 * lw;
    if (b < a) {
        float fa = (float)a, fb = (float)b, fl = (float)lw;
        Wi = (int)floorf(2.0f * fa * (fa - fl) * sqrtf((1.0f - fl * fl / (fb * fb)) / (fa * fa - fl * fl)) + 0.5f);
    } else if (a < b) {
        float fa = (float)a, fb = (float)b, fl = (float)lw;
        Hi = (int)floorf(2.0f * fb * (fb - fl) * sqrtf((1.0f - fl * fl / (fa * fa)) / (fb * fb - fl * fl)) + 0.5f);
    }
    if (Hi <= 0) Hi = 1;  // defensive: the recurrences divide by it
    int cls = arcClass(startAngle, endAngle);
    LineStepper rs = fullRay(startAngle, W, H), re = fullRay(endAngle, W, H);
    int64_t W2 = (int64_t)W * W, Wi2 = (int64_t)Wi * Wi;
    int64_t n = a, ni = Wi / 2;
    int64_t F = (int64_t)(1 - 2 * (int64_t)W) * H + ((H & 1) == 0 ? W2 / H : 0) + (W == 14 && H == 14 ? 28 : 0);
    int64_t Fi = (int64_t)(1 - 2 * (int64_t)Wi) * Hi + ((H & 1) == 0 ? Wi2 / Hi : 0) +
                 (!(W == 14 && H == 14) && W - 2 * lw == 14 && H - 2 * lw == 14 ? 28 : 0);
    int64_t k = 2 - oddH;
    int64_t step = 4 * W2 / H, stepi = 4 * Wi2 / Hi;
    RowExtent outer(F, step, H, a, oddW, oddH, 0), inner(Fi, stepi, Hi, ni, oddW, oddH, -1);
    int first = 0;
    int64_t skip = rowsBeforeClip(cy, oddH, t.clip);
    if (skip > stepLimit) {
        if (skip > b - 1 + oddH) return;
        first = (int)skip;
        n = outer.extent(first);
        F = (int64_t)outer.error(first, n);
        // The inner extent stops changing after row b - lw.
        int64_t last = gfx_min(first, b - lw);
        if (last >= 1) ni = inner.extent(last);
        Fi = last == first && ni >= 0 ? (int64_t)inner.error(first, ni) : 0;  // else never read
        k += 2 * (int64_t)first;
        rs = rayAfter(rs, first);
        re = rayAfter(re, first);
    }
    for (int i = first;; i++) {
        int upper = cy + oddH - 1 - i, lower = cy + i;
        bool centre = oddH && i == 0;
        int xs = 0, xe = 0;
        if (cls != 1) {
            LineStepper_stepRow(&rs);
            LineStepper_stepRow(&re);
            xs = cx + rs.x;
            xe = cx + re.x;
        }
        int oL = cx - (int)n, oR = cx + (int)n + oddW;
        bool full = i > b - lw || ni < 0;
        int iL = cx - (int)ni, iR = cx + (int)ni + oddW;
        if (centre) {
            if (full) {
                if (cls == 1 || cls == 2 || cls == 16 || cls == 64) t.span(cy, oL, cx);
                if (cls == 1 || cls == 4 || cls == 16 || cls == 64) t.span(cy, cx, oR);
            } else {
                if (cls == 1 || cls == 2 || cls == 16 || cls == 64) t.span(cy, oL, iL);
                if (cls == 1 || cls == 4 || cls == 16 || cls == 64) t.span(cy, iR, oR);
            }
        } else if (full) {
            arcRowSpans(t, upper, oL, oR, true, cls, xs, xe);
            arcRowSpans(t, lower, oL, oR, false, cls, xs, xe);
        } else {
            arcRingSpans(t, upper, oL, iL, iR, oR, true, cls, xs, xe);
            arcRingSpans(t, lower, oL, iL, iR, oR, false, cls, xs, xe);
        }
        if (i + 1 - oddH >= b) break;
        if (upper < t.clip.miny && lower >= t.clip.maxy) break;  // every later pair is outside too
        F += k * step;
        stepExtent(outer, i + 1, 0, n, F);
        // The inner error is only read while the inner ellipse still has
        // rows to come; past them it would only grow (and overflow).
        if (i + 1 <= b - lw && ni >= 0) {
            Fi += k * stepi;
            stepExtent(inner, i + 1, -1, ni, Fi);
        }
        k += 2;
    }
}

// Outline of width 0 to 3, traced from the top and bottom rows inwards.
static void drawOutline(const Target& t, int x, int y, int W, int H, int lw, float startAngle, float endAngle)
{
    int a = W >> 1, b = H >> 1, oddW = W & 1, oddH = H & 1, cx = x + a;
    int D = 1 - oddW;
    int64_t J = 0;
    int64_t W2 = (int64_t)W * W;
    // floor((1 - 2H) W^2 / H) taken apart, as the product overflows for the
    // largest sizes: W^2 / H - 2 W^2.
    int64_t G = W2 / H - 2 * W2 + (int64_t)D * H + (oddH ? W2 : 0) +
                (W == 14 && H == 14 ? 28 : 0);
    int64_t step = 4 * W2 / H;
    int K = gfx_max(lw, 1);
    int64_t hist[4] = { 0, 0, 0, 0 };  // hist[k-1] = J (or J + 1 for lw 0) of k steps earlier
    int cls = arcClass(startAngle, endAngle);

    struct HalfRay {
        int offset, dx, dy, err;
    } rays[2];
    float angles[2] = { startAngle, endAngle };
    for (int r = 0; r < 2; r++) {
        float th = angles[r] * kDegToRad;
        int dx = (int)((float)a * sinf(th));
        int dy = (int)fabsf((float)b * cosf(th));
        if (dx > 0 && dy == 0) dx += 1;
        int adx = dx < 0 ? -dx : dx;
        rays[r] = { dx, dx, dy, adx < dy ? -(dy / 2) : adx >> 1 };
    }

    // Closed forms of the walk from the top: before the increments of row s
    // the error is G0 + 4H J (J + D) - step s (2b - 1 + oddH - s), and J
    // after them is the largest J up to a - D whose error is negative (or 0).
    const int64_t G0 = G;
    const HalfRay rays0[2] = { rays[0], rays[1] };
    auto errorAt = [&](int64_t s, int64_t j) -> Wide {
        return (Wide)G0 + (Wide)4 * H * j * (j + D) - (Wide)step * s * (2 * (int64_t)b - 1 + oddH - s);
    };
    auto columnsAt = [&](int64_t s) -> int64_t {
        int64_t jMax = a - D;
        long double room = ((long double)step * (long double)s * (long double)(2 * (int64_t)b - 1 + oddH - s) -
                            (long double)G0) / (4.0L * H);
        int64_t j = room > 0 ? (int64_t)sqrtl(room) : 0;
        if (j > jMax) j = jMax;
        while (j < jMax && errorAt(s, j + 1) < 0) j++;
        while (j > 0 && errorAt(s, j) >= 0) j--;
        return j;
    };
    // The rows s whose upper or lower row lies inside the clip.
    const int64_t upperFrom = (int64_t)t.clip.miny - y, upperTo = (int64_t)t.clip.maxy - y;
    const int64_t lowerFrom = (int64_t)y + H - t.clip.maxy, lowerTo = (int64_t)y + H - t.clip.miny;

    int lastI = oddH ? 0 : 1;
    for (int i = b, s = 0; i >= lastI; i--, s++) {
        bool shown = (s >= upperFrom && s < upperTo) || (s >= lowerFrom && s < lowerTo);
        if (!shown) {
            int64_t next = INT64_MAX;
            if (upperFrom > s && upperFrom < upperTo) next = upperFrom;
            if (lowerFrom > s && lowerFrom < lowerTo && lowerFrom < next) next = lowerFrom;
            if (next > (int64_t)b - lastI) break;  // no later row is inside the clip
            if (next - s > stepLimit) {
                s = (int)next;
                i = b - s;
                J = columnsAt(s - 1);
                G = (int64_t)errorAt(s, J);
                for (int k = 0; k < K; k++) {
                    int64_t r = s - 1 - k;
                    hist[k] = r < 0 ? 0 : (lw == 0 ? 1 : 0) + (k == 0 ? J : columnsAt(r));
                }
                for (int r = 0; r < 2; r++) {
                    // Rows with i < dy step the ray: those from b - dy + 1 on.
                    const HalfRay& r0 = rays0[r];
                    int64_t active = s - gfx_max(0, b - r0.dy + 1);
                    if (active < 0) active = 0;
                    int64_t adx = r0.dx < 0 ? -(int64_t)r0.dx : r0.dx;
                    int64_t moves = rayMoves(r0.err, adx, r0.dy, adx, active);
                    rays[r].offset = (int)(r0.dx > 0 ? r0.dx - moves : r0.dx + moves);
                    rays[r].err = rayError(r0.err + active * adx - r0.dy * moves);
                }
            }
        }
        int upper = y + s, lower = y + H - 1 - s;
        for (int steps = 0; D + J < a && G + 4 * (int64_t)H * (D + 2 * J + 1) < 0; steps++) {
            if (steps == stepLimit) {
                J = columnsAt(s);
                G = (int64_t)errorAt(s, J);
                break;
            }
            G += 4 * (int64_t)H * (D + 2 * J + 1);
            J++;
        }
        int64_t L = J - K + 1;
        for (int k = 1; k <= K; k++) L = L < hist[k - 1] - K + k ? L : hist[k - 1] - K + k;
        for (int k = K - 1; k > 0; k--) hist[k] = hist[k - 1];
        hist[0] = lw == 0 ? J + 1 : J;

        int xs = 0, xe = 0;
        if (cls != 1) {
            for (auto& r : rays) {
                if (i < r.dy) {
                    int adx = r.dx < 0 ? -r.dx : r.dx;
                    while (r.err >= 0 && r.offset != 0) {
                        r.offset += r.offset > 0 ? -1 : 1;
                        r.err -= r.dy;
                    }
                    r.err += adx;
                }
            }
            xs = cx + rays[0].offset;
            xe = cx + rays[1].offset;
        }
        int oL = cx - D - (int)J, oR = cx + (int)J + 1;
        bool one = L < 1;
        int pL = cx - D - (int)L + 1, pR = cx + (int)L;
        bool centre = upper == lower;
        if (centre) {
            bool left = cls == 1 || cls == 2 || cls == 16 || cls == 64;
            bool right = cls == 1 || cls == 4 || cls == 16 || cls == 64;
            if (one) {
                // One span: its halves follow the same left/right rule.
                if (left) t.span(upper, oL, cx);
                if (right) t.span(upper, gfx_max(oL, cx), oR);
            } else {
                if (left) t.span(upper, oL, pL);
                if (right) t.span(upper, pR, oR);
            }
            continue;
        }
        for (int half = 0; half < 2; half++) {
            int row = half == 0 ? upper : lower;
            if (one) arcRowSpans(t, row, oL, oR, half == 0, cls, xs, xe);
            else arcRingSpans(t, row, oL, pL, pR, oR, half == 0, cls, xs, xe);
        }
        G -= (int64_t)(2 * i - 1 - (1 - oddH)) * step;
    }
}

LCDIntRect LCDBitmap_drawEllipse(LCDBitmap* dst, const LCDBitmap* stencil, int x, int y, int W, int H,
                                 float startAngle, float endAngle, int lw, LCDColorValue colour, LCDIntRect clip)
{
    startAngle = finiteAngle(startAngle);
    endAngle = finiteAngle(endAngle);
    normalise(x, y, W, H);
    if (W == 0 || H == 0 || lw < 0) return kNone;
    if (W < 3 || H < 3) return LCDBitmap_fillRect(dst, stencil, x, y, W, H, colour, clip);
    if (clip.maxy < y || y + H < clip.miny) return kNone;
    int a = W >> 1, b = H >> 1;
    if (lw >= a || lw >= b) return LCDBitmap_fillEllipse(dst, stencil, x, y, W, H, startAngle, endAngle, colour, clip);
    LCDIntRect r = LCDIntRect_intersect(LCDIntRect_make(x, x + W, y, y + H), clip);
    if (LCDIntRect_isEmpty(r)) return kNone;
    Target t = { dst, stencil, colour, clip };
    if (lw >= 4) drawRing(t, x, y, W, H, lw, startAngle, endAngle);
    else drawOutline(t, x, y, W, H, lw, startAngle, endAngle);
    dst->flags |= kBitmapDrawnInto;
    return r;
}

LCDIntRect LCDBitmap_fillRoundRect(LCDBitmap* dst, const LCDBitmap* stencil, int x, int y, int W, int H, int radius,
                                   LCDColorValue colour, LCDIntRect clip)
{
    normalise(x, y, W, H);
    if (W > 0 && H > 0) {
        int r = gfx_max(radius + 1, 2);
        if (r >= H >> 1) r = H >> 1;
        if (r >= W >> 1) r = W >> 1;
        LCDBitmap_fillRect(dst, stencil, x + r, y, W - 2 * r, H, colour, clip);
        LCDBitmap_fillRect(dst, stencil, x, y + r, r, H - 2 * r, colour, clip);
        LCDBitmap_fillRect(dst, stencil, x + W - r, y + r, r, H - 2 * r, colour, clip);
        if (r > 0) {
            LCDBitmap_drawEllipse(dst, stencil, x, y, 2 * r, 2 * r, 270, 360, r, colour, clip);
            LCDBitmap_drawEllipse(dst, stencil, x + W - 2 * r, y, 2 * r, 2 * r, 0, 90, r, colour, clip);
            LCDBitmap_drawEllipse(dst, stencil, x, y + H - 2 * r, 2 * r, 2 * r, 180, 270, r, colour, clip);
            LCDBitmap_drawEllipse(dst, stencil, x + W - 2 * r, y + H - 2 * r, 2 * r, 2 * r, 90, 180, r, colour, clip);
        }
    }
    return LCDIntRect_intersect(LCDIntRect_make(x, x + W, y, y + H), clip);
}

LCDIntRect LCDBitmap_drawRoundRect(LCDBitmap* dst, const LCDBitmap* stencil, int x, int y, int W, int H, int radius,
                                   int lineWidth, LCDColorValue colour, LCDIntRect clip)
{
    normalise(x, y, W, H);
    if (W > 0 && H > 0) {
        int m = gfx_max(lineWidth, 0);
        if (H < 2 * m) m = H >> 1;
        if (W < 2 * m) m = W >> 1;
        int r = radius <= 0 ? 0 : radius + 1;
        int t = m / 2;
        if (r >= (H >> 1) + t) r = (H >> 1) + t;
        if (r >= (W >> 1) + t) r = (W >> 1) + t;
        int e = m > 0 ? m : 1;
        int q = m > 0 ? m % 2 : 1;
        int s = m < 2 ? 1 : 0;
        int x2 = x + W, y2 = y + H;
        LCDBitmap_drawLineOfWidth(dst, stencil, x + r - t, y, x2 + t - r - s, y, e, colour, clip);
        LCDBitmap_drawLineOfWidth(dst, stencil, x2 - q, y + r - t, x2 - q, y2 + t - r - s, e, colour, clip);
        LCDBitmap_drawLineOfWidth(dst, stencil, x + r - t, y2 - q, x2 + t - r - s, y2 - q, e, colour, clip);
        LCDBitmap_drawLineOfWidth(dst, stencil, x, y + r - t, x, y2 + t - r - s, e, colour, clip);
        LCDBitmap_drawEllipse(dst, stencil, x - t, y - t, 2 * r, 2 * r, 270, 360, m, colour, clip);
        LCDBitmap_drawEllipse(dst, stencil, x2 + t - 2 * r, y - t, 2 * r, 2 * r, 0, 90, m, colour, clip);
        LCDBitmap_drawEllipse(dst, stencil, x - t, y2 + t - 2 * r, 2 * r, 2 * r, 180, 270, m, colour, clip);
        LCDBitmap_drawEllipse(dst, stencil, x2 + t - 2 * r, y2 + t - 2 * r, 2 * r, 2 * r, 90, 180, m, colour, clip);
        if (colour == kColorXOR && r < m) {
            int sq = m - r;
            LCDBitmap_fillRect(dst, stencil, x + r - t, y + r - t, sq, sq, colour, clip);
            LCDBitmap_fillRect(dst, stencil, x2 + t - m, y + r - t, sq, sq, colour, clip);
            LCDBitmap_fillRect(dst, stencil, x + r - t, y2 + t - m, sq, sq, colour, clip);
            LCDBitmap_fillRect(dst, stencil, x2 + t - m, y2 + t - m, sq, sq, colour, clip);
        }
    }
    return LCDIntRect_intersect(LCDIntRect_make(x, x + W, y, y + H), clip);
}
