// ByteBuffer growth (the device screenshot relies on exact capacities),
// MemoryBlockList sorting and the device statistics sums.
#include "app/ByteBuffer.h"
#include "device/DeviceStats.h"
#include "memory/MemoryBlockList.h"
#include <gtest/gtest.h>
#include <vector>

// Pins down how the byte buffer's capacity moves, when the block list counts as sorted, and which
// parts make up the device percentages. Appending a run grows the buffer to just the size needed,
// while pushing single bytes doubles it. Each test builds its own objects, so their order does not
// matter. A new buffer reports its capacity while its data pointer is still null.
TEST(ByteBuffer, NewBufferHasCapacityButNoData)
{
    ByteBuffer b;
    EXPECT_EQ(b.GetSize(), 0u);
    EXPECT_EQ(b.GetCapacity(), 1024u);
    EXPECT_EQ(b.GetData(), nullptr);
    EXPECT_EQ(ByteBuffer(50).GetCapacity(), 50u);
}

TEST(ByteBuffer, AppendGrowsToExactlyTheSize)
{
    std::vector<uint8_t> bytes(12000, 0xAB);
    ByteBuffer b;
    b.AppendBytes(bytes.data(), 10976);
    EXPECT_EQ(b.GetCapacity(), 10976u);
    // 10976 + 1024 = 12000, so the capacity must land on the sum with no spare room.
    b.AppendBytes(bytes.data(), 1024);
    EXPECT_EQ(b.GetCapacity(), 12000u);
    EXPECT_EQ(b.GetSize(), 12000u);
    // Within capacity nothing changes.
    b.Clear();
    // Clear keeps the capacity, and 100 bytes fit into the 12000 left from before.
    b.AppendBytes(bytes.data(), 100);
    EXPECT_EQ(b.GetCapacity(), 12000u);
}

TEST(ByteBuffer, AppendIgnoresMissingDataAndZeroCount)
{
    ByteBuffer b(8);
    const uint8_t x = 1;
    b.Append(nullptr, 5);
    b.Append(&x, 0);
    EXPECT_EQ(b.GetSize(), 0u);
    EXPECT_EQ(b.GetCapacity(), 8u);
}

TEST(ByteBuffer, PushBackDoublesAndEmptyGetsOneByte)
{
    ByteBuffer b(uint64_t(0));
    b.PushBack(1);
    EXPECT_EQ(b.GetCapacity(), 1u);
    b.PushBack(2);
    EXPECT_EQ(b.GetCapacity(), 2u);
    // The third byte does not fit into a capacity of 2, which doubles to 4; from zero the steps
    // are 1, 2, 4.
    b.PushBack(3);
    EXPECT_EQ(b.GetCapacity(), 4u);
    EXPECT_EQ(b.GetData()[2], 3);
}

TEST(ByteBuffer, EraseFromTheFront)
{
    uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ByteBuffer b(data, 10);
    b.Erase(0, 0);
    EXPECT_EQ(b.GetSize(), 10u);
    b.Erase(0, 4);
    // Stops the test on a wrong size, because the loop reads six bytes.
    ASSERT_EQ(b.GetSize(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(b.GetData()[i], 4 + i);
}

TEST(ByteBuffer, ResizeReserveCopyAndUTF8)
{
    ByteBuffer b(4);
    b.Resize(6);
    EXPECT_EQ(b.GetSize(), 6u);
    EXPECT_EQ(b.GetData()[5], 0);
    b.Resize(2);
    EXPECT_EQ(b.GetSize(), 2u);
    // Shrinking to 2 kept the capacity of 6, so reserving 3 changes nothing. The copy below takes
    // the size, 2, as its capacity.
    b.Reserve(3);
    EXPECT_EQ(b.GetCapacity(), 6u);
    ByteBuffer copy(b);
    EXPECT_EQ(copy.GetCapacity(), 2u);
    EXPECT_EQ(copy.GetSize(), 2u);

    ByteBuffer u(uint64_t(0));
    u.AppendUTF8(wxString::FromUTF8("\xC3\xA9"));
    ASSERT_EQ(u.GetSize(), 2u);
    EXPECT_EQ(u.GetData()[0], 0xC3);
    EXPECT_EQ(u.GetData()[1], 0xA9);
    EXPECT_EQ(u.GetCapacity(), 2u);
}

TEST(MemoryBlockList, SortsOnReadAndAgainAfterAnAddition)
{
    MemoryBlockList list;
    list.AddBlock(300, 8);
    list.AddBlock(100, 4);
    list.AddBlock(200, 16);
    // Copied before the first sorted read, to show that sorting one list leaves the other's order
    // flag alone.
    MemoryBlockList unsortedCopy(list);
    auto blocks = list.GetSortedBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].offset, 100); EXPECT_EQ(blocks[0].size, 4);
    EXPECT_EQ(blocks[1].offset, 200);
    EXPECT_EQ(blocks[2].offset, 300);
    EXPECT_TRUE(list.IsSorted());
    EXPECT_FALSE(unsortedCopy.IsSorted());

    list.AddBlock(50, 2);
    // Offsets are signed: -8 must sort before 50.
    list.AddBlock(-8, 1);
    EXPECT_FALSE(list.IsSorted());
    blocks = list.GetSortedBlocks();
    EXPECT_EQ(blocks[0].offset, -8);
    EXPECT_EQ(blocks[1].offset, 50);
}

TEST(DeviceStats, SystemAndIdlePercent)
{
    DeviceStats s;
    s.kernel = 10; s.serial = 1; s.game = 40; s.gc = 5; s.wifi = 2; s.trace = 0.5; s.audio = 8;
    // 10 + 1 + 2 + 0.5 = 13.5: kernel, serial, wifi and trace. Game, gc and audio stay outside,
    // and idle is 100 - 13.5 - 40 - 5 - 8 = 33.5.
    EXPECT_DOUBLE_EQ(s.GetSystemPercent(), 13.5);
    EXPECT_DOUBLE_EQ(s.GetIdlePercent(), 33.5);
}
