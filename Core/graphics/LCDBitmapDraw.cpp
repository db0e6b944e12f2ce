// Drawing a bitmap into a bitmap. Byte-aligned, unmasked copy-mode draws
// move whole bytes (one memcpy for equal rows, else a few fixed-width moves
// per row, as wide as the processor allows); other draws without a stencil
// shift, clip and merge word by word straight from the source rows (the clip
// is worked out once per draw), the middle of wide unflipped rows 16 or 32
// bytes at a time; stencilled draws build per destination row a
// shifted source row and a write mask in word scratch rows and hand them to
// the row blitter.
#include <math.h>
#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// The byte-vector helpers, gfx_blitWord among them, are always in line, so
// no call passes their vectors: the warning about how a call would pass
// them does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "foundation/cpu_features.h"
#include "graphics/LCDBitmapDraw.h"
#include "graphics/LCDRowBlit.h"
#include "graphics/graphics_internal.h"


static const LCDIntRect kNone = { 0, 0, 0, 0 };

// Byte-aligned copy rows between two different bitmaps: n bytes a row, with
// a destination mask set to 0xFF over the same bytes. A row is a fixed set
// of V-byte moves, K from its start and K ending at its end (they overlap
// unless n is 2KV), so rows of one draw take no branch; K = 0 is the loop
// for rows wider than 4V. Rows are short (50 bytes on the screen): a library
// memcpy per row costs more in calls and size checks than in copying.
struct ByteRows {
    const uint8_t* s;
    long sstep;
    uint8_t* d;
    uint8_t* dm;  // or null
    long dstep;
    int rows;
    size_t n;
    bool invert;
};

template <int V> struct MoveUnit;
template <> struct MoveUnit<1> { typedef uint8_t T; };
template <> struct MoveUnit<2> { typedef uint16_t T; };
template <> struct MoveUnit<4> { typedef uint32_t T; };
template <> struct MoveUnit<8> { typedef uint64_t T; };
template <> struct MoveUnit<16> { typedef uint64_t T __attribute__((vector_size(16))); };
template <> struct MoveUnit<32> { typedef uint64_t T __attribute__((vector_size(32))); };

template <int V, int K, bool DM>
static inline __attribute__((always_inline)) void byteRowsBody(const ByteRows& b)
{
    typedef typename MoveUnit<V>::T T;
    // Splat in registers (a memset would leave them in memory).
    T inv = {}, ones = {};
    inv -= (uint8_t)b.invert;
    ones -= (uint8_t)1;
    const uint8_t* s = b.s;
    uint8_t* d = b.d;
    uint8_t* dm = b.dm;
    const long sstep = b.sstep, dstep = b.dstep;
    const int rows = b.rows;
    const size_t tail = b.n - (size_t)(K ? K : 1) * V;
    for (int r = 0; r < rows; r++) {
        if (K == 0) {
            for (size_t i = 0; i < tail; i += V) {
                T a;
                memcpy(&a, s + i, V);
                a ^= inv;
                memcpy(d + i, &a, V);
            }
            T z;
            memcpy(&z, s + tail, V);
            z ^= inv;
            memcpy(d + tail, &z, V);
            if (DM) {
                for (size_t i = 0; i < tail; i += V) memcpy(dm + i, &ones, V);
                memcpy(dm + tail, &ones, V);
            }
        } else {
            // All loads before the stores: the compiler cannot tell the
            // planes apart, and would otherwise keep the moves in order.
            T a[2 * (K ? K : 1)];
            for (int k = 0; k < K; k++) {
                memcpy(&a[k], s + k * V, V);
                memcpy(&a[K + k], s + tail + k * V, V);
            }
            for (int k = 0; k < 2 * K; k++) a[k] ^= inv;
            for (int k = 0; k < K; k++) {
                memcpy(d + k * V, &a[k], V);
                memcpy(d + tail + k * V, &a[K + k], V);
            }
            if (DM) {
                for (int k = 0; k < K; k++) {
                    memcpy(dm + k * V, &ones, V);
                    memcpy(dm + tail + k * V, &ones, V);
                }
            }
        }
        s += sstep;
        d += dstep;
        if (DM) dm += dstep;
    }
}

template <int V, int K, bool DM>
__attribute__((noinline)) static void byteRows(const ByteRows& b)
{
    byteRowsBody<V, K, DM>(b);
}

#if defined(__x86_64__) || defined(__i386__)
#define VX_WIDE_MOVES 1
template <int K, bool DM>
__attribute__((noinline, target("avx2"))) static void byteRows32(const ByteRows& b)
{
    byteRowsBody<32, K, DM>(b);
}

