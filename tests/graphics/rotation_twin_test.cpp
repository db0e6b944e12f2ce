// The rotated draw against a per-pixel twin: seeded random angles, scales
// (negative ones mirror), pivots, positions, clips, margins, masks and game
// versions. The twin decides each destination pixel on its own: it maps the
// point it samples back through the rotation and scale about the pivot into
// the source's drawn box and floors it there, with its own bounding box; no
// row stepping. Where the draw steps in 16.16 fixed point, a point within
// kNear of a pixel edge may land on either side, so either is accepted; half
// turns at other scales take the scaled draw's 16.16 columns in closed form.
// Rotated copies are checked as the draw at their centre.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <random>
#include <string>

#include "foundation/sdk_version.h"
#include "graphics/LCDBitmapDraw.h"
#include "graphics/LCDBitmapTransform.h"
#include "graphics_dump.h"

using namespace gfxtest;

namespace {

const double kNear = 1.0 / 512;  // the stepping drifts under 1/1024 across a box
const int kTW = 100, kTH = 72;  // the target

struct Draw {
    int tw = kTW, th = kTH;  // the target's size
    int x, y;
    float degrees, cx, cy, xs, ys;
    LCDIntRect clip;
    uint32_t sdk;
};

std::string describe(const Draw& d, const LCDBitmap* b)
{
    char s[320];
    snprintf(s, sizeof s,
             "%dx%d margins %d,%d,%d,%d mask %d at %d,%d degrees %.9g centre %.9g,%.9g scale %.9g,%.9g clip "
             "%d,%d,%d,%d sdk %u",
             b->width, b->height, b->leftMargin, b->rightMargin, b->topMargin, b->bottomMargin,
             (b->flags & kBitmapHasMask) ? 1 : 0, d.x, d.y, (double)d.degrees, (double)d.cx, (double)d.cy,
             (double)d.xs, (double)d.ys, d.clip.minx, d.clip.maxx, d.clip.miny, d.clip.maxy, (unsigned)d.sdk);
    return s;
}

// What a destination pixel may show: a bit per outcome.
enum { kClear = 1, kBlack = 2, kWhite = 4 };

int sourceAt(const LCDBitmap* b, int64_t u, int64_t v)
{
    if (u < 0 || v < 0 || u >= b->width || v >= b->height) return kClear;
    if (!rawMask(b, (int)u, (int)v)) return kClear;
    return rawPixel(b, (int)u, (int)v) ? kWhite : kBlack;
}

// The outcomes of sampling content point (u, v); near a pixel edge both
// sides count unless the point is exact.
int sampleNear(const LCDBitmap* b, double u, double v, bool exact)
{
    double e = exact ? 0 : kNear;
    int64_t u0 = (int64_t)floor(u - e), u1 = (int64_t)floor(u + e);
    int64_t v0 = (int64_t)floor(v - e), v1 = (int64_t)floor(v + e);
    return sourceAt(b, u0, v0) | sourceAt(b, u1, v0) | sourceAt(b, u0, v1) | sourceAt(b, u1, v1);
}

bool inside(LCDIntRect r, int x, int y) { return x >= r.minx && x < r.maxx && y >= r.miny && y < r.maxy; }

// The twin of one draw: for each destination pixel, the outcomes it allows.
class Twin {
public:
    Twin(const LCDBitmap* b, const Draw& d) : b_(b), d_(d)
    {
        Wd_ = LCDBitmap_getWidth(b);
        Hd_ = LCDBitmap_getHeight(b);
        // The angle as the draw settles it: within 0.01 of a quarter turn it
        // is that turn; then into [0, 360), except that -360 stays a full turn.
        float deg = d.degrees;
        float n = roundf(deg / 90.0f);
        if (fabsf(deg - 90.0f * n) < 0.01f) deg = 90.0f * n;
        if (deg < 0) deg += (float)(((int)(-deg) / 360 + 1) * 360);
        else if (deg >= 360) deg -= (float)(((int)deg / 360) * 360);
        bool unit = fabsf(d.xs) == 1 && fabsf(d.ys) == 1;
        if (deg == 0 || deg == 180) kind_ = unit ? kTurn : kScaled;
        else if ((deg == 90 || deg == 270) && unit) kind_ = kTurn;
        else kind_ = kFree;
        // The forward map of the drawn source box: scale, then turn
        // clockwise on the screen.
        double a = (double)deg * M_PI / 180, c = cos(a), s = sin(a);
        if (kind_ != kFree) {  // exact quarter turns
            c = round(c);
            s = round(s);
        }
        m_[0] = c * d.xs;
        m_[1] = -s * d.ys;
        m_[2] = s * d.xs;
        m_[3] = c * d.ys;
        if (kind_ == kTurn) setUpTurn(deg);
        if (kind_ == kScaled) setUpScaled(deg);
        if (kind_ == kFree) setUpFree();
    }

