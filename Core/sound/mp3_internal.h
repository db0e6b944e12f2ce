// Shared state and stages of the MP3 decoder. The spectrum and subband
// samples are Q23 fixed point (full scale 1.0 = 2^23, kept within
// +-(2^30 - 1)) with 64-bit products; the synthesis runs in float from them.
#pragma once
#include <stdint.h>
#include <string.h>
#include "sound/MP3Decoder.h"

namespace mp3 {

constexpr int kReservoirSize = 1940;
constexpr int kReservoirPad = 8;        // zero bytes the bit reader may touch past the data
constexpr int32_t kSpectrumLimit = (1 << 30) - 1;

struct HuffSource {
    const uint16_t* codes;
    const uint8_t* lengths;
    int size;           // values per axis (pair tables) or 4 (quadruples)
    int linbits;
};
extern const HuffSource kPairTables[32];
extern const HuffSource kQuadTables[2];

struct GranuleChannel {
    int part23Length;
    int bigValues;
    int globalGain;
    int scalefacCompress;
    int windowSwitching;
    int blockType;
    int mixed;
    int tableSelect[3];
    int subblockGain[3];
    int region0Count;
    int region1Count;
    int preflag;
    int scalefacScale;
    int count1Table;
};

struct SideInfo {
    int mainDataBegin;
    int scfsi[2][4];
    GranuleChannel gr[2][2];
};

struct Scalefactors {
    uint8_t l[22];          // long bands
    uint8_t s[13][3];       // short bands by window
    uint8_t slenL[22];      // bits each long factor had (MPEG-2 intensity: the illegal position)
    uint8_t slenS[13];
};

struct Header {
    int version;            // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    int layer;              // 1..3
    int crc;
    int crcWord;
    int bitrateIndex;
    int sampleRateIndex;
    int padding;
    int privateBit;
    int mode;
    int modeExtension;
    int copyright;
    int original;
    int emphasis;
};

struct Work;  // the work blocks

}  // namespace mp3

struct MP3Decoder {
    mp3::Header header;
    int haveHeader;
    int sampleRate;
    int granules;
    int channels;
    int bitRate;
    int mainDataLength;
    int frameLength;
    int freeFormat;
    int freeFrameSize;      // without padding; 0 until found
    int reservoirFill;
    mp3::Work* work;
};

namespace mp3 {

struct Work {
    uint8_t reservoir[kReservoirSize + kReservoirPad];
    SideInfo side;
    Scalefactors sf[2];
    int32_t spectrum[2][576];
    int nonZero[2];                 // lines up to the last non-zero one
    int32_t overlap[2][32][18];
    int32_t v[2][1024];             // the polyphase synthesis ring per channel (fixed twin)
    float vf[2][1024];              // the same ring for the float synthesis
    int vOffset[2];
};

// Tables and stages (mp3_layer3.cpp, mp3_synth.cpp).
const int16_t* longBands(int version, int rateIndex);    // 23 band edges
const int16_t* shortBands(int version, int rateIndex);   // 14 band edges
struct BitReader {
    const uint8_t* data;
    int64_t bit;        // next bit position
    int64_t end;        // total bits available
    uint32_t get(int n)
    {
        uint32_t v = peek(n);
        bit += n;
        return v;
    }
    // The next n (0..32) bits; past the end they read as zero.
    uint32_t peek(int n) const
    {
        int64_t byte = bit >> 3;
        if (n > 0 && byte >= 0 && byte + 8 <= ((end + 7) >> 3)) {
            uint64_t v;
            memcpy(&v, data + byte, 8);
            return (uint32_t)((__builtin_bswap64(v) << (bit & 7)) >> (64 - n));
        }
        return peekNearEnd(n);
    }
    uint32_t peekNearEnd(int n) const;
    // The next 57 bits or more, the first at the top; past the end they read as zero.
    uint64_t peekWide() const
    {
        int64_t byte = bit >> 3;
        if (byte >= 0 && byte + 8 <= ((end + 7) >> 3)) {
            uint64_t v;
            memcpy(&v, data + byte, 8);
            return __builtin_bswap64(v) << (bit & 7);
        }
        return peekWideNearEnd();
    }
    uint64_t peekWideNearEnd() const;
    void skip(int n) { bit += n; }
};
int readScalefactors(MP3Decoder* d, BitReader& br, int gr, int ch);
// Leaves the quantised values in the channel's spectrum.
int readSpectrum(MP3Decoder* d, BitReader& br, int gr, int ch, int64_t part3End);
void dequantize(MP3Decoder* d, int gr, int ch);
// The int64 twin of dequantize, kept for the twin test.
void dequantizeFixed(MP3Decoder* d, int gr, int ch);
void stereo(MP3Decoder* d, int gr);
void hybrid(MP3Decoder* d, int gr, int ch);
// The int64 long-block IMDCT twin of hybrid, kept for the twin test.
void hybridFixed(MP3Decoder* d, int gr, int ch);
void synthesize(MP3Decoder* d, int ch, int16_t* out, int stride);
// Test switch: true keeps hybrid and synthesize to the baseline instruction
// set where they would take 256-bit moves. Returns the previous setting.
bool baselineOnly(bool on);
// Whether hybrid and synthesize take their 256-bit builds.
bool wideBuilds();
// The int64 twin of synthesize, kept for the twin test.
void synthesizeFixed(MP3Decoder* d, int ch, int16_t* out, int stride);

}  // namespace mp3
