// RingBuffer. Writes and reads make at most two copies: up to the end of
// the storage, then from its start.
#include "foundation/RingBuffer.h"
#include "foundation/allocator.h"

#include <string.h>

// A fixed-size byte queue held in one block. Data enters through RingBuffer_write, or is placed by
// the caller at the write pointer and then published with RingBuffer_advanceWrite; the reading
// side mirrors this. Both directions work out the contiguous stretch from the two positions, copy,
// and move their own position through wrap. RingBuffer_setSize has to succeed before bytes can be
// stored.
void RingBuffer_init(RingBuffer* r)
{
    r->data = nullptr;
    r->size = 0;
    r->gap = 1; // until RingBuffer_setSize: nothing reads an unset gap
    r->readBase = 0;
    r->writePos = 0;
    r->readPos = 0;
}

// Clearing the pointer makes a second call harmless, and read, write and findByte treat a null
// pointer as an empty ring.
void RingBuffer_deinit(RingBuffer* r)
{
    if (r->data)
        vx_free(r->data);
    r->data = nullptr;
}

int RingBuffer_setSize(RingBuffer* r, int32_t size, int32_t gap)
{
    // The gap is the granularity we divide by: a gap below 1 would divide by zero.
    if (gap < 1)
        gap = 1;
    r->gap = gap;
    if (size == r->size)
        return 1;
    if (size <= 0)
        return 0;
    // Rounds up in 64 bits, so a size near INT32_MAX cannot overflow before the check below. Size
    // 10 with gap 4 gives 13 / 4 * 4 = 12.
    int64_t rounded = ((int64_t)size + gap - 1) / gap * gap;
    if (rounded > INT32_MAX)
        return 0;
    // The result goes to a local first: on failure the old block is still owned by r->data.
    uint8_t* data = (uint8_t*)vx_realloc(r->data, (size_t)rounded);
    if (data == nullptr)
        return 0;
    r->data = data;
    r->size = (int32_t)rounded;
    // Old contents may be wrapped around the former size, so they cannot be kept in order; the
    // ring starts empty.
    r->writePos = 0;
    r->readPos = 0;
    return 1;
}

void RingBuffer_clear(RingBuffer* r)
{
    r->readPos = 0;
    // The read counter restarts at 0 too, while storage, size and gap stay.
    r->readBase = 0;
    r->writePos = 0;
}

int32_t RingBuffer_getSize(const RingBuffer* r) { return r->size; }

int32_t RingBuffer_getFreeSpace(const RingBuffer* r)
{
    // With size 16, gap 4, readPos 4 and writePos 10 this is -10, and adding the size gives 6. An
    // empty ring gives size - gap.
    int32_t space = r->readPos - r->writePos - r->gap;
    return r->writePos < r->readPos ? space : space + r->size;
}

int32_t RingBuffer_getContiguousFreeSpace(const RingBuffer* r)
{
    if (r->writePos < r->readPos)
        return r->readPos - r->writePos - r->gap;
    int32_t space = r->size - r->writePos;
    // Part of the gap wraps to the end of the storage when the reader is close to the start. With
    // size 16, gap 4, readPos 1 and writePos 10, three of the six tail bytes stay free, leaving 3.
    if (r->readPos < r->gap)
        space -= r->gap - r->readPos;
    return space;
}

uint8_t* RingBuffer_getWritePointer(RingBuffer* r) { return r->data + r->writePos; }

static int32_t wrap(const RingBuffer* r, int32_t pos, int32_t n)
{
    if (r->size <= 0)
        return 0;
    // The sum is 64-bit, and a negative n steps back: with size 16, 14 + 5 gives 3 and 2 - 5 gives
    // 13.
    int64_t p = ((int64_t)pos + n) % r->size;
    return (int32_t)(p < 0 ? p + r->size : p);
}

// n is not checked against the free space; a caller filling the write pointer itself must stay
// within RingBuffer_getContiguousFreeSpace.
void RingBuffer_advanceWrite(RingBuffer* r, int32_t n) { r->writePos = wrap(r, r->writePos, n); }