    // The outcomes destination pixel (X, Y) allows (kClear alone: untouched).
    int allows(int X, int Y) const
    {
        if (!inside(d_.clip, X, Y)) return kClear;
        switch (kind_) {
        case kTurn: {
            // The pixel centre, inside the drawn box laid at the truncated
            // origin, back through the turn.
            double px = X + 0.5 - org_[0] + minc_[0], py = Y + 0.5 - org_[1] + minc_[1];
            double u, v;
            inverse(px, py, u, v);
            return sampleNear(b_, u - lm_, v - tm_, true);
        }
        case kScaled: {
            // Columns at pixel centres in 16.16 (the step truncated), rows at
            // pixel tops; content coordinates, mirrored by a negative scale.
            if (!inside(box_, X, Y)) return kClear;
            int64_t U = step_ / 2 + (xs_ < 0 ? (int64_t)b_->width * 65536 : 0) + (int64_t)(X - sx0_) * step_;
            int q = ys_ > 0 ? Y - sy0_ : sy0_ + sh_ - 1 - Y;
            int64_t V = (int64_t)((double)((float)q / fabsf(ys_)) * 65536.0);
            return sourceAt(b_, U >> 16, V >> 16);
        }
        default: {
            if (!inside(box_, X, Y)) return kClear;
            // The sampled point: the pixel centre, half a pixel further along
            // an axis of odd drawn size; back through the rotation and scale
            // about the pivot (for the oldest games the pivot is where the
            // point falls in the box, not the given centre).
            double px = X - d_.x + ((Wd_ & 1) ? 1.0 : 0.5), py = Y - d_.y + ((Hd_ & 1) ? 1.0 : 0.5);
            double u, v;
            inverse(px, py, u, v);
            double fx = d_.cx, fy = d_.cy;
            if (d_.sdk < 10500) {
                fx = (float)(d_.x - box_.minx) / (float)(box_.maxx - box_.minx);
                fy = (float)(d_.y - box_.miny) / (float)(box_.maxy - box_.miny);
            }
            u += Wd_ * fx - b_->leftMargin;
            v += Hd_ * fy - b_->topMargin;
            return sampleNear(b_, u, v, false);
        }
        }
    }

    bool free() const { return kind_ == kFree; }

    // The rect the draw reports: the box it may write (the image's content
    // for the turns and scales, the whole rotated box otherwise) clipped;
    // empty when nothing of it is on the target.
    LCDIntRect touched() const
    {
        LCDIntRect onTarget = LCDIntRect_intersect(d_.clip, LCDIntRect_make(0, d_.tw, 0, d_.th));
        LCDIntRect r = LCDIntRect_intersect(box_, onTarget);
        if (LCDIntRect_isEmpty(r)) return LCDIntRect_make(0, 0, 0, 0);
        return kind_ == kFree ? LCDIntRect_intersect(box_, d_.clip) : r;
    }

private:
    enum Kind { kTurn, kScaled, kFree };

    void inverse(double px, double py, double& u, double& v) const
    {
        double det = m_[0] * m_[3] - m_[1] * m_[2];
        u = (m_[3] * px - m_[1] * py) / det;
        v = (-m_[2] * px + m_[0] * py) / det;
    }

    void forward(double u, double v, double& x, double& y) const
    {
        x = m_[0] * u + m_[1] * v;
        y = m_[2] * u + m_[3] * v;
    }

    // Where the forward map puts the rectangle [u0, u1] x [v0, v1]: its
    // extent lo (x, y) to hi (x, y).
    void extent(double u0, double u1, double v0, double v1, double lo[2], double hi[2]) const
    {
        for (int i = 0; i < 4; i++) {
            double p[2];
            forward((i & 1) ? u1 : u0, (i >> 1) ? v1 : v0, p[0], p[1]);
            for (int k = 0; k < 2; k++) {
                if (i == 0 || p[k] < lo[k]) lo[k] = p[k];
                if (i == 0 || p[k] > hi[k]) hi[k] = p[k];
            }
        }
    }

