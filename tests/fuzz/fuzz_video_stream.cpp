// Video streams from outside: input byte 0 picks the byte ring's size and
// the piece size, the rest is the tagged stream, parsed in pieces with an
// update (on a clock that moves on) after each. Audio frames reach the MP3
// decoder, video frames the video player, data chunks a callback that reads
// them whole; nothing may read or write outside its buffers, and every
// piece is eventually taken or the parser is provably full.
#include <stdint.h>
#include <string.h>

#include "foundation/platform.h"
#include "system/web/video_stream.h"

namespace {

uint64_t now = 1;
uint64_t fakeClock() { return now; }

void readChunk(LCDVideoStream*, RingBuffer* view, int length)
{
    uint8_t buffer[256];
    while (length > 0) {
        int n = RingBuffer_read(view, buffer, length < 256 ? length : 256);
        if (n <= 0) __builtin_trap();  // the chunk's bytes must be in the ring
        length -= n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    platform_setSteadyClockSource(fakeClock);
    LCDVideoStream* s = videoStream_new();
    if (s == nullptr) return 0;
    uint8_t pick = data[0];
    videoStream_setBufferSize(s, 1024 << (pick & 7), 0);
    videoStream_setDataCallback(s, readChunk, nullptr);
    size_t piece = (size_t)(pick >> 3) * 37 + 1;
    const uint8_t* bytes = data + 1;
    size_t left = size - 1;
    int stuck = 0;
    while (left > 0 && stuck < 4) {
        int n = (int)(left < piece ? left : piece);
        int took = videoStream_parse(s, bytes, n);
        if (took < 0 || took > n) __builtin_trap();
        bytes += took;
        left -= (size_t)took;
        stuck = took == 0 ? stuck + 1 : 0;
        now += 40000;
        videoStream_update(s);
    }
    videoStream_free(s);
    platform_setSteadyClockSource(nullptr);
    return 0;
}
