// The GIF writer behind images saved under ".gif" names: one image, palette
// black, white, red, blue, masked-out pixels as the transparent index 2,
// LZW-coded on the fly. One process-wide encoder: one file at a time, game
// thread only.
#pragma once
#include <stdint.h>
#include "foundation/file_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

// Writes the whole file from the handle's position; the caller closes it.
// 1 when every byte was written, 0 when a write failed or the arguments
// are unusable (null pixels, negative or oversized sizes, rowbytes short
// of the width).
int gif_encodeLZW(FileHandle* file, const uint8_t* pixels, const uint8_t* mask, int width, int height, int rowbytes);
// Appends one code of `width` bits to the image data of the file being written.
void gif_writeCode(int code, int width);

#ifdef __cplusplus
}
#endif
