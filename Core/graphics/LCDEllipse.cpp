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

}  // namespace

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
    for (int i = 0;; i++) {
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
        while (F >= 0 && n > 0) {
            n--;
            F -= 4 * (int64_t)H * (2 * n + oddW);
        }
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
    for (int i = 0;; i++) {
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
        while (F >= 0 && n > 0) {
            n--;
            F -= 4 * (int64_t)H * (2 * n + oddW);
        }
        Fi += k * stepi;
        if (i + 1 <= b - lw) {
            while (Fi >= 0 && ni >= 0) {
                ni--;
                Fi -= 4 * (int64_t)Hi * (2 * ni + oddW);
            }
        }
        k += 2;
    }
}

static int64_t floorDiv64(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Outline of width 0 to 3, traced from the top and bottom rows inwards.
static void drawOutline(const Target& t, int x, int y, int W, int H, int lw, float startAngle, float endAngle)
{
    int a = W >> 1, b = H >> 1, oddW = W & 1, oddH = H & 1, cx = x + a;
    int D = 1 - oddW;
    int64_t J = 0;
    int64_t W2 = (int64_t)W * W;
    int64_t G = floorDiv64((int64_t)(1 - 2 * (int64_t)H) * W2, H) + (int64_t)D * H + (oddH ? W2 : 0) +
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

    int lastI = oddH ? 0 : 1;
    for (int i = b, s = 0; i >= lastI; i--, s++) {
        int upper = y + s, lower = y + H - 1 - s;
        while (D + J < a && G + 4 * (int64_t)H * (D + 2 * J + 1) < 0) {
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
