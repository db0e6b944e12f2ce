// Display row output: one display row of a frame as the display shows it,
// through the vertical flip, scale, mosaic, horizontal offset, inversion and
// horizontal flip, in that order. Whole-byte table lookups into a stack
// scratch row; no allocation per row.
#include <string.h>

#include "graphics/LCDFrame.h"
#include "graphics/graphics_internal.h"

// Turns a frame's bitmap into the 50-byte rows the display shows, and tells which display rows
// need sending. sourceRow maps a display row back to a bitmap row, and both
// LCDFrame_copyDisplayRow and LCDFrame_isDisplayRowDirty go through it, so the two agree on what a
// row shows. The copy then works left to right on whole bytes, using tables filled once during
// static initialisation. LCDFrame_copyDisplayBitmap repeats the row copy for a full screen, or
// copies the bitmap's bytes directly when no display setting it tests is on.
enum { kRowBytes = 50 };

namespace {
struct Tables {
    uint16_t widen2[256];  // each bit doubled, high nibble first
    uint32_t widen4[256];  // each 2-bit pair -> 0x00/0x0F/0xF0/0xFF, as 4 bytes in order
    uint8_t reverse8[256];
    Tables();
};
}  // namespace

Tables::Tables()
{
    for (int v = 0; v < 256; v++) {
        uint16_t w = 0;
        // For example 0xA0 has bits 0 and 2 from the left set, giving 0xC000 | 0x0C00 = 0xCC00.
        for (int i = 0; i < 8; i++)
            if (v & (0x80 >> i)) w |= (uint16_t)(0xC000 >> (2 * i));
        widen2[v] = w;
        uint8_t bytes[4];
        for (int p = 0; p < 4; p++) {
            static const uint8_t pair[4] = { 0x00, 0x0F, 0xF0, 0xFF };
            bytes[p] = pair[(v >> (6 - 2 * p)) & 3];
        }
        // Copied as bytes, so the leftmost pixels come first in memory on either byte order: 0xB4
        // holds pairs 2, 3, 1, 0 and gives F0 FF 0F 00. Readers must use memcpy too, not shifts.
        memcpy(&widen4[v], bytes, 4);
        uint8_t r = 0;
        for (int i = 0; i < 8; i++)
            if (v & (1 << i)) r |= (uint8_t)(0x80 >> i);
        reverse8[v] = r;
    }
}

static const Tables tables;
#define widen2 tables.widen2
#define widen4 tables.widen4
#define reverse8 tables.reverse8

// Enlarges the leftmost 400 >> s pixels to fill all 50 bytes. At s = 2 that is 100 pixels: 12
// source bytes make 48 output bytes and half of the thirteenth makes the last two. The default
// case serves a factor of 8. The buffers must not overlap.
static void scaleRow(const uint8_t* src, uint8_t* out, int s)
{
    switch (s) {
    case 0: memcpy(out, src, kRowBytes); break;
    case 1:
        for (int i = 0; i < 25; i++) {
            out[2 * i] = (uint8_t)(widen2[src[i]] >> 8);
            out[2 * i + 1] = (uint8_t)widen2[src[i]];
        }
        break;
    case 2:
        for (int i = 0; i < 12; i++) memcpy(out + 4 * i, &widen4[src[i]], 4);
        {
            uint8_t tail[4];
            memcpy(tail, &widen4[src[12]], 4);
            out[48] = tail[0];
            out[49] = tail[1];
        }
        break;
    default:
        for (int i = 0; i < 6; i++)
            for (int k = 0; k < 8; k++) out[8 * i + k] = (src[i] & (0x80 >> k)) ? 0xFF : 0x00;
        out[48] = (src[6] & 0x80) ? 0xFF : 0x00;
        out[49] = (src[6] & 0x40) ? 0xFF : 0x00;
        break;
    }
}

// Groups of g display pixels (g a power of two) take their first pixel.
static void mosaicRow(uint8_t* row, int g)
{
    if (g >= 8) {
        int gb = g / 8;
        // Groups of 8 or more are whole bytes: g = 32 gives 4 bytes, and the last group, starting
        // at byte 48, is cut to two by the row bound.
        for (int i = 0; i < kRowBytes; i += gb) {
            uint8_t v = (row[i] & 0x80) ? 0xFF : 0x00;
            for (int k = i; k < i + gb && k < kRowBytes; k++) row[k] = v;
        }
        return;
    }
    for (int i = 0; i < kRowBytes; i++) {
        uint8_t b = row[i], out = 0;
        for (int p = 0; p < 8; p += g) {
            // With g = 2 and p = 2 the mask is 3 << 4 = 0x30, the third and fourth pixels.
            uint8_t groupMask = (uint8_t)(((1u << g) - 1) << (8 - p - g));
            if (b & (0x80 >> p)) out |= groupMask;
        }
        row[i] = out;
    }
}

