// Video files and frame streams from outside. Input byte 0 picks the form:
// even, the rest is a whole ".vxv" file that is opened and rendered along a
// route taken from its last bytes; odd, bytes 1-5 give a picture size and a
// mode and the rest is one frame stream inflated onto an exactly sized
// context, read in pieces of varying size. ASan sees any write past it.
#include <stdint.h>
#include <string.h>

#include <string>

#include "foundation/allocator.h"
#include "graphics/LCDBitmap.h"
#include "graphics/LCDVideoPlayer.h"
#include "../graphics/video_memfile.h"

namespace {

struct Piece {
    const uint8_t* data;
    size_t size, pos;
    unsigned step;
};

int readPiece(void* handle, void* buffer, unsigned int length)
{
    Piece* p = (Piece*)handle;
    size_t n = length < p->step ? length : p->step;
    if (n > p->size - p->pos) n = p->size - p->pos;
    memcpy(buffer, p->data + p->pos, n);
    p->pos += n;
    p->step = p->step * 7 % 509 + 1;
    return (int)n;
}

void wholeFile(const uint8_t* data, size_t size)
{
    memfile::files()["/f.vxv"] = std::string((const char*)data, size);
    FileHandle* f = memfile::openRaw("/f.vxv", kFileReadBundle);
    LCDVideoPlayer* p = LCDVideoPlayer_openFile(f);
    if (p == nullptr) {
        vx_fileClose(f);
        return;
    }
    // Pictures beyond 4 Mpixels only test the allocator.
    if (p->frameCount > 0 && (uint64_t)p->width * p->height <= (1u << 22)) {
        size_t tail = size < 8 ? size : 8;
        for (size_t i = 0; i < tail; i++) LCDVideoPlayer_renderFrame(p, data[size - 1 - i] % p->frameCount);
        for (int n = p->frameCount - 1; n >= 0 && n >= p->frameCount - 4; n--) LCDVideoPlayer_renderFrame(p, n);
    }
    LCDVideoPlayer_close(p);
    vx_free(p);
}

void oneStream(const uint8_t* data, size_t size)
{
    if (size < 6) return;
    int width = (data[1] | data[2] << 8) & 0x3FF, height = (data[3] | data[4] << 8) & 0x3FF;
    int mode = data[5] & 3;
    LCDVideoPlayer p;
    if (!newLCDVideoPlayer(&p)) return;
    p.width = (uint16_t)width;
    p.height = (uint16_t)height;
    LCDBitmap* ctx = LCDBitmap_new(width, height, 0);
    if (ctx != nullptr && LCDVideoPlayer_setContext(&p, ctx)) {
        Piece piece = { data + 6, size - 6, 0, (unsigned)(data[0] >> 1) + 1 };
        vx_reader reader = { &piece, readPiece, nullptr };
        LCDVideoPlayer_drawFrame(&p, mode, (unsigned int)(size - 6), &reader);
        LCDVideoPlayer_setContext(&p, nullptr);
    }
    LCDBitmap_free(ctx);
    LCDVideoPlayer_close(&p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    memfile::Scope scope;
    if (data[0] & 1)
        oneStream(data, size);
    else
        wholeFile(data + 1, size - 1);
    return 0;
}
