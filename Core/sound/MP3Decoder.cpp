// MP3 decoder front: frame headers, side information, the bit reservoir and
// the order of the stages for one frame. Every failure of a frame writes one
// frame of silence so a player's timing never slips.
#include "sound/MP3Decoder.h"

#include <string.h>

#include "foundation/allocator.h"
#include "sound/mp3_internal.h"

using namespace mp3;

namespace {

// Kilobits per second by header index. Entry 0 stands for free format, where the size must be
// measured; index 15 is refused before any lookup.
const int16_t kBitRates[2][16] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},   // MPEG-1
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},       // MPEG-2 and 2.5
};
// Rows follow the result of versionOf. There is no column for index 3, so callers must refuse it
// first.
const int32_t kSampleRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// Version code of header byte 1 (bits 4-3): 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved (read as MPEG-1).
int versionOf(uint8_t b1)
{
    int v = (b1 >> 3) & 3;
    return v == 2 ? 1 : v == 0 ? 2 : 0;
}

// Free-format frames longer than this could not fit the reservoir.
constexpr int kMaxFreeFrame = kReservoirSize + 38;

// Equals the bits readSideInfo takes. MPEG-1 stereo: 9 + 3 + 8 + 4 * 59 = 256 bits or 32 bytes.
// MPEG-2 mono: 8 + 1 + 63 = 72 bits or 9 bytes.
int sideInfoSize(int version, int channels)
{
    return version == 0 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17);
}

int frameBytes(int version, int bitRate, int sampleRate, int padding)
{
    // The division rounds down and padding makes up the difference: 144 * 128000 / 44100 is 417,
    // or 418 with padding.
    return (version == 0 ? 144 : 72) * bitRate / sampleRate + padding;
}

void silence(MP3Decoder* d, int16_t* out)
{
    // Uses the shape of the last header read. Before any header that is 2 granules of 2 channels,
    // 4608 bytes, so the output buffer must hold that much.
    if (out) memset(out, 0, (size_t)d->granules * 576 * d->channels * 2);
}

bool parseHeader(const uint8_t* h, Header* out)
{
    if (h[0] != 0xFF || h[1] < 0xE0) return false;
    Header x{};
    x.version = versionOf(h[1]);
    // The layer bits count backwards: 1 is Layer III and 3 is Layer I. The reserved value 0
    // becomes 4 and is refused below.
    x.layer = 4 - ((h[1] >> 1) & 3);
    // The header bit is inverted: 0 means that a CRC word follows.
    x.crc = !(h[1] & 1);
    x.bitrateIndex = h[2] >> 4;
    x.sampleRateIndex = (h[2] >> 2) & 3;
    x.padding = (h[2] >> 1) & 1;
    x.privateBit = h[2] & 1;
    x.mode = h[3] >> 6;
    x.modeExtension = (h[3] >> 4) & 3;
    x.copyright = (h[3] >> 3) & 1;
    x.original = (h[3] >> 2) & 1;
    x.emphasis = h[3] & 3;
    // Bitrate index 0 passes, as readFrameHeader can handle free format. *out is written only on
    // success.
    if (x.layer == 4 || x.bitrateIndex == 15 || x.sampleRateIndex == 3) return false;
    *out = x;
    return true;
}

