// Perlin noise against a double-precision twin written from the improved
// noise's usual gradient formula, plus the period, lattice and octave rules.
#include <gtest/gtest.h>

#include <math.h>

#include <random>
#include <set>

#include "graphics/perlin.h"

namespace {

// Both twins and the lattice tests hash through this table, so changing one entry changes the
// expected noise values. ReferenceTableIsAPermutation guards its contents.
const int kRef[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180,
};
// The mask lets callers pass nested sums and an upper neighbour of 256 unreduced: P(256) reads
// entry 0, the same as P(0).
int P(int i) { return kRef[i & 255]; }
// Runs from 0 at t = 0 to 1 at t = 1 with zero slope and curvature at both ends, so neighbouring
// cells join smoothly.
double fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
double mix(double a, double b, double t) { return a + t * (b - a); }
// The improved noise's gradient: the twelve cube edges, four repeated.
double grad3(int h, double x, double y, double z)
{
    // Only the low four hash bits choose an edge.
    h &= 15;
    double u = h < 8 ? x : y;
    // 12 and 14 take x here, which makes 12 to 15 the repeats: 12 gives y + x like 0, 14 gives y -
    // x like 1, while 13 and 15 equal 9 and 11.
    double v = h < 4 ? y : (h == 12 || h == 14) ? x : z;
    // Bit 0 negates u and bit 1 negates v, so h = 5 gives -x + z.
    return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

// One axis of a sample: the lattice indices on either side and the fraction f, from 0 up to but
// not including 1, measured from i0.
struct Cell {
    int i0, i1;
    double f;
};
Cell cell(int repeat, double c)
{
    // floor, unlike a truncating remainder, also brings negative coordinates into the period:
    // repeat 4 and c = -5.75 give -5.75 + 8 = 2.25.
    if (repeat > 0) c = c - repeat * floor(c / repeat);
    double fl = floor(c);
    // C++ % keeps the sign of the dividend, hence the added 256: floor -1 becomes index 255.
    int i = (int)(((long long)fl % 256 + 256) % 256);
    // With repeat 4, cell 3 gets neighbour 0, which closes the seam. Without a period i1 may be
    // 256, which P folds back to 0.
    return { i, repeat > 0 ? (i + 1) % repeat : i + 1, c - fl };
}

double twin3(int repeat, double x, double y, double z)
{
    Cell cx = cell(repeat, x), cy = cell(repeat, y), cz = cell(repeat, z);
    // The nesting order x, y, z is part of the result; swapping axes picks other gradients.
    auto h = [](int a, int b, int c) { return P(P(P(a) + b) + c); };
    double fx = cx.f, fy = cy.f, fz = cz.f;
    double u = fade(fx), v = fade(fy), w = fade(fz);
    // Each corner's gradient is applied to the offset from that corner, so corners using i1 take
    // the fraction minus 1. The four lines blend along x; the return then blends along y and z.
    double a = mix(grad3(h(cx.i0, cy.i0, cz.i0), fx, fy, fz), grad3(h(cx.i1, cy.i0, cz.i0), fx - 1, fy, fz), u);
    double b = mix(grad3(h(cx.i0, cy.i1, cz.i0), fx, fy - 1, fz), grad3(h(cx.i1, cy.i1, cz.i0), fx - 1, fy - 1, fz), u);
    double c = mix(grad3(h(cx.i0, cy.i0, cz.i1), fx, fy, fz - 1), grad3(h(cx.i1, cy.i0, cz.i1), fx - 1, fy, fz - 1), u);
    double d = mix(grad3(h(cx.i0, cy.i1, cz.i1), fx, fy - 1, fz - 1),
                   grad3(h(cx.i1, cy.i1, cz.i1), fx - 1, fy - 1, fz - 1), u);
    // Moves noise centred on 0 to be centred on one half.
    return (mix(mix(a, b, v), mix(c, d, v), w) + 1) / 2;
}

// Not a slice of twin3: the 2D noise has its own four diagonal gradients, chosen by the low two
// hash bits.
double twin2(int repeat, double x, double y)
{
    Cell cx = cell(repeat, x), cy = cell(repeat, y);
    auto g = [](int hash, double gx, double gy) {
        switch (hash & 3) {
        case 0: return gx + gy;
        case 1: return -gx + gy;
        case 2: return gx - gy;
        default: return -gx - gy;
        }
    };
    auto h = [](int a, int b) { return P(P(a) + b); };
    double fx = cx.f, fy = cy.f, u = fade(fx), v = fade(fy);
    double r0 = mix(g(h(cx.i0, cy.i0), fx, fy), g(h(cx.i1, cy.i0), fx - 1, fy), u);
    double r1 = mix(g(h(cx.i0, cy.i1), fx, fy - 1), g(h(cx.i1, cy.i1), fx - 1, fy - 1), u);
    return (mix(r0, r1, v) + 1) / 2;
}

double twin1(int repeat, double x)
{
    Cell c = cell(repeat, x);
    // Table values 0 to 255 become slopes from -127/128 to exactly 1.
    auto g = [](int i) { return (P(i) - 127) / 128.0; };
    // The 1D sum is only shifted by one half, not halved as in 2D and 3D.
    return mix(g(c.i0) * c.f, g(c.i1) * (c.f - 1), fade(c.f)) + 0.5;
}

}  // namespace

TEST(Perlin, ReferenceTableIsAPermutation)
{
    // 256 distinct values with minimum 0 and maximum 255 leave no room for a gap or a duplicate.
    std::set<int> seen(kRef, kRef + 256);
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), 255);
}

