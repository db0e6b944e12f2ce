// RingBuffer: sizes and gaps, wrapping writes and reads, the byte search
// and the read counter.
#include "foundation/RingBuffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the ring buffer through its C-style functions, using this fixture to size a ring on
// construction and release it at scope end. Data enters at the write position and leaves at the
// read position, both wrapping at the size. The gap stays unwritten, so equal positions mean empty
// and not full. Several tests set positions and bytes directly to reach a wrapped state, then
// check counts, contents and where the positions end up.
struct Ring {
    RingBuffer r;
    Ring(int32_t size, int32_t gap)
    {
        RingBuffer_init(&r);
        EXPECT_EQ(RingBuffer_setSize(&r, size, gap), 1);
    }
    ~Ring() { RingBuffer_deinit(&r); }
    // Places the positions by writing and reading filler.
    void place(int32_t readPos, int32_t writePos)
    {
        // Sets the fields directly, so no bytes move and the data a test laid out beforehand stays
        // as it is.
        r.readPos = readPos;
        r.writePos = writePos;
    }
};

TEST(RingBuffer, WriteStopsGapBytesShortOfTheReader)
{
    Ring ring(8, 1);
    const char* text = "0123456789";
    // Of 8 bytes one is the gap, so 7 of the 10 are taken. A short write is reported by its count,
    // not as an error.
    EXPECT_EQ(RingBuffer_write(&ring.r, text, 10), 7);
    EXPECT_EQ(RingBuffer_getFreeSpace(&ring.r), 0);
    EXPECT_EQ(RingBuffer_getBytesAvailable(&ring.r), 7);
    EXPECT_EQ(RingBuffer_write(&ring.r, text, 1), 0);
    char out[16] = {};
    EXPECT_EQ(RingBuffer_read(&ring.r, out, 16), 7);
    EXPECT_EQ(std::string(out), "0123456");
    EXPECT_EQ(RingBuffer_read(&ring.r, out, 16), 0);
    EXPECT_EQ(RingBuffer_write(&ring.r, text, 0), 0);
    EXPECT_EQ(RingBuffer_write(&ring.r, text, -5), 0);
}

TEST(RingBuffer, SetSizeRoundsToTheGapAndKeepsDataAtTheSameSize)
{
    RingBuffer r;
    RingBuffer_init(&r);
    EXPECT_EQ(RingBuffer_setSize(&r, 10, 4), 1);
    // The size is rounded up to a multiple of the gap, 10 to 12 for a gap of 4.
    EXPECT_EQ(RingBuffer_getSize(&r), 12);
    RingBuffer_write(&r, "abc", 3);
    EXPECT_EQ(RingBuffer_setSize(&r, 12, 4), 1);
    EXPECT_EQ(RingBuffer_getBytesAvailable(&r), 3);
    EXPECT_EQ(RingBuffer_setSize(&r, 20, 4), 1); // a new size empties the ring
    EXPECT_EQ(RingBuffer_getSize(&r), 20);
    EXPECT_EQ(RingBuffer_getBytesAvailable(&r), 0);
    EXPECT_EQ(RingBuffer_setSize(&r, -4, 1), 0);
    // The refused call leaves the earlier size in place.
    EXPECT_EQ(RingBuffer_getSize(&r), 20);
    RingBuffer_deinit(&r);
}

TEST(RingBuffer, GapOfZeroOrLessCountsAsOne)
{
    for (int32_t gap : { 0, -1, -1000 }) {
        RingBuffer r;
        RingBuffer_init(&r);
        ASSERT_EQ(RingBuffer_setSize(&r, 7, gap), 1) << gap;
        EXPECT_EQ(r.gap, 1);
        EXPECT_EQ(RingBuffer_getSize(&r), 7);
        // A gap of 1 leaves 6 of the 7 bytes usable.
        EXPECT_EQ(RingBuffer_write(&r, "abcdefgh", 8), 6);
        RingBuffer_deinit(&r);
    }
}

TEST(RingBuffer, WrappedReadReturnsBytesInOrder)
{
    Ring ring(8, 1);
    for (int i = 0; i < 8; ++i)
        ring.r.data[i] = (uint8_t)('a' + i);
    ring.place(6, 2);
    // The writer is behind the reader, so the count is 2 - 6 + 8 = 4, of which only 2 lie before
    // the end of the storage.
    EXPECT_EQ(RingBuffer_getBytesAvailable(&ring.r), 4);
    EXPECT_EQ(RingBuffer_getContiguousBytesAvailable(&ring.r), 2);
    char out[8] = {};
    EXPECT_EQ(RingBuffer_read(&ring.r, out, 8), 4);
    EXPECT_EQ(std::string(out), "ghab");
    EXPECT_EQ(ring.r.readPos, 2);
}

