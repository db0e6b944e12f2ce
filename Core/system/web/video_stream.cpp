// LCDVideoStream: the parser (a state machine kept in the record between
// calls, so bytes may come in pieces of any size), the update that feeds a
// file source and draws what is due, and the connection sources.
//
// Audio frames pass through the byte ring: the parser writes a frame at the
// ring's write end, hands it to the file player through a view of the ring,
// then moves the write position back over it. Payloads of finished entries
// lie in the ring in entry order, so the update reads them from the read
// end and the parser's frame in progress behind them is never touched.
//
// Lock order: the stream's lock, then the sound engine's. A connection's
// callback is taken away under the stream lock and then fenced (a no-op
// command run through the network thread) without it, so a callback that
// was already running has finished before the stream goes.
#include "system/web/video_stream.h"

#include <new>
#include <string.h>

#include <condition_variable>

#include "foundation/allocator.h"
#include "foundation/file.h"
#include "foundation/platform.h"
#include "graphics/LCDFrame.h"
#include "sound/MP3Decoder.h"
#include "sound/SoundLib.h"
#include "sound/fileplayer_internal.h"
#include "sound/sound_internal.h"
#include "system/web/net_internal.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

int nextSlot(int i) { return (i + 1) % kVideoStreamFrameSlots; }

int payloadLength(const VideoStreamFrame& f) { return (int)(f.word >> 3); }
bool isDataChunk(const VideoStreamFrame& f) { return (f.word & kVideoStreamDataChunk) != 0; }

void resetStream(LCDVideoStream* s)
{
    FilePlayer_stop(s->filePlayer);
    s->mediaTime = 0;
    RingBuffer_clear(&s->bytes);
    s->bufferedFrames = 0;
    s->readIndex = s->writeIndex;
    s->remaining = 0;
    s->headerCount = 0;
    s->state = 0;
}

void setPlayerFormat(FilePlayer* p, int format)
{
    std::lock_guard<std::recursive_mutex> g(soundLib.mutex);
    p->format = format;
    if (format & 1) p->source.flags |= kSourceStereo;
    else p->source.flags &= (uint8_t)~kSourceStereo;
}

float outputRate()
{
    int r = SoundLib_getSampleRate();
    return r > 0 ? (float)r : 44100.0f;
}

// Milliseconds at which an entry begun now is due: the media parsed so far,
// or, once audio came, the end of the audio handed to the player.
int32_t dueTime(LCDVideoStream* s)
{
    if (s->audioFrameSize <= 0) return (int32_t)(s->mediaTime / 1000);
    float parsed = (float)(s->mediaTime / 1000);
    float played = (float)FilePlayer_getStreamPosition(s->filePlayer) * 1000.0f / outputRate();
    float buffered = FilePlayer_getBufferedTime(s->filePlayer) * 1000.0f;
    return (int32_t)(parsed + (played + buffered - parsed));
}

// State 5: the audio frame at the ring's write end goes to the player.
// False when the player cannot take it now (it is offered again).
bool handAudioFrame(LCDVideoStream* s)
{
    int length = s->audioFrameSize;
    RingBuffer* ring = &s->bytes;
    if (RingBuffer_getBytesAvailable(ring) >= length) {
        int start = ring->writePos - length;
        if (start < 0) start += ring->size;
        RingBuffer view = *ring;
        view.readPos = start;
        int r = FilePlayer_setVideoStreamSource(s->filePlayer, &view, length);
        if (r == -15) return false;
        ring->writePos = start;
        if (r > 0) s->mediaTime += (uint32_t)r;
    }
    s->headerCount = 0;
    s->state = 1;
    return true;
}

