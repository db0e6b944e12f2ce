// RLEDecoder. Damaged data (a cut header or field, non-zero padding) just
// ends the runs early. Run lengths are capped at INT32_MAX (31-bit fields
// could otherwise overflow); pixel positions are 64-bit.
#include "foundation/RLEDecoder.h"

#include <string.h>

// Turns a stream of bit-packed run lengths into rows of 1-bit pixels, with the first pixel in a
// byte's top bit. After init, RLEDecoder_decodeRow is called once per row; it pulls lengths from
// RLEDecoder_nextRun and flips the colour after each finished run. A run that crosses a row end is
// carried over in pending, so rows must be decoded in order with the same decoder.
void RLEDecoder_init(RLEDecoder* d, const uint8_t* data, int32_t length, int32_t startColour)
{
    memset(d, 0, sizeof *d);
    if (data == nullptr || length <= 0) {
        d->colour = startColour;
        d->data = d->end = data;
        return;
    }
    d->colour = data[0] ^ startColour;
    d->data = data + 1;
    d->end = data + length;
}

int32_t RLEDecoder_nextRun(RLEDecoder* d)
{
    if (d->runsLeft == 0) {
        // Bits left over from the previous group are its padding and must be zero for another
        // group to start.
        if (d->accumulator != 0 || d->end - d->data < 2)
            return 0;
        d->width = d->data[0] >> 3;
        // Two header bytes give the field width and the number of runs: 0x2A 0x05 means 5-bit
        // fields and 517 + 1 = 518 runs.
        d->runsLeft = (((d->data[0] & 7) << 8) | d->data[1]) + 1;
        d->bitsAvailable = 0;
        d->data += 2;
    }
    while (d->bitsAvailable < d->width && d->data < d->end) {
        d->accumulator = (d->accumulator << 8) | *d->data++;
        d->bitsAvailable += 8;
    }
    if (d->bitsAvailable < d->width)
        return 0;
    d->bitsAvailable -= d->width;
    d->runsLeft -= 1;
    // The field is the top of the unread bits and stores the length minus one. With width 5 and
    // byte 0xB3, f is 22, the run is 23 and the low three bits stay for the next field.
    uint32_t f = d->bitsAvailable >= 32 ? 0 : d->accumulator >> d->bitsAvailable;
    d->accumulator &= d->bitsAvailable >= 32 ? 0xFFFFFFFFu : ((1u << d->bitsAvailable) - 1);
    return f >= (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)(f + 1);
}

// Sets pixels [from, from + n) of the buffer when the colour is set (it was cleared).
static void paint(uint8_t* buffer, int64_t from, int64_t n, int32_t colour)
{
    if (colour == 0 || n <= 0)
        return;
    int64_t pos = from, stop = from + n;
    while (pos < stop && (pos & 7)) {
        buffer[pos >> 3] |= (uint8_t)(0x80 >> (pos & 7));
        ++pos;
    }
    // Whole bytes are filled at once: for pixels 5 to 24, 5 to 7 are set singly, bytes 1 and 2
    // here, and pixel 24 below.
    if (stop - pos >= 8) {
        int64_t bytes = (stop - pos) >> 3;
        memset(buffer + (pos >> 3), 0xFF, (size_t)bytes);
        pos += bytes * 8;
    }
    while (pos < stop) {
        buffer[pos >> 3] |= (uint8_t)(0x80 >> (pos & 7));
        ++pos;
    }
}

int RLEDecoder_decodeRow(RLEDecoder* d, uint8_t* buffer, int32_t length)
{
    if (length <= 0)
        return 1;
    int64_t total = (int64_t)length * 8;
    int32_t run = d->pending;
    if (run == 0) {
        run = RLEDecoder_nextRun(d);
        if (run == 0) {
            memset(buffer, d->colour ? 0xFF : 0x00, (size_t)length);
            return 1;
        }
    }
    memset(buffer, 0, (size_t)length);
    int64_t pos = 0;
    for (;;) {
        if (run > total - pos) {
            paint(buffer, pos, total - pos, d->colour);
            // The colour is not flipped, because the same run continues in the next row.
            d->pending = (int32_t)(run - (total - pos));
            return 0;
        }
        paint(buffer, pos, run, d->colour);
        pos += run;
        d->colour ^= 1;
        if (pos == total) {
            d->pending = 0;
            return 1;
        }
        run = RLEDecoder_nextRun(d);
        if (run == 0) {
            paint(buffer, pos, total - pos, d->colour);
            d->pending = 0;
            return 1;
        }
    }
}