// Rows of up to 64 bytes in one 64-byte move under a byte mask (masked-off
// bytes are neither read nor written).
template <bool DM>
__attribute__((noinline, target("avx512f,avx512bw"))) static void byteRows64(const ByteRows& b)
{
    const __mmask64 k = b.n >= 64 ? ~0ull : (1ull << b.n) - 1;
    const __m512i inv = _mm512_set1_epi8(b.invert ? -1 : 0), ones = _mm512_set1_epi8(-1);
    const uint8_t* s = b.s;
    uint8_t* d = b.d;
    uint8_t* dm = b.dm;
    const long sstep = b.sstep, dstep = b.dstep;
    const int rows = b.rows;
    for (int r = 0; r < rows; r++) {
        _mm512_mask_storeu_epi8(d, k, _mm512_xor_si512(_mm512_maskz_loadu_epi8(k, s), inv));
        if (DM) {
            _mm512_mask_storeu_epi8(dm, k, ones);
            dm += dstep;
        }
        s += sstep;
        d += dstep;
    }
}

// The widest moves the processor has: 64 (masked), 32 or 16 bytes.
static int widestMoves()
{
    static const int widest = cpu_hasAVX512BW() ? 64 : cpu_hasAVX2() ? 32 : 16;
    return widest;
}
#endif

static int gMoveLimit = 0;  // 0: the widest moves the processor has

void LCDBitmap_limitCopyMoves(int bytes)
{
    gMoveLimit = bytes;
}

// The widest moves allowed: the processor's, or the test limit.
static int copyMoves()
{
#ifdef VX_WIDE_MOVES
    return gMoveLimit ? gfx_min(gMoveLimit, widestMoves()) : widestMoves();
#else
    return 16;
#endif
}

template <bool DM>
static void copyByteRows(const ByteRows& b)
{
    const size_t n = b.n;
#ifdef VX_WIDE_MOVES
    const int wide = copyMoves();
    if (n <= 64 && wide == 64) {
        byteRows64<DM>(b);
        return;
    }
    if (n >= 32 && wide >= 32) {
        if (n <= 64) byteRows32<1, DM>(b);
        else if (n <= 128) byteRows32<2, DM>(b);
        else byteRows32<0, DM>(b);
        return;
    }
#endif
    if (n >= 16) {
        if (n <= 32) byteRows<16, 1, DM>(b);
        else if (n <= 64) byteRows<16, 2, DM>(b);
        else byteRows<16, 0, DM>(b);
    } else if (n >= 8) {
        byteRows<8, 1, DM>(b);
    } else if (n >= 4) {
        byteRows<4, 1, DM>(b);
    } else if (n >= 2) {
        byteRows<2, 1, DM>(b);
    } else {
        byteRows<1, 1, DM>(b);
    }
}

static void copyByteRows(const ByteRows& b)
{
    if (b.dm) copyByteRows<true>(b);
    else copyByteRows<false>(b);
}

// One draw without a stencil, worked out once: output word i of a row (pixel
// order) is the low half of (word k0+i-1 : word k0+i) >> r over the source
// row's words, where only the nIn words holding drawn bits are read (others
// count as 0) and the clip keeps the drawn bits only.
struct DirectDraw {
    const uint8_t* sp;  // source pixel words of the first row drawn
    const uint8_t* sm;  // source mask words of that row, or null
    long sstep;         // bytes from one source row to the next (negative for a vertical flip)
    uint8_t* dp;        // first destination word of the first row
    uint8_t* dm;        // the same in the destination mask, or null
    long dstep;
    int rows, nIn, nOut, k0, r;
    uint32_t firstClip, lastClip;  // pixel order; both apply when nOut is 1
    uint32_t inv;                  // all ones for an inverted source
    int moves;                     // wide rows: bytes moved at once (16 or 32), 0 for word by word
    const uint8_t *srcBegin, *srcEnd, *maskBegin, *maskEnd;  // the source planes
};

struct PlainWords {
    enum { kPlain = 1 };
    static uint32_t read(const uint8_t* p, int k) { return gfx_be(gfx_load32(p + k * 4)); }
};
// A horizontally flipped row: words backwards, bits mirrored.
struct MirroredWords {
    enum { kPlain = 0 };
    static uint32_t read(const uint8_t* p, int k) { return gfx_reverse32(gfx_be(gfx_load32(p - k * 4))); }
};

static inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

static inline void store64(uint8_t* p, uint64_t v)
{
    memcpy(p, &v, 8);
}

