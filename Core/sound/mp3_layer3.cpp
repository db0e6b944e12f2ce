// Layer III from main data to subband samples: scale factors (MPEG-1 and
// MPEG-2 forms), the Huffman-coded spectrum, dequantisation, middle/side and
// intensity stereo, reordering of short blocks, antialiasing, and the IMDCT
// with overlap-add and frequency inversion. Tables come from the formulas of
// ISO/IEC 11172-3 and 13818-3, computed once.
#include <math.h>
#include <string.h>

#include <mutex>
#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include <vector>

#include "sound/mp3_internal.h"

namespace mp3 {

namespace {

const int16_t kLongBands[9][23] = {
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
};
const int16_t kShortBands[9][14] = {
    {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192},
    {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192},
    {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192},
    {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192},
};
const uint8_t kSlen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                              {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};
const uint8_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
// MPEG-2 scale factor counts per partition: [table][long, short, mixed][partition].
const uint8_t kPartitions[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},       {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},     {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

struct HuffEntry {
    int32_t value;      // leaf: x << 4 | y; pointer: offset of the subtable
    uint8_t len;        // leaf: code length; 0 marks a pointer (or an unused slot when sub is 0)
    uint8_t sub;        // pointer: index bits of the subtable
};
constexpr int kPrimaryBits = 8;

struct Tables {
    std::vector<HuffEntry> pair[32];   // empty: not used
    std::vector<HuffEntry> quad[2];
    struct QuadSigns {
        int8_t q[4];    // the four values with their signs
        uint8_t bits;   // sign bits they take
    } quadSigns[16][16];    // by quadruple and the next four bits
    uint32_t pow43m[8207];             // i^(4/3) = m x 2^(e - 30), m in [2^30, 2^31)
    int8_t pow43e[8207];
    double pow43d[8207];               // the same m x 2^(e - 31), exact
    int32_t pow2frac[4];               // 2^(k/4), Q30
    int32_t cs[8], ca[8];              // antialias butterflies, Q30
    double csD[8], caD[8];             // the same in double
    int32_t imdctCos[18][18];          // rows: outputs 0-8 and 18-26 of the 36-point IMDCT, Q28
    float imdctCosT[18][20];           // the same, by input line, padded so each line is five vectors
    float imdctCosB[18][18][8];        // the same, each value eight times (a vector of it)
    float windowF[4][36];              // the windows in float
    int32_t window[4][36];             // per block type, Q30
    int32_t imdctShort[12][6];         // Q28
    float imdctShortF[6][12];          // the same in float, by input line
    int32_t isRatio1[7][2];            // MPEG-1 intensity, Q30
    int32_t isRatio2[2][32][2];        // MPEG-2 intensity by scale and position, Q30
};
Tables* tables;

void buildHuffman(const HuffSource& src, bool quad, std::vector<HuffEntry>& out)
{
    int n = quad ? 16 : src.size * src.size;
    out.assign(1 << kPrimaryBits, HuffEntry{0, 0, 0});
    // Subtable sizes first: the longest code under each primary prefix.
    int longest[1 << kPrimaryBits] = {};
    for (int i = 0; i < n; ++i) {
        int len = src.lengths[i];
        if (len > kPrimaryBits) {
            int prefix = src.codes[i] >> (len - kPrimaryBits);
            if (len - kPrimaryBits > longest[prefix]) longest[prefix] = len - kPrimaryBits;
        }
    }
    for (int p = 0; p < (1 << kPrimaryBits); ++p)
        if (longest[p]) {
            out[p] = HuffEntry{(int32_t)out.size(), 0, (uint8_t)longest[p]};
            out.resize(out.size() + ((size_t)1 << longest[p]), HuffEntry{0, 0, 0});
        }
    for (int i = 0; i < n; ++i) {
        int len = src.lengths[i];
        int value = quad ? i : (i / src.size) << 4 | (i % src.size);
        uint32_t code = src.codes[i];
        if (len <= kPrimaryBits) {
            int first = (int)(code << (kPrimaryBits - len));
            for (int k = 0; k < (1 << (kPrimaryBits - len)); ++k) out[first + k] = HuffEntry{value, (uint8_t)len, 0};
        } else {
            HuffEntry ptr = out[code >> (len - kPrimaryBits)];
            int rest = len - kPrimaryBits;
            int first = (int)((code & ((1u << rest) - 1)) << (ptr.sub - rest));
            for (int k = 0; k < (1 << (ptr.sub - rest)); ++k)
                out[ptr.value + first + k] = HuffEntry{value, (uint8_t)len, 0};
        }
    }
}

int32_t q(double v, int bits)
{
    double s = v * (double)(1ll << bits);
    return (int32_t)lrint(s);
}

void buildTables()
{
    Tables* t = new Tables();
    for (int i = 0; i < 32; ++i)
        if (kPairTables[i].codes) buildHuffman(kPairTables[i], false, t->pair[i]);
    for (int i = 0; i < 2; ++i) buildHuffman(kQuadTables[i], true, t->quad[i]);
    for (int v = 0; v < 16; ++v)
        for (int b = 0; b < 16; ++b) {
            Tables::QuadSigns& e = t->quadSigns[v][b];
            e.bits = 0;
            for (int k = 0; k < 4; ++k) {
                int on = (v >> (3 - k)) & 1;
                e.q[k] = (int8_t)(on ? ((b >> (3 - e.bits)) & 1 ? -1 : 1) : 0);
                e.bits = (uint8_t)(e.bits + on);
            }
        }
    t->pow43m[0] = 0;
    t->pow43e[0] = 0;
    t->pow43d[0] = 0.0;
    for (int i = 1; i < 8207; ++i) {
        int e;
        double m = frexp(pow((double)i, 4.0 / 3.0), &e);  // m in [0.5, 1)
        uint64_t mm = (uint64_t)llrint(m * 2147483648.0);
        if (mm >= 2147483648ull) {
            mm >>= 1;
            ++e;
        }
        t->pow43m[i] = (uint32_t)mm;
        t->pow43e[i] = (int8_t)e;     // value = mm x 2^(e - 31)
        t->pow43d[i] = ldexp((double)mm, e - 31);
    }
    for (int k = 0; k < 4; ++k) t->pow2frac[k] = q(pow(2.0, k / 4.0) / 2.0, 31);  // Q31 of 2^(k/4)/2
    const double ci[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    for (int i = 0; i < 8; ++i) {
        double s = sqrt(1.0 + ci[i] * ci[i]);
        t->cs[i] = q(1.0 / s, 30);
        t->ca[i] = q(ci[i] / s, 30);
        t->csD[i] = t->cs[i] / 1073741824.0;
        t->caD[i] = t->ca[i] / 1073741824.0;
    }
    double win[4][36];
    for (int i = 0; i < 36; ++i) {
        double normal = sin(M_PI / 36 * (i + 0.5));
        win[0][i] = normal;
        win[1][i] = i < 18 ? normal : i < 24 ? 1.0 : i < 30 ? sin(M_PI / 12 * (i - 18 + 0.5)) : 0.0;
        win[3][i] = i < 6 ? 0.0 : i < 12 ? sin(M_PI / 12 * (i - 6 + 0.5)) : i < 18 ? 1.0 : normal;
        win[2][i] = 0.0;
    }
    for (int r = 0; r < 18; ++r) {
        int i = r < 9 ? r : r + 9;
        for (int k = 0; k < 18; ++k) t->imdctCos[r][k] = q(cos(M_PI / 72 * (2 * i + 1 + 18) * (2 * k + 1)), 28);
        for (int k = 0; k < 18; ++k) t->imdctCosT[k][r] = (float)cos(M_PI / 72 * (2 * i + 1 + 18) * (2 * k + 1));
        for (int k = 0; k < 18; ++k)
            for (int l = 0; l < 8; ++l) t->imdctCosB[k][r][l] = t->imdctCosT[k][r];
    }
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 36; ++i) t->windowF[b][i] = (float)win[b][i];
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 36; ++i) t->window[b][i] = q(win[b][i], 30);
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 6; ++k)
            t->imdctShort[i][k] =
                q(cos(M_PI / 24 * (2 * i + 1 + 6) * (2 * k + 1)) * sin(M_PI / 12 * (i + 0.5)), 28);
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 6; ++k)
            t->imdctShortF[k][i] = (float)(cos(M_PI / 24 * (2 * i + 1 + 6) * (2 * k + 1)) * sin(M_PI / 12 * (i + 0.5)));
    for (int p = 0; p < 7; ++p) {
        double kl, kr;
        if (p == 6) {
            kl = 1.0;
            kr = 0.0;
        } else {
            double r = tan(p * M_PI / 12);
            kl = r / (1 + r);
            kr = 1 / (1 + r);
        }
        t->isRatio1[p][0] = q(kl, 30);
        t->isRatio1[p][1] = q(kr, 30);
    }
    for (int s = 0; s < 2; ++s)
        for (int p = 0; p < 32; ++p) {
            double io = s ? 1.0 / sqrt(2.0) : 1.0 / sqrt(sqrt(2.0));
            double kl = 1.0, kr = 1.0;
            if (p & 1) kl = pow(io, (p + 1) / 2);
            else if (p) kr = pow(io, p / 2);
            t->isRatio2[s][p][0] = q(kl, 30);
            t->isRatio2[s][p][1] = q(kr, 30);
        }
    tables = t;
}