// Undoes the vertical steps in display order. Row 10 with offset 4, scale shift 1 and mosaic 1
// gives 6 >> 1 = 3, then 2. The result may be negative or past the end, so callers must check it;
// the right shift keeps negative values negative.
static int sourceRow(const LCDFrame* f, int y)
{
    int yy = (screenFlip & 2) ? LCD_ROWS - 1 - y : y;
    int r = (yy - LCDFrame_offsetY(f)) >> LCDFrame_scaleShift(f);
    int my = LCDFrame_mosaicY(f);
    if (my > 0) r &= ~((1 << my) - 1);
    return r;
}

void LCDFrame_copyDisplayRow(const LCDFrame* f, int y, uint8_t* out)
{
    int s = LCDFrame_scaleShift(f), mx = LCDFrame_mosaicX(f), ox = LCDFrame_offsetX(f);
    uint8_t fill = f->backgroundColor == kColorWhite ? 0xFF : 0x00;
    uint8_t inv = LCDFrame_isInverted(f) ? 0xFF : 0x00;
    int r = sourceRow(f, y);
    // Rows outside the scaled picture show only background. The bytes are uniform, so inversion is
    // applied here and the horizontal flip can be skipped.
    if (r < 0 || r >= (LCD_ROWS >> s) || r >= f->bitmap->height) {
        memset(out, fill ^ inv, kRowBytes);
        return;
    }
    uint8_t scratch[56];
    bool direct = mx == 0 && ox == 0;
    uint8_t* row = direct ? out : scratch;
    scaleRow(LCDBitmap_rowPtr(f->bitmap, r), row, s);
    // The row is already scaled, so the group size includes the scale: mx = 1 and s = 1 make
    // groups of 4 display pixels.
    if (mx > 0) mosaicRow(row, 1 << (mx + s));
    if (ox != 0) {
        // Splits the offset into whole bytes and 0 to 7 remaining bits. For ox = -3, B is -1 and b
        // is 5, so each output byte joins the low 5 bits of row[i] with the top 3 of row[i + 1].
        int B = gfx_floorDiv(ox, 8), b = ox - 8 * B;
        if (B < -49 || B > 49) {
            memset(out, fill, kRowBytes);
        } else {
            for (int i = 0; i < kRowBytes; i++) {
                int k = i - B;
                uint8_t hi = (k >= 0 && k < kRowBytes) ? row[k] : fill;
                uint8_t lo = (k - 1 >= 0 && k - 1 < kRowBytes) ? row[k - 1] : fill;
                out[i] = b == 0 ? hi : (uint8_t)((hi >> b) | (lo << (8 - b)));
            }
        }
    } else if (!direct) {
        memcpy(out, row, kRowBytes);
    }
    // Runs after the offset so that the background shifted in at the edges is inverted as well.
    if (inv)
        for (int i = 0; i < kRowBytes; i++) out[i] = (uint8_t)~out[i];
    if (screenFlip & 1) {
        // Both bytes are read before either is written, since the swap is in place. The even row
        // length leaves no middle byte.
        for (int i = 0; i < kRowBytes / 2; i++) {
            uint8_t a = out[i], z = out[kRowBytes - 1 - i];
            out[i] = reverse8[z];
            out[kRowBytes - 1 - i] = reverse8[a];
        }
    }
}

int LCDFrame_isDisplayRowDirty(const LCDFrame* f, int y)
{
    if (f->frameFlags & kFrameAllDirty) return 1;
    int r = sourceRow(f, y);
    if (r < 0 || r >= LCD_ROWS) return 0;
    // One bit per bitmap row, leftmost bit first: row 10 is byte 1, shifted right by 5.
    return (f->dirtyRows[r >> 3] >> (7 - (r & 7))) & 1;
}

LCDBitmap* LCDFrame_copyDisplayBitmap(const LCDFrame* f)
{
    LCDBitmap* b = LCDBitmap_newWithData(nullptr, nullptr, LCD_COLUMNS, LCD_ROWS, LCD_ROWSIZE);
    if (!b) return nullptr;
    if (f->displayWord & 0x03FFFFFFu) {
        for (int y = 0; y < LCD_ROWS; y++) LCDFrame_copyDisplayRow(f, y, LCDBitmap_rowPtr(b, y));
    } else {
        // Limits the copy to what both bitmaps hold, as the frame's bitmap may be smaller or
        // larger than the screen.
        int rows = gfx_min(f->bitmap->height, LCD_ROWS);
        int n = gfx_min(f->bitmap->rowbytes, LCD_ROWSIZE);
        for (int y = 0; y < rows; y++) memcpy(LCDBitmap_rowPtr(b, y), LCDBitmap_rowPtr(f->bitmap, y), (size_t)n);
    }
    return b;
}