// Narrow draws (one or two destination words a row: most sprites) without
// branches, two words as one 64-bit word. With k0 = 0 (the source starts
// later in its word than the destination: an unclipped sprite at an
// unaligned x) output word i takes source words i-1 and i, shifted right by
// r; with k0 = 1 words i and i+1 shifted left by 32 - r. Only the last
// source word of the window can lie past the nIn read: it is then not read
// and counts as 0.
template <int MODE, typename Words, bool SRCMASK, int NOUT, int K0, bool LAST>
static void narrowRowsWith(const DirectDraw& b)
{
    const uint8_t* sp = b.sp;
    const uint8_t* sm = b.sm;
    uint8_t* dp = b.dp;
    uint8_t* dm = b.dm;
    const long sstep = b.sstep, dstep = b.dstep;
    const int rows = b.rows;
    const int sh = K0 ? 32 - b.r : b.r;
    // Window words: 0 .. NOUT-1+K0; the last is read only when LAST (it
    // lies inside the nIn read), else it counts as 0.
    enum { kWords = NOUT + K0 };
    auto window = [sh](const uint8_t* row) -> uint64_t {
        uint32_t w[kWords];
        for (int t = 0; t < kWords - 1; t++) w[t] = Words::read(row, t);
        w[kWords - 1] = LAST || kWords == 1 ? Words::read(row, kWords - 1) : 0;
        if (NOUT == 1 && !K0) return w[0] >> sh;
        if (NOUT == 1) return (uint32_t)((w[0] << sh) | (uint32_t)(((uint64_t)w[kWords - 1] << sh) >> 32));
        if (!K0) return (((uint64_t)w[0] << 32) | w[kWords - 1]) >> sh;
        return ((((uint64_t)w[0] << 32) | w[1]) << sh) | (((uint64_t)w[kWords - 1] << sh) >> 32);
    };
    if (NOUT == 1) {
        const uint32_t clip = b.firstClip & b.lastClip, inv = b.inv;
        for (int row = 0; row < rows; row++) {
            uint32_t M = clip;
            if (SRCMASK) M &= (uint32_t)window(sm);
            M = gfx_be(M);
            gfx_store32(dp, gfx_blitWord<MODE>(gfx_load32(dp), gfx_be((uint32_t)window(sp)) ^ inv, M));
            if (dm) {
                gfx_store32(dm, gfx_load32(dm) | M);
                dm += dstep;
            }
            sp += sstep;
            if (SRCMASK) sm += sstep;
            dp += dstep;
        }
        return;
    }
    const uint64_t clip = ((uint64_t)b.firstClip << 32) | b.lastClip;
    const uint64_t inv = b.inv ? ~0ull : 0;
    for (int row = 0; row < rows; row++) {
        uint64_t M = clip;
        if (SRCMASK) M &= window(sm);
        M = gfx_be64(M);
        store64(dp, gfx_blitWord<MODE>(load64(dp), gfx_be64(window(sp)) ^ inv, M));
        if (dm) {
            store64(dm, load64(dm) | M);
            dm += dstep;
        }
        sp += sstep;
        if (SRCMASK) sm += sstep;
        dp += dstep;
    }
}

template <int MODE, typename Words, bool SRCMASK, int NOUT, int K0>
static void narrowRows(const DirectDraw& b)
{
    if (NOUT + K0 - 1 < b.nIn) narrowRowsWith<MODE, Words, SRCMASK, NOUT, K0, true>(b);
    else narrowRowsWith<MODE, Words, SRCMASK, NOUT, K0, false>(b);
}

// Output bit P of a row is source bit P + 8 q + e (e 0..7) of its row, so an
// output byte is two source bytes shifted and merged.
template <int V> struct ByteVector {
    typedef uint8_t T __attribute__((vector_size(V)));
    typedef uint16_t Pairs __attribute__((vector_size(V)));
    // Loads and stores at any address, of any bytes.
    // Always in line: the wide variants are built for other processors, and
    // a vector passed through a call would not agree with them on how.
    typedef T Unaligned __attribute__((aligned(1), may_alias));
    typedef Pairs UnalignedPairs __attribute__((aligned(1), may_alias));
    static inline __attribute__((always_inline)) T load(const uint8_t* p) { return *(const Unaligned*)p; }
    static inline __attribute__((always_inline)) Pairs loadPairs(const uint8_t* p)
    {
        return *(const UnalignedPairs*)p;
    }
    static inline __attribute__((always_inline)) void store(uint8_t* p, T v) { *(Unaligned*)p = v; }
};
template <> struct ByteVector<1> {
    typedef uint8_t T;
    static T load(const uint8_t* p) { return *p; }
    static void store(uint8_t* p, T v) { *p = v; }
};

// Bytes p[q + i] << e | p[q + i + 1] >> (8 - e) (SHIFTED: e is not 0): the
// byte shifts as shifts of byte pairs, the bits that cross into the other
// byte masked off by hi and lo.
struct ByteShift {
    int q, e;
    uint16_t hi, lo;  // both bytes of a pair
    uint8_t inv;
};

template <int V, bool SHIFTED>
static inline __attribute__((always_inline)) typename ByteVector<V>::T shiftedBytes(const uint8_t* p,
                                                                                     const ByteShift& k)
{
    typedef ByteVector<V> B;
    typedef typename B::T T;
    if (!SHIFTED) return B::load(p + k.q);
    if constexpr (V == 1) {
        T a = p[k.q], c = p[k.q + 1];
        return (T)((a << k.e) | (c >> (8 - k.e)));
    } else {
        typedef typename B::Pairs P;
        P a = B::loadPairs(p + k.q), c = B::loadPairs(p + k.q + 1);
        return (T)(((a << k.e) & k.hi) | ((c >> (8 - k.e)) & k.lo));
    }
}

