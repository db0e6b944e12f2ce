// Perlin noise. The table repeats its 256 entries so that P[P[a] + b] needs
// no masking: a cell index is at most 255 and its neighbour at most 256, so
// every hash stays below 512. All arithmetic is single precision.
#include "graphics/perlin.h"

#include <math.h>
#include <stdint.h>

namespace {
const int kMaxOctaves = 128;  // 2^128 overflows a float
}

namespace {

constexpr uint8_t kPermutation[256] = {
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

struct Table {
    uint8_t p[512];
    constexpr Table() : p()
    {
        for (int i = 0; i < 512; i++) p[i] = kPermutation[i & 255];
    }
};
constexpr Table kTable;

inline int P(int i) { return kTable.p[i]; }

inline float fade(float t) { return ((6.0f * t - 15.0f) * t + 10.0f) * t * t * t; }
inline float interpolate(float a, float b, float t) { return (b - a) * t + a; }

// Values of 2^23 and more are whole already; a zero result keeps the sign.
inline float floorSingle(float v)
{
    if (!(fabsf(v) < 8388608.0f)) return v;
    float t = truncf(v);
    return t > v ? t - 1.0f : t;
}

// One axis: the cell index (low 8 bits), its neighbour and the fraction.
struct Axis {
    int i0, i1;
    float f;
};

inline Axis axis(int repeat, float c)
{
    if (repeat >= 1) {
        float r = (float)repeat;
        c = c - r * floorSingle(c / r);
    }
    float fl = floorSingle(c);
    Axis a;
    // fmodf is exact and keeps huge (or non-finite) values away from an
    // int conversion that would overflow; NaN and infinities use cell 0.
    float low = fmodf(fl, 256.0f);
    a.i0 = (low == low) ? ((int)low & 255) : 0;
    a.f = c - fl;
    a.i1 = repeat >= 1 ? (a.i0 + 1) % repeat : a.i0 + 1;
    return a;
}

inline float grad3(int h, float x, float y, float z)
{
    switch (h & 15) {
    case 0: return x + y;
    case 1: return -x + y;
    case 2: return x - y;
    case 3: return -x - y;
    case 4: return x + z;
    case 5: return -x + z;
    case 6: return x - z;
    case 7: return -x - z;
    case 8: return y + z;
    case 9: return -y + z;
    case 10: return y - z;
    case 11: return -y - z;
    case 12: return x + y;
    case 13: return -y + z;
    case 14: return -x + y;
    default: return -y - z;
    }
}

inline float grad2(int h, float x, float y)
{
    switch (h & 3) {
    case 0: return x + y;
    case 1: return -x + y;
    case 2: return x - y;
    default: return -x - y;
    }
}

inline float gradient1(int i) { return (float)(P(i) - 127) * 0.0078125f; }

}  // namespace

extern "C" float perlinNoise1D(int repeat, float x)
{
    Axis ax = axis(repeat, x);
    float f = ax.f;
    return interpolate(gradient1(ax.i0) * f, gradient1(ax.i1) * (f - 1.0f), fade(f)) + 0.5f;
}

extern "C" float perlinNoise2D(int repeat, float x, float y)
{
    Axis ax = axis(repeat, x), ay = axis(repeat, y);
    float fx = ax.f, fy = ay.f;
    int aa = P(P(ax.i0) + ay.i0), ba = P(P(ax.i1) + ay.i0);
    int ab = P(P(ax.i0) + ay.i1), bb = P(P(ax.i1) + ay.i1);
    float u = fade(fx), v = fade(fy);
    float row0 = interpolate(grad2(aa, fx, fy), grad2(ba, fx - 1.0f, fy), u);
    float row1 = interpolate(grad2(ab, fx, fy - 1.0f), grad2(bb, fx - 1.0f, fy - 1.0f), u);
    return (interpolate(row0, row1, v) + 1.0f) * 0.5f;
}

extern "C" float perlinNoise3D(int repeat, float x, float y, float z)
{
    Axis ax = axis(repeat, x), ay = axis(repeat, y), az = axis(repeat, z);
    float fx = ax.f, fy = ay.f, fz = az.f;
    auto h = [](int a, int b, int c) { return P(P(P(a) + b) + c); };
    int x0 = ax.i0, x1 = ax.i1, y0 = ay.i0, y1 = ay.i1, z0 = az.i0, z1 = az.i1;
    float u = fade(fx), v = fade(fy), w = fade(fz);
    float gx = fx - 1.0f, gy = fy - 1.0f, gz = fz - 1.0f;
    float e00 = interpolate(grad3(h(x0, y0, z0), fx, fy, fz), grad3(h(x1, y0, z0), gx, fy, fz), u);
    float e10 = interpolate(grad3(h(x0, y1, z0), fx, gy, fz), grad3(h(x1, y1, z0), gx, gy, fz), u);
    float e01 = interpolate(grad3(h(x0, y0, z1), fx, fy, gz), grad3(h(x1, y0, z1), gx, fy, gz), u);
    float e11 = interpolate(grad3(h(x0, y1, z1), fx, gy, gz), grad3(h(x1, y1, z1), gx, gy, gz), u);
    float layer0 = interpolate(e00, e10, v);
    float layer1 = interpolate(e01, e11, v);
    return (interpolate(layer0, layer1, w) + 1.0f) * 0.5f;
}

extern "C" float perlinOctaves1D(int repeat, int octaves, float x, float persistence)
{
    float total = 0.0f, amplitude = 1.0f, frequency = 1.0f, sum = 0.0f;
    // Past about 128 octaves the frequency is no longer finite and every
    // further octave is noise at infinity: stop there instead of looping on.
    for (int i = 0; i < octaves && i < kMaxOctaves; i++) {
        total += perlinNoise1D(repeat, x * frequency) * amplitude;
        sum += amplitude;
        amplitude *= persistence;
        frequency *= 2.0f;
    }
    return total / sum;
}

extern "C" float perlinOctaves2D(int repeat, int octaves, float x, float y, float persistence)
{
    float total = 0.0f, amplitude = 1.0f, frequency = 1.0f, sum = 0.0f;
    // Past about 128 octaves the frequency is no longer finite and every
    // further octave is noise at infinity: stop there instead of looping on.
    for (int i = 0; i < octaves && i < kMaxOctaves; i++) {
        total += perlinNoise2D(repeat, x * frequency, y * frequency) * amplitude;
        sum += amplitude;
        amplitude *= persistence;
        frequency *= 2.0f;
    }
    return total / sum;
}

extern "C" float perlinOctaves3D(int repeat, int octaves, float x, float y, float z, float persistence)
{
    float total = 0.0f, amplitude = 1.0f, frequency = 1.0f, sum = 0.0f;
    // Past about 128 octaves the frequency is no longer finite and every
    // further octave is noise at infinity: stop there instead of looping on.
    for (int i = 0; i < octaves && i < kMaxOctaves; i++) {
        total += perlinNoise3D(repeat, x * frequency, y * frequency, z * frequency) * amplitude;
        sum += amplitude;
        amplitude *= persistence;
        frequency *= 2.0f;
    }
    return total / sum;
}
