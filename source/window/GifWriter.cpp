// The animated-GIF writer of screen recordings (see GifWriter.h). The image
// data is coded by the runtime's GIF LZW coder.
#include "window/GifWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "RuntimeSeam.h"

namespace {

constexpr size_t kOutBytes = 64 * 1024;

// Shared by all writers in the process; null means write(2).
gif_WriteFunction gWrite = nullptr;

} // namespace

struct GifWriter {
    uint16_t width, height;
    int codeSize;
    int backgroundIndex;
    int fd;
    int frameCount;
    uint8_t* frame;
    // Null when frames are compared with a background index; otherwise the reference for the next
    // frame. Both pixel buffers lie in the same allocation as the struct, so they are not freed on
    // their own.
    uint8_t* previous;
    uint16_t* table; // the LZW coder's, kGifLZWCodes << codeSize entries
    GifLZW coder;
    // Buffered output and the sticky result of every write so far.
    size_t outLength;
    int failed;
    uint8_t out[kOutBytes];
};

namespace {

// Empties the buffer, going on after a partial write and retrying one interrupted by a signal. Any
// other error, or a write of 0 bytes, sets failed for good, and later output is discarded.
void flushOut(GifWriter* w)
{
    size_t done = 0;
    while (!w->failed && done < w->outLength) {
        const ssize_t n = gWrite ? gWrite(w->fd, w->out + done, w->outLength - done)
                                 : write(w->fd, w->out + done, w->outLength - done);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            w->failed = 1;
    }
    // Reset after a failure too: putBytes relies on a flush making room, or its loop would not
    // end.
    w->outLength = 0;
}

void putBytes(GifWriter* w, const void* bytes, size_t count)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        if (w->outLength == kOutBytes)
            flushOut(w);
        size_t n = kOutBytes - w->outLength;
        if (n > count)
            n = count;
        memcpy(w->out + w->outLength, p, n);
        w->outLength += n;
        p += n;
        count -= n;
    }
}

void putByte(GifWriter* w, uint8_t b) { putBytes(w, &b, 1); }

// The coder's output callback; writer is the pointer handed to gif_lzwBegin.
void putCoded(void* writer, const uint8_t* bytes, int count)
{
    putBytes(static_cast<GifWriter*>(writer), bytes, size_t(count));
}

void putU16(GifWriter* w, unsigned v)
{
    // Low byte first, as GIF requires: 400 (0x0190) becomes 0x90, 0x01.
    const uint8_t b[2] = {uint8_t(v & 0xFF), uint8_t((v >> 8) & 0xFF)};
    putBytes(w, b, 2);
}

} // namespace

static const uint8_t kBaseColours[16][3] = {
    {0, 0, 0},      {170, 0, 0},    {0, 170, 0},    {170, 85, 0},   {0, 0, 170},    {170, 0, 170},
    {0, 170, 170},  {170, 170, 170}, {85, 85, 85},  {255, 85, 85},  {85, 255, 85},  {255, 255, 85},
    {85, 85, 255},  {255, 85, 255}, {85, 255, 255}, {255, 255, 255},
};

// Fills the table in a fixed order until entries colours are written: 16 base colours, a 6 x 6 x 6
// cube and 24 greys, together 256. A 4-bit table therefore holds just the base colours. When copy
// is given it must have room for 3 * entries bytes.
static void putBuiltInTable(GifWriter* w, int entries, uint8_t* copy)
{
    int written = 0;
    auto put = [&](uint8_t r, uint8_t g, uint8_t b) {
        const uint8_t rgb[3] = {r, g, b};
        putBytes(w, rgb, 3);
        if (copy)
            memcpy(copy + 3 * written, rgb, 3);
        ++written;
    };
    for (int i = 0; i < 16 && written < entries; ++i)
        put(kBaseColours[i][0], kBaseColours[i][1], kBaseColours[i][2]);
    for (int r = 0; r < 6 && written < entries; ++r)
        for (int g = 0; g < 6 && written < entries; ++g)
            for (int b = 0; b < 6 && written < entries; ++b)
                put(uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51));
    // The greys run from 10 to 244; black and white are already among the base colours.
    for (int i = 1; i <= 24 && written < entries; ++i) {
        const uint8_t v = uint8_t(255 * i / 25);
        put(v, v, v);
    }
}