// Acts on a complete header; false when the call must return (pause mark).
bool takeHeader(LCDVideoStream* s)
{
    uint8_t h0 = s->header[0], h1 = s->header[1], h2 = s->header[2];
    int value = h1 << 8 | h2;
    if (h0 == 0xF0 && h1 == 0 && h2 == 0) {
        s->headerCount = 0;
        s->state = 0;
        return false;
    }
    if (h0 >= 0xE0) {
        int stereo = 0;
        int length = MP3_getFrameInfo(h0, h1, h2, &stereo, nullptr, nullptr);
        const uint8_t head[4] = { 0xFF, h0, h1, h2 };
        if (length < 4 || RingBuffer_getFreeSpace(&s->bytes) < 4) {
            resetStream(s);
            return true;
        }
        RingBuffer_write(&s->bytes, head, 4);
        s->audioFrameSize = length;
        setPlayerFormat(s->filePlayer, stereo ? 3 : 2);
        s->remaining = length - 4;
        s->state = 2;
    } else if ((h0 & 0xFC) == 0xC0 || h0 == 0xD1) {
        bool chunk = h0 == 0xD1;
        VideoStreamFrame& f = s->frames[s->writeIndex];
        f.dueTime = dueTime(s);
        f.word = (uint32_t)value << 3 | (chunk ? (uint32_t)kVideoStreamDataChunk : (uint32_t)(h0 & 3));
        s->remaining = value;
        s->state = chunk ? 4 : 3;
    } else if (h0 == 0xD0) {
        if (value > 1000) {
            resetStream(s);
            return true;
        }
        if (s->startTime == 0) s->startTime = (int32_t)platform_getCurrentTimeMilliseconds();
        s->mediaTime += (uint32_t)value * 1000;
        s->state = 0;
    } else {
        resetStream(s);
    }
    return true;
}

int parseLocked(LCDVideoStream* s, const uint8_t* bytes, int length)
{
    if (s->bufferedFrames >= kVideoStreamMaxBuffered) return 0;
    if (bytes == nullptr || length < 0) length = 0;
    int i = 0;
    while (i < length || s->state == 5) {
        switch (s->state) {
        case 0: {
            const uint8_t* ff = (const uint8_t*)memchr(bytes + i, 0xFF, (size_t)(length - i));
            if (ff == nullptr) {
                i = length;
                break;
            }
            i = (int)(ff - bytes) + 1;
            s->headerCount = 0;
            s->state = 1;
            break;
        }
        case 1:
            while (s->headerCount < 3 && i < length) s->header[s->headerCount++] = bytes[i++];
            if (s->headerCount == 3 && !takeHeader(s)) goto done;
            break;
        case 2:
        case 3:
        case 4: {
            if (s->remaining > 0) {
                int offer = length - i < s->remaining ? length - i : s->remaining;
                int took = RingBuffer_write(&s->bytes, bytes + i, offer);
                i += took;
                s->remaining -= took;
                if (took < offer) goto done;
                if (s->remaining > 0) break;
            }
            if (i >= length) goto done;
            if (bytes[i++] != 0xFF) {
                resetStream(s);
                break;
            }
            if (s->state == 2) {
                s->state = 5;
                break;
            }
            s->bufferedFrames++;
            s->writeIndex = nextSlot(s->writeIndex);
            s->headerCount = 0;
            s->state = 1;
            if (s->bufferedFrames >= kVideoStreamMaxBuffered) goto done;
            break;
        }
        case 5:
            if (!handAudioFrame(s)) goto done;
            break;
        default:
            s->state = 0;
            break;
        }
    }
done:
    s->bytesRead += (uint32_t)i;
    return i;
}

// Parses a TCP piece kept from before, then reads on while the connection
// has bytes; what the parser does not take stays kept for the next call.
void pumpTCP(LCDVideoStream* s)
{
    TCPConnection* c = s->tcpConnection;
    if (c == nullptr) return;
    for (;;) {
        if (s->tcpPendingLength > 0) {
            int took = parseLocked(s, s->tcpPending + s->tcpPendingOffset, s->tcpPendingLength);
            s->tcpPendingOffset += took;
            s->tcpPendingLength -= took;
            if (s->tcpPendingLength > 0) return;
        }
        s->tcpPendingOffset = 0;
        if (TCPConnection_getBytesAvailable(c) <= 0) return;
        int n = TCPConnection_read(c, s->tcpPending, kVideoStreamTCPPiece);
        if (n < 0) {
            s->lastReadError = n;
            return;
        }
        if (n == 0) return;
        s->tcpPendingLength = n;
    }
}

// ---- leaving a connection ----

struct Fence {
    std::mutex m;
    std::condition_variable cv;
    bool passed = false;
    int owners = 2;
};

void passFence(void* data)
{
    Fence* f = (Fence*)data;
    std::unique_lock<std::mutex> l(f->m);
    f->passed = true;
    f->cv.notify_all();
    if (--f->owners == 0) {
        l.unlock();
        delete f;
    }
}

