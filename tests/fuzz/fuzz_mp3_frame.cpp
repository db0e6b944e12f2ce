// MP3 data from outside: the input is a byte stream decoded frame by frame
// through the bit reservoir (and, every few frames, in direct mode), then fed
// to a file player as a read-callback stream. Nothing may read or write
// outside its buffers, whatever the headers and side information say.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "foundation/allocator.h"
#include "sound/FilePlayer.h"
#include "sound/MP3Decoder.h"
#include "sound/SoundLib.h"
#include "sound/fileplayer_internal.h"

namespace {

struct Stream {
    const uint8_t* data;
    size_t size, at;
};

int readStream(uint8_t* buffer, int count, void* u)
{
    Stream* s = (Stream*)u;
    size_t n = s->size - s->at < (size_t)count ? s->size - s->at : (size_t)count;
    if (buffer && n) memcpy(buffer, s->data + s->at, n);
    s->at += n;
    return (int)n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MP3Decoder* d = MP3Decoder_new();
    if (d == nullptr) return 0;
    std::vector<int16_t> out(1152 * 2 + 8);
    size_t pos = 0;
    int frames = 0;
    while (pos + 4 < size && frames < 400) {
        int k = MP3_findSync(data + pos, (int)(size - pos));
        if (k < 0) break;
        pos += (size_t)k;
        const uint8_t* p = data + pos;
        int len = (int)(size - pos), samples = 0;
        int main = MP3Decoder_readFrameHeader(d, &p, &len, &samples);
        if (main < 0) {
            ++pos;
            continue;
        }
        if (samples > 1152 * 2) __builtin_trap();
        MP3Decoder_decodeFrame(d, &p, &len, out.data(), frames % 9 == 8);
        size_t next = (size_t)(p - data);
        pos = next > pos ? next : pos + 1;
        ++frames;
    }
    MP3Decoder_free(d);

    FilePlayer* player = (FilePlayer*)vx_malloc(sizeof(FilePlayer));
    if (player == nullptr) return 0;
    FilePlayer_init(player);
    Stream s{data, size, 0};
    FilePlayer_setStreamSource(player, readStream, &s, 4410);
    for (int i = 0; i < 64 && s.at < size; ++i) {
        FilePlayer_decodeMP3Frame(player);
        RingBuffer_clear(&player->buffer);
    }
    FilePlayer_getBufferedTime(player);
    SoundSource_release(&player->source);
    SoundLib_reset();
    return 0;
}
