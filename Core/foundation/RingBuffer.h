// RingBuffer: the runtime's byte ring, embedded in its owner. One producer
// writes at writePos, one consumer reads at readPos, both wrap at size.
// `gap` bytes always stay free in front of the reader, so a full ring never
// looks empty (empty means writePos == readPos). Not locked.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RingBuffer {
    uint8_t* data;     // size bytes; null until the first RingBuffer_setSize
    int32_t  size;
    int32_t  gap;      // bytes kept free, and the granularity of size (at least 1)
    int32_t  readBase; // added to readPos by the read counter
    int32_t  writePos; // 0 <= writePos < size
    int32_t  readPos;  // 0 <= readPos < size
} RingBuffer;

void RingBuffer_init(RingBuffer* r);
void RingBuffer_deinit(RingBuffer* r);
// Rounds size up to a multiple of gap (a gap below 1 counts as 1) and, when
// it differs, reallocates and empties the ring. 1, or 0 when the storage
// cannot be had (or the size is not positive): the ring is unchanged.
int RingBuffer_setSize(RingBuffer* r, int32_t size, int32_t gap);
void RingBuffer_clear(RingBuffer* r);
int32_t RingBuffer_getSize(const RingBuffer* r);
int32_t RingBuffer_getFreeSpace(const RingBuffer* r);
int32_t RingBuffer_getContiguousFreeSpace(const RingBuffer* r);
uint8_t* RingBuffer_getWritePointer(RingBuffer* r);
void RingBuffer_advanceWrite(RingBuffer* r, int32_t n);
int32_t RingBuffer_write(RingBuffer* r, const void* bytes, int32_t length);
int32_t RingBuffer_getBytesAvailable(const RingBuffer* r);
int32_t RingBuffer_getContiguousBytesAvailable(const RingBuffer* r);
uint8_t* RingBuffer_getReadPointer(RingBuffer* r);
void RingBuffer_advanceRead(RingBuffer* r, int32_t n);
int32_t RingBuffer_read(RingBuffer* r, void* destination, int32_t length);
// Offset from readPos of the first occurrence among the readable bytes, or -1.
int32_t RingBuffer_findByte(const RingBuffer* r, uint8_t byte);
int32_t RingBuffer_getReadTotal(const RingBuffer* r);
void RingBuffer_setReadTotal(RingBuffer* r, int32_t value);

#ifdef __cplusplus
}
#endif