// Relies on header.version, channels and granules already being those of this frame, since they
// decide the field widths and loop counts.
void readSideInfo(MP3Decoder* d, BitReader& br)
{
    SideInfo& si = d->work->side;
    // Fields that are not in the stream must read as 0, such as scfsi outside MPEG-1 or the third
    // table of a switched window.
    memset(&si, 0, sizeof si);
    int nch = d->channels;
    if (d->header.version == 0) {
        si.mainDataBegin = (int)br.get(9);
        br.skip(nch == 1 ? 5 : 3);
        for (int ch = 0; ch < nch; ++ch)
            for (int b = 0; b < 4; ++b) si.scfsi[ch][b] = (int)br.get(1);
    } else {
        si.mainDataBegin = (int)br.get(8);
        br.skip(nch == 1 ? 1 : 2);
    }
    for (int gr = 0; gr < d->granules; ++gr)
        for (int ch = 0; ch < nch; ++ch) {
            GranuleChannel& g = si.gr[gr][ch];
            g.part23Length = (int)br.get(12);
            g.bigValues = (int)br.get(9);
            g.globalGain = (int)br.get(8);
            g.scalefacCompress = (int)br.get(d->header.version == 0 ? 4 : 9);
            g.windowSwitching = (int)br.get(1);
            // Both branches take 22 bits, so the fields after them stay at the same place.
            if (g.windowSwitching) {
                g.blockType = (int)br.get(2);
                g.mixed = (int)br.get(1);
                for (int r = 0; r < 2; ++r) g.tableSelect[r] = (int)br.get(5);
                for (int w = 0; w < 3; ++w) g.subblockGain[w] = (int)br.get(3);
                // Implicit region counts; block type 0 here is invalid and read as a start block.
                if (g.blockType == 0) g.blockType = 1;
                g.region0Count = g.blockType == 2 && !g.mixed ? 8 : 7;
                g.region1Count = 20 - g.region0Count;
            } else {
                for (int r = 0; r < 3; ++r) g.tableSelect[r] = (int)br.get(5);
                g.region0Count = (int)br.get(4);
                g.region1Count = (int)br.get(3);
            }
            // The flag has no bit of its own outside MPEG-1.
            g.preflag = d->header.version == 0 ? (int)br.get(1) : 0;
            g.scalefacScale = (int)br.get(1);
            g.count1Table = (int)br.get(1);
            // Outside data: big values beyond the spectrum are cut to it.
            if (g.bigValues > 288) g.bigValues = 288;
        }
}

}  // namespace