const Tables& T()
{
    static std::once_flag once;
    std::call_once(once, buildTables);
    return *tables;
}

int rateRow(int version, int rateIndex) { return version * 3 + rateIndex; }

inline int32_t clampSpectrum(int64_t v)
{
    return v > kSpectrumLimit ? kSpectrumLimit : v < -kSpectrumLimit ? -kSpectrumLimit : (int32_t)v;
}

inline int32_t mulQ30(int32_t a, int32_t b) { return clampSpectrum(((int64_t)a * b + (1 << 29)) >> 30); }

bool isShort(const GranuleChannel& g) { return g.windowSwitching && g.blockType == 2; }

}  // namespace

const int16_t* longBands(int version, int rateIndex) { return kLongBands[rateRow(version, rateIndex)]; }
const int16_t* shortBands(int version, int rateIndex) { return kShortBands[rateRow(version, rateIndex)]; }

// --- bits -------------------------------------------------------------------

uint32_t BitReader::peekNearEnd(int n) const
{
    if (n == 0) return 0;
    int64_t byte = bit >> 3;
    int64_t limit = (end + 7) >> 3;
    uint64_t v = 0;
    if (byte >= 0 && byte + 5 <= limit) {
        const uint8_t* b = data + byte;
        v = (uint64_t)b[0] << 32 | (uint64_t)b[1] << 24 | (uint64_t)b[2] << 16 | (uint64_t)b[3] << 8 | b[4];
    } else {
        for (int i = 0; i < 5; ++i) v = v << 8 | (byte + i < limit && byte + i >= 0 ? data[byte + i] : 0);
    }
    return (uint32_t)((v << (24 + (bit & 7))) >> (64 - n) & 0xFFFFFFFFu);
}

uint64_t BitReader::peekWideNearEnd() const
{
    int64_t byte = bit >> 3;
    int64_t limit = (end + 7) >> 3;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | (byte + i < limit && byte + i >= 0 ? data[byte + i] : 0);
    return v << (bit & 7);
}

// --- scale factors ------------------------------------------------------------