    // Quarter and half turns at unit scale: the drawn box goes where the
    // pivot lands on (x, y), its origin truncated toward zero; games before
    // 20703 place a quarter turn as if the pivot were not mirrored or turned.
    void setUpTurn(float deg)
    {
        double hi[2];
        extent(0, Wd_, 0, Hd_, minc_, hi);
        double px, py;
        forward(d_.cx * Wd_, d_.cy * Hd_, px, py);
        // A mirrored quarter turn lays the content by the opposite margins.
        bool quarter = deg == 90 || deg == 270;
        lm_ = quarter && d_.xs * d_.ys < 0 ? b_->rightMargin : b_->leftMargin;
        tm_ = quarter && d_.xs * d_.ys < 0 ? b_->bottomMargin : b_->topMargin;
        if (quarter && d_.sdk < 20703) {
            org_[0] = (int)((double)d_.x - Hd_ * (double)d_.cy);
            org_[1] = (int)((double)d_.y - Wd_ * (double)d_.cx);
        } else {
            org_[0] = (int)((double)d_.x + minc_[0] - px);
            org_[1] = (int)((double)d_.y + minc_[1] - py);
        }
        // The content's corners, laid the same way.
        double lo[2];
        extent(lm_, lm_ + b_->width, tm_, tm_ + b_->height, lo, hi);
        int dx = org_[0] - (int)minc_[0], dy = org_[1] - (int)minc_[1];
        box_ = LCDIntRect_make((int)lo[0] + dx, (int)hi[0] + dx, (int)lo[1] + dy, (int)hi[1] + dy);
    }

    // Other angles and scales: every pixel the rotated drawn box reaches,
    // the box's edges let in by a thousandth of a pixel.
    void setUpFree()
    {
        double lo[2], hi[2];
        extent(-d_.cx * Wd_, (1 - d_.cx) * Wd_, -d_.cy * Hd_, (1 - d_.cy) * Hd_, lo, hi);
        box_ = LCDIntRect_make((int)floor(d_.x + lo[0] + 0.001), (int)ceil(d_.x + hi[0] - 0.001),
                               (int)floor(d_.y + lo[1] + 0.001), (int)ceil(d_.y + hi[1] - 0.001));
    }

    // Half turns at other scales: the scaled box with its pivot on (x, y)
    // (truncated), the content inset by the margins at that scale.
    void setUpScaled(float deg)
    {
        xs_ = deg == 180 ? -d_.xs : d_.xs;
        ys_ = deg == 180 ? -d_.ys : d_.ys;
        double fx = xs_ < 0 ? 1 - (double)d_.cx : d_.cx, fy = ys_ < 0 ? 1 - (double)d_.cy : d_.cy;
        int ox = (int)(d_.x - Wd_ * fabs(xs_) * fx), oy = (int)(d_.y - Hd_ * fabs(ys_) * fy);
        sx0_ = (int)(ox + (xs_ < 0 ? b_->rightMargin * -(double)xs_ : b_->leftMargin * (double)xs_));
        sy0_ = (int)(oy + (ys_ < 0 ? b_->bottomMargin * -(double)ys_ : b_->topMargin * (double)ys_));
        sw_ = (int)fabs((double)b_->width * xs_);
        sh_ = (int)fabs((double)b_->height * ys_);
        step_ = (int64_t)(65536.0 / xs_);
        box_ = LCDIntRect_make(sx0_, sx0_ + sw_, sy0_, sy0_ + sh_);
    }

    const LCDBitmap* b_;
    Draw d_;
    int Wd_, Hd_;
    Kind kind_;
    double m_[4];
    double minc_[2] = { 0, 0 };
    int org_[2] = { 0, 0 };
    int lm_ = 0, tm_ = 0;  // where the content sits in the drawn box
    float xs_ = 1, ys_ = 1;
    int sx0_ = 0, sy0_ = 0, sw_ = 0, sh_ = 0;
    int64_t step_ = 0;
    LCDIntRect box_ = { 0, 0, 0, 0 };
};

// A random source: 1 to 21 pixels a side, random bits, often a mask with
// holes, sometimes margins.
LCDBitmap* randomSource(std::mt19937& rng)
{
    std::uniform_int_distribution<int> side(1, 21), coin(0, 3), margin(0, 3);
    int w = side(rng), h = side(rng);
    bool mask = coin(rng) < 2;
    LCDBitmap* b = LCDBitmap_new(w, h, mask);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            setRawPixel(b, x, y, coin(rng) & 1);
            if (mask) setRawMask(b, x, y, coin(rng) != 0);
        }
    if (coin(rng) == 0) {
        b->leftMargin = (uint16_t)margin(rng);
        b->rightMargin = (uint16_t)margin(rng);
        b->topMargin = (uint16_t)margin(rng);
        b->bottomMargin = (uint16_t)margin(rng);
    }
    return b;
}

