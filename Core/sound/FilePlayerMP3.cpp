// The file player's MP3 input: locating the first frame of a file or stream
// (past an ID3v2 tag), decoding one frame at a time into the output ring,
// seeking, sample-rate switches inside a stream (applied where the new PCM
// starts), and the read-callback and video stream sources. Runs under the
// sound mutex: on the audio thread for refills, on the game thread otherwise.
#include <stdio.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/file.h"
#include "sound/FilePlayer.h"
#include "sound/MP3Decoder.h"
#include "sound/SoundLib.h"
#include "sound/fileplayer_internal.h"
#include "sound/sound_internal.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr int kWindow = 38;         // a frame header and the largest side information
constexpr int kInputSize = 1940;

}  // namespace

struct FilePlayerMP3 {
    uint8_t input[kInputSize];      // the current frame: the header window first
    int held;                       // valid bytes in input
    MP3Decoder* decoder;
    int restartPosition;            // file offset where decoding last (re)started
    int restartData;                // decoded data position there
    int decodedSinceRestart;        // PCM bytes since
    int frameCounter;
    int dataStart;                  // file offset of the first frame header
    int dataBytes;                  // file size - data start
    uint8_t first[4];               // the first frame's header: a file's frames all match it
    int16_t scratch[4612 / 2];
};

namespace {

int frameSize(const FilePlayer* p) { return p->format == 0 ? 1 : (p->format == 3 ? 4 : 2); }

FilePlayerMP3* state(FilePlayer* p)
{
    if (p->mp3) return p->mp3;
    FilePlayerMP3* m = (FilePlayerMP3*)vx_calloc(1, sizeof(FilePlayerMP3));
    if (m == nullptr) return nullptr;
    m->decoder = MP3Decoder_new();
    if (m->decoder == nullptr) {
        vx_free(m);
        return nullptr;
    }
    p->mp3 = m;
    return m;
}

// Reads up to n bytes from the stream callback or the file, as many reads as it takes.
int readSource(FilePlayer* p, uint8_t* into, int n)
{
    int got = 0;
    while (got < n) {
        int r;
        if (p->streamRead) r = p->streamRead(into ? into + got : nullptr, n - got, p->streamUserdata);
        else if (p->file) r = vx_fileRead(p->file, into + got, (unsigned)(n - got));
        else r = 0;
        if (r <= 0) break;
        got += r > n - got ? n - got : r;
    }
    return got;
}

// Fills the window to 38 bytes and aligns it on a frame sync; false when the source ran dry.
bool alignWindow(FilePlayer* p, FilePlayerMP3* m)
{
    if (m->held < kWindow) m->held += readSource(p, m->input + m->held, kWindow - m->held);
    if (m->held < kWindow) return false;
    for (;;) {
        int k = MP3_findSync(m->input, kWindow);
        if (k == 0) return true;
        if (k < 0) {
            // Keep the last byte: it may be the sync's first half.
            m->input[0] = m->input[kWindow - 1];
            memmove(m->input + 1, m->input + kWindow, (size_t)(m->held - kWindow));
            m->held -= kWindow - 1;
        } else {
            memmove(m->input, m->input + k, (size_t)(m->held - k));
            m->held -= k;
        }
        if (m->held < kWindow) m->held += readSource(p, m->input + m->held, kWindow - m->held);
        if (m->held < kWindow) return false;
    }
}

int filePosition(FilePlayer* p) { return p->file ? vx_fileTell(p->file) : 0; }

// A sync inside a file's frame data that does not look like the file's own
// header (version, layer, rate, mono or not) is passed over, not taken.
bool foreignSync(FilePlayer* p, const FilePlayerMP3* m)
{
    if (p->streamRead) return false;  // streams may change rate
    const uint8_t* h = m->input;
    return (h[1] & 0xFE) != (m->first[1] & 0xFE) || (h[2] & 0x0C) != (m->first[2] & 0x0C) || (h[2] >> 4) == 15 ||
           ((h[3] >> 6) == 3) != ((m->first[3] >> 6) == 3);
}

void report(FilePlayerMP3* m, int code)
{
    if (code < 0 && code != -15) printf("mp3 err %i @ frame %i\n", code, m->frameCounter);
    ++m->frameCounter;
}

}  // namespace

