// LCDVideoStream: a one-bit video with sound played while its bytes arrive
// from an open file, an HTTP response or a TCP connection. The bytes are a
// tagged stream (0xFF and three header bytes, then a payload): MPEG audio
// frames go at once to the stream's file player, video frames and data
// chunks wait in a byte ring with their due times until the game's update
// draws them. It lives here, not beside the video player, because it ties
// the graphics engine, the sound engine and the network connections.
//
// A TCP source parses on the network thread while the update runs on the
// game thread: the parser, the update and every entry point hold the
// stream's one lock, so the rings and counters are never seen half-changed.
#pragma once
#include <stdint.h>

#include <mutex>

#include "foundation/RingBuffer.h"
#include "foundation/file_backend.h"
#include "graphics/LCDVideoPlayer.h"
#include "sound/FilePlayer.h"
#include "system/web/network.h"

typedef struct LCDVideoStream LCDVideoStream;
// Receives a data chunk: a view of the byte ring whose read position is the
// chunk's first byte, and its length. The view is the callee's to read.
typedef void (*VideoStreamDataCallback)(LCDVideoStream* stream, RingBuffer* view, int length);

enum {
    kVideoStreamFrameSlots = 129,
    kVideoStreamMaxBuffered = 127,
    kVideoStreamReadBufferSize = 2048,
    kVideoStreamTCPPiece = 1024,
    kVideoStreamDefaultBytes = 512000,
    kVideoStreamDataChunk = 4,   // in a frame word: a data chunk, not a video frame
};

typedef struct VideoStreamFrame {
    int32_t dueTime;  // milliseconds
    uint32_t word;    // payload length << 3 | 4 for a data chunk | frame type
} VideoStreamFrame;

struct LCDVideoStream {
    int32_t state;              // parser state 0..5
    uint8_t header[3];
    uint8_t headerCount;
    uint32_t bytesRead;
    int32_t audioFrameSize;     // > 0 once audio was seen
    int32_t remaining;          // payload bytes still to take
    FilePlayer* filePlayer;
    uint32_t mediaTime;         // microseconds: audio decoded plus time marks
    int32_t startTime;          // millisecond clock at the first time mark; 0 none
    RingBuffer bytes;           // payloads of video frames and data chunks
    LCDVideoPlayer videoPlayer;
    int32_t bufferedFrames;
    VideoStreamDataCallback dataCallback;
    void* dataUserdata;
    uint8_t readBuffer[kVideoStreamReadBufferSize];
    int32_t pendingOffset, pendingLength;   // part of readBuffer not yet parsed
    FileHandle* file;           // not owned
    HTTPConnection* httpConnection;  // retained
    TCPConnection* tcpConnection;    // retained
    int32_t lastReadError;
    VideoStreamFrame frames[kVideoStreamFrameSlots];
    int32_t writeIndex, readIndex;
    // A TCP piece the parser could not take yet: offered again first, so
    // no byte read from the connection is lost.
    uint8_t tcpPending[kVideoStreamTCPPiece];
    int32_t tcpPendingOffset, tcpPendingLength;
    uint8_t httpRefused;        // the last HTTP offer was not taken whole
    std::recursive_mutex lock;
};

LCDVideoStream* videoStream_new(void);
// Releases what the stream holds; the record stays the caller's.
void videoStream_deinit(LCDVideoStream* stream);
// deinit and free (the C game interface's freeStream).
void videoStream_free(LCDVideoStream* stream);
void videoStream_setBufferSize(LCDVideoStream* stream, int videoBytes, int audioSeconds);
void videoStream_setFile(LCDVideoStream* stream, FileHandle* file);
void videoStream_setHTTPConnection(LCDVideoStream* stream, HTTPConnection* connection);
void videoStream_setTCPConnection(LCDVideoStream* stream, TCPConnection* connection);
void videoStream_setDataCallback(LCDVideoStream* stream, VideoStreamDataCallback callback, void* userdata);
void* videoStream_getDataUserdata(LCDVideoStream* stream);
FilePlayer* videoStream_getFilePlayer(LCDVideoStream* stream);
LCDVideoPlayer* videoStream_getVideoPlayer(LCDVideoStream* stream);
int videoStream_getBufferedFrameCount(LCDVideoStream* stream);
uint32_t videoStream_getBytesRead(LCDVideoStream* stream);
// Game thread, once per frame: feeds from the file, starts the audio,
// draws what is due. Returns 1 (0 for a null stream).
int videoStream_update(LCDVideoStream* stream);
// Consumes stream bytes; how many were taken (the rest is offered again).
int videoStream_parse(LCDVideoStream* stream, const uint8_t* bytes, int length);
// The connections' callbacks (network thread).
int videoStream_httpData(HTTPConnection* connection, int status, const uint8_t* bytes, int length, int contentLength);
void videoStream_tcpData(void* stream);
// The reader handed to the video player: takes payload bytes out of a ring.
int videoStream_readRing(void* ring, void* buffer, unsigned int length);
