// IMA ADPCM decoder over memory or a file read in 16 KB pieces. Integer
// arithmetic only, nothing allocated while decoding. A block size too small
// to hold its own header (outside data) decodes nothing.
#include "sound/IMAADPCM.h"

#include <stdio.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/file.h"

namespace {

// Lookups here need no bounds check of their own: nibble() clamps the index to 0..88 and decode
// refuses a block header whose index lies outside that range.
const int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the low three bits of a nibble; bit 3 is the sign of the change and has no say in the
// step. Codes 0 to 3 shrink the step by one entry, 4 to 7 grow it by two to eight.
const int8_t kIndexTable[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

constexpr uint32_t kStereo = 1, kOwnsBuffer = 2;
// Predictors are clamped to 16 bits, so this value can never be a real one. That lets a mono
// decoder use its idle rightPredictor as the flag.
constexpr int32_t kOwed = (int32_t)0x80000000;

inline int blockSize(const IMAADPCMDecoder* d) { return (int)((d->header >> 2) & 0xFFFF); }
inline bool stereo(const IMAADPCMDecoder* d) { return (d->header & kStereo) != 0; }
inline int headerBytes(const IMAADPCMDecoder* d) { return stereo(d) ? 8 : 4; }
// A block needs at least one byte after its header. The test also protects the division in seek: a
// stereo block size of 7 would make pcmPerBlock 0.
inline bool usable(const IMAADPCMDecoder* d) { return blockSize(d) > headerBytes(d); }
// The header itself yields one sample per channel. Mono: 1 + 2 * (B - 4) samples of 2 bytes, so B
// = 36 gives 65 samples or 130 bytes. Stereo: 1 + (B - 8) frames of 4 bytes, so B = 36 gives 29
// frames or 116 bytes.
inline int pcmPerBlock(const IMAADPCMDecoder* d) { return stereo(d) ? 4 * blockSize(d) - 28 : 4 * blockSize(d) - 14; }

// Updates predictor and index in place and returns the new sample. From predictor 0 and index 0
// (step 7), code 7 adds 0 + 1 + 3 + 7 = 11 and moves the index to 8, so the next step is 16; code
// 15 gives -11 with the same index.
inline int nibble(int n, int32_t& predictor, int32_t& index)
{
    int step = kStepTable[index];
    int diff = step >> 3;
    if (n & 1) diff += step >> 2;
    if (n & 2) diff += step >> 1;
    if (n & 4) diff += step;
    if (n & 8) diff = -diff;
    int p = predictor + diff;
    predictor = p > 32767 ? 32767 : (p < -32768 ? -32768 : p);
    int i = index + kIndexTable[n & 7];
    index = i < 0 ? 0 : (i > 88 ? 88 : i);
    return predictor;
}

// Makes at least `want` bytes readable at readOffset; false at the end of the data.
bool available(IMAADPCMDecoder* d, int want)
{
    // A refill moves the unread bytes and resets readOffset, so callers must form their data
    // pointer after this call, not before it.
    if (d->end - d->readOffset >= want) return true;
    if (d->file == nullptr) return false;
    // File decoder: keep the unread tail and top the buffer up with one read.
    uint8_t* buf = (uint8_t*)d->data;
    int tail = d->end - d->readOffset;
    if (tail > 0) memmove(buf, buf + d->readOffset, (size_t)tail);
    d->readOffset = 0;
    d->end = tail;
    // There is one read per call. If it brings too little, the tail stays at the front of the
    // buffer and a later call can add to it.
    int r = vx_fileRead(d->file, buf + tail, (unsigned)(kIMAADPCMReadBufferSize - tail));
    if (r > 0) d->end += r;
    return d->end - d->readOffset >= want;
}

// Little-endian and signed: an index word of 0xFFFF reads as -1 and is caught by the range check
// in decode.
inline int readI16(const uint8_t* p) { return (int16_t)(p[0] | p[1] << 8); }

}  // namespace

extern "C" {

void IMAADPCM_initDecoder(IMAADPCMDecoder* d, const uint8_t* data, int length, int isStereo)
{
    // Whatever the struct held is forgotten, not freed, so a decoder that owns a buffer must go
    // through deinit before it is set up again.
    memset(d, 0, sizeof *d);
    // With fewer than two bytes the block size becomes 0, which usable() refuses, so decode then
    // returns 0.
    int b = (data != nullptr && length >= 2) ? (data[0] | data[1] << 8) : 0;
    d->header = (isStereo ? kStereo : 0) | ((uint32_t)b << 2);
    d->data = data ? data + 2 : nullptr;
    d->end = length >= 2 ? length - 2 : 0;
}

int IMAADPCM_initFileDecoder(IMAADPCMDecoder* d, int b, int isStereo)
{
    memset(d, 0, sizeof *d);
    d->header = (isStereo ? kStereo : 0) | kOwnsBuffer | ((uint32_t)(b & 0xFFFF) << 2);
    d->data = (const uint8_t*)vx_malloc(kIMAADPCMReadBufferSize);
    if (d->data == nullptr) {
        d->header &= ~kOwnsBuffer;
        return 0;
    }
    return 1;
}

void IMAADPCM_deinit(IMAADPCMDecoder* d)
{
    if (d == nullptr) return;
    // Memory passed to initDecoder stays the caller's; the flag tells the two cases apart. The
    // attached file is not closed here.
    if (d->header & kOwnsBuffer) vx_free((void*)d->data);
    d->header &= ~kOwnsBuffer;
    d->data = nullptr;
    d->end = d->readOffset = 0;
}

int IMAADPCM_getBlockSize(const IMAADPCMDecoder* d) { return blockSize(d); }

int IMAADPCM_decode(IMAADPCMDecoder* d, int16_t* output, int count)
{
    if (d == nullptr || output == nullptr || count < 2 || !usable(d) || d->data == nullptr) return 0;
    int16_t* o = output;
    int16_t* end = output + count / 2;
    const int B = blockSize(d);
    const bool st = stereo(d);
    // The previous call ended between the two samples of a byte. Its second sample was already
    // decoded into leftPredictor, so it is delivered first, even if that byte closed the block.
    if (!st && d->rightPredictor == kOwed) {
        *o++ = (int16_t)d->leftPredictor;
        d->rightPredictor = 0;
    }
    while (o < end) {
        if (d->blockPosition == 0) {
            int h = headerBytes(d);
            // A stereo header yields two samples at once, so with room for one it is left unread
            // for the next call.
            if (st && end - o < 2) break;
            if (!available(d, h)) break;
            const uint8_t* p = d->data + d->readOffset;
            int lp = readI16(p), li = readI16(p + 2);
            int rp = 0, ri = 0;
            if (st) { rp = readI16(p + 4); ri = readI16(p + 6); }
            // Nothing has been consumed yet, so until a seek moves the decoder, further calls meet
            // the same header and return 0 again.
            if (li < 0 || li > 88 || ri < 0 || ri > 88) {
                printf("bad index value\n");
                return 0;
            }
            d->readOffset += h;
            d->leftPredictor = lp;
            d->leftIndex = li;
            *o++ = (int16_t)lp;
            if (st) {
                d->rightPredictor = rp;
                d->rightIndex = ri;
                *o++ = (int16_t)rp;
            } else {
                d->rightPredictor = 0;
            }
            // A nonzero position means the header is done. It counts header bytes too, so it can
            // be compared with the block size directly.
            d->blockPosition = h;
            continue;
        }
        // Data bytes up to the end of the block, the data or the output.
        int want = B - d->blockPosition;
        if (!available(d, 1)) break;
        int have = d->end - d->readOffset;
        if (want > have) want = have;
        const uint8_t* p = d->data + d->readOffset;
        int used = 0;
        if (st) {
            int room = (int)(end - o) / 2;
            // Each stereo byte fills one frame of two samples, so the byte count is limited to the
            // whole frames that still fit.
            if (want > room) want = room;
            int32_t lp = d->leftPredictor, li = d->leftIndex, rp = d->rightPredictor, ri = d->rightIndex;
            for (; used < want; ++used) {
                int byte = p[used];
                o[0] = (int16_t)nibble(byte >> 4, lp, li);
                o[1] = (int16_t)nibble(byte & 15, rp, ri);
                o += 2;
            }
            d->leftPredictor = lp; d->leftIndex = li; d->rightPredictor = rp; d->rightIndex = ri;
        } else {
            int room = (int)(end - o);
            int32_t lp = d->leftPredictor, li = d->leftIndex;
            int whole = room / 2;
            if (whole > want) whole = want;
            for (; used < whole; ++used) {
                int byte = p[used];
                o[0] = (int16_t)nibble(byte >> 4, lp, li);
                o[1] = (int16_t)nibble(byte & 15, lp, li);
                o += 2;
            }
            if (used < want && o < end) {  // room for one sample: the second is owed
                int byte = p[used++];
                *o++ = (int16_t)nibble(byte >> 4, lp, li);
                // The result is not lost: the predictor lands in leftPredictor below, where the
                // next call picks it up.
                nibble(byte & 15, lp, li);
                d->rightPredictor = kOwed;
            }
            d->leftPredictor = lp; d->leftIndex = li;
        }
        d->readOffset += used;
        d->blockPosition += used;
        // Back to 0 makes the next pass read a fresh header.
        if (d->blockPosition >= B) d->blockPosition = 0;
        if (!st && d->rightPredictor == kOwed) break;
        // With one free stereo slot no byte can be used, and without this exit the loop would spin
        // forever.
        if (used == 0) break;
    }
    return (int)(o - output) * 2;
}

int IMAADPCM_decodedSize(IMAADPCMDecoder* d, int n)
{
    if (d == nullptr || n <= 0 || !usable(d)) return 0;
    int B = blockSize(d);
    // Blocks touched, rounded up, since each one loses the same amount to its header. Mono with B
    // = 36 and n = 72: k = 2, and 288 - 28 = 260 bytes.
    int k = (n - 1) / B + 1;
    return stereo(d) ? 4 * n - 28 * k : 4 * n - 14 * k;
}

void IMAADPCM_seek(IMAADPCMDecoder* d, int position)
{
    if (d == nullptr || !usable(d) || position < 0) return;
    // Rounds down to a block start, because only a header restores predictor and index. Mono with
    // B = 36: position 300 / 130 is block 2, at offset 72 in memory.
    int block = position / pcmPerBlock(d);
    d->blockPosition = 0;
    // Drops a sample still owed from the old position, which decode would otherwise emit first.
    if (!stereo(d)) d->rightPredictor = 0;
    if (d->file != nullptr) {
        // Blocks in a file are addressed from byte 18 on. The buffer is emptied as well, so the
        // next decode reads from the new place.
        vx_fileSeek(d->file, block * blockSize(d) + 18, 0);
        d->readOffset = d->end = 0;
    } else if (d->header & kOwnsBuffer) {
        d->readOffset = d->end = 0;  // a file decoder without its file yet
    } else {
        d->readOffset = block * blockSize(d);
    }
}

}  // extern "C"

