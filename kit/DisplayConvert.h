// Turns the runtime's one-bit display rows (240 rows, bit 7 leftmost, set = light)
// into an 8-bit RGB image with an optional separate alpha plane, the layout of
// the toolkit's images, and blends overlays over it. Header-only and free of
// the toolkit so that tests and benchmarks use the very same code.
#pragma once
#include <cstdint>
#include <cstring>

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
// Nothing happens when rows is null. This one writes only the samples of
// display rows firstRow to endRow - 1 (rows r above, not source rows).
inline void RenderLCDRowsToImage(uint8_t* rgb, uint8_t* alpha, int orientation, const uint8_t* rows,
                                 uint32_t setColour, uint32_t clearColour, int shift, int offX, int offY,
                                 int bytesPerRow, int firstRow, int endRow)
{
    if (!rows || !rgb)
        return;
    int W, H;
    OrientedDisplaySize(orientation, &W, &H);
    const uint8_t set[4] = {uint8_t(setColour), uint8_t(setColour >> 8), uint8_t(setColour >> 16),
                            uint8_t(setColour >> 24)};
    const uint8_t clr[4] = {uint8_t(clearColour), uint8_t(clearColour >> 8), uint8_t(clearColour >> 16),
                            uint8_t(clearColour >> 24)};
    for (int r = firstRow < 0 ? 0 : firstRow; r < endRow && r < kDisplayHeight; ++r) {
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

// The same pictures as RenderLCDRowsToImage with no alpha plane, no shift and
// no offset (the screen's own rows), from a table of the eight pixels each
// source byte makes in the two colours: a copy per byte instead of a choice
// per pixel. The table is made again only when the colours change.
class DisplayRowPainter {
public:
    void SetColours(uint32_t setColour, uint32_t clearColour)
    {
        if (built && setColour == set && clearColour == clear)
            return;
        set = setColour;
        clear = clearColour;
        built = true;
        for (int v = 0; v < 256; ++v) {
            unsigned back = 0;
            for (int k = 0; k < 8; ++k) {
                const uint32_t c = (v >> (7 - k)) & 1 ? set : clear;
                pixels[v][3 * k] = uint8_t(c);
                pixels[v][3 * k + 1] = uint8_t(c >> 8);
                pixels[v][3 * k + 2] = uint8_t(c >> 16);
                back |= unsigned((v >> k) & 1) << (7 - k);
            }
            reversed[v] = uint8_t(back);
        }
    }

    // Rows firstRow to endRow - 1; of each, the pixels of source bytes
    // firstByte to endByte - 1 only (columns 8 * firstByte on).
    void RenderRows(uint8_t* rgb, int orientation, const uint8_t* rows, int bytesPerRow, int firstRow, int endRow,
                    int firstByte = 0, int endByte = kDisplayWidth / 8) const
    {
        if (!rows || !rgb || !built)
            return;
        int W, H;
        OrientedDisplaySize(orientation, &W, &H);
        const int b0 = firstByte < 0 ? 0 : firstByte, b1 = endByte > kDisplayWidth / 8 ? kDisplayWidth / 8 : endByte;
        for (int r = firstRow < 0 ? 0 : firstRow; r < endRow && r < kDisplayHeight; ++r) {
            const uint8_t* src = rows + bytesPerRow * r;
            switch (orientation) {
            case 2: { // right to left: a byte's eight pixels are its reversed byte's, left to right
                uint8_t* to = rgb + 3 * ((H - 1 - r) * W + (W - 8 - 8 * b0));
                for (int b = b0; b < b1; ++b, to -= 24)
                    std::memcpy(to, pixels[reversed[src[b]]], 24);
                break;
            }
            case 1:
            case 3: { // down or up a column
                const int step = orientation == 1 ? W : -W;
                int index = (orientation == 1 ? W - 1 - r : (H - 1) * W + r) + 8 * b0 * step;
                for (int b = b0; b < b1; ++b) {
                    const uint8_t* eight = pixels[src[b]];
                    for (int k = 0; k < 8; ++k, index += step)
                        std::memcpy(rgb + 3 * index, eight + 3 * k, 3);
                }
                break;
            }
            default: {
                uint8_t* to = rgb + 3 * (r * W + 8 * b0);
                for (int b = b0; b < b1; ++b, to += 24)
                    std::memcpy(to, pixels[src[b]], 24);
            }
            }
        }
    }

private:
    uint8_t pixels[256][24] = {}; // bit 7 (the leftmost pixel) first
    uint8_t reversed[256] = {};
    uint32_t set = 0, clear = 0;
    bool built = false;
};

// All 240 display rows.
inline void RenderLCDToImage(uint8_t* rgb, uint8_t* alpha, int orientation, const uint8_t* rows,
                             uint32_t setColour, uint32_t clearColour, int shift, int offX, int offY,
                             int bytesPerRow)
{
    RenderLCDRowsToImage(rgb, alpha, orientation, rows, setColour, clearColour, shift, offX, offY, bytesPerRow, 0,
                         kDisplayHeight);
}

// Where the upright display's rectangle (x, y, w, h) lands in the image of
// an orientation (the same turns as RenderLCDToImage).
struct DisplayRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const DisplayRect&) const = default;
};