int32_t RingBuffer_write(RingBuffer* r, const void* bytes, int32_t length)
{
    if (length <= 0 || r->data == nullptr)
        return 0;
    const uint8_t* src = (const uint8_t*)bytes;
    // Free space is split in two only when the writer is at or past the reader. With size 16, gap
    // 4, readPos 8 and writePos 12, a write of 10 stores 4 at the end, 4 at the start, and returns
    // 8.
    int passes = r->writePos >= r->readPos ? 2 : 1;
    int32_t remaining = length;
    while (passes-- > 0 && remaining > 0) {
        int32_t space = RingBuffer_getContiguousFreeSpace(r);
        if (remaining < space) {
            memcpy(r->data + r->writePos, src, (size_t)remaining);
            RingBuffer_advanceWrite(r, remaining);
            return length;
        }
        // Reached on the second pass when the gap kept the first from getting to the end of the
        // storage.
        if (space <= 0)
            break;
        memcpy(r->data + r->writePos, src, (size_t)space);
        RingBuffer_advanceWrite(r, space);
        src += space;
        remaining -= space;
    }
    return length - remaining;
}

int32_t RingBuffer_getBytesAvailable(const RingBuffer* r)
{
    if (r->writePos >= r->readPos)
        return r->writePos - r->readPos;
    return r->writePos + r->size - r->readPos;
}

int32_t RingBuffer_getContiguousBytesAvailable(const RingBuffer* r)
{
    return (r->writePos < r->readPos ? r->size : r->writePos) - r->readPos;
}

uint8_t* RingBuffer_getReadPointer(RingBuffer* r) { return r->data + r->readPos; }

void RingBuffer_advanceRead(RingBuffer* r, int32_t n) { r->readPos = wrap(r, r->readPos, n); }

int32_t RingBuffer_read(RingBuffer* r, void* destination, int32_t length)
{
    if (length <= 0 || r->data == nullptr)
        return 0;
    uint8_t* dst = (uint8_t*)destination;
    // Decided before the loop, because advancing readPos to 0 in the first pass changes the
    // comparison.
    int passes = r->writePos < r->readPos ? 2 : 1;
    int32_t remaining = length;
    while (passes-- > 0 && remaining > 0) {
        int32_t available = RingBuffer_getContiguousBytesAvailable(r);
        if (available > remaining) {
            memcpy(dst, r->data + r->readPos, (size_t)remaining);
            RingBuffer_advanceRead(r, remaining);
            return length;
        }
        if (available > 0) {
            memcpy(dst, r->data + r->readPos, (size_t)available);
            dst += available;
            remaining -= available;
        }
        // Consuming the whole tail wraps readPos to 0, which is where the second pass goes on.
        RingBuffer_advanceRead(r, available);
    }
    return length - remaining;
}

int32_t RingBuffer_findByte(const RingBuffer* r, uint8_t byte)
{
    if (r->data == nullptr || r->readPos == r->writePos)
        return -1;
    if (r->readPos > r->writePos) {
        const void* hit = memchr(r->data + r->readPos, byte, (size_t)(r->size - r->readPos));
        if (hit)
            return (int32_t)((const uint8_t*)hit - (r->data + r->readPos));
        hit = memchr(r->data, byte, (size_t)r->writePos);
        // Hits in the wrapped part count after the tail: size 16, readPos 12 and a hit at index 2
        // give 4 + 2 = 6.
        return hit ? (r->size - r->readPos) + (int32_t)((const uint8_t*)hit - r->data) : -1;
    }
    const void* hit = memchr(r->data + r->readPos, byte, (size_t)(r->writePos - r->readPos));
    return hit ? (int32_t)((const uint8_t*)hit - (r->data + r->readPos)) : -1;
}

int32_t RingBuffer_getReadTotal(const RingBuffer* r) { return (int32_t)((uint32_t)r->readBase + (uint32_t)r->readPos); }

// Picks the base so that the counter reads value right away: 100 at readPos 4 stores 96. Unsigned
// arithmetic keeps overflow defined.
void RingBuffer_setReadTotal(RingBuffer* r, int32_t value) { r->readBase = (int32_t)((uint32_t)value - (uint32_t)r->readPos); }