// One step of V bytes at m under the clip bytes `clip` (0 keeps a byte as
// it is in every mode): what the step writes, worked out from the bytes
// there now.
template <int V> struct StepBytes {
    typename ByteVector<V>::T pixels, mask;
};

template <int MODE, bool SRCMASK, bool DSTMASK, bool SHIFTED, int V>
static inline __attribute__((always_inline)) StepBytes<V> wideStep(const uint8_t* sp, const uint8_t* sm,
                                                                    const uint8_t* dp, const uint8_t* dm, long m,
                                                                    const ByteShift& k, typename ByteVector<V>::T clip)
{
    typedef ByteVector<V> B;
    typedef typename B::T T;
    T invs = {};
    invs -= (uint8_t)(k.inv & 1);
    T M = clip;
    T S = shiftedBytes<V, SHIFTED>(sp + m, k) ^ invs;
    if (SRCMASK) M &= shiftedBytes<V, SHIFTED>(sm + m, k);
    StepBytes<V> out;
    out.pixels = gfx_blitWord<MODE>(B::load(dp + m), S, M);
    if (DSTMASK) out.mask = B::load(dm + m) | M;
    return out;
}

template <bool DSTMASK, int V>
static inline __attribute__((always_inline)) void putStep(uint8_t* dp, uint8_t* dm, long m, const StepBytes<V>& b)
{
    ByteVector<V>::store(dp + m, b.pixels);
    if (DSTMASK) ByteVector<V>::store(dm + m, b.mask);
}

// The n bytes of a row (n > V) in steps of V: the first under its clip, the
// last ending at n under a clip that also leaves out the bytes of the step
// before it. Those two are read before either is written, and the last is
// written first: a read of bytes just written by a store it only partly
// overlaps would wait for that store.
template <int MODE, bool SRCMASK, bool DSTMASK, bool SHIFTED, int V>
static inline __attribute__((always_inline)) void wideRowBytes(const uint8_t* sp, const uint8_t* sm, uint8_t* dp,
                                                               uint8_t* dm, long n, long lastFull, const ByteShift& k,
                                                               typename ByteVector<V>::T first,
                                                               typename ByteVector<V>::T last)
{
    typedef typename ByteVector<V>::T T;
    T ones = {};
    ones -= (uint8_t)1;
    for (long m = 0; m < lastFull; m += V)
        putStep<DSTMASK, V>(dp, dm, m,
                            wideStep<MODE, SRCMASK, DSTMASK, SHIFTED, V>(sp, sm, dp, dm, m, k, m ? ones : first));
    StepBytes<V> a = wideStep<MODE, SRCMASK, DSTMASK, SHIFTED, V>(sp, sm, dp, dm, lastFull, k, lastFull ? ones : first);
    StepBytes<V> z = wideStep<MODE, SRCMASK, DSTMASK, SHIFTED, V>(sp, sm, dp, dm, n - V, k, last);
    putStep<DSTMASK, V>(dp, dm, n - V, z);
    putStep<DSTMASK, V>(dp, dm, lastFull, a);
}

