// GIF writer. Pixel values are 0 black, 1 white, 2 transparent, so the LZW
// string table is a trie of 4096 x 3 entries (0xFFFF = no child). Codes are
// packed LSB first into 255-byte sub-blocks. A failed write is sticky: the
// encoder stops writing and reports 0 at the end.
#include "graphics/gif_writer.h"

#include <string.h>

#include "foundation/file.h"

namespace {

enum {
    kClearCode = 4,
    kEndCode = 5,
    kFirstCode = 6,
    kMaxCode = 4095,
    kStartWidth = 3,
    kNoEntry = 0xFFFF
};

struct GifEncoder {
    FileHandle* file;
    uint32_t bits;      // pending bits, LSB first
    int bitCount;       // 0..7 between codes
    uint8_t block[255];
    int blockFill;
    uint16_t table[4096 * 3];
    int current;        // code of the current string, -1 for none
    int nextCode;
    int codeWidth;
    bool failed;
};

GifEncoder enc;

void put(const void* data, unsigned int length)
{
    if (enc.failed || length == 0) return;
    if (vx_fileWrite(enc.file, data, length) != (int)length) enc.failed = true;
}

void flushBlock()
{
    if (enc.blockFill == 0) return;
    uint8_t n = (uint8_t)enc.blockFill;
    put(&n, 1);
    put(enc.block, (unsigned int)enc.blockFill);
    enc.blockFill = 0;
}

void appendByte(uint8_t b)
{
    enc.block[enc.blockFill++] = b;
    if (enc.blockFill == 255) flushBlock();
}

void resetTable()
{
    memset(enc.table, 0xFF, sizeof enc.table);
    enc.nextCode = kFirstCode;
    enc.codeWidth = kStartWidth;
}

void addPixel(int p)
{
    if (enc.current < 0) {
        enc.current = p;
        return;
    }
    uint16_t& slot = enc.table[enc.current * 3 + p];
    if (slot != kNoEntry) {
        enc.current = slot;
        return;
    }
    int stored = enc.nextCode;
    slot = (uint16_t)stored;
    gif_writeCode(enc.current, enc.codeWidth);
    enc.current = p;
    if (stored == kMaxCode) {
        gif_writeCode(kClearCode, enc.codeWidth);
        resetTable();
        return;
    }
    if ((stored & (stored - 1)) == 0) enc.codeWidth++;
    enc.nextCode++;
}

void putLE16(uint8_t* p, int v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

}  // namespace

extern "C" void gif_writeCode(int code, int width)
{
    enc.bits |= (uint32_t)code << enc.bitCount;
    enc.bitCount += width;
    while (enc.bitCount > 7) {
        appendByte((uint8_t)enc.bits);
        enc.bits >>= 8;
        enc.bitCount -= 8;
    }
}

extern "C" int gif_encodeLZW(FileHandle* file, const uint8_t* pixels, const uint8_t* mask, int width, int height,
                             int rowbytes)
{
    if (file == nullptr || pixels == nullptr || width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF ||
        rowbytes < (width + 7) / 8)
        return 0;

    enc.file = file;
    enc.bits = 0;
    enc.bitCount = 0;
    enc.blockFill = 0;
    enc.current = -1;
    enc.failed = false;
    resetTable();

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

    // Decoders expect the code stream to open with a clear code.
    gif_writeCode(kClearCode, enc.codeWidth);
    for (int y = 0; y < height && !enc.failed; y++) {
        const uint8_t* prow = pixels + (size_t)y * (size_t)rowbytes;
        const uint8_t* mrow = mask ? mask + (size_t)y * (size_t)rowbytes : nullptr;
        for (int x = 0; x < width; x++) {
            int bit = 7 - (x & 7);
            int p;
            if (mrow && !((mrow[x >> 3] >> bit) & 1))
                p = 2;
            else
                p = (prow[x >> 3] >> bit) & 1;
            addPixel(p);
        }
    }
    if (enc.current >= 0) {
        gif_writeCode(enc.current, enc.codeWidth);
        // The decoder adds an entry for that last code too; when its next
        // code would not fit, it reads the end code one bit wider.
        if (enc.codeWidth < 12 && enc.nextCode == (1 << enc.codeWidth)) enc.codeWidth++;
    }
    gif_writeCode(kEndCode, enc.codeWidth);
    if (enc.bitCount > 0) {
        appendByte((uint8_t)enc.bits);
        enc.bits = 0;
        enc.bitCount = 0;
    }
    flushBlock();
    static const uint8_t tail[2] = { 0, 0x3B };
    put(tail, sizeof tail);
    // Buffered bytes that cannot reach the disk are a failed write too.
    if (!enc.failed && vx_fileFlush(enc.file) != 0) enc.failed = true;
    enc.file = nullptr;
    return enc.failed ? 0 : 1;
}