GifWriter* gif_create(const char* path, uint16_t width, uint16_t height, uint8_t* palette, int depth,
                      int backgroundIndex, int loop)
{
    const int bits = depth < 0 ? -depth : depth;
    if (!path || bits < 1 || bits > 8)
        return nullptr;
    const size_t pixels = size_t(width) * size_t(height);
    const size_t buffers = backgroundIndex < 0 ? 2 * pixels : pixels;
    // calloc also gives the starting state: no failure, no frames, empty output and both pixel
    // buffers at index 0.
    GifWriter* w = static_cast<GifWriter*>(calloc(1, sizeof(GifWriter) + buffers));
    if (!w)
        return nullptr;
    w->fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (w->fd < 0) {
        free(w);
        return nullptr;
    }
    // GIF image data needs a code size of at least 2, even with a two-colour table.
    w->codeSize = bits < 2 ? 2 : bits;
    w->table = static_cast<uint16_t*>(malloc((size_t(kGifLZWCodes) << w->codeSize) * sizeof(uint16_t)));
    if (!w->table) {
        close(w->fd);
        free(w);
        return nullptr;
    }
    w->width = width;
    w->height = height;
    w->backgroundIndex = backgroundIndex;
    w->frame = reinterpret_cast<uint8_t*>(w + 1);
    w->previous = backgroundIndex < 0 ? w->frame + pixels : nullptr;

    putBytes(w, "GIF89a", 6);
    putU16(w, width);
    putU16(w, height);
    // The low three bits give the table size as a power of two: bits = 1 stores 0 for two entries,
    // bits = 8 stores 7 for 256.
    const uint8_t screen[3] = {uint8_t(0xF0 | (bits - 1)), uint8_t(backgroundIndex & 0xFF), 0};
    putBytes(w, screen, 3);
    const int entries = 1 << bits;
    // The caller's palette must hold 3 * entries bytes, 6 for depth 1. Without a palette the
    // built-in table is written even for a positive depth.
    if (palette && depth >= 0)
        putBytes(w, palette, size_t(3 * entries));
    else
        putBuiltInTable(w, entries, palette);
    if (loop >= 0 && loop <= 65535) {
        const uint8_t ext[3] = {0x21, 0xFF, 0x0B};
        putBytes(w, ext, 3);
        putBytes(w, "NETSCAPE2.0", 11);
        putByte(w, 0x03);
        putByte(w, 0x01);
        putU16(w, unsigned(loop));
        putByte(w, 0x00);
    }
    // Flushed at once so that a file that cannot be written is reported here, before any frame is
    // coded.
    flushOut(w);
    if (w->failed) {
        close(w->fd);
        free(w->table);
        free(w);
        return nullptr;
    }
    return w;
}

// With a negative backgroundIndex the pointer changes after each gif_add_frame, so it must not be
// kept across frames.
uint8_t* gif_frameBuffer(GifWriter* w) { return w ? w->frame : nullptr; }

