// File player: a compiled audio file streamed through a ring of decoded PCM.
// The audio thread refills the active players before each block (under the
// sound mutex) and the render only resamples what is buffered. The refill
// depth guard is per thread: the game thread's pre-fill and the audio
// thread's refill never share (and so never corrupt) one counter. A stop on
// the audio thread (end of data) leaves closing the file and leaving the
// channel to the game thread's next call, since the file table is the game
// thread's.
#include "sound/FilePlayer.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "foundation/allocator.h"
#include "foundation/file.h"
#include "foundation/platform.h"
#include "sound/AudioSample.h"
#include "sound/SoundLib.h"
#include "sound/fileplayer_internal.h"
#include "sound/sound_internal.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr uint8_t kResumeInSeconds = 1 << 7;  // resume holds seconds (rate not yet known)
// refill and guardedRefill call each other, so this bounds the passes nested on one thread; the
// eighth prints a message and returns.
constexpr int kMaxDepth = 7;

FilePlayer* activeList = nullptr;  // under the sound mutex
thread_local int refillDepth = 0;
char openError[1100];              // "Couldn't open file at %s"

// Bit 0 of the format marks stereo, so 0 and 1 are one-byte samples in mono and stereo, and 2 and
// 3 two-byte samples in mono and stereo.
int frameSize(const FilePlayer* p) { return p->format == 0 ? 1 : (p->format == 3 ? 4 : 2); }
bool isPlaying(const FilePlayer* p) { return (p->source.flags & kSourcePlaying) != 0; }
bool isMP3Name(const char* path)
{
    size_t n = path ? strlen(path) : 0;
    // Five characters are the least that leave a name in front of the extension.
    return n >= 5 && strcasecmp(path + n - 4, ".mp3") == 0;
}

// The order of the tests turns NaN into 0, because both comparisons fail for it.
float clamp01(float v) { return v > 1.0f ? 1.0f : (v >= 0.0f ? v : 0.0f); }

void unlinkActive(FilePlayer* p)
{
    // Walking the links instead of the players lets the head be removed like any other entry. A
    // player that is not in the list only has its next cleared. The caller holds the sound mutex.
    for (FilePlayer** link = &activeList; *link != nullptr; link = &(*link)->next)
        if (*link == p) {
            *link = p->next;
            break;
        }
    p->next = nullptr;
}

bool inActiveList(const FilePlayer* p)
{
    for (FilePlayer* q = activeList; q != nullptr; q = q->next)
        if (q == p) return true;
    return false;
}

void computeStep(FilePlayer* p)
{
    int out = SoundLib_getSampleRate();
    if (p->sampleRate == 0 || out <= 0) return;
    // The step is 16.16 source frames per output frame: 22050 Hz played at 44100 Hz with rate 1
    // gives 32768. It keeps its old value while either rate is unknown.
    double v = (double)p->rate * 65536.0 * p->sampleRate / out;
    p->step = v >= 2147483647.0 ? 2147483647 : (v <= -2147483647.0 ? -2147483647 : (int32_t)v);
}

// Decoded data position of the open source.
int dataPosition(FilePlayer* p)
{
    if (p->mp3) return FilePlayer_getMP3DataPosition(p);
    if (p->file == nullptr) return 0;
    int tell = vx_fileTell(p->file);
    // The samples of an uncompressed file start after a 16-byte header.
    if (p->adpcm == nullptr) return tell - 16;
    // Bytes the decoder has read from the file but not yet decoded do not count as consumed. The
    // 18 is the header plus the two-byte block size.
    int consumed = tell - (p->adpcm->end - p->adpcm->readOffset) - 18;
    int pos = IMAADPCM_decodedSize(p->adpcm, consumed);
    if (!(p->adpcm->header & 1) && p->adpcm->rightPredictor == (int32_t)0x80000000) pos -= 2;  // owed sample
    return pos;
}

void seekSource(FilePlayer* p, int position)
{
    if (p->file == nullptr) {
        // A closed file has its position kept for the next open: a decoded position for ADPCM and
        // MP3, an absolute file offset including the header for plain samples. storeResume and
        // FilePlayer_open use the same two forms.
        p->resume.position = p->adpcm || p->mp3 ? position : position + 16;
        p->playerFlags &= (uint8_t)~kResumeInSeconds;
        return;
    }
    if (p->mp3) FilePlayer_seekMP3(p, position);
    else if (p->adpcm) IMAADPCM_seek(p->adpcm, position);
    else vx_fileSeek(p->file, position + 16, 0);
}