extern "C" {

int FilePlayer_findMP3Data(FilePlayer* p, int size)
{
    if (p == nullptr) return 0;
    uint8_t first[10];
    int got = readSource(p, first, 10);
    if (got < 10) return 0;
    FilePlayerMP3* m = state(p);
    if (m == nullptr) return 0;
    m->held = 0;
    if (first[0] == 'I' && first[1] == 'D' && first[2] == '3') {
        int tag = (first[6] & 0x7F) << 21 | (first[7] & 0x7F) << 14 | (first[8] & 0x7F) << 7 | (first[9] & 0x7F);
        if (p->streamRead) {
            if (readSource(p, nullptr, tag) < tag) return 0;
        } else if (p->file) {
            vx_fileSeek(p->file, tag, 1);
        }
    } else {
        memcpy(m->input, first, 10);
        m->held = 10;
    }
    for (;;) {
        if (!alignWindow(p, m)) return 0;
        int start = filePosition(p) - m->held;
        const uint8_t* data = m->input;
        int length = m->held;
        int samples = 0;
        MP3Decoder_reset(m->decoder);
        if (MP3Decoder_readFrameHeader(m->decoder, &data, &length, &samples) < 0) {
            m->held = m->held > 1 ? m->held - 1 : 0;  // not a frame: search on past this sync
            memmove(m->input, m->input + 1, (size_t)m->held);
            continue;
        }
        MP3FrameInfo info;
        MP3Decoder_getLastFrameInfo(m->decoder, &info);
        int channels = MP3Decoder_getChannels(m->decoder);
        int rate = MP3Decoder_getSampleRate(m->decoder);
        p->format = channels == 2 ? 3 : 2;
        memcpy(m->first, m->input, 4);
        if (!p->streamRead) {
            m->dataStart = start;
            if (size > 0) {
                m->dataBytes = size - start;
                if (info.bitRate > 0)
                    p->dataLength = (uint32_t)frameSize(p) *
                                    (uint32_t)((double)m->dataBytes * 8.0 * rate / info.bitRate);
            }
            // Decoding begins with this first frame.
            vx_fileSeek(p->file, start, 0);
            m->held = 0;
            m->restartPosition = start;
        }
        MP3Decoder_reset(m->decoder);
        m->restartData = 0;
        m->decodedSinceRestart = 0;
        FilePlayer_setSampleRate(p, (uint32_t)rate);
        p->mp3StreamRate = (uint32_t)rate;
        p->playerFlags |= kFilePlayerMP3Header;
        if (p->format & 1) p->source.flags |= kSourceStereo;
        else p->source.flags &= (uint8_t)~kSourceStereo;
        return 1;
    }
}

int FilePlayer_decodeMP3Frame(FilePlayer* p)
{
    FilePlayerMP3* m = p ? p->mp3 : nullptr;
    if (m == nullptr) return -1;
    if (!alignWindow(p, m)) return -1;
    while (foreignSync(p, m)) {
        memmove(m->input, m->input + 1, (size_t)(m->held - 1));
        --m->held;
        if (!alignWindow(p, m)) return -1;
    }
    const uint8_t* data = m->input;
    int length = m->held;
    int samples = 0;
    int main = MP3Decoder_readFrameHeader(m->decoder, &data, &length, &samples);
    if (main < 0) {
        // Not a frame after all: past this sync byte.
        memmove(m->input, m->input + 1, (size_t)(m->held - 1));
        --m->held;
        report(m, main);
        return main;
    }
    int channels = MP3Decoder_getChannels(m->decoder);
    if (channels != (p->format == 3 ? 2 : 1)) {
        int whole = (int)(data - m->input) + main;  // the frame is dropped as it stands
        if (whole > m->held) whole = m->held;
        memmove(m->input, m->input + whole, (size_t)(m->held - whole));
        m->held -= whole;
        report(m, -14);
        return -14;
    }
    uint32_t rate = (uint32_t)MP3Decoder_getSampleRate(m->decoder);
    if (p->mp3StreamRate == 0) p->mp3StreamRate = rate;
    if (rate != p->mp3StreamRate) {
        if (p->pendingRateSwitch >= 0) return -15;
        p->mp3StreamRate = rate;
        p->pendingRateSwitch = p->buffer.writePos;
    }
    int needed = samples * 2;
    if (RingBuffer_getFreeSpace(&p->buffer) < needed) return -15;
    if (p->sampleRate == 0) {
        p->format = channels == 2 ? 3 : 2;
        FilePlayer_setSampleRate(p, rate);
    }
    int headerBytes = (int)(data - m->input);
    if (headerBytes + main > kInputSize) {
        m->held = 0;  // larger than any frame the decoder can keep
        report(m, -8);
        return -8;
    }
    if (m->held < headerBytes + main) {
        m->held += readSource(p, m->input + m->held, headerBytes + main - m->held);
        if (m->held < headerBytes + main) {
            report(m, -1);
            return -1;
        }
    }
    length = m->held - headerBytes;
    int16_t* out = m->scratch;
    bool direct = RingBuffer_getContiguousFreeSpace(&p->buffer) >= needed;
    if (direct) out = (int16_t*)RingBuffer_getWritePointer(&p->buffer);
    int result = MP3Decoder_decodeFrame(m->decoder, &data, &length, out, 0);
    if (result > 0) {
        if (direct) RingBuffer_advanceWrite(&p->buffer, result);
        else RingBuffer_write(&p->buffer, m->scratch, result);
        m->decodedSinceRestart += result;
    }
    if (!p->streamRead && p->file && m->dataBytes > 0) {
        int consumed = filePosition(p) - m->held + (int)(data - m->input) - m->restartPosition;
        if (consumed > 0 && m->decodedSinceRestart > 0) {
            int fs = frameSize(p);
            int64_t estimate = (int64_t)m->dataBytes * m->decodedSinceRestart / consumed;
            if (estimate > 0x7FFFFFFF) estimate = 0x7FFFFFFF;
            p->dataLength = (uint32_t)(estimate - estimate % fs);
        }
    }
    int used = (int)(data - m->input);
    if (used > m->held) used = m->held;
    memmove(m->input, m->input + used, (size_t)(m->held - used));
    m->held -= used;
    report(m, result < 0 ? result : 0);
    return result;
}

int FilePlayer_readMP3(FilePlayer* p, int want)
{
    if (p == nullptr) return -1;
    Lock g(soundLib.mutex);
    if (!(p->playerFlags & kFilePlayerMP3Header) && !FilePlayer_findMP3Data(p, 0)) return -1;
    int produced = 0;
    while (produced < want) {
        int r = FilePlayer_decodeMP3Frame(p);
        if (r == -2) continue;  // it only fed the bit reservoir
        if (r < 0) return produced > 0 ? produced : r;
        produced += r;
    }
    return produced;
}

void FilePlayer_seekMP3(FilePlayer* p, int position)
{
    FilePlayerMP3* m = p ? p->mp3 : nullptr;
    if (m == nullptr || p->file == nullptr) return;
    double fraction = p->dataLength > 0 && p->dataLength != 0xFFFFFFFFu ? (double)position / p->dataLength : 0.0;
    if (fraction > 1.0) fraction = 1.0;
    if (fraction < 0.0) fraction = 0.0;
    MP3Decoder_reset(m->decoder);
    m->held = 0;
    m->decodedSinceRestart = 0;
    m->frameCounter = 0;
    int target = (int)(m->dataBytes * fraction);
    uint8_t look[64];
    for (;;) {
        vx_fileSeek(p->file, m->dataStart + target, 0);
        int n = vx_fileRead(p->file, look, sizeof look);
        int k = n > 0 ? MP3_findSync(look, n) : -1;
        if (k >= 0) {
            vx_fileSeek(p->file, m->dataStart + target + k, 0);
            break;
        }
        target -= 64;
        if (target < 0) break;
    }
    m->restartPosition = filePosition(p);
    // The decoded position the new place stands for, frame-aligned.
    int fs = frameSize(p);
    int at = (int)((double)p->dataLength * (m->restartPosition - m->dataStart) / (m->dataBytes > 0 ? m->dataBytes : 1));
    m->restartData = position < at ? position - position % fs : at - at % fs;
}

int FilePlayer_getMP3DataPosition(FilePlayer* p)
{
    FilePlayerMP3* m = p ? p->mp3 : nullptr;
    if (m == nullptr) return 0;
    return m->restartData + m->decodedSinceRestart;
}

void FilePlayer_freeMP3(FilePlayer* p)
{
    if (p == nullptr || p->mp3 == nullptr) return;
    MP3Decoder_free(p->mp3->decoder);
    vx_free(p->mp3);
    p->mp3 = nullptr;
    p->mp3StreamRate = 0;
    p->pendingRateSwitch = -1;
}

namespace {

FilePlayerHTTPHooks httpHooks = {};

void setUpStream(FilePlayer* p, FilePlayerStreamFunc read, void* userdata, int bufferFrames);

}  // namespace

void FilePlayer_setHTTPHooks(const FilePlayerHTTPHooks* hooks)
{
    Lock g(soundLib.mutex);
    httpHooks = hooks ? *hooks : FilePlayerHTTPHooks{};
}

void FilePlayer_dropHTTPSource(FilePlayer* p)
{
    HTTPConnection* c = nullptr;
    {
        Lock g(soundLib.mutex);
        if (p == nullptr || p->http == nullptr) return;
        c = p->http;
        p->http = nullptr;
        if (p->streamRead == FilePlayer_readHTTP) {
            p->streamRead = nullptr;
            p->streamUserdata = nullptr;
        }
    }
    if (httpHooks.release) httpHooks.release(c);
}

int FilePlayer_readHTTP(uint8_t* buffer, int count, void* player)
{
    FilePlayer* p = (FilePlayer*)player;
    if (p == nullptr || p->http == nullptr || count <= 0 || httpHooks.read == nullptr) return 0;
    int waiting = httpHooks.bytesAvailable ? httpHooks.bytesAvailable(p->http) : 0;
    if (waiting <= 0) return 0;
    int want = waiting < count ? waiting : count;
    if (buffer != nullptr) return httpHooks.read(p->http, buffer, want);
    // Skipped bytes go through a scratch buffer: the reader always has somewhere to put them.
    uint8_t scratch[256];
    int skipped = 0;
    while (skipped < want) {
        int n = httpHooks.read(p->http, scratch, want - skipped < 256 ? want - skipped : 256);
        if (n <= 0) break;
        skipped += n;
    }
    return skipped > 0 ? skipped : 0;
}

void FilePlayer_setHTTPSource(FilePlayer* p, HTTPConnection* c, int bufferFrames)
{
    if (p == nullptr) return;
    if (c != nullptr && httpHooks.retain) httpHooks.retain(c);
    FilePlayer_dropHTTPSource(p);
    Lock g(soundLib.mutex);
    p->http = c;
    setUpStream(p, FilePlayer_readHTTP, p, bufferFrames);
}

void FilePlayer_setStreamSource(FilePlayer* p, FilePlayerStreamFunc read, void* userdata, int bufferFrames)
{
    if (p == nullptr) return;
    FilePlayer_dropHTTPSource(p);
    Lock g(soundLib.mutex);
    setUpStream(p, read, userdata, bufferFrames);
}

}  // extern "C"