// Rows of many words from an unflipped source in another bitmap, bytewise:
// the first and last bytes under their clips, the bytes between V at a
// time. A byte may take its bits from source bytes just outside the drawn
// ones: only clipped pixels get them, and a row whose reads would leave the
// source planes goes word by word.
template <int MODE, bool SRCMASK, bool DSTMASK, int V>
static inline __attribute__((always_inline)) void wideRowsBody(const DirectDraw& b)
{
    const uint8_t* sp = b.sp;
    const uint8_t* sm = b.sm;
    uint8_t* dp = b.dp;
    uint8_t* dm = b.dm;
    const long sstep = b.sstep, dstep = b.dstep;
    const int rows = b.rows, nIn = b.nIn, nOut = b.nOut, k0 = b.k0, r = b.r;
    const uint32_t firstClip = b.firstClip, lastClip = b.lastClip, inv = b.inv;
    // Output bit P takes source bit P + 32 k0 - r = P + 8 q + e.
    const int shift = 32 * k0 - r;
    const int q = shift >= 0 ? shift / 8 : -((7 - shift) / 8), e = shift - 8 * q;
    // Drawn output bits d .. dEnd-1, in bytes b0 .. b1-1.
    const int d = 32 - __builtin_popcount(firstClip);
    const int dEnd = 32 * (nOut - 1) + __builtin_popcount(lastClip);
    const int b0 = d / 8, b1 = (dEnd + 7) / 8;
    const uint8_t firstMask = (uint8_t)(0xFF >> (d & 7));
    const uint8_t lastMask = (dEnd & 7) ? (uint8_t)(0xFF << (8 - (dEnd & 7))) : 0xFF;
    const long lo = b0 + q, hi = b1 + q + (e ? 1 : 0);
    auto inside = [lo, hi](const uint8_t* row, const uint8_t* begin, const uint8_t* end) {
        uintptr_t p = (uintptr_t)row;
        return p + lo >= (uintptr_t)begin && p + hi <= (uintptr_t)end;
    };
    const ByteShift k = { q, e, (uint16_t)(((0xFF << e) & 0xFF) * 0x0101), (uint16_t)((0xFF >> (8 - e)) * 0x0101),
                          (uint8_t)inv };
    // The clips of the first and the last step, worked out once.
    typedef typename ByteVector<V>::T T;
    const long n = b1 - b0;
    uint8_t firstBytes[V], lastBytes[V];
    memset(firstBytes, 0xFF, V);
    firstBytes[0] = firstMask;
    long done = V;
    while (done + V < n) done += V;
    for (int j = 0; j < V; j++) lastBytes[j] = n - V + j < done ? 0 : 0xFF;
    lastBytes[V - 1] = lastMask;
    T first, last;
    memcpy(&first, firstBytes, V);
    memcpy(&last, lastBytes, V);
    for (int row = 0; row < rows; row++) {
        if (inside(sp, b.srcBegin, b.srcEnd) && (!SRCMASK || inside(sm, b.maskBegin, b.maskEnd))) {
            const uint8_t* smb = SRCMASK ? sm + b0 : nullptr;
            uint8_t* dmb = DSTMASK ? dm + b0 : nullptr;
            if (e)
                wideRowBytes<MODE, SRCMASK, DSTMASK, true, V>(sp + b0, smb, dp + b0, dmb, n, done - V, k, first, last);
            else
                wideRowBytes<MODE, SRCMASK, DSTMASK, false, V>(sp + b0, smb, dp + b0, dmb, n, done - V, k, first, last);
        } else {
            uint32_t prevS = k0 ? PlainWords::read(sp, 0) : 0;
            uint32_t prevM = SRCMASK && k0 ? PlainWords::read(sm, 0) : 0;
            for (int i = 0; i < nOut; i++) {
                int j = i + k0;
                uint32_t curS = j < nIn ? PlainWords::read(sp, j) : 0;
                uint32_t S = (uint32_t)((((uint64_t)prevS << 32) | curS) >> r);
                prevS = curS;
                uint32_t M = i == 0 ? firstClip : i == nOut - 1 ? lastClip : 0xFFFFFFFFu;
                if (SRCMASK) {
                    uint32_t curM = j < nIn ? PlainWords::read(sm, j) : 0;
                    M &= (uint32_t)((((uint64_t)prevM << 32) | curM) >> r);
                    prevM = curM;
                }
                M = gfx_be(M);
                uint8_t* p = dp + i * 4;
                gfx_store32(p, gfx_blitWord<MODE>(gfx_load32(p), gfx_be(S) ^ inv, M));
                if (DSTMASK) gfx_store32(dm + i * 4, gfx_load32(dm + i * 4) | M);
            }
        }
        sp += sstep;
        if (SRCMASK) sm += sstep;
        dp += dstep;
        if (DSTMASK) dm += dstep;
    }
}

template <int MODE, bool SRCMASK, bool DSTMASK>
__attribute__((noinline)) static void wideRows16(const DirectDraw& b)
{
    wideRowsBody<MODE, SRCMASK, DSTMASK, 16>(b);
}

#ifdef VX_WIDE_MOVES
template <int MODE, bool SRCMASK, bool DSTMASK>
__attribute__((noinline, target("avx2"))) static void wideRows32(const DirectDraw& b)
{
    wideRowsBody<MODE, SRCMASK, DSTMASK, 32>(b);
}
#endif

template <int MODE, typename Words, bool SRCMASK, bool DSTMASK>
static void directRows(const DirectDraw& b)
{
    if (b.moves && b.nOut >= 10 && Words::kPlain) {
#ifdef VX_WIDE_MOVES
        if (b.moves >= 32) {
            wideRows32<MODE, SRCMASK, DSTMASK>(b);
            return;
        }
#endif
        wideRows16<MODE, SRCMASK, DSTMASK>(b);
        return;
    }
    if (b.nOut <= 2) {
        if (b.nOut == 1) {
            if (b.k0) narrowRows<MODE, Words, SRCMASK, 1, 1>(b);
            else narrowRows<MODE, Words, SRCMASK, 1, 0>(b);
        } else {
            if (b.k0) narrowRows<MODE, Words, SRCMASK, 2, 1>(b);
            else narrowRows<MODE, Words, SRCMASK, 2, 0>(b);
        }
        return;
    }
    // Locals, not fields: the byte stores below could alias the struct.
    const uint8_t* sp = b.sp;
    const uint8_t* sm = b.sm;
    uint8_t* dp = b.dp;
    uint8_t* dm = b.dm;
    const long sstep = b.sstep, dstep = b.dstep;
    const int rows = b.rows, nIn = b.nIn, nOut = b.nOut, k0 = b.k0, r = b.r;
    const uint32_t firstClip = b.firstClip, lastClip = b.lastClip, inv = b.inv;
    // Only the first and last output words can need a source word past the
    // nIn read: the middle ones never do.
    for (int row = 0; row < rows; row++) {
        uint32_t prevS = k0 ? Words::read(sp, 0) : 0;
        uint32_t prevM = SRCMASK && k0 ? Words::read(sm, 0) : 0;
        auto put = [&](int i, uint32_t clip, bool bounded) {
            int j = i + k0;
            uint32_t curS = !bounded || j < nIn ? Words::read(sp, j) : 0;
            uint32_t S = (uint32_t)((((uint64_t)prevS << 32) | curS) >> r);
            prevS = curS;
            uint32_t M = clip;
            if (SRCMASK) {
                uint32_t curM = !bounded || j < nIn ? Words::read(sm, j) : 0;
                M &= (uint32_t)((((uint64_t)prevM << 32) | curM) >> r);
                prevM = curM;
            }
            M = gfx_be(M);
            uint8_t* p = dp + i * 4;
            gfx_store32(p, gfx_blitWord<MODE>(gfx_load32(p), gfx_be(S) ^ inv, M));
            if (DSTMASK) gfx_store32(dm + i * 4, gfx_load32(dm + i * 4) | M);
        };
        put(0, firstClip, true);
        for (int i = 1; i < nOut - 1; i++) put(i, 0xFFFFFFFFu, false);
        put(nOut - 1, lastClip, true);
        sp += sstep;
        if (SRCMASK) sm += sstep;
        dp += dstep;
        if (DSTMASK) dm += dstep;
    }
}