TEST(Perlin, MatchesTheDoublePrecisionTwin)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-300.0f, 300.0f);
    // 0 and -3 mean no period, 1 makes both neighbours cell 0, and 256 and 300 reach and exceed
    // the table size.
    const int repeats[] = { 0, -3, 1, 4, 7, 256, 300 };
    for (int repeat : repeats)
        for (int i = 0; i < 400; i++) {
            float x = coord(rng), y = coord(rng), z = coord(rng);
            SCOPED_TRACE(testing::Message() << "repeat " << repeat << " at " << x << ", " << y << ", " << z);
            // The twin gets the same floats widened exactly to double, so the tolerance only has
            // to absorb rounding inside the float code. ASSERT stops at the first bad point, which
            // the trace names.
            ASSERT_NEAR(perlinNoise3D(repeat, x, y, z), twin3(repeat, x, y, z), 2e-4);
            ASSERT_NEAR(perlinNoise2D(repeat, x, y), twin2(repeat, x, y), 2e-4);
            ASSERT_NEAR(perlinNoise1D(repeat, x), twin1(repeat, x), 2e-4);
        }
}

TEST(Perlin, WholeCoordinatesGiveOneHalf)
{
    // At whole coordinates the fractions and fades are 0, so only the first corner counts and its
    // offset is zero. That makes exact equality a fair demand, with or without a period.
    for (float v : { 0.0f, 1.0f, -1.0f, 17.0f, -255.0f, 256.0f, 1000.0f }) {
        EXPECT_EQ(perlinNoise1D(0, v), 0.5f);
        EXPECT_EQ(perlinNoise2D(0, v, -v), 0.5f);
        EXPECT_EQ(perlinNoise3D(0, v, 3.0f, v), 0.5f);
        EXPECT_EQ(perlinNoise3D(5, v, 3.0f, v), 0.5f);
    }
}

TEST(Perlin, PeriodWrapsCoordinatesAndLattice)
{
    // These coordinates are exact in binary and reduce to the same 1.5 and 2.25, so the results
    // must be identical. Values such as 0.3 and 3.3 below are rounded differently and need a
    // tolerance.
    EXPECT_EQ(perlinNoise2D(4, 1.5f, 2.25f), perlinNoise2D(4, 5.5f, 2.25f));
    EXPECT_EQ(perlinNoise2D(4, 1.5f, 2.25f), perlinNoise2D(4, 1.5f, -5.75f));
    EXPECT_NEAR(perlinNoise3D(3, 0.3f, 1.7f, 2.2f), perlinNoise3D(3, 3.3f, -1.3f, 5.2f), 1e-5);
    EXPECT_NEAR(perlinNoise1D(6, 0.4f), perlinNoise1D(6, 6.4f), 1e-6);
    // Seamless where cell 3 meets cell 0: approaching 4 from below equals 0.
    for (float y : { 0.2f, 1.6f, 3.9f }) {
        EXPECT_NEAR(perlinNoise2D(4, 3.9999f, y), perlinNoise2D(4, 0.0f, y), 1e-3);
        EXPECT_NEAR(perlinNoise3D(4, 3.9999f, y, 0.5f), perlinNoise3D(4, 0.0f, y, 0.5f), 1e-3);
    }
    EXPECT_NEAR(perlinNoise1D(4, 3.9999f), perlinNoise1D(4, 0.0f), 1e-3);
}

TEST(Perlin, NoPeriodForZeroOrNegativeRepeat)
{
    for (float x : { 0.3f, 17.8f, -4.6f }) {
        EXPECT_EQ(perlinNoise2D(0, x, 0.7f), perlinNoise2D(-5, x, 0.7f));
        EXPECT_EQ(perlinNoise3D(0, x, 0.7f, 9.1f), perlinNoise3D(-1, x, 0.7f, 9.1f));
        EXPECT_EQ(perlinNoise1D(0, x), perlinNoise1D(-2, x));
    }
    // The same two points are equal under period 4 in the test above, so this shows that repeat 0
    // really turns wrapping off.
    EXPECT_NE(perlinNoise2D(0, 1.5f, 2.25f), perlinNoise2D(0, 5.5f, 2.25f));
}