int readScalefactors(MP3Decoder* d, BitReader& br, int gr, int ch)
{
    Work* w = d->work;
    const GranuleChannel& g = w->side.gr[gr][ch];
    Scalefactors& sf = w->sf[ch];
    if (d->header.version == 0) {
        int slen1 = kSlen[0][g.scalefacCompress & 15], slen2 = kSlen[1][g.scalefacCompress & 15];
        if (isShort(g)) {
            int sfb = 0;
            if (g.mixed) {
                for (; sfb < 8; ++sfb) sf.l[sfb] = (uint8_t)br.get(slen1);
                sfb = 3;
            }
            for (; sfb < 12; ++sfb)
                for (int win = 0; win < 3; ++win) sf.s[sfb][win] = (uint8_t)br.get(sfb < 6 ? slen1 : slen2);
            sf.s[12][0] = sf.s[12][1] = sf.s[12][2] = 0;
        } else {
            static const int groups[5] = {0, 6, 11, 16, 21};
            for (int grp = 0; grp < 4; ++grp) {
                if (gr == 1 && w->side.scfsi[ch][grp]) continue;  // shared with granule 0
                for (int sfb = groups[grp]; sfb < groups[grp + 1]; ++sfb)
                    sf.l[sfb] = (uint8_t)br.get(grp < 2 ? slen1 : slen2);
            }
            sf.l[21] = 0;
        }
        for (int i = 0; i < 22; ++i) sf.slenL[i] = 4;   // MPEG-1 marks illegal positions by value 7
        return 0;
    }
    // MPEG-2: four partitions whose sizes come from scalefac_compress.
    int sfc = g.scalefacCompress, slen[4] = {0, 0, 0, 0}, table;
    bool intensityRight = ch == 1 && d->header.mode == 1 && (d->header.modeExtension & 1);
    GranuleChannel& gm = w->side.gr[gr][ch];
    if (!intensityRight) {
        if (sfc < 400) {
            slen[0] = (sfc >> 4) / 5, slen[1] = (sfc >> 4) % 5, slen[2] = (sfc & 15) >> 2, slen[3] = sfc & 3;
            table = 0;
        } else if (sfc < 500) {
            sfc -= 400;
            slen[0] = (sfc >> 2) / 5, slen[1] = (sfc >> 2) % 5, slen[2] = sfc & 3;
            table = 1;
        } else {
            sfc -= 500;
            slen[0] = sfc / 3, slen[1] = sfc % 3;
            gm.preflag = 1;
            table = 2;
        }
    } else {
        int isc = sfc >> 1;
        if (isc < 180) {
            slen[0] = isc / 36, slen[1] = (isc % 36) / 6, slen[2] = (isc % 36) % 6;
            table = 3;
        } else if (isc < 244) {
            isc -= 180;
            slen[0] = (isc & 63) >> 4, slen[1] = (isc & 15) >> 2, slen[2] = isc & 3;
            table = 4;
        } else {
            isc -= 244;
            slen[0] = isc / 3, slen[1] = isc % 3;
            table = 5;
        }
    }
    int kind = isShort(g) ? (g.mixed ? 2 : 1) : 0;
    uint8_t values[54];
    uint8_t bits[54];
    int n = 0;
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < kPartitions[table][kind][p]; ++i) {
            bits[n] = (uint8_t)slen[p];
            values[n++] = (uint8_t)br.get(slen[p]);
        }
    int at = 0;
    memset(&sf, 0, sizeof sf);
    if (kind == 0) {
        for (int sfb = 0; sfb < 21 && at < n; ++sfb, ++at) sf.l[sfb] = values[at], sf.slenL[sfb] = bits[at];
        sf.slenL[21] = sf.slenL[20];
    } else {
        int sfb = 0;
        if (kind == 2) {
            for (; sfb < 6 && at < n; ++sfb, ++at) sf.l[sfb] = values[at], sf.slenL[sfb] = bits[at];
            sfb = 3;
        }
        for (; sfb < 12; ++sfb) {
            for (int win = 0; win < 3 && at < n; ++win, ++at) sf.s[sfb][win] = values[at];
            sf.slenS[sfb] = bits[at > 0 ? at - 1 : 0];
        }
        sf.slenS[12] = sf.slenS[11];
    }
    return 0;
}

// --- spectrum -----------------------------------------------------------------

namespace {

// One code of a pair or quadruple table from the bits at the top of `w`
// (the primary index, then a subtable's); its length, or 0 for no code.
inline int decodeCode(const std::vector<HuffEntry>& t, uint64_t w, int* value)
{
    HuffEntry e = t[w >> (64 - kPrimaryBits)];
    if (e.len == 0) {
        if (e.sub == 0) return 0;
        e = t[e.value + ((w << kPrimaryBits) >> (64 - e.sub))];
    }
    *value = e.value;
    return e.len;
}

// The sign bit after `used` bits of `w` applied to v, if v is not 0;
// without branches, as whether a value is 0 predicts badly.
inline int withSign(int v, uint64_t w, int& used)
{
    int has = v != 0;
    int negative = (int)((w << used) >> 63) & has;
    used += has;
    return (v ^ -negative) + negative;
}

}  // namespace

int readSpectrum(MP3Decoder* d, BitReader& reader, int gr, int ch, int64_t part3End)
{
    BitReader br = reader;      // a local copy stays in registers
    const Tables& tb = T();
    Work* w = d->work;
    const GranuleChannel& g = w->side.gr[gr][ch];
    int32_t* x = w->spectrum[ch];
    const int16_t* lb = longBands(d->header.version, d->header.sampleRateIndex);
    const int16_t* sb = shortBands(d->header.version, d->header.sampleRateIndex);
    int big = g.bigValues * 2;
    int r1, r2;
    if (g.windowSwitching) {
        r1 = g.blockType == 2 && !g.mixed ? sb[3] * 3 : lb[8];
        if (g.blockType == 2 && g.mixed) r1 = lb[8];
        r2 = 576;
    } else {
        int a = g.region0Count + 1, b = g.region0Count + g.region1Count + 2;
        r1 = lb[a > 22 ? 22 : a];
        r2 = lb[b > 22 ? 22 : b];
    }
    if (r1 > big) r1 = big;
    if (r2 > big) r2 = big;
    if (r2 < r1) r2 = r1;
    int i = 0;
    for (int region = 0; region < 3; ++region) {
        int stop = region == 0 ? r1 : region == 1 ? r2 : big;
        int sel = g.tableSelect[region];
        const std::vector<HuffEntry>& t = tb.pair[sel];
        if (sel == 0) {
            for (; i < stop; ++i) x[i] = 0;
            continue;
        }
        if (t.empty()) return kMP3BadHuffman;  // tables 4 and 14 do not exist
        int linbits = kPairTables[sel].linbits;
        // A pair takes at most 19 + 2 x (13 + 1) bits: one wide peek holds it.
        for (; i < stop; i += 2) {
            uint64_t bits = br.peekWide();
            int v, used = decodeCode(t, bits, &v);
            if (used == 0) return kMP3BadHuffman;
            int xv = v >> 4, yv = v & 15;
            if (xv == 15 && linbits) {
                xv += (int)((bits << used) >> (64 - linbits));
                used += linbits;
            }
            xv = withSign(xv, bits, used);
            if (yv == 15 && linbits) {
                yv += (int)((bits << used) >> (64 - linbits));
                used += linbits;
            }
            yv = withSign(yv, bits, used);
            br.bit += used;
            if (br.bit > part3End) return kMP3BadHuffman;
            x[i] = xv;
            x[i + 1] = yv;
        }
    }
    // Count-1 region: quadruples until the part ends; one that runs past it is dropped.
    const std::vector<HuffEntry>& qt = tb.quad[g.count1Table];
    while (i + 4 <= 576 && br.bit < part3End) {
        uint64_t bits = br.peekWide();
        int v, used = decodeCode(qt, bits, &v);
        if (used == 0) break;
        const Tables::QuadSigns& e = tb.quadSigns[v][(bits << used) >> 60];
        used += e.bits;
        if (br.bit + used > part3End) break;
        br.bit += used;
        for (int k = 0; k < 4; ++k) x[i + k] = e.q[k];
        i += 4;
    }
    w->nonZero[ch] = i;
    for (; i < 576; ++i) x[i] = 0;
    reader.bit = br.bit;
    return 0;
}