void setPosition(FilePlayer* p, int frames)
{
    Lock g(soundLib.mutex);
    // The product is formed in 64 bits and capped, since a large frame number times 4 bytes would
    // not fit in an int.
    int64_t bytes = (int64_t)(frames < 0 ? 0 : frames) * frameSize(p);
    if (bytes > 0x7FFFFFFF) bytes = 0x7FFFFFFF;
    bool seekable = p->path != nullptr && p->streamRead == nullptr;
    // A stopped player drops its buffered audio, so the next play starts at the new position. A
    // playing one keeps it, and the jump is heard once the buffered audio has run out.
    if (!isPlaying(p)) {
        RingBuffer_clear(&p->buffer);
        if (seekable) seekSource(p, (int)bytes);
        p->playerFlags &= (uint8_t)~kFilePlayerEndOfData;
    } else if (seekable) {
        seekSource(p, (int)(bytes < p->dataLength ? bytes : p->dataLength));
    }
}

void setLoopFrames(FilePlayer* p, int64_t start, int64_t end)
{
    int fs = frameSize(p);
    if (start < 0) start = 0;
    p->loopStart.bytes = (uint32_t)(start * fs);
    // A loop end of 0 stands for no loop end, and an end at or before the start is stored that
    // way. In format 3, frames 1000 to 2000 become bytes 4000 to 8000.
    p->loopEnd.bytes = start < end ? (uint32_t)(end * fs) : 0;
}

void setSampleRate(FilePlayer* p, uint32_t rate)
{
    if (rate == p->sampleRate) return;
    uint32_t previous = p->sampleRate;
    p->sampleRate = rate;
    if (rate == 0) return;
    computeStep(p);
    // Only the first known rate goes on from here; a later change, as in a stream, needs nothing
    // but the new step.
    if (previous != 0) return;
    // Loop points set before the rate was known are in seconds. Both are copied out first because
    // setLoopFrames overwrites the fields with bytes.
    float ls = p->loopStart.seconds, le = p->loopEnd.seconds;
    setLoopFrames(p, (int64_t)(ls * (double)rate), (int64_t)(le * (double)rate));
    if (p->streamRead == nullptr) {
        float seconds = (p->playerFlags & kResumeInSeconds) ? p->resume.seconds : 0.0f;
        p->playerFlags &= (uint8_t)~kResumeInSeconds;
        // A pending offset of 1.5 seconds at 44100 Hz becomes frame 66150. Without one this seeks
        // to frame 0, the first sample after the header.
        setPosition(p, (int)((double)rate * seconds));
    }
}

void closeFile(FilePlayer* p)
{
    if (p->file == nullptr) return;
    vx_fileClose(p->file);
    p->file = nullptr;
    // The decoder holds the same handle and must not keep it after the close.
    if (p->adpcm) p->adpcm->file = nullptr;
}

// The game thread finishes what a stop on the audio thread left.
void reapDeferred(FilePlayer* p)
{
    Lock g(soundLib.mutex);
    if (!(p->playerFlags & kFilePlayerCloseDeferred)) return;
    p->playerFlags &= (uint8_t)~kFilePlayerCloseDeferred;
    // The player may have been started again since the deferred stop; then its file and channel
    // are in use and only the flag is cleared.
    if (isPlaying(p)) return;
    closeFile(p);
    if (p->source.flags & kSourceInChannel) SoundLib_removeSource(&p->source);
}

void storeResume(FilePlayer* p)
{
    // The position comes from the open file, so this has to run before closeFile. With the file
    // already closed, the earlier resume position stays.
    if (p->file == nullptr) return;
    p->resume.position = p->adpcm || p->mp3 ? dataPosition(p) : vx_fileTell(p->file);
    p->playerFlags &= (uint8_t)~kResumeInSeconds;
}

// Stop from the render (audio thread): no file close, no channel change.
void stopFromAudio(FilePlayer* p)
{
    bool was = isPlaying(p);
    p->source.flags &= (uint8_t)~kSourcePlaying;
    unlinkActive(p);
    // The file is still open here, so its position can be taken now; reapDeferred closes it later
    // without storing anything.
    storeResume(p);
    p->playerFlags |= kFilePlayerCloseDeferred;
    if (was && p->source.finish) p->source.finish(&p->source, p->source.finishUserdata);
}

int sizeBuffer(FilePlayer* p)
{
    double frames = (double)SoundLib_getSampleRate() * p->bufferLength;
    // The size depends on the format, so a file has to be open before its buffer is sized. A
    // quarter second at 44100 Hz in format 3 is 11025 frames or 44100 bytes.
    double bytes = (double)frameSize(p) * (frames > 0 ? (int64_t)frames : 0);
    if (!(bytes >= 1) || bytes > (double)(1 << 28)) {
        SoundLib_setError("Couldn't allocate buffer");
        return 0;
    }
    // Rounding up to a multiple of 4 lets the largest frame fit without being split at the end of
    // the ring: 22050 bytes become 22052.
    int32_t size = ((int32_t)bytes + 3) & ~3;
    Lock g(soundLib.mutex);
    if (!RingBuffer_setSize(&p->buffer, size, 4)) {
        SoundLib_setError("Couldn't allocate buffer");
        return 0;
    }
    RingBuffer_clear(&p->buffer);
    return 1;
}

