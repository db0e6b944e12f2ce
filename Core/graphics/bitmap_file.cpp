// Bitmaps written back to disk: the compiled image layout (the block behind
// a 16-byte "Vantorix IMG" header), or a GIF for names ending in ".gif".
#include "graphics/bitmap_file.h"

#include <string.h>

#include "foundation/file.h"
#include "foundation/platform.h"
#include "graphics/gif_writer.h"

namespace {

const char kProductWord[8] = { 'V', 'a', 'n', 't', 'o', 'r', 'i', 'x' };

// Size of the block a loader reads back: planes, pad, at least 32 bytes.
uint64_t blockSize(uint32_t rowbytes, uint32_t height, bool mask)
{
    uint64_t planes = (uint64_t)rowbytes * height * (mask ? 2 : 1);
    uint32_t pad = (4 - rowbytes % 4) % 4;
    return planes + pad <= 16 ? 32 : 16 + planes + pad;
}

bool endsWithGif(const char* s, size_t len) { return len >= 4 && strcmp(s + len - 4, ".gif") == 0; }

}  // namespace

extern "C" int vx_saveBitmap(LCDBitmap* bitmap, const char* path, int raw)
{
    if (bitmap == nullptr || path == nullptr) {
        platform_reportNullArgument("vx_saveBitmap", bitmap == nullptr ? "bitmap" : "path");
        return -1;
    }
    if (raw)
        vx_fileMkdirForFileRaw(path);
    else
        vx_fileMkdirForFile(path);
    FileHandle* f = vx_fileOpen(path, raw ? (kFileRaw | kFileWrite) : kFileWrite);
    if (f == nullptr)
        return -1;
    size_t len = strlen(path);
    const uint8_t* pixels = LCDBitmap_getPixelPlane(bitmap);
    const uint8_t* mask = LCDBitmap_getMaskPlane(bitmap);
    if (len >= 5 && endsWithGif(path, len)) {
        int r = gif_encodeLZW(f, pixels, mask, bitmap->width, bitmap->height, bitmap->rowbytes);
        vx_fileClose(f);
        return r;
    }
    bool ok = true;
    uint8_t header[16];
    memcpy(header, kProductWord, 8);
    memcpy(header + 8, " IMG", 4);
    memset(header + 12, 0, 4);
    ok = vx_fileWrite(f, header, 16) == 16;
    bool hasMask = (bitmap->flags & kBitmapHasMask) != 0;
    if (hasMask)
        bitmap->flags |= kBitmapMaskSpace;
    else
        bitmap->flags &= (uint8_t)~kBitmapMaskSpace;
    if (!(bitmap->flags & kBitmapExternalPlanes)) {
        int size = LCDBitmap_size(bitmap);
        ok = ok && vx_fileWrite(f, bitmap, (unsigned int)size) == size;
    } else {
        LCDBitmap h = *bitmap;
        h.flags &= (uint8_t)~(kBitmapExternalPlanes | kBitmapOwnsPlanes);
        unsigned int plane = (unsigned int)bitmap->rowbytes * bitmap->height;
        ok = ok && vx_fileWrite(f, &h, 16) == 16;
        ok = ok && vx_fileWrite(f, pixels, plane) == (int)plane;
        if (hasMask)
            ok = ok && vx_fileWrite(f, mask, plane) == (int)plane;
        // The block's zero pad too, so that the file loads back as a block
        // of its own LCDBitmap_size.
        static const uint8_t zeros[32] = {};
        unsigned int written = 16 + plane * (hasMask ? 2 : 1);
        unsigned int full = (unsigned int)blockSize(h.rowbytes, h.height, hasMask);
        if (full > written)
            ok = ok && vx_fileWrite(f, zeros, full - written) == (int)(full - written);
    }
    // A write that did not reach the disk is not a saved image.
    if (vx_fileClose(f) != 0)
        ok = false;
    return ok ? 1 : -1;
}