// --- dequantisation -------------------------------------------------------------

namespace {

// sign(v) |v|^(4/3) 2^(e4 / 4) in Q23, clamped: the int64 form, kept for the twin.
inline int32_t requantize(const Tables& tb, int32_t v, int e4)
{
    if (v == 0) return 0;
    int a = v < 0 ? -v : v;
    if (a > 8206) a = 8206;
    // m x 2^(e - 31) x 2^(e4 >> 2) x f x 2^-31, to Q23.
    uint64_t p = (uint64_t)tb.pow43m[a] * (uint32_t)tb.pow2frac[e4 & 3];
    int shift = 62 - 23 - 1 - tb.pow43e[a] - (e4 >> 2);   // pow2frac holds half of 2^(k/4)
    int32_t r;
    if (shift >= 63) r = 0;
    else if (shift <= 8) r = kSpectrumLimit;
    else {
        uint64_t m = (p + (1ull << (shift - 1))) >> shift;
        r = m > (uint64_t)kSpectrumLimit ? kSpectrumLimit : (int32_t)m;
    }
    return v < 0 ? -r : r;
}

// Lines [from, to) share the exponent e4.
struct Run {
    int from, to, e4;
};

// The granule channel's runs of lines by scale factor band, up to its last non-zero line.
int bandRuns(MP3Decoder* d, int gr, int ch, Run* runs)
{
    Work* w = d->work;
    const GranuleChannel& g = w->side.gr[gr][ch];
    const Scalefactors& sf = w->sf[ch];
    int nz = w->nonZero[ch];
    const int16_t* lb = longBands(d->header.version, d->header.sampleRateIndex);
    const int16_t* sb = shortBands(d->header.version, d->header.sampleRateIndex);
    int shift = 1 + g.scalefacScale;
    int base = g.globalGain - 210;
    int i = 0, n = 0;
    if (!isShort(g) || g.mixed) {
        // A mixed block's long part ends where short band 3 starts: line 36, at 8 kHz line 72.
        int stop = isShort(g) ? 3 * sb[3] : 576;
        if (stop > nz) stop = nz;
        for (int sfb = 0; sfb < 22 && i < stop; ++sfb) {
            int factor = sf.l[sfb] + (g.preflag ? kPretab[sfb] : 0);
            int end = lb[sfb + 1] < stop ? lb[sfb + 1] : stop;
            runs[n++] = Run{i, end, base - (factor << shift)};
            i = end;
        }
        if (!isShort(g)) return n;
    }
    for (int sfb = g.mixed ? 3 : 0; sfb < 13 && i < nz; ++sfb) {
        int width = sb[sfb + 1] - sb[sfb];
        for (int win = 0; win < 3 && i < nz; ++win) {
            int end = i + width < nz ? i + width : nz;
            runs[n++] = Run{i, end, base - 8 * g.subblockGain[win] - (sf.s[sfb][win] << shift)};
            i = end;
        }
    }
    return n;
}
constexpr int kMaxRuns = 22 + 13 * 3;

// A run's factor 2^(e4 / 4) x 2^23 in double: pow2frac's 31 bits (half of
// 2^(k/4)) times a power of two, exact.
inline double runGain(const Tables& tb, int e4)
{
    uint64_t bits = (uint64_t)((e4 >> 2) + 24 - 31 + 1023) << 52;
    double p;
    memcpy(&p, &bits, sizeof p);
    return (double)tb.pow2frac[e4 & 3] * p;
}

// The double form: |v|^(4/3) (the table's 31 bits) times the run's factor,
// rounded half up as the int64 form; the product's error (2^-53 of it) moves
// a line only if its exact value lies that close to a rounding edge.
constexpr double kLimitD = (double)kSpectrumLimit;

inline int32_t requantizeD(const Tables& tb, int32_t v, double gain)
{
    uint32_t s = (uint32_t)(v >> 31);
    uint32_t a = ((uint32_t)v ^ s) - s;
    a = a > 8206 ? 8206 : a;
    double r = tb.pow43d[a] * gain + 0.5;
    r = r < kLimitD ? r : kLimitD;
    uint32_t m = (uint32_t)(int32_t)r;
    return (int32_t)((m ^ s) - s);
}

__attribute__((noinline)) void requantizeBaseline(const Tables& tb, int32_t* x, const Run* runs, int n)
{
    for (int k = 0; k < n; ++k) {
        double gain = runGain(tb, runs[k].e4);
        for (int i = runs[k].from; i < runs[k].to; ++i) x[i] = requantizeD(tb, x[i], gain);
    }
}

#if defined(__x86_64__) || defined(__i386__)
#define VX_MP3_WIDE_DEQUANTIZE 1
// The same values four lines a step: the table read by gather, the sign put back by psignd.
__attribute__((noinline, target("avx2"))) void requantizeWide(const Tables& tb, int32_t* x, const Run* runs, int n)
{
    const __m128i top = _mm_set1_epi32(8206);
    const __m256d half = _mm256_set1_pd(0.5), limit = _mm256_set1_pd(kLimitD);
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    for (int k = 0; k < n; ++k) {
        double gain = runGain(tb, runs[k].e4);
        __m256d g = _mm256_set1_pd(gain);
        int i = runs[k].from, to = runs[k].to;
        for (; i + 4 <= to; i += 4) {
            __m128i v = _mm_loadu_si128((const __m128i*)(x + i));
            __m128i a = _mm_min_epu32(_mm_abs_epi32(v), top);
            __m256d p = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), tb.pow43d, a, all, 8);
            __m256d r = _mm256_min_pd(_mm256_add_pd(_mm256_mul_pd(p, g), half), limit);
            _mm_storeu_si128((__m128i*)(x + i), _mm_sign_epi32(_mm256_cvttpd_epi32(r), v));
        }
        for (; i < to; ++i) x[i] = requantizeD(tb, x[i], gain);
    }
}
#endif

}  // namespace

