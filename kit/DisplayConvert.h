// Turns the runtime's one-bit display rows (240 rows, bit 7 leftmost, set = light)
// into an 8-bit RGB image with an optional separate alpha plane, the layout of
// the toolkit's images, and blends overlays over it. Header-only and free of
// the toolkit so that tests and benchmarks use the very same code.
#pragma once
#include <cstdint>

namespace VWX {

constexpr int kDisplayWidth = 400;
constexpr int kDisplayHeight = 240;
constexpr int kDisplayRowBytes = 52;

// Packed colour: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
constexpr uint32_t PackColour(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// Image size after orientation: 400 by 240 upright or half-turned, 240 by 400
// for a quarter turn either way.
inline void OrientedDisplaySize(int orientation, int* w, int* h)
{
    bool turned = orientation == 1 || orientation == 3;
    *w = turned ? kDisplayHeight : kDisplayWidth;
    *h = turned ? kDisplayWidth : kDisplayHeight;
}

// Writes 400 x 240 samples of rows into rgb (3 bytes per pixel) and, when
// alpha is given, its alpha plane. Source sample (c, r) is
// ((c - offX) >> shift, (r - offY) >> shift); outside the buffer it is clear.
// Nothing happens when rows is null.
inline void RenderLCDToImage(uint8_t* rgb, uint8_t* alpha, int orientation, const uint8_t* rows,
                             uint32_t setColour, uint32_t clearColour, int shift, int offX, int offY,
                             int bytesPerRow)
{
    if (!rows || !rgb)
        return;
    int W, H;
    OrientedDisplaySize(orientation, &W, &H);
    const uint8_t set[4] = {uint8_t(setColour), uint8_t(setColour >> 8), uint8_t(setColour >> 16),
                            uint8_t(setColour >> 24)};
    const uint8_t clr[4] = {uint8_t(clearColour), uint8_t(clearColour >> 8), uint8_t(clearColour >> 16),
                            uint8_t(clearColour >> 24)};
    for (int r = 0; r < kDisplayHeight; ++r) {
        const int y = (r - offY) >> shift;
        const bool rowInside = y >= 0 && y < kDisplayHeight;
        const uint8_t* src = rowInside ? rows + bytesPerRow * y : nullptr;
        // Start index and step between successive columns c of this row.
        int index, step;
        switch (orientation) {
        case 1:  index = (W - 1 - r);           step = W;  break;
        case 2:  index = (H - 1 - r) * W + (W - 1); step = -1; break;
        case 3:  index = (H - 1) * W + r;       step = -W; break;
        default: index = r * W;                 step = 1;  break;
        }
        if (shift == 0 && offX == 0 && src) {
            // The common case: one source byte gives eight pixels, no bounds tests.
            for (int b = 0; b < kDisplayWidth / 8; ++b) {
                const unsigned bits = src[b];
                for (int k = 7; k >= 0; --k, index += step) {
                    const uint8_t* col = (bits >> k) & 1 ? set : clr;
                    uint8_t* p = rgb + 3 * index;
                    p[0] = col[0];
                    p[1] = col[1];
                    p[2] = col[2];
                    if (alpha)
                        alpha[index] = col[3];
                }
            }
            continue;
        }
        for (int c = 0; c < kDisplayWidth; ++c, index += step) {
            const int x = (c - offX) >> shift;
            const bool lit = src && x >= 0 && x < kDisplayWidth && (src[x >> 3] & (0x80 >> (x & 7)));
            const uint8_t* col = lit ? set : clr;
            uint8_t* p = rgb + 3 * index;
            p[0] = col[0];
            p[1] = col[1];
            p[2] = col[2];
            if (alpha)
                alpha[index] = col[3];
        }
    }
}

// d = s*a/256 + d*(255-a)/256 per channel, each division truncating; the
// destination has no alpha of its own to change.
inline void BlendImageOver(uint8_t* dst, const uint8_t* overlay, const uint8_t* overlayAlpha, int pixels)
{
    if (!dst || !overlay || !overlayAlpha)
        return;
    for (int i = 0; i < pixels; ++i) {
        const unsigned a = overlayAlpha[i];
        if (a == 0)
            continue; // s*0/256 + d*255/256 would darken every clear pixel
        for (int k = 0; k < 3; ++k) {
            const unsigned s = overlay[3 * i + k], d = dst[3 * i + k];
            dst[3 * i + k] = uint8_t((s * a) / 256 + (d * (255 - a)) / 256);
        }
    }
}

} // namespace VWX