// Returns once the network thread has finished whatever it was running.
void fenceNetworkThread()
{
    Fence* f = new (std::nothrow) Fence;
    if (f == nullptr) return;
    if (net_runOwnedCommand(passFence, passFence, f) != 0) {
        delete f;  // no thread: no callback can be running
        return;
    }
    std::unique_lock<std::mutex> l(f->m);
    f->cv.wait(l, [f] { return f->passed; });
    if (--f->owners == 0) {
        l.unlock();
        delete f;
    }
}

struct Detached {
    HTTPConnection* http = nullptr;
    TCPConnection* tcp = nullptr;
};

// Under the stream lock: the connections stop calling the stream.
void detachHTTP(LCDVideoStream* s, Detached* d)
{
    if (s->httpConnection == nullptr) return;
    setResponseCallbackPaused(s->httpConnection, 1);
    d->http = s->httpConnection;
    s->httpConnection = nullptr;
    s->httpRefused = 0;
}

void detachTCP(LCDVideoStream* s, Detached* d)
{
    if (s->tcpConnection == nullptr) return;
    TCPConnection_setDataAvailableCallback(s->tcpConnection, nullptr, nullptr);
    d->tcp = s->tcpConnection;
    s->tcpConnection = nullptr;
    s->tcpPendingOffset = s->tcpPendingLength = 0;
}

// Without the stream lock.
void finishDetach(const Detached& d, bool close)
{
    if (d.http == nullptr && d.tcp == nullptr) return;
    fenceNetworkThread();
    if (d.http != nullptr) {
        if (close) HTTPConnection_close(d.http);
        HTTPConnection_release(d.http);
    }
    if (d.tcp != nullptr) {
        if (close) TCPConnection_close(d.tcp);
        TCPConnection_release(d.tcp);
    }
}

// The HTTP layer offers refused bytes again only when more arrive; once the
// stream has room, ask it to offer what it holds.
void reoffer(void* data)
{
    HTTPConnection* c = (HTTPConnection*)data;
    http_onDataAvailable(c);
    HTTPConnection_release(c);
}

void dropReoffer(void* data) { HTTPConnection_release((HTTPConnection*)data); }

void nudgeHTTP(LCDVideoStream* s)
{
    HTTPConnection* c = s->httpConnection;
    if (c == nullptr || !s->httpRefused || s->bufferedFrames >= kVideoStreamMaxBuffered ||
        RingBuffer_getFreeSpace(&s->bytes) <= kVideoStreamReadBufferSize)
        return;
    s->httpRefused = 0;
    HTTPConnection_retain(c);
    if (net_runOwnedCommand(reoffer, dropReoffer, c) != 0) HTTPConnection_release(c);
}

// ---- the update's entries ----

void feedFromFile(LCDVideoStream* s)
{
    if (s->file == nullptr) return;
    if (s->pendingLength > 0 && RingBuffer_getFreeSpace(&s->bytes) > kVideoStreamReadBufferSize) {
        int took = parseLocked(s, s->readBuffer + s->pendingOffset, s->pendingLength);
        s->pendingOffset += took;
        s->pendingLength -= took;
        if (s->pendingLength == 0) s->pendingOffset = 0;
    }
    while (s->pendingLength == 0 && RingBuffer_getFreeSpace(&s->bytes) > kVideoStreamReadBufferSize) {
        int n = vx_fileRead(s->file, s->readBuffer, kVideoStreamReadBufferSize);
        if (n <= 0) break;
        int took = parseLocked(s, s->readBuffer, n);
        if (took < n) {
            s->pendingOffset = took;
            s->pendingLength = n - took;
        }
    }
}

int ringDistance(const RingBuffer* r, int from, int to)
{
    int d = to - from;
    return d < 0 ? d + r->size : d;
}

// Takes the entry at readIndex out: a data chunk goes to the callback, a
// video frame counts and, when drawn, is decoded. A frame that fails to
// decode still leaves the ring at the next entry's payload.
void takeEntry(LCDVideoStream* s, bool draw)
{
    const VideoStreamFrame f = s->frames[s->readIndex];
    int length = payloadLength(f);
    RingBuffer* ring = &s->bytes;
    if (isDataChunk(f)) {
        if (s->dataCallback != nullptr) {
            RingBuffer view = *ring;
            s->dataCallback(s, &view, length);
        }
        RingBuffer_advanceRead(ring, length);
    } else {
        s->videoPlayer.currentFrame++;
        if (draw) {
            int start = ring->readPos;
            vx_reader reader = { ring, videoStream_readRing, nullptr };
            LCDVideoPlayer_drawFrame(&s->videoPlayer, (int)(f.word & 3), (unsigned)length, &reader);
            int taken = ringDistance(ring, start, ring->readPos);
            if (taken < length) RingBuffer_advanceRead(ring, length - taken);
        } else {
            RingBuffer_advanceRead(ring, length);
        }
    }
    s->bufferedFrames--;
    s->readIndex = nextSlot(s->readIndex);
}