void dequantize(MP3Decoder* d, int gr, int ch)
{
    const Tables& tb = T();
    Run runs[kMaxRuns];
    int n = bandRuns(d, gr, ch, runs);
    int32_t* x = d->work->spectrum[ch];
#ifdef VX_MP3_WIDE_DEQUANTIZE
    if (wideBuilds()) {
        requantizeWide(tb, x, runs, n);
        return;
    }
#endif
    requantizeBaseline(tb, x, runs, n);
}

void dequantizeFixed(MP3Decoder* d, int gr, int ch)
{
    const Tables& tb = T();
    Run runs[kMaxRuns];
    int n = bandRuns(d, gr, ch, runs);
    int32_t* x = d->work->spectrum[ch];
    for (int k = 0; k < n; ++k)
        for (int i = runs[k].from; i < runs[k].to; ++i) x[i] = requantize(tb, x[i], runs[k].e4);
}

// --- stereo ---------------------------------------------------------------------

namespace {

// Whether lines [from, to) of the right channel hold anything.
bool anyNonZero(const int32_t* x, int from, int to)
{
    for (int i = from; i < to; ++i)
        if (x[i]) return true;
    return false;
}

void intensityBand(MP3Decoder* d, int from, int to, int pos, int slen, bool& ms)
{
    const Tables& tb = T();
    int32_t* l = d->work->spectrum[0];
    int32_t* r = d->work->spectrum[1];
    int32_t kl, kr;
    if (d->header.version == 0) {
        if (pos >= 7) {
            ms = true;  // not an intensity band: decoded as the other bands
            return;
        }
        kl = tb.isRatio1[pos][0];
        kr = tb.isRatio1[pos][1];
    } else {
        if (pos >= (1 << slen) - 1 && slen > 0) {
            ms = true;
            return;
        }
        int scale = d->work->side.gr[0][1].scalefacCompress & 1;
        if (pos > 31) pos = 31;
        kl = tb.isRatio2[scale][pos][0];
        kr = tb.isRatio2[scale][pos][1];
    }
    ms = false;
    for (int i = from; i < to; ++i) {
        int32_t v = l[i];
        l[i] = mulQ30(v, kl);
        r[i] = mulQ30(v, kr);
    }
}

void midSide(int32_t* l, int32_t* r, int from, int to)
{
    const int32_t k = 759250125;  // 1/sqrt(2), Q30
    for (int i = from; i < to; ++i) {
        int64_t m = l[i], s = r[i];
        l[i] = clampSpectrum(((m + s) * k + (1 << 29)) >> 30);
        r[i] = clampSpectrum(((m - s) * k + (1 << 29)) >> 30);
    }
}

}  // namespace

void stereo(MP3Decoder* d, int gr)
{
    if (d->header.mode != 1) return;
    Work* w = d->work;
    int ext = d->header.modeExtension;
    int32_t* l = w->spectrum[0];
    int32_t* r = w->spectrum[1];
    int n = w->nonZero[0] > w->nonZero[1] ? w->nonZero[0] : w->nonZero[1];
    bool msOn = ext & 2;
    if (!(ext & 1)) {
        if (msOn) midSide(l, r, 0, n);
        w->nonZero[0] = w->nonZero[1] = n;
        return;
    }
    // Intensity stereo: above the right channel's last non-zero band.
    const GranuleChannel& g = w->side.gr[gr][1];
    const Scalefactors& sf = w->sf[1];
    const int16_t* lb = longBands(d->header.version, d->header.sampleRateIndex);
    const int16_t* sb = shortBands(d->header.version, d->header.sampleRateIndex);
    int nzL = w->nonZero[0];
    if (!isShort(g)) {
        int start = 22;
        while (start > 0 && !anyNonZero(r, lb[start - 1], lb[start])) --start;
        if (msOn) midSide(l, r, 0, lb[start]);
        for (int sfb = start; sfb < 22; ++sfb) {
            int pos = sfb < 21 ? sf.l[sfb] : sf.l[20];
            bool ms;
            intensityBand(d, lb[sfb], lb[sfb + 1], pos, sf.slenL[sfb], ms);
            if (ms && msOn) midSide(l, r, lb[sfb], lb[sfb + 1]);
        }
    } else {
        // Short blocks: each window from its own last non-zero band; bands are interleaved by window.
        int firstShort = g.mixed ? 3 : 0;
        int longEnd = g.mixed ? 3 * sb[3] : 0;
        int maxStart = 0;
        for (int win = 0; win < 3; ++win) {
            int start = 13;
            while (start > firstShort) {
                int s = start - 1, width = sb[s + 1] - sb[s];
                int from = 3 * sb[s] + win * width;
                if (anyNonZero(r, from, from + width)) break;
                --start;
            }
            if (start == firstShort && g.mixed && anyNonZero(r, 0, longEnd)) start = 13;  // long part in use
            if (start > maxStart) maxStart = start;
            for (int s = firstShort; s < 13; ++s) {
                int width = sb[s + 1] - sb[s];
                int from = 3 * sb[s] + win * width;
                if (s < start) {
                    if (msOn) midSide(l, r, from, from + width);
                    continue;
                }
                int pos = s < 12 ? sf.s[s][win] : sf.s[11][win];
                bool ms;
                intensityBand(d, from, from + width, pos, sf.slenS[s], ms);
                if (ms && msOn) midSide(l, r, from, from + width);
            }
        }
        if (msOn && longEnd) midSide(l, r, 0, longEnd);
    }
    (void)nzL;
    w->nonZero[0] = w->nonZero[1] = 576;
}

// --- hybrid filter bank -------------------------------------------------------------