template <typename Words, bool SRCMASK, bool DSTMASK>
static void directByMode(const DirectDraw& b, int mode)
{
    switch (mode) {
    case 0: directRows<0, Words, SRCMASK, DSTMASK>(b); return;
    case 1: directRows<1, Words, SRCMASK, DSTMASK>(b); return;
    case 2: directRows<2, Words, SRCMASK, DSTMASK>(b); return;
    case 3: directRows<3, Words, SRCMASK, DSTMASK>(b); return;
    case 4: directRows<4, Words, SRCMASK, DSTMASK>(b); return;
    case 5: directRows<5, Words, SRCMASK, DSTMASK>(b); return;
    case 6: directRows<6, Words, SRCMASK, DSTMASK>(b); return;
    case 7: directRows<7, Words, SRCMASK, DSTMASK>(b); return;
    default: return;  // unknown modes write nothing
    }
}

template <typename Words>
static void directDraw(const DirectDraw& b, int mode)
{
    if (b.sm) {
        if (b.dm) directByMode<Words, true, true>(b, mode);
        else directByMode<Words, true, false>(b, mode);
    } else {
        if (b.dm) directByMode<Words, false, true>(b, mode);
        else directByMode<Words, false, false>(b, mode);
    }
}

// Scratch words for the widest possible row (u16 width plus the bit offset).
enum { kScratchWords = (0xFFFF + 31 + 31) / 32 + 1 };

// The stencilled draw, row by row through scratch rows (out of line: its
// scratch rows would make every draw pay for a large stack frame). Each
// source row is read whole before its destination row is written, so it
// also serves a bitmap drawn into itself, with or without a stencil.
__attribute__((noinline)) static void stencilledRows(LCDBitmap* dst, const LCDBitmap* stencil, const LCDBitmap* src,
                                                     LCDDrawMode mode, LCDImageFlip flip, int xs, int ys, int ye,
                                                     int w, int s, size_t srcOff, int srow, int sstep)
{
    int bmode = mode | ((src->flags & kBitmapInverted) ? 0x80 : 0);
    int period = stencil ? stencil->topMargin + stencil->height + stencil->bottomMargin : 0;

    const uint8_t* sp = LCDBitmap_getPixelPlane(src);
    const uint8_t* sm = LCDBitmap_getMaskPlane(src);
    uint8_t* dp = LCDBitmap_getPixelPlane(dst);
    uint8_t* dm = LCDBitmap_getMaskPlane(dst);
    int srb = src->rowbytes, drb = dst->rowbytes;
    int d = xs % 32;
    size_t dstOff = (size_t)(xs / 32) * 4;
    int B = (w + d + 31) & ~31;
    uint32_t rowBuf[kScratchWords];
    uint32_t maskBuf[kScratchWords];
    for (int yy = ys; yy < ye; yy++, srow += sstep) {
        if (period > 0) {
            int m = gfx_floorMod(yy, period);
            if (m < stencil->bottomMargin || m >= stencil->bottomMargin + stencil->height) continue;
        }
        const uint8_t* srcRow = sp + (size_t)srow * srb + srcOff;
        if (flip & 1) {
            LCDBitmap_shiftRowReversed(rowBuf, srcRow, d - (32 - s), (32 - s) + w);
            if (sm) LCDBitmap_shiftRowReversed(maskBuf, sm + (size_t)srow * srb + srcOff, d - (32 - s), (32 - s) + w);
        } else {
            LCDBitmap_shiftRow(rowBuf, srcRow, d - s, s + w);
            if (sm) LCDBitmap_shiftRow(maskBuf, sm + (size_t)srow * srb + srcOff, d - s, s + w);
        }
        if (!sm) memset(maskBuf, 0xFF, (size_t)B / 8);
        LCDBitmap_clipRowMask(maskBuf, d, d + w, B);
        if (stencil) LCDBitmap_stencilRowMask(maskBuf, stencil, yy, xs, B);
        uint8_t* drow = dp + (size_t)yy * drb + dstOff;
        if (dm) LCDBitmap_blitRowMasked(drow, dm + (size_t)yy * drb + dstOff, rowBuf, maskBuf, B, bmode);
        else LCDBitmap_blitRow(drow, rowBuf, maskBuf, B, bmode);
    }
}