inline DisplayRect OrientedDisplayRect(int orientation, DisplayRect r)
{
    int W, H;
    OrientedDisplaySize(orientation, &W, &H);
    switch (orientation) {
    case 1: return {W - r.y - r.h, r.x, r.h, r.w};
    case 2: return {W - r.x - r.w, H - r.y - r.h, r.w, r.h};
    case 3: return {r.y, H - r.x - r.w, r.h, r.w};
    default: return r;
    }
}

// Rectangles of the upright display that together hold every pixel whose bit
// differs between two row buffers: changed stretches of a row (split where
// kChangeGap or more bytes in between are unchanged) join the rectangle they
// overlap on the row above. Returns how many (at most maxRects; past that,
// one rectangle around everything); rowChanged, when given, gets one flag
// per display row.
constexpr int kChangeGap = 2;

inline int ChangedDisplayRects(const uint8_t* before, const uint8_t* after, int bytesPerRow, DisplayRect* rects,
                               int maxRects, bool* rowChanged = nullptr)
{
    int count = 0;
    bool overflow = false;
    int top = kDisplayHeight, bottom = -1, left = kDisplayWidth, right = -1; // around everything
    for (int r = 0; r < kDisplayHeight; ++r) {
        const uint8_t* a = before + r * bytesPerRow;
        const uint8_t* b = after + r * bytesPerRow;
        bool any = false;
        if (std::memcmp(a, b, kDisplayWidth / 8) == 0) { // most rows: one wide compare
            if (rowChanged)
                rowChanged[r] = false;
            continue;
        }
        for (int i = 0; i < kDisplayWidth / 8;) {
            if (i + 8 <= kDisplayWidth / 8 && std::memcmp(a + i, b + i, 8) == 0) {
                i += 8;
                continue;
            }
            if (a[i] == b[i]) {
                ++i;
                continue;
            }
            // A stretch from byte i to byte last, gaps shorter than kChangeGap included.
            int last = i;
            for (int j = i + 1; j < kDisplayWidth / 8 && j <= last + kChangeGap; ++j)
                if (a[j] != b[j])
                    last = j;
            const int x0 = i * 8 + (__builtin_clz(unsigned(a[i] ^ b[i])) - 24); // bit 7 is the leftmost pixel
            const int x1 = last * 8 + 7 - __builtin_ctz(unsigned(a[last] ^ b[last]));
            i = last + 1;
            any = true;
            top = top < r ? top : r;
            bottom = r;
            left = left < x0 ? left : x0;
            right = right > x1 ? right : x1;
            if (overflow)
                continue;
            // Join every rectangle reaching the row above that it overlaps.
            int joined = -1;
            for (int k = 0; k < count; ++k) {
                DisplayRect& q = rects[k];
                if (q.y + q.h < r || q.x > x1 + 8 * kChangeGap || q.x + q.w <= x0 - 8 * kChangeGap)
                    continue;
                if (joined < 0) {
                    joined = k;
                    const int l = q.x < x0 ? q.x : x0, rt = q.x + q.w - 1 > x1 ? q.x + q.w - 1 : x1;
                    q = {l, q.y, rt - l + 1, r - q.y + 1};
                } else {
                    DisplayRect& p = rects[joined];
                    const int l = p.x < q.x ? p.x : q.x;
                    const int rt = p.x + p.w > q.x + q.w ? p.x + p.w : q.x + q.w;
                    const int t = p.y < q.y ? p.y : q.y;
                    p = {l, t, rt - l, r - t + 1};
                    q = rects[--count];
                    --k;
                }
            }
            if (joined < 0) {
                if (count == maxRects)
                    overflow = true;
                else
                    rects[count++] = {x0, r, x1 - x0 + 1, 1};
            }
        }
        if (rowChanged)
            rowChanged[r] = any;
    }
    if (bottom < 0)
        return 0;
    if (overflow || maxRects < 1) {
        if (maxRects < 1)
            return 0;
        rects[0] = {left, top, right - left + 1, bottom - top + 1};
        return 1;
    }
    return count;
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