namespace {

// The 36 windowed outputs of a block: the first half added to the overlap,
// sign-flipped for odd lines of odd subbands, into the spectrum; the second
// half kept as the next overlap; both rounded at the spectrum's clamp.
inline __attribute__((always_inline)) void overlapOut(const float* z, bool odd, int32_t* in, int32_t* ov)
{
#if defined(__SSE2__)
    // The largest float below 2^30: its int32 stays within the spectrum's range.
    const __m128 hi = _mm_set1_ps(1073741760.0f), lo = _mm_set1_ps(-1073741760.0f);
    const __m128 sign = odd ? _mm_setr_ps(1.0f, -1.0f, 1.0f, -1.0f) : _mm_set1_ps(1.0f);
    auto clamp = [&](__m128 v) { return _mm_min_ps(_mm_max_ps(v, lo), hi); };
    for (int i = 0; i < 16; i += 4) {
        __m128 v = clamp(_mm_add_ps(_mm_loadu_ps(z + i), _mm_cvtepi32_ps(_mm_loadu_si128((const __m128i*)(ov + i)))));
        _mm_storeu_si128((__m128i*)(in + i), _mm_cvtps_epi32(_mm_mul_ps(v, sign)));
        _mm_storeu_si128((__m128i*)(ov + i), _mm_cvtps_epi32(clamp(_mm_loadu_ps(z + 18 + i))));
    }
    for (int i = 16; i < 18; ++i) {
        __m128 v = clamp(_mm_add_ss(_mm_set_ss(z[i]), _mm_cvtsi32_ss(_mm_setzero_ps(), ov[i])));
        in[i] = _mm_cvtss_si32(_mm_mul_ss(v, _mm_set_ss(odd && (i & 1) ? -1.0f : 1.0f)));
        ov[i] = _mm_cvtss_si32(clamp(_mm_set_ss(z[18 + i])));
    }
#else
    auto toInt = [](float v) {
        v = v > 1073741760.0f ? 1073741760.0f : v < -1073741760.0f ? -1073741760.0f : v;
        return (int32_t)lrintf(v);
    };
    for (int i = 0; i < 18; ++i) {
        int32_t v = toInt(z[i] + (float)ov[i]);
        ov[i] = toInt(z[18 + i]);
        in[i] = odd && (i & 1) ? -v : v;
    }
#endif
}

// A long, start or stop block in float: the 18 sums by input line (so the
// compiler vectorises over the outputs), the window, overlap-add, frequency
// inversion and the spectrum's clamp, four lines at a time.
// A short block in float: the three windows' 12-point transforms (window
// folded into the table, as the fixed path's) overlapped in place, then
// overlapOut as the long blocks.
inline __attribute__((always_inline)) void shortBlockFloat(const Tables& tb, bool odd, int32_t* in, int32_t* ov)
{
    float z[36] = {};
    for (int win = 0; win < 3; ++win) {
        float acc[12] = {};
        for (int k = 0; k < 6; ++k) {
            float xk = (float)in[win * 6 + k];
            for (int i = 0; i < 12; ++i) acc[i] += xk * tb.imdctShortF[k][i];
        }
        for (int i = 0; i < 12; ++i) z[6 * win + i + 6] += acc[i];
    }
    overlapOut(z, odd, in, ov);
}

inline __attribute__((always_inline)) void longBlockFloat(const Tables& tb, int bt, bool odd, int32_t* in,
                                                          int32_t* ov)
{
    float acc[20] = {};
    for (int k = 0; k < 18; ++k) {
        float xk = (float)in[k];
        const float* c = tb.imdctCosT[k];
        for (int r = 0; r < 20; ++r) acc[r] += xk * c[r];
    }
    // The sums held within 32 bits before the window, as the fixed path's.
    const float kMax = 2147483520.0f;   // the largest float below 2^31
#if defined(__SSE2__)
    for (int r = 0; r < 20; r += 4)
        _mm_storeu_ps(acc + r, _mm_min_ps(_mm_max_ps(_mm_loadu_ps(acc + r), _mm_set1_ps(-kMax)), _mm_set1_ps(kMax)));
#else
    for (int r = 0; r < 20; ++r) acc[r] = acc[r] > kMax ? kMax : acc[r] < -kMax ? -kMax : acc[r];
#endif
    // Outputs i and 17 - i are opposite, 18 + i and 35 - i equal: 18 sums make all 36.
    float z[36];
    for (int r = 0; r < 9; ++r) {
        z[r] = acc[r];
        z[17 - r] = -acc[r];
        z[r + 18] = acc[r + 9];
        z[35 - r] = acc[r + 9];
    }
    const float* wf = tb.windowF[bt];
    for (int i = 0; i < 36; ++i) z[i] *= wf[i];
    overlapOut(z, odd, in, ov);
}

// The antialias butterflies in double, two lines a step, with the fixed
// path's Q30 coefficients: each line rounds as the int64 one does but for
// sums within 2^-20 of a rounding edge. Each boundary's pair touches lines
// no other boundary does, so they run in any order.
inline __attribute__((always_inline)) void antialiasDouble(const Tables& tb, int32_t* x, int limit)
{
#if defined(__SSE2__)
    const __m128d hi = _mm_set1_pd(kSpectrumLimit), lo = _mm_set1_pd(-kSpectrumLimit);
    auto low = [](__m128i v) { return _mm_cvtepi32_pd(v); };
    auto high = [](__m128i v) { return _mm_cvtepi32_pd(_mm_unpackhi_epi64(v, v)); };
    auto round2 = [&](__m128d v0, __m128d v1) {
        return _mm_unpacklo_epi64(_mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(v0, lo), hi)),
                                  _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(v1, lo), hi)));
    };
    for (int s = 0; s < limit; ++s) {
        int32_t* up = x + s * 18 + 10;     // lines 17 down to 10 of subband s, read backwards
        int32_t* dn = x + (s + 1) * 18;    // lines 0 to 7 of the next
        for (int h = 0; h < 2; ++h) {
            __m128i ai = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)(up + 4 - 4 * h)), 0x1B);
            __m128i bi = _mm_loadu_si128((const __m128i*)(dn + 4 * h));
            const double* cs = tb.csD + 4 * h;
            const double* ca = tb.caD + 4 * h;
            __m128d a0 = low(ai), a1 = high(ai), b0 = low(bi), b1 = high(bi);
            __m128d cs0 = _mm_loadu_pd(cs), cs1 = _mm_loadu_pd(cs + 2);
            __m128d ca0 = _mm_loadu_pd(ca), ca1 = _mm_loadu_pd(ca + 2);
            __m128i na = round2(_mm_sub_pd(_mm_mul_pd(a0, cs0), _mm_mul_pd(b0, ca0)),
                                _mm_sub_pd(_mm_mul_pd(a1, cs1), _mm_mul_pd(b1, ca1)));
            __m128i nb = round2(_mm_add_pd(_mm_mul_pd(b0, cs0), _mm_mul_pd(a0, ca0)),
                                _mm_add_pd(_mm_mul_pd(b1, cs1), _mm_mul_pd(a1, ca1)));
            _mm_storeu_si128((__m128i*)(up + 4 - 4 * h), _mm_shuffle_epi32(na, 0x1B));
            _mm_storeu_si128((__m128i*)(dn + 4 * h), nb);
        }
    }