// Whether a plane of src lies in memory a plane of dst covers.
static bool sharesPlanes(const LCDBitmap* dst, const LCDBitmap* src)
{
    if (src == dst) return true;
    const uint8_t* s[2] = { LCDBitmap_getPixelPlane(src), LCDBitmap_getMaskPlane(src) };
    const uint8_t* d[2] = { LCDBitmap_getPixelPlane(dst), LCDBitmap_getMaskPlane(dst) };
    size_t sn = (size_t)src->rowbytes * src->height, dn = (size_t)dst->rowbytes * dst->height;
    for (const uint8_t* a : s)
        for (const uint8_t* b : d)
            if (a && b && (uintptr_t)a < (uintptr_t)b + dn && (uintptr_t)b < (uintptr_t)a + sn) return true;
    return false;
}

LCDIntRect LCDBitmap_drawBitmap(LCDBitmap* dst, const LCDBitmap* stencil, const LCDBitmap* src, int x, int y,
                                LCDDrawMode mode, LCDImageFlip flip, LCDIntRect clip)
{
    if (!dst || !src) return kNone;
    if (src->rowbytes * 8 < src->width) return kNone;  // malformed header: rows would overlap
    x = gfx_clampCoord(x);
    y = gfx_clampCoord(y);
    clip.minx = gfx_max(clip.minx, 0);
    clip.miny = gfx_max(clip.miny, 0);
    clip.maxx = gfx_min(clip.maxx, dst->width);
    clip.maxy = gfx_min(clip.maxy, dst->height);
    int W = src->width, H = src->height;
    int X0 = x + ((flip & 1) ? src->rightMargin : src->leftMargin);
    int Y0 = y + ((flip & 2) ? src->bottomMargin : src->topMargin);
    int xs = gfx_max(X0, clip.minx), xe = gfx_min(X0 + W, clip.maxx);
    int ys = gfx_max(Y0, clip.miny), ye = gfx_min(Y0 + H, clip.maxy);
    if (xs >= xe || ys >= ye) return kNone;

    const uint8_t* sp = LCDBitmap_getPixelPlane(src);
    const uint8_t* sm = LCDBitmap_getMaskPlane(src);
    uint8_t* dp = LCDBitmap_getPixelPlane(dst);
    uint8_t* dm = LCDBitmap_getMaskPlane(dst);
    int srb = src->rowbytes, drb = dst->rowbytes;

    const bool plainCopy = !sm && mode == kDrawModeCopy && flip == kImageUnflipped && !stencil;
    if (plainCopy && (X0 & 7) == 0 && ((xe - xs) & 7) == 0 && srb <= drb && X0 + W <= dst->width &&
        X0 >= clip.minx && X0 + W <= clip.maxx) {
        int first = ys;
        int count = gfx_min(H, clip.maxy - Y0) - (ys - Y0);
        const uint8_t* s0 = sp + (size_t)(ys - Y0) * srb;
        bool invert = ((src->flags ^ dst->flags) & kBitmapInverted) != 0;
        int n = (xe - xs) / 8;
        if (X0 == 0 && src->width == dst->width && srb == drb && !invert) {
            // A bitmap drawn into itself overlaps its own rows.
            if (src == dst) memmove(dp + (size_t)first * drb, s0, (size_t)count * drb);
            else memcpy(dp + (size_t)first * drb, s0, (size_t)count * drb);
            if (dm) memset(dm + (size_t)first * drb, 0xFF, (size_t)count * drb);
        } else if (src == dst) {
            // Drawn into itself: row by row, front to back, as always.
            for (int r = 0; r < count; r++) {
                gfx_copyBytes(dp + (size_t)(first + r) * drb + X0 / 8, s0 + (size_t)r * srb, (size_t)n);
                if (dm) gfx_fillBytes(dm + (size_t)(first + r) * drb + X0 / 8, 0xFF, (size_t)n);
            }
        } else {
            ByteRows b = { s0, srb, dp + (size_t)first * drb + X0 / 8,
                           dm ? dm + (size_t)first * drb + X0 / 8 : nullptr, drb, count, (size_t)n, invert };
            copyByteRows(b);
        }
        dst->flags |= kBitmapDrawnInto;
        return LCDIntRect_make(X0, X0 + (xe - xs), first, first + count);
    }
    // Byte-aligned copies the path above leaves out (cut by the clip, or
    // from wider rows) give whole source bytes too, inverted only for an
    // inverted source.
    if (plainCopy && src != dst && ((X0 | xs | xe) & 7) == 0) {
        ByteRows b = { sp + (size_t)(ys - Y0) * srb + (xs - X0) / 8, srb, dp + (size_t)ys * drb + xs / 8,
                       dm ? dm + (size_t)ys * drb + xs / 8 : nullptr, drb, ye - ys, (size_t)(xe - xs) / 8,
                       (src->flags & kBitmapInverted) != 0 };
        copyByteRows(b);
        dst->flags |= kBitmapDrawnInto;
        return LCDIntRect_make(xs, xe, ys, ye);
    }

    int w = xe - xs;
    int u, s;
    if (flip & 1) {
        u = X0 + W - xs;
        s = u % 32 == 0 ? 32 : u % 32;
    } else {
        u = xs - X0;
        s = u % 32;
    }
    size_t srcOff = (size_t)((u - s) / 8);
    int srow = (flip & 2) ? Y0 + H - ys - 1 : ys - Y0;
    int sstep = (flip & 2) ? -1 : 1;
    int d = xs % 32;
    size_t dstOff = (size_t)(xs / 32) * 4;
    int B = (w + d + 31) & ~31;
    // The direct rows read a row's words while writing that row's words: a
    // bitmap drawn into itself goes through the scratch rows.
    if (!stencil && !sharesPlanes(dst, src)) {
        // Source bit j of the row maps to output bit j + sh.
        int sh = (flip & 1) ? d - (32 - s) : d - s;
        int bits = (flip & 1) ? (32 - s) + w : s + w;
        DirectDraw b;
        b.sp = sp + (size_t)srow * srb + srcOff;
        b.sm = sm ? sm + (size_t)srow * srb + srcOff : nullptr;
        b.sstep = (long)sstep * srb;
        b.dp = dp + (size_t)ys * drb + dstOff;
        b.dm = dm ? dm + (size_t)ys * drb + dstOff : nullptr;
        b.dstep = drb;
        b.rows = ye - ys;
        b.nIn = (bits + 31) / 32;
        b.nOut = B / 32;
        b.k0 = sh > 0 ? 0 : 1;
        b.r = sh > 0 ? sh : sh + 32;
        b.firstClip = gfx_bitRange(d, 32);
        b.lastClip = gfx_bitRange(0, ((d + w - 1) & 31) + 1);
        b.inv = (src->flags & kBitmapInverted) ? 0xFFFFFFFFu : 0;
        b.moves = copyMoves() < 16 ? 0 : copyMoves() >= 32 ? 32 : 16;
        b.srcBegin = sp;
        b.srcEnd = sp + (size_t)srb * src->height;
        b.maskBegin = sm;
        b.maskEnd = sm ? sm + (size_t)srb * src->height : nullptr;
        if (flip & 1) directDraw<MirroredWords>(b, mode);
        else directDraw<PlainWords>(b, mode);
        dst->flags |= kBitmapDrawnInto;
        return LCDIntRect_make(xs, xe, ys, ye);
    }
    stencilledRows(dst, stencil, src, mode, flip, xs, ys, ye, w, s, srcOff, srow, sstep);
    dst->flags |= kBitmapDrawnInto;
    return LCDIntRect_make(xs, xe, ys, ye);
}

