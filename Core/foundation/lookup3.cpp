// lookup3. Words are assembled byte by byte, so any alignment is fine and
// nothing past the given length (or the text's terminator) is read.
#include "foundation/lookup3.h"

static inline uint32_t rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

static inline void mix(uint32_t& a, uint32_t& b, uint32_t& c)
{
    a -= c; a ^= rot(c, 4);  c += b;
    b -= a; b ^= rot(a, 6);  a += c;
    c -= b; c ^= rot(b, 8);  b += a;
    a -= c; a ^= rot(c, 16); c += b;
    b -= a; b ^= rot(a, 19); a += c;
    c -= b; c ^= rot(b, 4);  b += a;
}

static inline void final(uint32_t& a, uint32_t& b, uint32_t& c)
{
    c ^= b; c -= rot(b, 14);
    a ^= c; a -= rot(c, 11);
    b ^= a; b -= rot(a, 25);
    c ^= b; c -= rot(b, 16);
    a ^= c; a -= rot(c, 4);
    b ^= a; b -= rot(a, 14);
    c ^= b; c -= rot(b, 24);
}

// Little-endian word of up to four bytes; missing high bytes are zero.
static inline uint32_t word(const uint8_t* p, size_t n)
{
    uint32_t w = 0;
    for (size_t i = 0; i < n && i < 4; ++i)
        w |= (uint32_t)p[i] << (8 * i);
    return w;
}

static void hashBytes(const uint8_t* k, size_t length, uint32_t& a, uint32_t& b, uint32_t& c)
{
    while (length > 12) {
        a += word(k, 4);
        b += word(k + 4, 4);
        c += word(k + 8, 4);
        mix(a, b, c);
        length -= 12;
        k += 12;
    }
    if (length == 0)
        return; // the empty tail skips final
    a += word(k, length);
    if (length > 4)
        b += word(k + 4, length - 4);
    if (length > 8)
        c += word(k + 8, length - 8);
    final(a, b, c);
}

uint32_t hash_lookup3(uint32_t seed, const void* bytes, size_t length)
{
    uint32_t a, b, c;
    a = b = c = 0xdeadbeefu + (uint32_t)length + seed;
    hashBytes((const uint8_t*)bytes, length, a, b, c);
    return c;
}

uint64_t hash_lookup3Pair(uint64_t seeds, const void* bytes, size_t length)
{
    uint32_t a, b, c;
    a = b = c = 0xdeadbeefu + (uint32_t)length + (uint32_t)seeds;
    c += (uint32_t)(seeds >> 32);
    hashBytes((const uint8_t*)bytes, length, a, b, c);
    return ((uint64_t)b << 32) | c;
}

uint32_t hash_lookup3String(uint32_t seed, const char* text)
{
    const uint8_t* k = (const uint8_t*)text;
    uint32_t a, b, c;
    a = b = c = 0xdeadbeefu + seed;
    for (;;) {
        size_t n = 0;
        while (n < 12 && k[n] != 0)
            ++n;
        if (n == 12) {
            a += word(k, 4);
            b += word(k + 4, 4);
            c += word(k + 8, 4);
            mix(a, b, c);
            k += 12;
            continue;
        }
        // The block holding the terminator: whole words before it, the
        // bytes before the zero of its own word, nothing after.
        a += word(k, n);
        if (n > 4)
            b += word(k + 4, n - 4);
        if (n > 8)
            c += word(k + 8, n - 8);
        final(a, b, c);
        return c;
    }
}