namespace {

void setUpStream(FilePlayer* p, FilePlayerStreamFunc read, void* userdata, int bufferFrames)
{
    if (state(p) == nullptr) return;
    p->playerFlags &= (uint8_t)~(kFilePlayerMP3Header | kFilePlayerEndOfData);
    p->streamRead = read;
    p->streamUserdata = userdata;
    p->dataLength = 0xFFFFFFFFu;
    if (p->file) {
        vx_fileClose(p->file);
        p->file = nullptr;
    }
    p->mp3->held = 0;
    if (!FilePlayer_findMP3Data(p, 0)) {
        p->format = 3;
        FilePlayer_setSampleRate(p, 44100);
    }
    float rate = p->sampleRate ? (float)p->sampleRate : 44100.0f;
    // No length given keeps the player's own: a buffer of none could never be filled.
    FilePlayer_setBufferLength(p, bufferFrames > 0 ? (float)bufferFrames / rate : p->bufferLength, 1);
    FilePlayer_setRate(p, 1.0f);
    p->source.render = FilePlayer_render;
    if (p->format & 1) p->source.flags |= kSourceStereo;
    else p->source.flags &= (uint8_t)~kSourceStereo;
}

}  // namespace

extern "C" {

int FilePlayer_readRingBuffer(uint8_t* buffer, int count, void* ring)
{
    RingBuffer* r = (RingBuffer*)ring;
    if (r == nullptr || count <= 0) return 0;
    if (buffer) return RingBuffer_read(r, buffer, count);
    int n = RingBuffer_getBytesAvailable(r);
    if (n > count) n = count;
    RingBuffer_advanceRead(r, n);
    return n;
}

int FilePlayer_setVideoStreamSource(FilePlayer* p, RingBuffer* ring, int count)
{
    if (p == nullptr) return -1;
    Lock g(soundLib.mutex);
    p->streamRead = FilePlayer_readRingBuffer;
    p->streamUserdata = ring;
    if (p->mp3 == nullptr) {
        if (state(p) == nullptr) return -1;
        if (p->sampleRate) FilePlayer_setRate(p, p->rate);
        p->dataLength = 0xFFFFFFFFu;
        if (!FilePlayer_findMP3Data(p, count)) {
            // The ring is the caller's for this call only: a refill must not read it later.
            p->streamRead = nullptr;
            p->streamUserdata = nullptr;
            return -13;
        }
        if (p->bufferLength < 0.5f) FilePlayer_setBufferLength(p, 0.5f, 0);
        p->source.render = FilePlayer_render;
        if (p->format & 1) p->source.flags |= kSourceStereo;
        else p->source.flags &= (uint8_t)~kSourceStereo;
    }
    int r = FilePlayer_decodeMP3Frame(p);
    p->streamRead = nullptr;
    p->streamUserdata = nullptr;
    // The caller offers the whole frame again: a window kept from this one
    // would be read twice.
    if (r == -15) p->mp3->held = 0;
    if (r < 1) return r;
    if (RingBuffer_getBytesAvailable(&p->buffer) > RingBuffer_getSize(&p->buffer) / 2) FilePlayer_play(p, 1);
    uint32_t rate = p->mp3StreamRate ? p->mp3StreamRate : 44100;
    return (int)((int64_t)(r / frameSize(p)) * 1000000 / rate);
}

float FilePlayer_getBufferedTime(FilePlayer* p)
{
    if (p == nullptr) return 0.0f;
    Lock g(soundLib.mutex);
    int w = RingBuffer_getBytesAvailable(&p->buffer);
    int fs = frameSize(p);
    float fileRate = p->sampleRate ? (float)p->sampleRate : 44100.0f;
    if (p->pendingRateSwitch < 0 || p->mp3StreamRate == 0) return (float)(w / fs) / fileRate;
    int b = p->pendingRateSwitch - p->buffer.readPos;
    if (b <= 0) b += RingBuffer_getSize(&p->buffer);
    if (b > w) b = w;
    return (float)((w - b) / fs) / (float)p->mp3StreamRate + (float)(b / fs) / fileRate;
}

}  // extern "C"