static float roundDown(float v)
{
    return fabsf(v) < 8388608.0f ? floorf(v) : v;
}

static float roundUp(float v)
{
    return fabsf(v) < 8388608.0f ? ceilf(v) : v;
}

LCDIntRect LCDBitmap_rotatedBounds(float x, float y, float w, float h, float angle, float cx, float cy)
{
    float rad = angle * 3.1415927f / 180.0f;
    float c = cosf(rad), s = sinf(rad);
    if (cx == 0.5f && cy == 0.5f) {
        float hw = fmaxf(fabsf(-w * c - h * s), fabsf(w * c - h * s)) / 2 - 0.001f;
        float hh = fmaxf(fabsf(h * c - w * s), fabsf(w * s + h * c)) / 2 - 0.001f;
        return LCDIntRect_make((int)roundDown(x - hw), (int)roundUp(x + hw), (int)roundDown(y - hh),
                               (int)roundUp(y + hh));
    }
    float X[4] = { -cx * w, (1 - cx) * w, -cx * w, (1 - cx) * w };
    float Y[4] = { -cy * h, -cy * h, (1 - cy) * h, (1 - cy) * h };
    float minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 0; i < 4; i++) {
        float mx = X[i] * c - Y[i] * s, my = X[i] * s + Y[i] * c;
        if (i == 0 || mx < minX) minX = mx;
        if (i == 0 || mx > maxX) maxX = mx;
        if (i == 0 || my < minY) minY = my;
        if (i == 0 || my > maxY) maxY = my;
    }
    return LCDIntRect_make((int)roundDown(x + minX + 0.001f), (int)roundUp(x + maxX - 0.001f),
                           (int)roundDown(y + minY + 0.001f), (int)roundUp(y + maxY - 0.001f));
}