// Angles anywhere, on a quarter turn, a hair off one (snapped or not), or
// whole turns; scales of every size and sign, unit ones often; pivots on and
// off the image, on simple fractions and not.
Draw randomDraw(std::mt19937& rng)
{
    std::uniform_real_distribution<float> any(-720, 720), unit(0, 1), wide(-0.5f, 1.5f), mag(0.3f, 3.0f);
    std::uniform_int_distribution<int> pick(0, 7), quarter(-8, 8), px(-10, kTW + 10), py(-10, kTH + 10),
        eighth(-4, 12), cl(-10, kTW), sdk(0, 2);
    Draw d;
    d.x = px(rng);
    d.y = py(rng);
    switch (pick(rng)) {
    case 0: d.degrees = 90.0f * (float)quarter(rng); break;
    case 1: d.degrees = 90.0f * (float)quarter(rng) + (unit(rng) < 0.5f ? 0.004f : -0.0095f); break;
    case 2: d.degrees = 90.0f * (float)quarter(rng) + (unit(rng) < 0.5f ? 0.02f : -0.5f); break;
    default: d.degrees = any(rng);
    }
    int pivot = pick(rng);
    d.cx = pivot < 3 ? 0.5f : pivot < 5 ? (float)eighth(rng) / 8 : wide(rng);
    d.cy = pivot < 3 ? 0.5f : pivot < 5 ? (float)eighth(rng) / 8 : wide(rng);
    static const float kSimple[] = { 1, -1, 2, -2, 0.5f, -0.5f, 3, 1.5f };
    d.xs = pick(rng) < 5 ? kSimple[pick(rng) % 8] : (pick(rng) < 4 ? -1 : 1) * mag(rng);
    d.ys = pick(rng) < 2 ? d.xs : (pick(rng) < 5 ? kSimple[pick(rng) % 8] : (pick(rng) < 4 ? -1 : 1) * mag(rng));
    if (pick(rng) < 3) d.ys = d.xs;
    if (pick(rng) < 3) {
        d.clip = { 0, 1000, 0, 1000 };
    } else {
        int x0 = cl(rng), x1 = cl(rng), y0 = cl(rng) * kTH / kTW, y1 = cl(rng) * kTH / kTW;
        d.clip = LCDIntRect_make(std::min(x0, x1), std::max(x0, x1) + 1, std::min(y0, y1), std::max(y0, y1) + 1);
    }
    static const uint32_t kVersions[] = { 30000, 20000, 10000 };
    d.sdk = kVersions[sdk(rng)];
    return d;
}

struct SDKVersion {
    uint32_t saved;
    explicit SDKVersion(uint32_t v) : saved(vx_gameSDKVersion) { vx_gameSDKVersion = v; }
    ~SDKVersion() { vx_gameSDKVersion = saved; }
};

// The first pixel of the target that shows what the twin does not allow, or
// that lies outside the touched rect; empty when all match. A target
// without a mask shows its untouched pixels black.
std::string firstMismatch(const LCDBitmap* t, const Twin& twin, LCDIntRect touched, long& checked)
{
    bool masked = (t->flags & kBitmapHasMask) != 0;
    for (int Y = 0; Y < t->height; Y++)
        for (int X = 0; X < t->width; X++) {
            int got = !rawMask(t, X, Y) ? kClear : rawPixel(t, X, Y) ? kWhite : kBlack;
            int allowed = twin.allows(X, Y);
            if (!masked && (allowed & kClear)) allowed |= kBlack;
            checked++;
            bool outside = masked && got != kClear && !inside(touched, X, Y);
            if (!(got & allowed) || outside)
                return "pixel " + std::to_string(X) + "," + std::to_string(Y) + " shows " + std::to_string(got) +
                       (outside ? ", outside the touched rect" : ", the twin allows " + std::to_string(allowed));
        }
    return "";
}

