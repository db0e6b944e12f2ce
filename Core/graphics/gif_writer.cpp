// GIF writer. The LZW string table is a trie indexed by code and pixel value
// (0 = no child: no string's code is 0 once the first pixels are in). Codes
// are packed LSB first into 255-byte sub-blocks. A failed write is sticky:
// the image writer stops writing and reports 0 at the end.
#include "graphics/gif_writer.h"

#include <string.h>

#include "foundation/file.h"

namespace {

void flushBlock(GifLZW* c)
{
    if (c->blockFill == 0) return;
    c->block[0] = (uint8_t)c->blockFill;
    c->put(c->context, c->block, c->blockFill + 1);
    c->blockFill = 0;
}

void writeCode(GifLZW* c, int code, int width)
{
    c->bits |= (uint32_t)code << c->bitCount;
    c->bitCount += width;
    while (c->bitCount > 7) {
        c->block[1 + c->blockFill++] = (uint8_t)c->bits;
        if (c->blockFill == 255) flushBlock(c);
        c->bits >>= 8;
        c->bitCount -= 8;
    }
}

int clearCode(const GifLZW* c) { return 1 << c->codeSize; }

void resetTable(GifLZW* c)
{
    memset(c->table, 0, (size_t)kGifLZWCodes * ((size_t)1 << c->codeSize) * sizeof c->table[0]);
    c->nextCode = clearCode(c) + 2;
    c->codeWidth = c->codeSize + 1;
}

}  // namespace

extern "C" void gif_lzwBegin(GifLZW* c, int codeSize, uint16_t* table, gif_PutBytes put, void* context)
{
    c->put = put;
    c->context = context;
    c->table = table;
    c->codeSize = codeSize;
    c->current = -1;
    c->bits = 0;
    c->bitCount = 0;
    c->blockFill = 0;
    resetTable(c);
    // Decoders expect the code stream to open with a clear code.
    writeCode(c, clearCode(c), c->codeWidth);
}

extern "C" void gif_lzwAddPixels(GifLZW* c, const uint8_t* pixels, int count)
{
    const int shift = c->codeSize;
    const uint8_t valueMask = (uint8_t)((1 << shift) - 1);
    uint16_t* table = c->table;
    int current = c->current;
    int i = 0;
    if (current < 0 && count > 0) current = pixels[i++] & valueMask;
    for (; i < count; i++) {
        const int p = pixels[i] & valueMask;
        uint16_t& slot = table[((size_t)current << shift) + (size_t)p];
        if (slot != 0) {
            current = slot;
            continue;
        }
        int stored = c->nextCode;
        slot = (uint16_t)stored;
        writeCode(c, current, c->codeWidth);
        current = p;
        if (stored == kGifLZWCodes - 1) {
            writeCode(c, clearCode(c), c->codeWidth);
            resetTable(c);
            continue;
        }
        if ((stored & (stored - 1)) == 0) c->codeWidth++;
        c->nextCode++;
    }
    c->current = current;
}

extern "C" void gif_lzwEnd(GifLZW* c)
{
    if (c->current >= 0) {
        writeCode(c, c->current, c->codeWidth);
        // The decoder adds an entry for that last code too; when its next
        // code would not fit, it reads the end code one bit wider.
        if (c->codeWidth < 12 && c->nextCode == (1 << c->codeWidth)) c->codeWidth++;
    }
    writeCode(c, clearCode(c) + 1, c->codeWidth);
    if (c->bitCount > 0) {
        c->block[1 + c->blockFill++] = (uint8_t)c->bits;
        c->bits = 0;
        c->bitCount = 0;
    }
    flushBlock(c);
    static const uint8_t terminator = 0;
    c->put(c->context, &terminator, 1);
}

namespace {

// The image writer's one encoder.
struct GifImageWriter {
    FileHandle* file;
    bool failed;
    uint16_t table[kGifLZWCodes << 2];
    GifLZW coder;
};

GifImageWriter img;

void put(const void* data, unsigned int length)
{
    if (img.failed || length == 0) return;
    if (vx_fileWrite(img.file, data, length) != (int)length) img.failed = true;
}

void putCoded(void*, const uint8_t* bytes, int count) { put(bytes, (unsigned int)count); }

void putLE16(uint8_t* p, int v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

}  // namespace

extern "C" int gif_encodeLZW(FileHandle* file, const uint8_t* pixels, const uint8_t* mask, int width, int height,
                             int rowbytes)
{
    if (file == nullptr || pixels == nullptr || width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF ||
        rowbytes < (width + 7) / 8)
        return 0;

    img.file = file;
    img.failed = false;

    static const uint8_t head[44] = {
        'G', 'I', 'F', '8', '7', 'a', 0, 0, 0, 0, 0x91, 0, 0,
        0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF,
        0x21, 0xF9, 4, 0x05, 0, 0, 2, 0,
        0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2,
    };
    uint8_t header[44];
    memcpy(header, head, sizeof header);
    putLE16(header + 6, width);
    putLE16(header + 8, height);
    putLE16(header + 38, width);
    putLE16(header + 40, height);
    put(header, sizeof header);

    // Pixel values: 0 black, 1 white, 2 masked out (the transparent index).
    gif_lzwBegin(&img.coder, 2, img.table, putCoded, nullptr);
    uint8_t values[512];
    for (int y = 0; y < height && !img.failed; y++) {
        const uint8_t* prow = pixels + (size_t)y * (size_t)rowbytes;
        const uint8_t* mrow = mask ? mask + (size_t)y * (size_t)rowbytes : nullptr;
        for (int x0 = 0; x0 < width; x0 += (int)sizeof values) {
            int n = width - x0 < (int)sizeof values ? width - x0 : (int)sizeof values;
            for (int i = 0; i < n; i++) {
                int x = x0 + i;
                int bit = 7 - (x & 7);
                if (mrow && !((mrow[x >> 3] >> bit) & 1))
                    values[i] = 2;
                else
                    values[i] = (uint8_t)((prow[x >> 3] >> bit) & 1);
            }
            gif_lzwAddPixels(&img.coder, values, n);
        }
    }
    gif_lzwEnd(&img.coder);
    static const uint8_t trailer = 0x3B;
    put(&trailer, 1);
    // Buffered bytes that cannot reach the disk are a failed write too.
    if (!img.failed && vx_fileFlush(img.file) != 0) img.failed = true;
    img.file = nullptr;
    return img.failed ? 0 : 1;
}