TEST(RingBuffer, WrappedWriteAndContiguousSpace)
{
    Ring ring(8, 1);
    ring.place(5, 5);
    EXPECT_EQ(RingBuffer_getContiguousFreeSpace(&ring.r), 3);
    EXPECT_EQ(RingBuffer_write(&ring.r, "123456789", 9), 7);
    // Three bytes fill positions 5 to 7 and four continue at 0, so the writer stops at (5 + 7) % 8
    // = 4, one short of the reader.
    EXPECT_EQ(ring.r.writePos, 4);
    char out[8] = {};
    EXPECT_EQ(RingBuffer_read(&ring.r, out, 7), 7);
    EXPECT_EQ(std::string(out), "1234567");

    ring.place(0, 3); // reader at 0: the gap comes off the end
    // Five bytes remain up to the end, but filling them would wrap the writer onto the reader at 0
    // and make the ring look empty, so the result is 4.
    EXPECT_EQ(RingBuffer_getContiguousFreeSpace(&ring.r), 4);
    ring.place(6, 2);
    // With the reader ahead the space does not wrap: 6 - 2 - 1 = 3, the same as the total free
    // space.
    EXPECT_EQ(RingBuffer_getContiguousFreeSpace(&ring.r), 3);
    EXPECT_EQ(RingBuffer_getFreeSpace(&ring.r), 3);
}

TEST(RingBuffer, FindByteCountsAcrossTheWrap)
{
    Ring ring(8, 1);
    memcpy(ring.r.data, "xyQRabcd", 8);
    ring.place(5, 3); // readable: b c d x y Q
    EXPECT_EQ(RingBuffer_findByte(&ring.r, 'c'), 1);
    // The result is an offset from the reader, not an index: y is at index 1, after three bytes at
    // 5 to 7 and one at 0, hence 4.
    EXPECT_EQ(RingBuffer_findByte(&ring.r, 'y'), 4);
    EXPECT_EQ(RingBuffer_findByte(&ring.r, 'R'), -1); // beyond the writer
    EXPECT_EQ(RingBuffer_findByte(&ring.r, 'a'), -1); // before the reader
    ring.r.data[1] = 'c';
    EXPECT_EQ(RingBuffer_findByte(&ring.r, 'c'), 1); // the earlier in reading order
    ring.place(1, 4);
    EXPECT_EQ(RingBuffer_findByte(&ring.r, 'R'), 2);
    ring.place(4, 4);
    // Equal positions mean no readable bytes, so the a at index 4 is not found.
    EXPECT_EQ(RingBuffer_findByte(&ring.r, 'a'), -1);
}

TEST(RingBuffer, ReadTotalFollowsTheReadPosition)
{
    Ring ring(8, 1);
    RingBuffer_write(&ring.r, "abcde", 5);
    RingBuffer_setReadTotal(&ring.r, 1000);
    char out[8];
    RingBuffer_read(&ring.r, out, 3);
    EXPECT_EQ(RingBuffer_getReadTotal(&ring.r), 1003);
    RingBuffer_write(&ring.r, "fghij", 5); // wraps
    EXPECT_EQ(RingBuffer_read(&ring.r, out, 7), 7);
    // The total behaves like a base plus the read position: 1000 was set at position 0, and the
    // reader is now at (3 + 7) % 8 = 2, giving 1002.
    EXPECT_EQ(RingBuffer_getReadTotal(&ring.r), 1010 - 8); // a wrap lowers it by the size
    RingBuffer_advanceRead(&ring.r, 0);
    RingBuffer_clear(&ring.r);
    EXPECT_EQ(RingBuffer_getReadTotal(&ring.r), 0);
}

TEST(RingBuffer, DirectAccessPair)
{
    Ring ring(16, 4);
    uint8_t* w = RingBuffer_getWritePointer(&ring.r);
    int32_t space = RingBuffer_getContiguousFreeSpace(&ring.r);
    EXPECT_EQ(space, 12);
    memcpy(w, "hello", 5);
    // Copying through the pointer does not make bytes readable; advancing the writer does, so the
    // copy has to come first.
    RingBuffer_advanceWrite(&ring.r, 5);
    EXPECT_EQ(RingBuffer_getContiguousBytesAvailable(&ring.r), 5);
    EXPECT_EQ(memcmp(RingBuffer_getReadPointer(&ring.r), "hello", 5), 0);
    RingBuffer_advanceRead(&ring.r, 5);
    EXPECT_EQ(RingBuffer_getBytesAvailable(&ring.r), 0);
}

TEST(RingBuffer, UnsizedRingTransfersNothing)
{
    RingBuffer r;
    RingBuffer_init(&r);
    // setSize never ran, so the gap is set by hand and the ring has a gap but no storage.
    r.gap = 1;
    char out[4];
    EXPECT_EQ(RingBuffer_write(&r, "ab", 2), 0);
    EXPECT_EQ(RingBuffer_read(&r, out, 2), 0);
    EXPECT_EQ(RingBuffer_findByte(&r, 'a'), -1);
    RingBuffer_advanceWrite(&r, 3); // no storage: no division by a zero size
    EXPECT_EQ(r.writePos, 0);
    RingBuffer_deinit(&r);
}

} // namespace