TEST(LCDRotationTwin, SeededRandomDrawsMatchThePerPixelInverseMap)
{
    std::mt19937 rng(20261228);
    int failed = 0, freeDraws = 0;
    long checked = 0;
    for (int round = 0; round < 4000 && failed < 5; round++) {
        LCDBitmap* src = randomSource(rng);
        Draw d = randomDraw(rng);
        LCDBitmap* t = LCDBitmap_new(kTW, kTH, 1);
        LCDBitmap_eraseMask(t, 0);
        LCDIntRect r;
        {
            SDKVersion v(d.sdk);
            r = LCDBitmap_drawBitmapRotated(t, nullptr, src, d.x, d.y, kDrawModeCopy, d.degrees, d.cx, d.cy, d.xs,
                                            d.ys, d.clip);
        }
        Twin twin(src, d);
        freeDraws += twin.free();
        std::string bad = firstMismatch(t, twin, r, checked);
        LCDIntRect want = twin.touched();
        if (bad.empty() && !(r.minx == want.minx && r.maxx == want.maxx && r.miny == want.miny && r.maxy == want.maxy))
            bad = "touched " + std::to_string(r.minx) + "," + std::to_string(r.maxx) + "," + std::to_string(r.miny) +
                  "," + std::to_string(r.maxy) + ", the twin says " + std::to_string(want.minx) + "," +
                  std::to_string(want.maxx) + "," + std::to_string(want.miny) + "," + std::to_string(want.maxy);
        if (!bad.empty()) {
            ADD_FAILURE() << "round " << round << ": " << describe(d, src) << ": " << bad;
            writePBM(t, failurePath("rotation_twin_" + std::to_string(round)));
            failed++;
        }
        LCDBitmap_free(t);
        LCDBitmap_free(src);
    }
    EXPECT_GT(freeDraws, 2000);  // most draws take the sampled path
    EXPECT_GT(checked, 20000000);
}

// A rotated copy is the draw at the centre of a bitmap of the rotated
// bounding size: the twin of that draw decides each of its pixels.
TEST(LCDRotationTwin, RotatedCopiesMatchTheTwinAtTheirCentre)
{
    std::mt19937 rng(20261229);
    int failed = 0;
    long checked = 0;
    for (int round = 0; round < 1500 && failed < 5; round++) {
        LCDBitmap* src = randomSource(rng);
        Draw d = randomDraw(rng);
        SDKVersion v(d.sdk);
        int size = 0;
        LCDBitmap* t = LCDBitmap_newRotated(src, &size, d.degrees, d.xs, d.ys);
        ASSERT_NE(t, nullptr) << describe(d, src);
        LCDIntRect b = LCDBitmap_rotatedBounds(0, 0, (float)LCDBitmap_getWidth(src) * d.xs,
                                               (float)LCDBitmap_getHeight(src) * d.ys, d.degrees, 0, 0);
        EXPECT_EQ(t->width, b.maxx - b.minx);
        EXPECT_EQ(t->height, b.maxy - b.miny);
        // A mask plane wherever some pixel may stay transparent.
        bool margins = src->leftMargin || src->rightMargin || src->topMargin || src->bottomMargin;
        bool offQuarter = fabsf(d.degrees - 90.0f * roundf(d.degrees / 90.0f)) > 0.01f;
        EXPECT_EQ((t->flags & kBitmapHasMask) != 0, (src->flags & kBitmapHasMask) || margins || offQuarter)
            << describe(d, src);
        EXPECT_EQ(size, LCDBitmap_size(t));
        // Older games place a mirrored axis at minus the size: nothing shows.
        int w = t->width, h = t->height;
        if (d.sdk <= 20705) {
            if (d.xs < 0) w = -w;
            if (d.ys < 0) h = -h;
        }
        d.tw = t->width;
        d.th = t->height;
        d.x = w / 2;
        d.y = h / 2;
        d.cx = d.cy = 0.5f;
        d.clip = LCDIntRect_make(0, w, 0, h);
        Twin twin(src, d);
        std::string bad = firstMismatch(t, twin, LCDIntRect_make(0, t->width, 0, t->height), checked);
        if (!bad.empty()) {
            ADD_FAILURE() << "round " << round << ": copy of " << describe(d, src) << ": " << bad;
            failed++;
        }
        LCDBitmap_free(t);
        LCDBitmap_free(src);
    }
    EXPECT_GT(checked, 500000);
}

}  // namespace