#else
    auto toInt = [](double v) {
        v = v > kSpectrumLimit ? kSpectrumLimit : v < -kSpectrumLimit ? -kSpectrumLimit : v;
        return (int32_t)lrint(v);
    };
    for (int s = 0; s < limit; ++s)
        for (int i = 0; i < 8; ++i) {
            double a = x[s * 18 + 17 - i], b = x[(s + 1) * 18 + i];
            x[s * 18 + 17 - i] = toInt(a * tb.csD[i] - b * tb.caD[i]);
            x[(s + 1) * 18 + i] = toInt(b * tb.csD[i] + a * tb.caD[i]);
        }
#endif
}

void imdctLongFixed(const Tables& tb, const int32_t* in, int64_t* sums)
{
    for (int r = 0; r < 18; r += 2) {
        // Two rows at once: independent sums over shared inputs.
        const int32_t* c0 = tb.imdctCos[r];
        const int32_t* c1 = tb.imdctCos[r + 1];
        int64_t a0 = 0, a1 = 0, b0 = 0, b1 = 0;
        for (int k = 0; k < 18; k += 2) {
            int64_t x0 = in[k], x1 = in[k + 1];
            a0 += x0 * c0[k];
            b0 += x1 * c0[k + 1];
            a1 += x0 * c1[k];
            b1 += x1 * c1[k + 1];
        }
        int64_t v = (a0 + b0 + (1 << 27)) >> 28;
        int64_t u = (a1 + b1 + (1 << 27)) >> 28;
        sums[r] = v > INT32_MAX ? INT32_MAX : v < -INT32_MAX ? -INT32_MAX : v;
        sums[r + 1] = u > INT32_MAX ? INT32_MAX : u < -INT32_MAX ? -INT32_MAX : u;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Transposes eight rows of eight int32 (in place).
inline __attribute__((always_inline, target("avx2"))) void transpose8(__m256i* r)
{
    __m256 t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_castsi256_ps(_mm256_unpacklo_epi32(r[i], r[i + 1]));
        t[i + 1] = _mm256_castsi256_ps(_mm256_unpackhi_epi32(r[i], r[i + 1]));
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_shuffle_ps(t[i], t[i + 2], 0x44);
        u[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], 0xEE);
        u[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0x44);
        u[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0xEE);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_castps_si256(_mm256_permute2f128_ps(u[i], u[i + 4], 0x20));
        r[i + 4] = _mm256_castps_si256(_mm256_permute2f128_ps(u[i], u[i + 4], 0x31));
    }
}

// Rows[i] lane j to out[j * 18 + i], for i < 18 and j < 8.
inline __attribute__((always_inline, target("avx2"))) void storeBySubband(__m256i* rows, int32_t* out)
{
    transpose8(rows);
    transpose8(rows + 8);
    for (int j = 0; j < 8; ++j) {
        _mm256_storeu_si256((__m256i*)(out + j * 18), rows[j]);
        _mm256_storeu_si256((__m256i*)(out + j * 18 + 8), rows[8 + j]);
    }
    __m256i lo = _mm256_unpacklo_epi32(rows[16], rows[17]), hi = _mm256_unpackhi_epi32(rows[16], rows[17]);
    const int order[8][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}};
    for (int j = 0; j < 8; ++j) {
        __m256i v = order[j][0] ? hi : lo;
        __m128i h = order[j][1] >= 2 ? _mm256_extracti128_si256(v, 1) : _mm256_castsi256_si128(v);
        int64_t pair = (order[j][1] & 1) ? _mm_extract_epi64(h, 1) : _mm_cvtsi128_si64(h);
        memcpy(out + j * 18 + 16, &pair, 8);
    }
}

// The inverse: in[j * 18 + i] to rows[i] lane j.
inline __attribute__((always_inline, target("avx2"))) void loadBySubband(const int32_t* in, __m256i* rows)
{
    for (int j = 0; j < 8; ++j) {
        rows[j] = _mm256_loadu_si256((const __m256i*)(in + j * 18));
        rows[8 + j] = _mm256_loadu_si256((const __m256i*)(in + j * 18 + 8));
    }
    transpose8(rows);
    transpose8(rows + 8);
    int64_t p[8];
    for (int j = 0; j < 8; ++j) memcpy(&p[j], in + j * 18 + 16, 8);
    __m256 lo = _mm256_castsi256_ps(_mm256_setr_epi64x(p[0], p[1], p[4], p[5]));
    __m256 hi = _mm256_castsi256_ps(_mm256_setr_epi64x(p[2], p[3], p[6], p[7]));
    rows[16] = _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, 0x88));
    rows[17] = _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, 0xDD));
}

// Long, start or stop blocks of eight subbands side by side, each lane one
// subband, with longBlockFloat's operations in its order: the same values.
// Returns the subbands done (whole groups of eight below `used`).
__attribute__((noinline, target("avx2"))) int longBlocksWide(const Tables& tb, int bt, int32_t* x, int32_t (*ov)[18],
                                                              int used)
{
    const __m256 kMax = _mm256_set1_ps(2147483520.0f), hi = _mm256_set1_ps(1073741760.0f);
    const __m256 negate = _mm256_set1_ps(-0.0f);
    const __m256 oddSign = _mm256_setr_ps(1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f);
    const float* wf = tb.windowF[bt];
    int s0 = 0;
    for (; s0 + 8 <= used; s0 += 8) {
        int32_t* in = x + s0 * 18;
        int32_t* o = ov[s0];
        __m256 X[18], A[18];
        __m256i R[18], O[18];
        loadBySubband(in, R);
        loadBySubband(o, O);
        for (int k = 0; k < 18; ++k) X[k] = _mm256_cvtepi32_ps(R[k]);
        for (int h = 0; h < 18; h += 9) {
            __m256 acc[9];
            for (int r = 0; r < 9; ++r) acc[r] = _mm256_setzero_ps();
            for (int k = 0; k < 18; ++k)
                for (int r = 0; r < 9; ++r)
                    acc[r] = _mm256_add_ps(acc[r], _mm256_mul_ps(X[k], _mm256_loadu_ps(tb.imdctCosB[k][h + r])));
            for (int r = 0; r < 9; ++r)
                A[h + r] = _mm256_min_ps(_mm256_max_ps(acc[r], _mm256_xor_ps(kMax, negate)), kMax);
        }
        // z as longBlockFloat forms it: outputs i and 17 - i opposite, 18 + i and 35 - i equal.
        __m256 z[36];
        for (int r = 0; r < 9; ++r) {
            z[r] = _mm256_mul_ps(A[r], _mm256_set1_ps(wf[r]));
            z[17 - r] = _mm256_mul_ps(_mm256_xor_ps(A[r], negate), _mm256_set1_ps(wf[17 - r]));
            z[r + 18] = _mm256_mul_ps(A[r + 9], _mm256_set1_ps(wf[r + 18]));
            z[35 - r] = _mm256_mul_ps(A[r + 9], _mm256_set1_ps(wf[35 - r]));
        }
        const __m256 lo = _mm256_xor_ps(hi, negate);
        for (int i = 0; i < 18; ++i) {
            __m256 prev = _mm256_cvtepi32_ps(O[i]);
            __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(z[i], prev), lo), hi);
            if (i & 1) v = _mm256_mul_ps(v, oddSign);
            R[i] = _mm256_cvtps_epi32(v);
            O[i] = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(z[18 + i], lo), hi));
        }
        storeBySubband(R, in);
        storeBySubband(O, o);
    }
    return s0;
}
#endif