void showDueFrames(LCDVideoStream* s)
{
    FilePlayer* fp = s->filePlayer;
    uint32_t now = s->startTime != 0
                       ? platform_getCurrentTimeMilliseconds() - (uint32_t)s->startTime
                       : (uint32_t)((float)FilePlayer_getStreamPosition(fp) * 1000.0f / outputRate());
    if (s->bufferedFrames == 0 || now < (uint32_t)s->frames[s->readIndex].dueTime) return;
    if (s->videoPlayer.context == nullptr) LCDVideoPlayer_getContext(&s->videoPlayer);  // made now: it forgets the count
    int due = 0, target = 0;
    for (int k = s->readIndex, n = 0; n < s->bufferedFrames; k = nextSlot(k), ++n) {
        const VideoStreamFrame& f = s->frames[k];
        if ((uint32_t)f.dueTime > now) break;
        if (!isDataChunk(f) && (f.word & 3) == kVideoFrameKey) target = n;
        due = n + 1;
    }
    for (int n = 0; n < target; ++n) takeEntry(s, false);
    for (int n = target; n < due; ++n) takeEntry(s, true);
    LCDFrame* screen = LCD_getFrame();
    if (screen != nullptr && s->videoPlayer.context == screen->bitmap) screen->frameFlags |= kFrameAllDirty;
}

}  // namespace

LCDVideoStream* videoStream_new(void)
{
    LCDVideoStream* s = (LCDVideoStream*)vx_calloc(1, sizeof(LCDVideoStream));
    if (s == nullptr) return nullptr;
    new (&s->lock) std::recursive_mutex;
    FilePlayer* p = (FilePlayer*)vx_malloc(sizeof(FilePlayer));
    if (p == nullptr) {
        videoStream_free(s);
        return nullptr;
    }
    FilePlayer_init(p);
    p->format = 3;
    FilePlayer_setSampleRate(p, 44100);
    FilePlayer_setBufferLength(p, 5.0f, 0);
    FilePlayer_setStopOnUnderrun(p, 1);
    {
        std::lock_guard<std::recursive_mutex> g(soundLib.mutex);
        p->playerFlags |= kFilePlayerFedByOwner;
        p->source.flags |= kSourceStereo;
    }
    s->filePlayer = p;
    newLCDVideoPlayer(&s->videoPlayer);
    s->videoPlayer.width = LCD_COLUMNS;
    s->videoPlayer.height = LCD_ROWS;
    RingBuffer_init(&s->bytes);
    RingBuffer_setSize(&s->bytes, kVideoStreamDefaultBytes, 1);
    return s;
}

void videoStream_deinit(LCDVideoStream* s)
{
    if (s == nullptr) return;
    Detached d;
    {
        Guard g(s->lock);
        detachHTTP(s, &d);
        detachTCP(s, &d);
    }
    finishDetach(d, true);
    Guard g(s->lock);
    if (s->filePlayer != nullptr) {
        FilePlayer_stop(s->filePlayer);
        SoundSource_release(&s->filePlayer->source);
        s->filePlayer = nullptr;
    }
    LCDVideoPlayer_close(&s->videoPlayer);
    RingBuffer_deinit(&s->bytes);
    s->file = nullptr;
    s->bufferedFrames = 0;
}

void videoStream_free(LCDVideoStream* s)
{
    if (s == nullptr) return;
    videoStream_deinit(s);
    s->lock.~recursive_mutex();
    vx_free(s);
}

void videoStream_setBufferSize(LCDVideoStream* s, int videoBytes, int audioSeconds)
{
    if (s == nullptr) return;
    Guard g(s->lock);
    // A new size empties the ring, and with it the entries' payloads.
    if (videoBytes != RingBuffer_getSize(&s->bytes) && RingBuffer_setSize(&s->bytes, videoBytes, 1)) resetStream(s);
    if (s->filePlayer != nullptr && audioSeconds > 0) FilePlayer_setBufferLength(s->filePlayer, (float)audioSeconds, 0);
}