TEST(Perlin, NegativeCoordinateUsesTheCellBelow)
{
    // x = -0.25: cell 255, fraction 0.75; neighbour 256 repeats cell 0.
    double g255 = (P(255) - 127) / 128.0, g0 = (P(0) - 127) / 128.0;
    // P(255) = 180 and P(0) = 151 give slopes 0.4140625 and 0.1875; with fade(0.75) = 0.896484375
    // the result is about 0.4901.
    double expect = mix(g255 * 0.75, g0 * -0.25, fade(0.75)) + 0.5;
    EXPECT_NEAR(perlinNoise1D(0, -0.25f), expect, 1e-6);
    EXPECT_EQ(perlinNoise1D(0, -0.25f), perlinNoise1D(0, 255.75f));
}

TEST(Perlin, HugeAndOddValuesStayDefined)
{
    // Covers values beyond int range, infinities, NaN and 2^23, from where floats have no
    // fraction. The results are dropped: the calls only have to return.
    for (float v : { 3e9f, -3e9f, 1e30f, -1e30f, INFINITY, -INFINITY, NAN, 8388608.0f }) {
        (void)perlinNoise1D(0, v);
        (void)perlinNoise2D(7, v, v);
        (void)perlinNoise3D(0, v, 0.5f, v);
    }
    EXPECT_EQ(perlinNoise2D(0, 3e9f, 2.0f), 0.5f);  // whole: fractions 0
}

TEST(Perlin, OctaveSums)
{
    const float x = 1.3f, y = -2.7f, z = 0.45f;
    EXPECT_TRUE(isnan(perlinOctaves1D(0, 0, x, 0.5f)));
    EXPECT_TRUE(isnan(perlinOctaves2D(0, -1, x, y, 0.5f)));
    EXPECT_TRUE(isnan(perlinOctaves3D(0, 0, x, y, z, 0.5f)));
    // A single octave has weight 1 and is divided by 1, so it must equal the plain noise exactly.
    EXPECT_EQ(perlinOctaves1D(4, 1, x, 0.5f), perlinNoise1D(4, x));
    EXPECT_EQ(perlinOctaves2D(4, 1, x, y, 0.5f), perlinNoise2D(4, x, y));
    EXPECT_EQ(perlinOctaves3D(4, 1, x, y, z, 0.5f), perlinNoise3D(4, x, y, z));
    // Persistence 0 gives every octave after the first weight 0, leaving the plain noise.
    EXPECT_EQ(perlinOctaves2D(0, 5, x, y, 0.0f), perlinNoise2D(0, x, y));
    EXPECT_EQ(perlinOctaves3D(0, 3, x, y, z, 0.0f), perlinNoise3D(0, x, y, z));
    // Three octaves, persistence 0.5: weights 1, 0.5, 0.25 at frequencies 1, 2, 4.
    double want = (twin2(0, x, y) + 0.5 * twin2(0, 2 * x, 2 * y) + 0.25 * twin2(0, 4 * x, 4 * y)) / 1.75;
    EXPECT_NEAR(perlinOctaves2D(0, 3, x, y, 0.5f), want, 1e-4);
    // The period stays 8 for the second octave, applied to 2 * 1.3 = 2.6; the divisor 3 is the
    // weight sum 1 + 2.
    double want1 = (twin1(8, x) + 2 * twin1(8, 2 * x)) / 3;  // persistence 2, period on scaled coordinates
    EXPECT_NEAR(perlinOctaves1D(8, 2, x, 2.0f), want1, 1e-4);
    // A huge octave count ends where the frequency stops being finite (it
    // looped for minutes before); by then the coordinates have overflowed
    // and the sum is NaN, as it was.
    const int huge = 2000000000;
    // NaN never equals itself, so a plain comparison would reject two matching NaN sums.
    auto same = [](float a, float b) { return (isnan(a) && isnan(b)) || a == b; };
    // With the frequency doubling from 1, octave 128 is the last with a finite float frequency,
    // 2^127, so both counts must stop at the same point.
    EXPECT_TRUE(same(perlinOctaves1D(0, huge, x, 0.5f), perlinOctaves1D(0, 128, x, 0.5f)));
    EXPECT_TRUE(same(perlinOctaves2D(0, huge, x, y, 0.5f), perlinOctaves2D(0, 128, x, y, 0.5f)));
    EXPECT_TRUE(same(perlinOctaves3D(0, huge, x, y, z, 0.5f), perlinOctaves3D(0, 128, x, y, z, 0.5f)));
}