inline __attribute__((always_inline)) void hybridWith(MP3Decoder* d, int gr, int ch, bool fixed, bool wide)
{
    const Tables& tb = T();
    Work* w = d->work;
    const GranuleChannel& g = w->side.gr[gr][ch];
    int32_t* x = w->spectrum[ch];
    int nz = w->nonZero[ch];
    bool shortBlocks = isShort(g);
    if (shortBlocks) {
        // Bitstream order (band, window, line) to (subband, window, line) for the short IMDCTs.
        const int16_t* sb = shortBands(d->header.version, d->header.sampleRateIndex);
        int32_t tmp[576];
        int start = g.mixed ? 3 * sb[3] : 0;
        memcpy(tmp, x, sizeof tmp);
        for (int s = g.mixed ? 3 : 0; s < 13; ++s) {
            int width = sb[s + 1] - sb[s];
            for (int win = 0; win < 3; ++win)
                for (int k = 0; k < width; ++k) {
                    int f = sb[s] + k;               // short-block frequency line
                    int src = 3 * sb[s] + win * width + k;
                    int sub = f / 6, line = f % 6;
                    int dst = sub * 18 + win * 6 + line;
                    if (dst >= start) x[dst] = tmp[src];
                }
        }
        nz = 576;
    }
    // Antialias between long-block subbands.
    int limit = shortBlocks ? (g.mixed ? 1 : 0) : 31;
    int used = (nz + 17) / 18 + 1;
    if (used > 32) used = 32;
    if (limit > used) limit = used;
    if (fixed) {
        for (int s = 0; s < limit; ++s)
            for (int i = 0; i < 8; ++i) {
                int32_t a = x[s * 18 + 17 - i], b = x[(s + 1) * 18 + i];
                x[s * 18 + 17 - i] = clampSpectrum(((int64_t)a * tb.cs[i] - (int64_t)b * tb.ca[i] + (1 << 29)) >> 30);
                x[(s + 1) * 18 + i] = clampSpectrum(((int64_t)b * tb.cs[i] + (int64_t)a * tb.ca[i] + (1 << 29)) >> 30);
            }
    } else {
        antialiasDouble(tb, x, limit);
    }
    // IMDCT, overlap-add and frequency inversion; the result replaces the spectrum, subband-major.
    int s = 0;
#if defined(__x86_64__) || defined(__i386__)
    // The mixed flag on a start or stop block gives its two lowest subbands the normal window: not one block type.
    if (wide && !fixed && !shortBlocks && !g.mixed)
        s = longBlocksWide(tb, g.windowSwitching ? g.blockType : 0, x, w->overlap[ch], used);
#else
    (void)wide;
#endif
    for (; s < 32; ++s) {
        int32_t* in = x + s * 18;
        int32_t* ov = w->overlap[ch][s];
        int64_t z[36];
        int bt = g.windowSwitching ? g.blockType : 0;
        if (g.mixed && s < 2) bt = 0;
        if (!fixed && bt != 2 && s < used) {
            longBlockFloat(tb, bt, s & 1, in, ov);
            continue;
        }
        if (!fixed && bt == 2) {
            shortBlockFloat(tb, s & 1, in, ov);
            continue;
        }
        if (s >= used && !(shortBlocks && !(g.mixed && s < 2))) {
            for (int i = 0; i < 36; ++i) z[i] = 0;
        } else if (bt != 2) {
            // Outputs i and 17 - i are opposite, 18 + i and 35 - i equal: 18 sums make all 36.
            const int32_t* win = tb.window[bt];
            int64_t sums[18];
            imdctLongFixed(tb, in, sums);
            for (int r = 0; r < 18; ++r) {
                int64_t v = sums[r];
                if (r < 9) {
                    z[r] = (v * win[r] + (1 << 29)) >> 30;
                    z[17 - r] = (-v * win[17 - r] + (1 << 29)) >> 30;
                } else {
                    int i = r + 9;
                    z[i] = (v * win[i] + (1 << 29)) >> 30;
                    z[53 - i] = (v * win[53 - i] + (1 << 29)) >> 30;
                }
            }
        } else {
            for (int i = 0; i < 36; ++i) z[i] = 0;
            for (int win = 0; win < 3; ++win)
                for (int i = 0; i < 12; ++i) {
                    int64_t acc = 0;
                    for (int k = 0; k < 6; ++k) acc += (int64_t)in[win * 6 + k] * tb.imdctShort[i][k];
                    z[6 * win + i + 6] += (acc + (1 << 27)) >> 28;
                }
        }
        for (int i = 0; i < 18; ++i) {
            int32_t v = clampSpectrum(z[i] + ov[i]);
            ov[i] = clampSpectrum(z[i + 18]);
            in[i] = (s & 1) && (i & 1) ? -v : v;
        }
    }
}

// The baseline and the 256-bit build of the same body: no fused
// multiply-add in either, so both give the same values.
__attribute__((noinline)) void hybridBaseline(MP3Decoder* d, int gr, int ch) { hybridWith(d, gr, ch, false, false); }

#if defined(__x86_64__) || defined(__i386__)
#define VX_MP3_WIDE 1
__attribute__((noinline, target("avx2"))) void hybridWide(MP3Decoder* d, int gr, int ch)
{
    hybridWith(d, gr, ch, false, true);
}
#endif

}  // namespace

void hybrid(MP3Decoder* d, int gr, int ch)
{
#ifdef VX_MP3_WIDE
    if (wideBuilds()) {
        hybridWide(d, gr, ch);
        return;
    }
#endif
    hybridBaseline(d, gr, ch);
}

__attribute__((noinline)) void hybridFixed(MP3Decoder* d, int gr, int ch) { hybridWith(d, gr, ch, true, false); }

}  // namespace mp3