void videoStream_setFile(LCDVideoStream* s, FileHandle* file)
{
    if (s == nullptr) return;
    Guard g(s->lock);
    s->file = file;
    s->pendingOffset = s->pendingLength = 0;
}

void videoStream_setHTTPConnection(LCDVideoStream* s, HTTPConnection* c)
{
    if (s == nullptr) return;
    Detached d;
    {
        Guard g(s->lock);
        detachHTTP(s, &d);
    }
    finishDetach(d, false);
    if (c == nullptr) return;
    Guard g(s->lock);
    s->httpConnection = HTTPConnection_retain(c);
    HTTPConnection_setUserdata(c, s);
    HTTPConnection_setRequestCallback(c, videoStream_httpData);
    HTTPConnection_setKeepAlive(c, 1);
    setResponseCallbackPaused(c, 0);
}

void videoStream_setTCPConnection(LCDVideoStream* s, TCPConnection* c)
{
    if (s == nullptr) return;
    Detached d;
    {
        Guard g(s->lock);
        detachHTTP(s, &d);
        detachTCP(s, &d);
    }
    finishDetach(d, false);
    if (c == nullptr) return;
    Guard g(s->lock);
    s->tcpConnection = TCPConnection_retain(c);
    TCPConnection_setUserdata(c, s);
    TCPConnection_setDataAvailableCallback(c, videoStream_tcpData, s);
}

void videoStream_setDataCallback(LCDVideoStream* s, VideoStreamDataCallback callback, void* userdata)
{
    if (s == nullptr) return;
    Guard g(s->lock);
    s->dataCallback = callback;
    s->dataUserdata = userdata;
}

void* videoStream_getDataUserdata(LCDVideoStream* s) { return s ? s->dataUserdata : nullptr; }
FilePlayer* videoStream_getFilePlayer(LCDVideoStream* s) { return s ? s->filePlayer : nullptr; }
LCDVideoPlayer* videoStream_getVideoPlayer(LCDVideoStream* s) { return s ? &s->videoPlayer : nullptr; }

int videoStream_getBufferedFrameCount(LCDVideoStream* s)
{
    if (s == nullptr) return 0;
    Guard g(s->lock);
    return s->bufferedFrames;
}

uint32_t videoStream_getBytesRead(LCDVideoStream* s)
{
    if (s == nullptr) return 0;
    Guard g(s->lock);
    return s->bytesRead;
}

int videoStream_update(LCDVideoStream* s)
{
    if (s == nullptr) return 0;
    Guard g(s->lock);
    if (s->filePlayer == nullptr) return 0;
    FilePlayer* fp = s->filePlayer;
    if (s->bufferedFrames >= kVideoStreamMaxBuffered ||
        (!FilePlayer_isPlaying(fp) && RingBuffer_getFreeSpace(&s->bytes) < RingBuffer_getSize(&s->bytes) / 4))
        FilePlayer_play(fp, 0);
    feedFromFile(s);
    pumpTCP(s);
    showDueFrames(s);
    pumpTCP(s);
    nudgeHTTP(s);
    return 1;
}

int videoStream_parse(LCDVideoStream* s, const uint8_t* bytes, int length)
{
    if (s == nullptr) return 0;
    Guard g(s->lock);
    if (s->filePlayer == nullptr) return 0;
    return parseLocked(s, bytes, length);
}

int videoStream_httpData(HTTPConnection* c, int status, const uint8_t* bytes, int length, int)
{
    if (status != 200) return -1;
    LCDVideoStream* s = (LCDVideoStream*)HTTPConnection_getUserdata(c);
    if (s == nullptr) return -1;
    Guard g(s->lock);
    if (s->filePlayer == nullptr || s->httpConnection != c) return -1;
    int took = parseLocked(s, bytes, length);
    if (took < length) s->httpRefused = 1;
    return took;
}

void videoStream_tcpData(void* arg)
{
    LCDVideoStream* s = (LCDVideoStream*)arg;
    if (s == nullptr) return;
    Guard g(s->lock);
    pumpTCP(s);
}

int videoStream_readRing(void* ring, void* buffer, unsigned int length)
{
    return RingBuffer_read((RingBuffer*)ring, buffer, (int32_t)length);
}