void refill(FilePlayer* p);

void guardedRefill(FilePlayer* p)
{
    // The counter goes up and down on the refused path too, so it is back at its old value
    // whatever happened inside.
    if (++refillDepth > kMaxDepth) printf("avoiding fillOutputBuffers recursion\n");
    else refill(p);
    --refillDepth;
}

// Each pass writes one contiguous stretch of the ring and then calls itself through guardedRefill
// for the part after the wrap. End of data only sets a flag here; the render stops the player once
// the buffer has run dry.
void refill(FilePlayer* p)
{
    if ((p->file == nullptr && p->streamRead == nullptr) || (p->playerFlags & kFilePlayerEndOfData)) return;
    if (p->buffer.data == nullptr) return;
    int space = RingBuffer_getContiguousFreeSpace(&p->buffer);
    int pos = dataPosition(p);
    int n;
    // An MP3 file's length is an estimate until its data ends: it takes what fits until then.
    if (p->streamRead != nullptr || (p->mp3 && pos < (int64_t)p->dataLength && p->loopEnd.bytes == 0)) {
        n = space;
    } else {
        int64_t length = p->dataLength, loopEnd = p->loopEnd.bytes;
        bool loopBack = false;
        if (pos < length && (loopEnd == 0 || pos < loopEnd)) {
            n = space;
        } else if (pos < length) {
            // On the last pass the loop end is ignored and the data plays through to its real end.
            if (p->repeat == 1) n = space;
            else loopBack = true;
        } else if (p->repeat == 1) {
            p->playerFlags |= kFilePlayerEndOfData;
            return;
        } else {
            loopBack = true;
        }
        if (loopBack) {
            // Repeat counts the passes left: 3 becomes 2 and then 1, which ends at the data's end,
            // so the data plays three times. A repeat of 0 is not lowered and loops without end.
            if (p->repeat > 1) --p->repeat;
            pos = (int)p->loopStart.bytes;
            if (p->path) seekSource(p, pos);
            if (p->loopCallback) {
                p->loopCallback(p, p->loopUserdata);
                // The callback may have stopped the player, and then nothing more should be read
                // for it.
                if (!isPlaying(p)) return;
            }
            n = space;
        }
        // With 10000 bytes of data, a loop end at 8000 and the position at 7000, a space of 4096
        // is cut to 1000 bytes, or to 3000 on the last pass.
        if (loopEnd != 0 && p->repeat != 1) {
            int64_t limit = length < loopEnd ? length : loopEnd;
            if (pos + (int64_t)n > limit) n = (int)(limit - pos);
        }
        if (pos + (int64_t)n > length) n = (int)(length - pos);
    }
    if (p->format != 0 && n > 0 && n % frameSize(p) != 0) printf("bad loadlen\n");
    if (n < 1) return;
    uint8_t* w = RingBuffer_getWritePointer(&p->buffer);
    if (p->mp3 || p->streamRead) {
        int r = FilePlayer_readMP3(p, n);
        if (r <= 0) {
            // The estimated length is replaced by the position really reached, so the next pass
            // ends or loops there. The two excepted results leave it alone, as does a stream,
            // which has no file.
            if (p->file && r != -15 && r != -2) p->dataLength = (uint32_t)pos;
            return;
        }
        n = r;
        pos += r;
    } else if (p->adpcm) {
        int r = IMAADPCM_decode(p->adpcm, (int16_t*)w, n);
        if (r <= 0) {
            p->dataLength = (uint32_t)pos;  // a decode error ends the data here
            return;
        }
        RingBuffer_advanceWrite(&p->buffer, r);
        pos += r;
    } else {
        int c = vx_fileRead(p->file, w, (unsigned)n);
        // A read error changes nothing, so the next refill tries again.
        if (c < 0) return;
        if (c == 0) {
            p->dataLength = (uint32_t)pos;  // the file is shorter than its header said
            return;
        }
        RingBuffer_advanceWrite(&p->buffer, c);
        pos += c;
    }
    int free = RingBuffer_getContiguousFreeSpace(&p->buffer);
    // Filling normally stops when 64 bytes or fewer are free. At the end of a file's data it goes
    // on regardless, so that the next pass loops or sets the end flag at once instead of a block
    // later.
    if ((free <= 64 || free == n) && (pos < (int64_t)p->dataLength || p->file == nullptr)) return;
    guardedRefill(p);
}

}  // namespace

