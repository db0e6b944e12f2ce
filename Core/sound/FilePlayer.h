// FilePlayer: the source that streams a compiled audio file (".vxa": PCM or
// IMA ADPCM) from the simulated disk through a ring of decoded PCM. The audio
// thread refills the active players before each block and the render only
// resamples buffered PCM. Positions inside are byte counts of decoded data.
// The MP3 and stream inputs are filled in by their own module.
#pragma once
#include <stdint.h>
#include "foundation/RingBuffer.h"
#include "foundation/file_backend.h"
#include "sound/IMAADPCM.h"
#include "sound/SoundSource.h"
#include "sound/VXSynthSignal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FilePlayer FilePlayer;
typedef void (*FilePlayerCallback)(FilePlayer* player, void* userdata);
// Delivers up to count bytes (null buffer: skip them); 0 or less when none.
typedef int (*FilePlayerStreamFunc)(uint8_t* buffer, int count, void* userdata);

enum {
    kFilePlayerUnderrun      = 1 << 0,
    kFilePlayerStopOnUnderrun = 1 << 1,
    kFilePlayerEndOfData     = 1 << 3,
    kFilePlayerMP3Header     = 1 << 4,
    kFilePlayerFedByOwner    = 1 << 5,  // not refilled by the audio thread
    kFilePlayerCloseDeferred = 1 << 6,  // stopped on the audio thread: the game thread closes the file
};

typedef union FilePlayerLoopPoint {
    uint32_t bytes;     // once the file's rate is known
    float seconds;      // before
} FilePlayerLoopPoint;

typedef union FilePlayerResume {
    int32_t position;   // file offset (PCM) or decoded data position (compressed)
    float seconds;      // an offset set before the rate was known
} FilePlayerResume;

typedef struct FilePlayerMP3 FilePlayerMP3;
typedef struct HTTPConnection HTTPConnection;

struct FilePlayer {
    SoundSource source;
    FilePlayer* next;               // the engine's active list
    uint16_t repeat;                // 1 last pass, 0 forever
    uint8_t playerFlags;
    FilePlayerLoopPoint loopStart;
    FilePlayerLoopPoint loopEnd;    // 0: no loop range
    FilePlayerCallback loopCallback;
    void* loopUserdata;
    int32_t format;                 // SoundFormat of the decoded data (0-3)
    char* path;
    FileHandle* file;
    FilePlayerResume resume;
    FilePlayerStreamFunc streamRead;
    void* streamUserdata;
    FilePlayerMP3* mp3;
    IMAADPCMDecoder* adpcm;
    HTTPConnection* http;
    uint32_t dataLength;            // decoded bytes; 0 before the first open
    uint32_t sampleRate;            // of the file; 0 = unknown
    float bufferLength;             // seconds
    uint32_t mp3StreamRate;
    int32_t pendingRateSwitch;      // -1 none
    float fadeLeft;
    float fadeRight;
    int32_t fadeFrames;
    FilePlayerCallback fadeCallback;
    void* fadeUserdata;
    VXSynthSignal* rateModulator;
    float lastModulatorValue;
    float rate;
    int32_t step;                   // 16.16: rate * 65536 * file rate / output rate
    uint16_t phase;
    uint32_t streamPosition;        // output frames played times the rate
    RingBuffer buffer;              // decoded PCM, granularity 4
};

void FilePlayer_init(FilePlayer* player);
void FilePlayer_free(SoundSource* player);
int  FilePlayer_load(FilePlayer* player, const char* path);
int  FilePlayer_hasData(FilePlayer* player);
int  FilePlayer_open(FilePlayer* player);
int  FilePlayer_play(FilePlayer* player, int repeat);
void FilePlayer_pause(FilePlayer* player);
void FilePlayer_stop(FilePlayer* player);
int  FilePlayer_isPlaying(FilePlayer* player);
void FilePlayer_setStopOnUnderrun(FilePlayer* player, int flag);
// Reads and clears the underrun flag.
int  FilePlayer_didUnderrun(FilePlayer* player);
void FilePlayer_setOffset(FilePlayer* player, float seconds);
void FilePlayer_seekToFrame(FilePlayer* player, int frame);
int  FilePlayer_getOffset(FilePlayer* player);
int  FilePlayer_getLength(FilePlayer* player);
void FilePlayer_setLoopRange(FilePlayer* player, float start, float end);
void FilePlayer_setLoopFrames(FilePlayer* player, int start, int end);
void FilePlayer_setLoopCallback(FilePlayer* player, FilePlayerCallback callback, void* userdata);
void FilePlayer_setRate(FilePlayer* player, float rate);
float FilePlayer_getRate(FilePlayer* player);
void FilePlayer_setRateModulator(FilePlayer* player, VXSynthSignal* signal);
VXSynthSignal* FilePlayer_getRateModulator(FilePlayer* player);
int  FilePlayer_setBufferLength(FilePlayer* player, float seconds, int refill);
void FilePlayer_setVolume(FilePlayer* player, float left, float right);
void FilePlayer_fadeVolume(FilePlayer* player, float left, float right, int frames, FilePlayerCallback callback,
                           void* userdata);
uint32_t FilePlayer_getStreamPosition(FilePlayer* player);
// MP3 data from a read callback instead of a file; the buffer holds bufferFrames at the stream's rate.
void FilePlayer_setStreamSource(FilePlayer* player, FilePlayerStreamFunc read, void* userdata, int bufferFrames);
// A stream read over a ring buffer (userdata); a null buffer discards.
int  FilePlayer_readRingBuffer(uint8_t* buffer, int count, void* ring);
// MP3 data from an HTTP response body; the player holds a reference to the
// connection until it is freed or given another source.
void FilePlayer_setHTTPSource(FilePlayer* player, HTTPConnection* connection, int bufferFrames);
// The stream reader over the player's connection: what has arrived, at most count.
int  FilePlayer_readHTTP(uint8_t* buffer, int count, void* player);
// The connection's operations, installed by the layer that owns connections.
typedef struct FilePlayerHTTPHooks {
    HTTPConnection* (*retain)(HTTPConnection* connection);
    void (*release)(HTTPConnection* connection);
    int (*bytesAvailable)(HTTPConnection* connection);
    int (*read)(HTTPConnection* connection, void* destination, int length);
} FilePlayerHTTPHooks;
// Copies the table; null removes it (an HTTP source then delivers nothing).
void FilePlayer_setHTTPHooks(const FilePlayerHTTPHooks* hooks);
// Feeds one MP3 frame of a video's audio from the ring: its duration in microseconds, or a negative code.
int  FilePlayer_setVideoStreamSource(FilePlayer* player, RingBuffer* ring, int count);
// Seconds of decoded audio waiting, each part at its own rate across a pending rate switch.
float FilePlayer_getBufferedTime(FilePlayer* player);

// Engine side.
void FilePlayer_fillAllOutputBuffers(void);
void FilePlayer_fillOutputBuffers(FilePlayer* player);
int  FilePlayer_render(SoundSource* player, int32_t* left, int32_t* right, int frames);
FilePlayer* FilePlayer_getList(void);
void FilePlayer_setList(FilePlayer* head);
void FilePlayer_clearList(void);

#ifdef __cplusplus
}
#endif
