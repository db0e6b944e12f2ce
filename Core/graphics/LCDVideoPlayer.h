// LCDVideoPlayer: compiled one-bit videos (".vxv") rendered frame by frame
// into a bitmap. Frames are zlib streams: key pictures, deltas XORed onto
// the previous picture, or both (so rendering can step backward cheaply).
// The file is outside data: its frame table is checked once at open and
// every stream is bounded by the picture. Game thread only.
#pragma once
#include <stdint.h>
#include "foundation/compressed_reader.h"
#include "foundation/file_backend.h"
#include "graphics/LCDBitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    kVideoFrameNone = 0,
    kVideoFrameKey = 1,
    kVideoFrameDelta = 2,
    kVideoFrameCombined = 3,
    kVideoHeaderSize = 28,     // magic, counts, rate, size; the table follows
    kVideoErrorTextSize = 256
};

struct z_stream_s;

typedef struct LCDVideoPlayer {
    uint16_t frameCount;
    uint16_t headerWord;       // file offset 18, kept as read
    float frameRate;           // frames per second
    uint16_t width, height;
    int32_t currentFrame;      // frame the context shows; -1 when unknown
    LCDBitmap* context;
    int32_t ownsContext;
    FileHandle* file;
    char errorText[kVideoErrorTextSize];
    struct z_stream_s* stream; // initialised once, reset per stream
    uint32_t* frameTable;      // frameCount + 1 entries: offset << 2 | type
} LCDVideoPlayer;

// Initialises a record in place: 1, or 0 with errorText set.
int newLCDVideoPlayer(LCDVideoPlayer* player);
// Null on a bad header or table; the file stays open for the caller.
LCDVideoPlayer* LCDVideoPlayer_openFile(FileHandle* file);
// Releases what the record holds (file included), not the record.
void LCDVideoPlayer_close(LCDVideoPlayer* player);
int LCDVideoPlayer_setContext(LCDVideoPlayer* player, LCDBitmap* bitmap);
LCDBitmap* LCDVideoPlayer_getContext(LCDVideoPlayer* player);
int LCDVideoPlayer_renderFrame(LCDVideoPlayer* player, int n);
int LCDVideoPlayer_decodeFrame(LCDVideoPlayer* player, int i, int asDifference);
// Inflates one stream of compressedLength bytes from reader onto the
// context: mode 2 XORs, anything else copies. reader->tell is not used.
int LCDVideoPlayer_drawFrame(LCDVideoPlayer* player, int mode, unsigned int compressedLength,
                             const vx_reader* reader);

static inline int LCDVideoPlayer_frameType(const LCDVideoPlayer* p, int i) { return (int)(p->frameTable[i] & 3); }
static inline uint32_t LCDVideoPlayer_frameOffset(const LCDVideoPlayer* p, int i) { return p->frameTable[i] >> 2; }

#ifdef __cplusplus
}
#endif