extern "C" {

void FilePlayer_init(FilePlayer* p)
{
    if (p == nullptr) return;
    memset(p, 0, sizeof *p);
    SoundSource_init(&p->source, nullptr, FilePlayer_free);
    p->repeat = 1;
    p->bufferLength = 0.25f;
    // Any negative value means that no rate switch is waiting, since 0 is a valid buffer offset.
    p->pendingRateSwitch = -1;
    p->rate = 1.0f;
    RingBuffer_init(&p->buffer);
}

void FilePlayer_free(SoundSource* source)
{
    FilePlayer* p = (FilePlayer*)source;
    if (p == nullptr) return;
    Lock g(soundLib.mutex);
    // The player leaves the active list before its file, decoder and buffer go, and the mutex is
    // held throughout, so a refill walking the list cannot meet a half-freed player. The struct
    // itself is not freed here.
    p->source.flags &= (uint8_t)~kSourcePlaying;
    unlinkActive(p);
    FilePlayer_freeMP3(p);
    FilePlayer_dropHTTPSource(p);
    closeFile(p);
    if (p->adpcm) {
        IMAADPCM_deinit(p->adpcm);
        vx_free(p->adpcm);
        p->adpcm = nullptr;
    }
    vx_free(p->path);
    p->path = nullptr;
    RingBuffer_deinit(&p->buffer);
}

int FilePlayer_load(FilePlayer* p, const char* name)
{
    if (p == nullptr) { platform_reportNullArgument("FilePlayer_load", "player"); return 0; }
    if (name == nullptr) { platform_reportNullArgument("FilePlayer_load", "path"); return 0; }
    reapDeferred(p);
    if (FilePlayer_isPlaying(p)) {
        SoundLib_setError("file already playing");
        return 0;
    }
    char* found = nullptr;
    // The name is tried as given, then with .vxa and then with .mp3 appended; the first that has a
    // size wins. Ownership of the found string passes to the player further down, so each failure
    // before that frees it.
    int size = vx_fileGetSize(name);
    if (size >= 0) found = vx_strdup(name);
    if (size < 0) {
        vx_asprintf(&found, "%s.%s", name, "vxa");
        size = found ? vx_fileGetSize(found) : -1;
    }
    if (size < 0) {
        vx_free(found);
        found = nullptr;
        vx_asprintf(&found, "%s.mp3", name);
        size = found ? vx_fileGetSize(found) : -1;
    }
    if (size < 0 || found == nullptr) {
        vx_free(found);
        SoundLib_setError(vx_fileGetLastErrorText());
        return 0;
    }
    // Anything below 16 bytes cannot hold the header.
    if (size <= 15) {
        vx_free(found);
        SoundLib_setError("file too small");
        return 0;
    }
    FilePlayer_dropHTTPSource(p);  // a file replaces any stream
    Lock g(soundLib.mutex);
    vx_free(p->path);
    p->path = found;
    p->playerFlags &= (uint8_t)~(kFilePlayerUnderrun | kFilePlayerEndOfData | kResumeInSeconds);
    p->fadeFrames = 0;
    p->fadeLeft = p->fadeRight = 1.0f;
    p->fadeCallback = nullptr;
    p->fadeUserdata = nullptr;
    p->repeat = 1;
    // A length of 0 is what makes FilePlayer_open read the header instead of resuming, just as a
    // rate of 0 makes setSampleRate apply offsets given in seconds.
    p->dataLength = 0;
    p->sampleRate = 0;  // the new file's rate is learnt at its first open
    p->rate = 1.0f;
    p->step = 0;
    closeFile(p);
    FilePlayer_freeMP3(p);
    if (p->adpcm) {
        IMAADPCM_deinit(p->adpcm);
        vx_free(p->adpcm);
        p->adpcm = nullptr;
    }
    p->resume.position = 0;
    p->loopStart.bytes = p->loopEnd.bytes = 0;
    p->streamRead = nullptr;
    p->streamUserdata = nullptr;
    p->loopCallback = nullptr;
    p->loopUserdata = nullptr;
    p->source.render = FilePlayer_render;
    RingBuffer_clear(&p->buffer);
    return 1;
}

int FilePlayer_hasData(FilePlayer* p) { return p != nullptr && (p->path != nullptr || p->streamRead != nullptr); }

int FilePlayer_open(FilePlayer* p)
{
    if (p == nullptr) return 0;
    reapDeferred(p);
    // Having nothing to open counts as success, which lets a stream without a path pass through
    // FilePlayer_play.
    if (p->path == nullptr || p->file != nullptr) return 1;
    FileHandle* f = vx_fileOpen(p->path, kFileReadBundle | kFileReadData);
    if (f == nullptr) {
        snprintf(openError, sizeof openError, "Couldn't open file at %s", p->path);
        SoundLib_setError(openError);
        return 0;
    }
    Lock g(soundLib.mutex);
    if (p->dataLength != 0) {  // reopening after a stop
        p->file = f;
        if (p->adpcm) {
            p->adpcm->file = f;
            IMAADPCM_seek(p->adpcm, p->resume.position);
        } else if (p->mp3) {
            FilePlayer_seekMP3(p, p->resume.position);
        } else {
            // This resume position already includes the header, so nothing is added.
            vx_fileSeek(f, p->resume.position, 0);
        }
        return 1;
    }
    int size = vx_fileGetSize(p->path);
    p->file = f;
    if (isMP3Name(p->path)) {
        if (!FilePlayer_findMP3Data(p, size)) {
            closeFile(p);
            SoundLib_setError("couldn't find mp3 data");
            return 0;
        }
    } else {
        FilePlayer_freeMP3(p);
        uint8_t header[16];
        // A short read or a wrong signature leaves -1, which the range check below rejects
        // together with unknown formats.
        int format = -1;
        if (vx_fileRead(f, header, 16) == 16 && memcmp(header, "Vantorix AUD", 12) == 0) format = header[15];
        if (format < 0 || format > 5) {
            closeFile(p);
            SoundLib_setError("couldn't read header");
            return 0;
        }
        // The rate is three bytes, lowest first: 0x44, 0xAC, 0x00 is 68 + 44032 = 44100.
        uint32_t rate = (uint32_t)(header[12] | header[13] << 8 | header[14] << 16);
        if (format >= 4) {
            uint8_t b[2];
            if (vx_fileRead(f, b, 2) != 2) {
                closeFile(p);
                SoundLib_setError("couldn't read block size");
                return 0;
            }
            if (p->adpcm == nullptr) p->adpcm = (IMAADPCMDecoder*)vx_calloc(1, sizeof(IMAADPCMDecoder));
            else IMAADPCM_deinit(p->adpcm);  // an earlier opening found no data: opened afresh
            if (p->adpcm == nullptr || !IMAADPCM_initFileDecoder(p->adpcm, b[0] | b[1] << 8, format == 5)) {
                vx_free(p->adpcm);
                p->adpcm = nullptr;
                closeFile(p);
                SoundLib_setError("Couldn't allocate buffer");
                return 0;
            }
            p->adpcm->file = f;
            // ADPCM decodes to 16-bit samples, so formats 4 and 5 become 2 and 3, and from here on
            // lengths and positions count decoded bytes.
            p->format = format - 2;
            int decoded = IMAADPCM_decodedSize(p->adpcm, size - 18);
            p->dataLength = decoded > 0 ? (uint32_t)decoded : 0;
        } else {
            p->format = format;
            p->dataLength = (uint32_t)(size - 16);
        }
        // Cutting to whole frames keeps the end of the data on a frame boundary: 1003 bytes in
        // format 3 become 1000.
        p->dataLength -= p->dataLength % (uint32_t)frameSize(p);
        // This comes last because it may convert loop points and seek, which need the file, the
        // decoder and the format in place.
        setSampleRate(p, rate);
    }
    if (p->format & 1) p->source.flags |= kSourceStereo;
    else p->source.flags &= (uint8_t)~kSourceStereo;
    return 1;
}

int FilePlayer_play(FilePlayer* p, int repeat)
{
    if (p == nullptr) { platform_reportNullArgument("FilePlayer_play", "player"); return 0; }
    // A player that is already playing keeps its current repeat count.
    if (FilePlayer_isPlaying(p)) return 1;
    if (!FilePlayer_open(p)) return 0;
    if (!(p->source.flags & kSourceInChannel)) SoundChannel_addSource(SoundLib_getDefaultChannel(), &p->source);
    if (p->buffer.data == nullptr && !sizeBuffer(p)) {
        SoundLib_setError("Couldn't allocate buffer");
        return 0;
    }
    // A player that ran to its end starts over, while any other goes on from where it was. The
    // test has to come before the end flag is cleared below.
    if (p->streamRead == nullptr && p->file != nullptr &&
        ((p->playerFlags & kFilePlayerEndOfData) ||
         (dataPosition(p) >= (int)p->dataLength && RingBuffer_getBytesAvailable(&p->buffer) == 0)))
        setPosition(p, 0);
    {
        Lock g(soundLib.mutex);
        p->playerFlags &= (uint8_t)~(kFilePlayerUnderrun | kFilePlayerEndOfData);
        p->repeat = (uint16_t)repeat;
    }
    guardedRefill(p);  // before the player joins the active list: no other thread refills it
    Lock g(soundLib.mutex);
    p->source.flags |= kSourcePlaying;
    if (!inActiveList(p)) {
        p->next = activeList;
        activeList = p;
    }
    return 1;
}

void FilePlayer_pause(FilePlayer* p)
{
    if (p == nullptr) return;
    Lock g(soundLib.mutex);
    // The file, the buffered audio and the place in the channel are kept, so play goes on from
    // here. The finish callback is not called.
    p->source.flags &= (uint8_t)~kSourcePlaying;
    unlinkActive(p);
}

void FilePlayer_stop(FilePlayer* p)
{
    if (p == nullptr) return;
    reapDeferred(p);
    Lock g(soundLib.mutex);
    bool was = isPlaying(p);
    p->source.flags &= (uint8_t)~kSourcePlaying;
    unlinkActive(p);
    if (p->source.flags & kSourceInChannel) SoundLib_removeSource(&p->source);
    // The stored position lies after the audio still in the ring, which is kept, so the next play
    // continues with the buffered part and then the file.
    storeResume(p);
    closeFile(p);
    if (was && p->source.finish) p->source.finish(&p->source, p->source.finishUserdata);
}

int FilePlayer_isPlaying(FilePlayer* p)
{
    if (p == nullptr) return 0;
    Lock g(soundLib.mutex);  // the audio thread stops a player at the end of its data
    return isPlaying(p);
}

void FilePlayer_setStopOnUnderrun(FilePlayer* p, int flag)
{
    if (p == nullptr) return;
    Lock g(soundLib.mutex);
    if (flag & 1) p->playerFlags |= kFilePlayerStopOnUnderrun;
    else p->playerFlags &= (uint8_t)~kFilePlayerStopOnUnderrun;
}

int FilePlayer_didUnderrun(FilePlayer* p)
{
    if (p == nullptr) return 0;
    Lock g(soundLib.mutex);
    int was = p->playerFlags & kFilePlayerUnderrun;
    // Reading the flag clears it, so each call reports underruns since the previous one.
    p->playerFlags &= (uint8_t)~kFilePlayerUnderrun;
    return was ? 1 : 0;
}

void FilePlayer_setOffset(FilePlayer* p, float seconds)
{
    if (p == nullptr) return;
    if (p->sampleRate == 0) {
        Lock g(soundLib.mutex);
        // Seconds cannot become a frame yet; setSampleRate does that when the first open brings
        // the rate.
        p->resume.seconds = seconds;
        p->playerFlags |= kResumeInSeconds;
        return;
    }
    if (p->streamRead == nullptr) setPosition(p, (int)((double)seconds * p->sampleRate));
}

void FilePlayer_seekToFrame(FilePlayer* p, int frame)
{
    if (p != nullptr && p->streamRead == nullptr) setPosition(p, frame);
}

int FilePlayer_getOffset(FilePlayer* p)
{
    if (p == nullptr || p->path == nullptr) return -1;
    Lock g(soundLib.mutex);
    int64_t pos;
    if (p->file) pos = dataPosition(p);
    else if (p->playerFlags & kResumeInSeconds) pos = 0;
    else pos = p->adpcm || p->mp3 ? p->resume.position : p->resume.position - 16;
    if (pos < 0) pos = 0;  // never opened: no file offset stored yet
    // The source is ahead of what is heard by the bytes still waiting in the ring.
    pos -= RingBuffer_getBytesAvailable(&p->buffer);
    if (pos < (int64_t)p->loopStart.bytes)
        pos += (int64_t)(p->loopEnd.bytes != 0 ? p->loopEnd.bytes : p->dataLength) - p->loopStart.bytes;
    return (int)(pos / frameSize(p));
}

int FilePlayer_getLength(FilePlayer* p)
{
    if (p == nullptr) return 0;
    // An unknown length opens the file to read it, and the file then stays open.
    if (p->dataLength == 0 && !FilePlayer_open(p)) return 0;
    return (int)(p->dataLength / (uint32_t)frameSize(p));
}

void FilePlayer_setLoopRange(FilePlayer* p, float start, float end)
{
    if (p == nullptr) return;
    Lock g(soundLib.mutex);
    if (p->sampleRate == 0) {
        p->loopStart.seconds = start;
        p->loopEnd.seconds = end;
        return;
    }
    setLoopFrames(p, (int64_t)((double)start * p->sampleRate), (int64_t)((double)end * p->sampleRate));
}

void FilePlayer_setLoopFrames(FilePlayer* p, int start, int end)
{
    if (p == nullptr) return;
    Lock g(soundLib.mutex);
    setLoopFrames(p, start, end);
}

void FilePlayer_setLoopCallback(FilePlayer* p, FilePlayerCallback callback, void* userdata)
{
    if (p == nullptr) return;
    Lock g(soundLib.mutex);
    p->loopCallback = callback;
    p->loopUserdata = userdata;
}

void FilePlayer_setRate(FilePlayer* p, float rate)
{
    if (p == nullptr) return;
    Lock g(soundLib.mutex);
    p->rate = rate;
    // If the file's rate is not known yet, this leaves the step alone and setSampleRate computes
    // it later from the stored rate.
    computeStep(p);
}

float FilePlayer_getRate(FilePlayer* p) { return p ? p->rate : 0.0f; }

void FilePlayer_setRateModulator(FilePlayer* p, VXSynthSignal* signal)
{
    if (p == nullptr) return;
    Lock g(soundLib.mutex);
    p->rateModulator = signal;
    // An interpolated rate ramps from this value in the first block, so it starts at the signal's
    // present value.
    p->lastModulatorValue = signal ? signal->value : 0.0f;
    VXSynthSignal_markInUse(signal);
}

VXSynthSignal* FilePlayer_getRateModulator(FilePlayer* p) { return p ? p->rateModulator : nullptr; }

int FilePlayer_setBufferLength(FilePlayer* p, float seconds, int refillNow)
{
    if (p == nullptr) return 0;
    p->bufferLength = seconds;
    if (!refillNow) {
        // The format of an unopened file is still unknown, so only the length is stored;
        // FilePlayer_play uses it when it allocates the first buffer.
        if (p->path != nullptr && p->file == nullptr) return 1;
        return sizeBuffer(p);
    }
    if (FilePlayer_isPlaying(p)) {
        SoundLib_setError("Can't change buffer size while fileplayer is playing");
        return 0;
    }
    if (!FilePlayer_open(p)) return 0;
    if (!sizeBuffer(p)) return 0;
    guardedRefill(p);
    return 1;
}

void FilePlayer_setVolume(FilePlayer* p, float left, float right)
{
    if (p == nullptr) return;
    Lock g(soundLib.mutex);
    // Setting a volume cancels a running fade, and its callback is dropped without being called.
    p->fadeLeft = p->fadeRight = 0.0f;
    p->fadeFrames = 0;
    p->fadeCallback = nullptr;
    p->fadeUserdata = nullptr;
    p->source.leftVolume = clamp01(left);
    p->source.rightVolume = clamp01(right);
}

void FilePlayer_fadeVolume(FilePlayer* p, float left, float right, int frames, FilePlayerCallback callback,
                           void* userdata)
{
    if (p == nullptr) return;
    Lock g(soundLib.mutex);
    // Only the target is set here; the render moves the volumes from wherever they are now. A fade
    // already running is replaced without its callback being called.
    p->fadeLeft = clamp01(left);
    p->fadeRight = clamp01(right);
    p->fadeFrames = frames;
    p->fadeCallback = callback;
    p->fadeUserdata = userdata;
}

uint32_t FilePlayer_getStreamPosition(FilePlayer* p)
{
    if (p == nullptr) return 0;
    Lock g(soundLib.mutex);
    return p->streamPosition;
}

void FilePlayer_fillAllOutputBuffers(void)
{
    Lock g(soundLib.mutex);
    for (FilePlayer* p = activeList; p != nullptr;) {
        // The next player is fetched first, because a loop callback during the refill may stop
        // this one and clear its link.
        FilePlayer* next = p->next;
        if (!(p->playerFlags & kFilePlayerFedByOwner)) guardedRefill(p);
        p = next;
    }
}

void FilePlayer_fillOutputBuffers(FilePlayer* p)
{
    if (p != nullptr) guardedRefill(p);
}

// The block is rendered in segments, cut wherever the modulator changes, a fade ends, the ring
// wraps or a stream switches rate. Each segment carries its gains over to the next, and they are
// stored as the source's volumes at the end.
int FilePlayer_render(SoundSource* source, int32_t* L, int32_t* R, int n)
{
    FilePlayer* p = (FilePlayer*)source;
    if (!isPlaying(p)) return 0;
    int32_t lg = SoundLib_capGain(p->source.leftVolume), rg = SoundLib_capGain(p->source.rightVolume);
    int c = -1;
    VXSynthSignal* M = p->rateModulator;
    if (M) {
        VXSynthSignal_step(M, n);
        c = M->changeFrame;
    }
    const int fs = frameSize(p);
    int done = 0;
    bool rendered = false;
    while (done < n) {
        int available = RingBuffer_getBytesAvailable(&p->buffer);
        if (available == 0) {
            // Running dry before the end of the data is an underrun. Unless the player is set to
            // stop on it, it stays active and tries again in the next block.
            if (!(p->playerFlags & kFilePlayerEndOfData)) p->playerFlags |= kFilePlayerUnderrun;
            if (p->playerFlags & (kFilePlayerEndOfData | kFilePlayerStopOnUnderrun)) stopFromAudio(p);
            p->streamPosition = (uint32_t)((double)p->streamPosition + done * (double)p->rate);
            return rendered;
        }
        int untilSwitch = -1;  // bytes still at the old rate before a stream's rate switch
        if (p->pendingRateSwitch >= 0) {
            // The switch is an offset in the ring, so its distance has to wrap: a read position of
            // 900 in a ring of 1000 and a switch at 100 are 200 bytes apart. A distance of 0, or
            // one beyond the buffered data, means the switch has been reached or passed.
            int b = p->pendingRateSwitch - p->buffer.readPos;
            if (b < 0) b += RingBuffer_getSize(&p->buffer);
            if (b == 0 || b > available) {
                setSampleRate(p, p->mp3StreamRate);
                p->pendingRateSwitch = -1;
            } else {
                untilSwitch = b;
            }
        }
        // With a change at frame 100 in a block of 256, the first 100 frames use the signal's
        // previous value and the other 156 its new one.
        int segEnd = (done < c && c < n) ? c : n;
        int s = segEnd - done;
        int32_t startRate = p->step, endRate = p->step;
        if (M) {
            float chosen = (done < c && c < n) ? M->previousValue : M->value;
            endRate = (int32_t)((double)chosen * p->step);
            startRate = (M->flags & kSignalInterpolate) ? (int32_t)((double)p->lastModulatorValue * p->step) : endRate;
            p->lastModulatorValue = chosen;
        }
        int32_t lt = lg, rt = rg;
        if (p->fadeFrames > 0) {
            // Ending the segment with the fade puts the callback at the frame where the target is
            // reached.
            if (s > p->fadeFrames) s = p->fadeFrames;
            // The gain moves by the segment's share of the frames left: 250 of 1000 takes it a
            // quarter of the way. As both the gain and the count are updated afterwards, the
            // segments together form one straight line.
            lt = (int32_t)(lg + ((int64_t)SoundLib_capGain(p->fadeLeft) - lg) * s / p->fadeFrames);
            rt = (int32_t)(rg + ((int64_t)SoundLib_capGain(p->fadeRight) - rg) * s / p->fadeFrames);
        }
        int k;
        if (lg == 0 && rg == 0) {
            k = s;  // silent: the place is held
            // A fade up from silence moves the gains here without taking data, so the next segment
            // is heard.
            lg = lt;
            rg = rt;
        } else {
            int contiguous = RingBuffer_getContiguousBytesAvailable(&p->buffer);
            // Samples after the switch must not be read at the old rate, so the piece ends there
            // and the loop comes round again.
            if (untilSwitch > 0 && contiguous > untilSwitch) contiguous = untilSwitch;
            int frames = contiguous / fs;
            if (frames == 0) {  // a stray partial frame: drop it
                RingBuffer_advanceRead(&p->buffer, contiguous);
                continue;
            }
            int rel = 0;
            int32_t rateStep = s > 0 ? (int32_t)(((int64_t)endRate - startRate) / s) : 0;
            k = SoundSource_renderSampleData(L + done, R ? R + done : nullptr, s, RingBuffer_getReadPointer(&p->buffer),
                                             0, frames, &rel, p->format, startRate, rateStep, &p->phase, &lg, lt, &rg,
                                             rt);
            // The render reports the source frames it used in rel and the output frames it made in
            // k. The two differ with the rate, so the ring moves by one and the block by the
            // other.
            if (rel > 0) RingBuffer_advanceRead(&p->buffer, rel * fs);
            if (k > 0) rendered = true;
            if (R == nullptr) rg = k == s ? rt : (int32_t)(rg + ((int64_t)rt - rg) * k / s);  // mono: one gain moved
            if (k == 0 && rel == 0) {
                // Nothing can be taken from this piece (a negative rate at its start): drop a frame.
                RingBuffer_advanceRead(&p->buffer, fs);
                continue;
            }
        }
        done += k;
        if (p->fadeFrames > 0) {
            p->fadeFrames -= k;
            if (p->fadeFrames <= 0) {
                p->fadeFrames = 0;
                // The gains are set to the exact targets, which removes any rounding left by the
                // ramp.
                lg = SoundLib_capGain(p->fadeLeft);
                rg = SoundLib_capGain(p->fadeRight);
                FilePlayerCallback cb = p->fadeCallback;
                void* ud = p->fadeUserdata;
                // The callback is cleared before it is called, so that a new fade it starts is not
                // wiped afterwards.
                p->fadeCallback = nullptr;
                p->fadeUserdata = nullptr;
                // Dividing by 2^28 turns the 4.28 gain back into a float: 134217728 becomes 0.5.
                p->source.leftVolume = (float)lg * (1.0f / 268435456.0f);
                p->source.rightVolume = (float)rg * (1.0f / 268435456.0f);
                if (cb) cb(p, ud);
                if (!isPlaying(p)) break;
            }
        }
    }
    p->source.leftVolume = (float)lg * (1.0f / 268435456.0f);
    p->source.rightVolume = (float)rg * (1.0f / 268435456.0f);
    // The position counts source frames, rounded to the nearest: 256 output frames at rate 1.5 add
    // 384.
    p->streamPosition += (uint32_t)((double)done * p->rate + 0.5);
    return 1;
}

void FilePlayer_setSampleRate(FilePlayer* p, uint32_t rate)
{
    if (p) setSampleRate(p, rate);
}

// These three take no lock, so the caller has to hold the sound mutex. Setting or clearing the
// list changes only its head; the players keep their links and playing flags.
FilePlayer* FilePlayer_getList(void) { return activeList; }
void FilePlayer_setList(FilePlayer* head) { activeList = head; }
void FilePlayer_clearList(void) { activeList = nullptr; }

}  // extern "C"
