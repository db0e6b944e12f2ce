// The GIF writer behind images saved under ".gif" names: one image, palette
// black, white, red, blue, masked-out pixels as the transparent index 2,
// LZW-coded on the fly. One process-wide encoder: one file at a time, game
// thread only. Its LZW coder is also the screen recorder's (GifLZW: one per
// caller, so any thread may use its own).
#pragma once
#include <stdint.h>
#include "foundation/file_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

// The image data of one GIF frame: pixel values below 1 << codeSize, a clear
// code first, codes packed least-significant bit first into 255-byte
// sub-blocks (each handed to put with its length byte in front), and the
// table restarting with a clear code once its last code (4095) is given.
enum { kGifLZWCodes = 4096 };
typedef void (*gif_PutBytes)(void* context, const uint8_t* bytes, int count);
typedef struct GifLZW {
    gif_PutBytes put;
    void* context;
    uint16_t* table;    // caller's kGifLZWCodes << codeSize entries: the child code of (code, pixel), 0 for none
    int codeSize;       // 2..8
    int current;        // code of the current string, -1 for none
    int nextCode;
    int codeWidth;
    uint32_t bits;      // pending bits, least significant first
    int bitCount;       // 0..7 between codes
    int blockFill;
    uint8_t block[256]; // the length byte, then up to 255 data bytes
} GifLZW;

// Starts a frame's data: clears the table and writes the clear code.
void gif_lzwBegin(GifLZW* coder, int codeSize, uint16_t* table, gif_PutBytes put, void* context);
// Codes count pixels, each a value below 1 << codeSize (higher bits are ignored).
void gif_lzwAddPixels(GifLZW* coder, const uint8_t* pixels, int count);
// Writes the last string's code, the end code, the last sub-block and the
// zero-length terminator.
void gif_lzwEnd(GifLZW* coder);

// Writes the whole file from the handle's position; the caller closes it.
// 1 when every byte was written, 0 when a write failed or the arguments
// are unusable (null pixels, negative or oversized sizes, rowbytes short
// of the width).
int gif_encodeLZW(FileHandle* file, const uint8_t* pixels, const uint8_t* mask, int width, int height, int rowbytes);

#ifdef __cplusplus
}
#endif