// The smallest rectangle holding every pixel that differs from the reference;
// false when none does.
static bool changedArea(const GifWriter* w, int* left, int* top, int* right, int* bottom)
{
    const int width = w->width, height = w->height;
    const uint8_t* cur = w->frame;
    const uint8_t* ref = w->previous;
    const uint8_t bg = uint8_t(w->backgroundIndex);
    auto rowDiffers = [&](int y) {
        const uint8_t* c = cur + size_t(y) * size_t(width);
        if (ref)
            return memcmp(c, ref + size_t(y) * size_t(width), size_t(width)) != 0;
        for (int x = 0; x < width; ++x)
            if (c[x] != bg)
                return true;
        return false;
    };
    int y0 = 0;
    while (y0 < height && !rowDiffers(y0))
        ++y0;
    if (y0 == height)
        return false;
    // Row y0 is known to differ, so the search from below can stop there at the latest.
    int y1 = height - 1;
    while (y1 > y0 && !rowDiffers(y1))
        --y1;
    // The bounds start outside the row and only widen. Once a row has given 10 and 20, the next
    // rows are searched only left of 10 and right of 20.
    int x0 = width, x1 = -1;
    for (int y = y0; y <= y1; ++y) {
        const uint8_t* c = cur + size_t(y) * size_t(width);
        const uint8_t* r = ref ? ref + size_t(y) * size_t(width) : nullptr;
        for (int x = 0; x < x0; ++x)
            if (c[x] != (r ? r[x] : bg)) {
                x0 = x;
                break;
            }
        for (int x = width - 1; x > x1; --x)
            if (c[x] != (r ? r[x] : bg)) {
                x1 = x;
                break;
            }
    }
    *left = x0;
    *top = y0;
    *right = x1;
    *bottom = y1;
    return true;
}

int gif_add_frame(GifWriter* w, uint16_t delay)
{
    if (!w)
        return -1;
    if (delay != 0 || w->backgroundIndex >= 0) {
        // 0x05 leaves the frame on screen, as comparing with the previous frame needs; 0x09
        // restores the background after it, as comparing with the background index needs.
        const uint8_t flags = w->backgroundIndex >= 0 ? 0x09 : 0x05;
        const uint8_t gce[4] = {0x21, 0xF9, 0x04, flags};
        putBytes(w, gce, 4);
        putU16(w, delay);
        putByte(w, uint8_t(w->backgroundIndex & 0xFF));
        putByte(w, 0x00);
    }
    int left = 0, top = 0, right = w->width - 1, bottom = w->height - 1;
    // The first frame is written whole. In a later unchanged frame the top left pixel equals its
    // reference, so writing it alters nothing.
    if (w->frameCount > 0 && !changedArea(w, &left, &top, &right, &bottom)) {
        left = top = right = bottom = 0; // a 1 by 1 area carries the delay
    }
    const int areaWidth = right - left + 1, areaHeight = bottom - top + 1;
    putByte(w, ',');
    putU16(w, unsigned(left));
    putU16(w, unsigned(top));
    putU16(w, unsigned(areaWidth));
    putU16(w, unsigned(areaHeight));
    putByte(w, 0x00);
    // Must be the same code size that gif_lzwBegin gets, or a decoder would misread the data.
    putByte(w, uint8_t(w->codeSize));

    gif_lzwBegin(&w->coder, w->codeSize, w->table, putCoded, w);
    for (int y = top; y <= bottom; ++y)
        gif_lzwAddPixels(&w->coder, w->frame + size_t(y) * w->width + size_t(left), areaWidth);
    gif_lzwEnd(&w->coder);

    ++w->frameCount;
    // The frame just written becomes the reference, and the older buffer goes to the caller with
    // its old pixels, so it must be filled completely.
    if (w->previous) {
        uint8_t* t = w->previous;
        w->previous = w->frame;
        w->frame = t;
    }
    // A write error shows only once the buffer is flushed, so 0 here can still be followed by -1
    // from gif_close.
    return w->failed ? -1 : 0;
}

// The writer is closed and freed whatever the result, so the pointer must not be used afterwards.
int gif_close(GifWriter* w)
{
    if (!w)
        return 0;
    putByte(w, ';');
    flushOut(w);
    int failed = w->failed;
    // The system may report a delayed write error only at close, so it counts as a failure too.
    if (close(w->fd) != 0)
        failed = 1;
    free(w->table);
    free(w);
    return failed ? -1 : 0;
}

void gif_setWriteFunction(gif_WriteFunction write) { gWrite = write; }