extern "C" {

MP3Decoder* MP3Decoder_new(void)
{
    MP3Decoder* d = (MP3Decoder*)vx_calloc(1, sizeof(MP3Decoder));
    if (d == nullptr) return nullptr;
    d->work = (Work*)vx_calloc(1, sizeof(Work));
    if (d->work == nullptr) {
        vx_free(d);
        return nullptr;
    }
    // A starting shape, so that a decode call before any header can still write a frame of
    // silence.
    d->granules = 2;
    d->channels = 2;
    return d;
}

void MP3Decoder_free(MP3Decoder* d)
{
    if (d == nullptr) return;
    vx_free(d->work);
    vx_free(d);
}

// For a jump in the stream: keeps the work allocation but clears the reservoir, the free-format
// size and haveHeader, so a header must be read before the next decode.
void MP3Decoder_reset(MP3Decoder* d)
{
    if (d == nullptr) return;
    Work* w = d->work;
    memset(d, 0, sizeof *d);
    d->work = w;
    d->granules = 2;
    d->channels = 2;
    if (w) memset(w, 0, sizeof *w);
}

// Tests just the 11 sync bits, which can also turn up inside audio data; a hit still has to pass
// the header checks. A lone 0xFF as last byte is not reported.
int MP3_findSync(const uint8_t* b, int length)
{
    if (b == nullptr) return -1;
    for (int i = 0; i < length - 1; ++i)
        if (b[i] == 0xFF && b[i + 1] >= 0xE0) return i;
    return -1;
}

// Takes header bytes 1 to 3 and returns the frame size in bytes, or -1 with the outputs untouched.
// Free format is refused because its size cannot be computed from the header.
int MP3_getFrameInfo(uint8_t b1, uint8_t b2, uint8_t b3, int* stereo, int* sampleRate, int* samplesPerFrame)
{
    int version = versionOf(b1);
    // These are the raw bits, unlike Header::layer: 3 is Layer I, 2 is Layer II and 1 is Layer
    // III.
    int layer = (b1 >> 1) & 3;
    int bri = b2 >> 4, sri = (b2 >> 2) & 3;
    if (sri == 3 || layer == 0 || bri == 0 || bri == 15) return -1;
    int rate = kSampleRates[version][sri];
    if (stereo) *stereo = (b3 >> 6) != 3;
    if (sampleRate) *sampleRate = rate;
    if (samplesPerFrame) *samplesPerFrame = layer == 3 ? 384 : layer == 2 || version == 0 ? 1152 : 576;
    return frameBytes(version, kBitRates[version != 0][bri] * 1000, rate, (b2 >> 1) & 1);
}

// Reads header and side information, then leaves *data at the main data and returns its length.
// Each error return comes before the first write, so on failure the decoder, *data and *length are
// unchanged. decodeFrame must follow with the same pointers.
int MP3Decoder_readFrameHeader(MP3Decoder* d, const uint8_t** data, int* length, int* sampleCount)
{
    if (d == nullptr) return kMP3NullDecoder;
    if (data == nullptr || *data == nullptr || length == nullptr || *length < 4) return kMP3InvalidHeader;
    const uint8_t* p = *data;
    Header h;
    if (!parseHeader(p, &h)) return kMP3InvalidHeader;
    if (d->work == nullptr) return kMP3NoSideInfo;
    int nch = h.mode == 3 ? 1 : 2;
    int rate = kSampleRates[h.version][h.sampleRateIndex];
    int granules = h.version == 0 ? 2 : 1;
    int side = sideInfoSize(h.version, nch);
    int headerBytes = 4 + (h.crc ? 2 : 0);
    // Only the header and side information must be present here, at most 4 + 2 + 32 = 38 bytes;
    // decodeFrame checks for the main data.
    if (*length < headerBytes + side) return kMP3InvalidHeader;
    int frame;
    if (h.bitrateIndex == 0) {
        if (!d->freeFormat || d->freeFrameSize == 0) {
            // The next header of the same stream: same second byte, third byte equal but for padding and private bits.
            int found = 0;
            // The search starts behind the side information, so a hit is never at 0 and 0 can mean
            // not found.
            for (int i = headerBytes + side; i + 2 < *length && i <= kMaxFreeFrame; ++i)
                if (p[i] == 0xFF && p[i + 1] == p[1] && (p[i + 2] & 0xFC) == (p[2] & 0xFC)) {
                    found = i;
                    break;
                }
            if (found == 0) return kMP3FreeFormat;
            d->freeFormat = 1;
            // Stored without padding, since that varies from frame to frame; the current frame's
            // padding is added back below.
            d->freeFrameSize = found - h.padding;
        }
        frame = d->freeFrameSize + h.padding;
        // Worked back from the size: 1044 bytes at 44100 Hz over 1152 samples is 319725 bits per
        // second.
        d->bitRate = (int)((int64_t)frame * 8 * rate / (granules * 576));
    } else {
        // An ordinary frame ends the free-format run, so the next free-format frame is measured
        // anew.
        d->freeFormat = 0;
        d->freeFrameSize = 0;
        d->bitRate = kBitRates[h.version != 0][h.bitrateIndex] * 1000;
        frame = frameBytes(h.version, d->bitRate, rate, h.padding);
    }
    // These fields must be stored before readSideInfo runs, because it takes its layout from them.
    d->header = h;
    d->haveHeader = 1;
    d->sampleRate = rate;
    d->granules = granules;
    d->channels = nch;
    d->frameLength = frame;
    h.crcWord = h.crc ? p[4] << 8 | p[5] : 0;
    d->header.crcWord = h.crcWord;
    BitReader br{p + headerBytes, 0, (int64_t)side * 8};
    readSideInfo(d, br);
    int main = frame - headerBytes - side;
    // Can go negative in free format: a padded frame measured at 36 bytes stores 35, and an
    // unpadded one then has 35 - 4 - 32 = -1.
    if (main < 0) main = 0;
    d->mainDataLength = main;
    *data = p + headerBytes + side;
    *length -= headerBytes + side;
    if (sampleCount) *sampleCount = granules * 576 * nch;
    return main;
}

// Returns the PCM bytes written, or a negative code after writing silence. Call once for each
// header read, as the frame's lengths and side information come from that call. With direct set,
// the frame must carry all its own main data.
int MP3Decoder_decodeFrame(MP3Decoder* d, const uint8_t** data, int* length, int16_t* out, int direct)
{
    if (d == nullptr) return kMP3NullDecoder;
    // MPEG-1 stereo: 2 * 576 * 2 * 2 = 4608 bytes.
    int bytes = d->granules * 576 * d->channels * 2;
    Work* w = d->work;
    if (w == nullptr || !d->haveHeader) {
        silence(d, out);
        return w == nullptr ? kMP3BadPart23 : kMP3InvalidHeader;
    }
    if (!direct && (data == nullptr || length == nullptr || *data == nullptr)) {
        silence(d, out);
        return kMP3ShortInput;
    }
    int main = d->mainDataLength;
    int mdb = w->side.mainDataBegin;
    const uint8_t* src = data && *data ? *data : nullptr;
    int avail = length && src ? *length : 0;
    const uint8_t* md;      // main data the granules read, mdb bytes of earlier frames first
    int mdBytes;
    if (direct) {
        // A frame that starts in earlier frames' data cannot be decoded without the reservoir.
        // Missing input also ends here, as avail is then 0.
        if (mdb != 0 || avail <= 0 || avail < main) {
            silence(d, out);
            return kMP3InvalidHeader;
        }
        if (main > kReservoirSize) {
            silence(d, out);
            return kMP3BadPart23;
        }
        // Copied so that the bit reader's zero pad follows the data.
        memcpy(w->reservoir, src, (size_t)main);
        d->reservoirFill = main;
        md = w->reservoir;
        mdBytes = main;
    } else {
        // Nothing is consumed and the reservoir is unchanged, so the call can be repeated once
        // more input has arrived.
        if (avail < main) {
            silence(d, out);
            return kMP3ShortInput;
        }
        if (mdb + main > kReservoirSize) {
            // More main data than the reservoir can hold: never a valid frame.
            *data = src + main;
            *length -= main;
            // Emptied, so later frames that reach back will underflow until enough bytes have
            // gathered again.
            d->reservoirFill = 0;
            silence(d, out);
            return kMP3BadPart23;
        }
        if (d->reservoirFill < mdb) {
            // Underflow: the frame is skipped, but its bytes feed the reservoir for the next one.
            int keep = d->reservoirFill < kReservoirSize - main ? d->reservoirFill : kReservoirSize - main;
            memmove(w->reservoir, w->reservoir + d->reservoirFill - keep, (size_t)keep);
            memcpy(w->reservoir + keep, src, (size_t)main);
            // With 100 bytes held, mdb 300 and main 400, the 100 are kept and the fill becomes
            // 500, so a next frame can reach back that far.
            d->reservoirFill = keep + main;
            *data = src + main;
            *length -= main;
            silence(d, out);
            return kMP3Underflow;
        }
        // Moves the last mdb bytes to the front; the ranges can overlap, hence memmove. With 500
        // held, mdb 200 and main 400, bytes 300 to 499 move to 0 and the fill becomes 600.
        memmove(w->reservoir, w->reservoir + d->reservoirFill - mdb, (size_t)mdb);
        memcpy(w->reservoir + mdb, src, (size_t)main);
        d->reservoirFill = mdb + main;
        md = w->reservoir;
        mdBytes = mdb + main;
    }
    // Without this a read running past the main data would see stale bytes of an earlier, longer
    // frame. The reservoir must have room for the pad beyond kReservoirSize.
    memset(w->reservoir + mdBytes, 0, kReservoirPad);
    // Advanced before decoding, so a frame that fails below is still consumed and the caller moves
    // on to the next.
    if (data && *data) {
        *data += main;
        *length -= main;
    }

    BitReader br{md, 0, (int64_t)mdBytes * 8};
    int result = bytes;
    for (int gr = 0; gr < d->granules && result > 0; ++gr) {
        for (int ch = 0; ch < d->channels; ++ch) {
            const GranuleChannel& g = w->side.gr[gr][ch];
            int64_t start = br.bit;
            // part23Length covers scalefactors and spectrum together, so it fixes where the next
            // channel starts whatever these two stages read.
            int64_t end = start + g.part23Length;
            if (end > br.end) {
                result = kMP3BadPart23;
                break;
            }
            readScalefactors(d, br, gr, ch);
            if (br.bit > end) {
                result = kMP3BadPart23;
                break;
            }
            if (readSpectrum(d, br, gr, ch, end) != 0) {
                result = kMP3BadHuffman;
                break;
            }
            // Jumps over bits the spectrum left unused, so that the next channel starts at its
            // declared place.
            br.bit = end;
        }
        if (result < 0) break;
        // Both channels must be read and dequantized before stereo(), which works on the pair, and
        // hybrid() needs its result.
        for (int ch = 0; ch < d->channels; ++ch) dequantize(d, gr, ch);
        if (d->channels == 2) stereo(d, gr);
        for (int ch = 0; ch < d->channels; ++ch) {
            hybrid(d, gr, ch);
            // Output is interleaved: the channel picks the first slot and the channel count is the
            // stride. Granule 1, channel 1 of a stereo frame starts at sample 1 * 576 * 2 + 1 =
            // 1153.
            synthesize(d, ch, out + gr * 576 * d->channels + ch, d->channels);
        }
    }
    // A failure in the second granule also wipes the first, so a frame is either whole or silent.
    if (result < 0) silence(d, out);
    return result;
}

int MP3Decoder_getLastFrameInfo(MP3Decoder* d, MP3FrameInfo* info)
{
    if (d == nullptr) return kMP3NullDecoder;
    if (info == nullptr) return 0;
    memset(info, 0, sizeof *info);
    // Returns 0 here too, so a caller tells that nothing is known by the zeroed fields.
    if (!d->haveHeader || d->header.layer != 3) return 0;
    info->bitRate = d->bitRate;
    info->channels = d->channels;
    info->sampleRate = d->sampleRate;
    info->bitsPerSample = 16;
    // Counts the samples of all channels together, 2304 for MPEG-1 stereo.
    info->outputSamples = d->granules * 576 * d->channels;
    info->layer = 3;
    info->version = d->header.version;
    return 0;
}

// Looks ahead at four header bytes without changing the decoder. In free format bitRate comes out
// as 0, since nothing is measured here.
int MP3Decoder_getNextFrameInfo(MP3Decoder* d, const uint8_t* header, MP3FrameInfo* info)
{
    if (d == nullptr) return kMP3NullDecoder;
    Header h;
    if (header == nullptr || !parseHeader(header, &h) || h.layer != 3) return kMP3InvalidHeader;
    if (info) {
        int nch = h.mode == 3 ? 1 : 2;
        info->bitRate = kBitRates[h.version != 0][h.bitrateIndex] * 1000;
        info->channels = nch;
        info->sampleRate = kSampleRates[h.version][h.sampleRateIndex];
        info->bitsPerSample = 16;
        info->outputSamples = (h.version == 0 ? 1152 : 576) * nch;
        info->layer = 3;
        info->version = h.version;
    }
    return 0;
}

// Gives 2 on a new or reset decoder, before any header, while getSampleRate gives 0 then.
int MP3Decoder_getChannels(MP3Decoder* d) { return d ? d->channels : 0; }
int MP3Decoder_getSampleRate(MP3Decoder* d) { return d ? d->sampleRate : 0; }

}  // extern "C"
