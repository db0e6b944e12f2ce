// Image tables: block layout and sizes, index checks, entries that show
// another bitmap's planes, and freeing (owned planes go, borrowed stay).
#include <gtest/gtest.h>

#include <string.h>

#include "foundation/allocator.h"
#include "graphics/LCDBitmapTable.h"
#include "graphics_dump.h"
#include "harness/foundation_harness.h"

namespace {

// Checks the single memory block of an image table: a 4 byte head, one 32-bit end offset per
// entry, then the entries themselves. An entry is a bitmap header living inside the block, and
// LCDBitmapTable_setBitmap makes it point at the planes of another bitmap instead of copying them.
// Ownership follows from this: the table frees its block and those planes that an entry is flagged
// to own, while the source bitmaps remain the caller's to free.
uint32_t endOffset(const LCDBitmapTable* t, int i)
{
    uint32_t v;
    // The offset of entry i sits at byte 4 + 4 * i, so entry 2 is read from byte 12.
    memcpy(&v, (const uint8_t*)t + 4 + 4 * i, 4);
    return v;
}

TEST(LCDBitmapTable, EmptyTableLayout)
{
    // Entries asked for with 16 bytes each still take 32.
    LCDBitmapTable* t = emptyLCDBitmapTable(3, 0, 16);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->count, 3);
    EXPECT_EQ(t->columns, 3) << "columns 0 means one row of all entries";
    // The ends are counted from the byte after the offsets, so 32, 64 and 96 stand for bytes 48,
    // 80 and 112 of the block.
    EXPECT_EQ(endOffset(t, 0), 32u);
    EXPECT_EQ(endOffset(t, 1), 64u);
    EXPECT_EQ(endOffset(t, 2), 96u);
    // 4 bytes of head, 3 * 4 of offsets and 3 * 32 of entries make 112.
    EXPECT_EQ(LCDBitmapTable_size(t), 112);
    EXPECT_EQ(LCDBitmapTable_allocSize(3, 16), 112);
    for (int i = 0; i < 3; i++) {
        LCDBitmap* b = LCDBitmapTable_getBitmap(t, i);
        ASSERT_NE(b, nullptr);
        // The first entry follows the head and the three offsets, at 4 + 12 = 16.
        EXPECT_EQ((uint8_t*)b, (uint8_t*)t + 16 + 32 * i);
        EXPECT_EQ(b->width, 0xFFFF) << "an unfilled entry reads as 65535 x 65535";
        EXPECT_EQ(b->height, 0xFFFF);
        EXPECT_TRUE(b->flags & kBitmapInTable);
        EXPECT_EQ(LCDBitmapTable_entrySize(t, i), 32);
    }
    LCDBitmapTable_free(t);

    // A column count other than 0 is kept as given.
    t = emptyLCDBitmapTable(6, 2, 16);
    EXPECT_EQ(t->columns, 2);
    LCDBitmapTable_free(t);

    t = emptyLCDBitmapTable(0, 0, 16);
    // With no entries there are no offsets either, and just the head remains.
    EXPECT_EQ(LCDBitmapTable_size(t), 4);
    LCDBitmapTable_free(t);
}

TEST(LCDBitmapTable, OddEntrySizesKeepEntriesAligned)
{
    // 16 rows of one byte: a 35-byte bitmap block.
    int entry = LCDBitmap_allocSize(1, 16, 0);
    // The test means something only while the entry size is no multiple of 4, so that is asserted
    // first.
    ASSERT_EQ(entry % 4, 3);
    LCDBitmapTable* t = LCDBitmapTable_newForBitmaps(4, 0, 8, 16, 0);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 4; i++) {
        // Placed back to back, entries of 35 bytes would start at uneven addresses; the table must
        // round them apart.
        EXPECT_EQ((uintptr_t)LCDBitmapTable_getBitmap(t, i) % 4, 0u) << i;
        EXPECT_GE(LCDBitmapTable_entrySize(t, i), entry);
    }
    // The allocation size is an upper bound here, since the space in use may be smaller.
    EXPECT_LE(LCDBitmapTable_size(t), LCDBitmapTable_allocSize(4, entry));
    LCDBitmapTable_free(t);
}

TEST(LCDBitmapTable, IndexAndNullChecks)
{
    // Two entries make 0 and 1 the valid indexes, so -1 and 2 test both sides of the range.
    LCDBitmapTable* t = emptyLCDBitmapTable(2, 0, 32);
    LCDBitmap* b = LCDBitmap_new(8, 8, 0);
    EXPECT_EQ(LCDBitmapTable_getBitmap(t, -1), nullptr);
    EXPECT_EQ(LCDBitmapTable_getBitmap(t, 2), nullptr);
    EXPECT_EQ(LCDBitmapTable_getBitmap(nullptr, 0), nullptr);
    EXPECT_EQ(LCDBitmapTable_entrySize(t, 2), 0);
    EXPECT_EQ(LCDBitmapTable_entrySize(nullptr, 0), 0);
    EXPECT_EQ(LCDBitmapTable_setBitmap(t, -1, b), 0);
    EXPECT_EQ(LCDBitmapTable_setBitmap(t, 2, b), 0);
    EXPECT_EQ(LCDBitmapTable_setBitmap(t, 0, nullptr), 0);
    EXPECT_EQ(LCDBitmapTable_setBitmap(nullptr, 0, b), 0);
    EXPECT_EQ(emptyLCDBitmapTable(-1, 0, 16), nullptr);
    EXPECT_EQ(emptyLCDBitmapTable(70000, 0, 16), nullptr);
    {
        // The inner scope ends the log capture before the clean-up below.
        vxh::LogCapture log;
        EXPECT_EQ(LCDBitmapTable_size(nullptr), 0);
        EXPECT_TRUE(log.contains(4, "LCDBitmapTable_size: non-NULL value required for argument 'table'"));
    }
    LCDBitmap_free(b);
    LCDBitmapTable_free(t);
}

TEST(LCDBitmapTable, EntriesShowBorrowedPlanes)
{
    LCDBitmapTable* t = LCDBitmapTable_newForBitmaps(2, 0, 16, 4, 1);
    LCDBitmap* plain = LCDBitmap_new(16, 4, 0);
    LCDBitmap* masked = LCDBitmap_new(16, 4, 1);
    LCDBitmap_clear(plain, kColorBlack);
    // A single white pixel on black is the mark looked for through the entry and again after the
    // table is gone.
    gfxtest::setRawPixel(plain, 3, 2, 1);
    ASSERT_EQ(LCDBitmapTable_setBitmap(t, 0, plain), 1);
    ASSERT_EQ(LCDBitmapTable_setBitmap(t, 1, masked), 1);
    LCDBitmap* e0 = LCDBitmapTable_getBitmap(t, 0);
    LCDBitmap* e1 = LCDBitmapTable_getBitmap(t, 1);
    EXPECT_EQ(e0->width, 16);
    EXPECT_EQ(e0->height, 4);
    EXPECT_TRUE(e0->flags & kBitmapExternalPlanes);
    EXPECT_FALSE(e0->flags & kBitmapOwnsPlanes);
    EXPECT_EQ(LCDBitmap_getPixelPlane(e0), LCDBitmap_getPixelPlane(plain)) << "pixels are shown, not copied";
    // The table was made with room for masks, but the entry follows its source, which has none.
    EXPECT_EQ(LCDBitmap_getMaskPlane(e0), nullptr);
    EXPECT_EQ(LCDBitmap_getMaskPlane(e1), LCDBitmap_getMaskPlane(masked));
    EXPECT_EQ(LCDBitmap_getPixel(e0, 3, 2), 1);
    // Entries belong to the table: freeing one alone does nothing.
    LCDBitmap_free(e0);
    // The table goes before its sources, so reading plain afterwards shows that its planes were
    // not freed along with the table.
    LCDBitmapTable_free(t);
    // The sources' planes survive the table.
    EXPECT_EQ(LCDBitmap_getPixel(plain, 3, 2), 1);
    LCDBitmap_free(plain);
    LCDBitmap_free(masked);
}

TEST(LCDBitmapTable, FreeReleasesPlanesTheEntriesOwn)
{
    // In the game heap, whose count of bytes in use shows what the free gave back.
    vx_setHeapSize(1 << 20);
    // The heap is set up before the first reading, so that the reading is a valid base for the
    // comparison.
    vx_heapInit();
    int64_t before = -1, after = -1;
    // Taken before the table is made, so the table block and the planes must both be given back
    // for the numbers to match.
    vx_getHeapStats(&before, nullptr);
    LCDBitmapTable* t = LCDBitmapTable_newForBitmaps(1, 0, 8, 8, 0);
    LCDBitmap* e = LCDBitmapTable_getBitmap(t, 0);
    // An entry pointing at planes it owns (as an entry resized in place would).
    uint8_t* planes = (uint8_t*)vx_malloc(64);
    // Clears the 16 byte header and the 16 bytes after it, so that the slot behind the pixel
    // pointer holds no stale address.
    memset(e, 0, 32);
    e->width = 8;
    e->height = 8;
    e->rowbytes = 1;
    e->flags = kBitmapExternalPlanes | kBitmapOwnsPlanes;
    // With external planes the pixel pointer is stored right behind the 16 byte header; it is
    // copied in bytewise, as the header has no field for it.
    memcpy((uint8_t*)e + 16, &planes, sizeof planes);
    LCDBitmapTable_free(t);
    // Read before the heap size is set back to 0, while the count still belongs to this heap.
    vx_getHeapStats(&after, nullptr);
    vx_setHeapSize(0);
    EXPECT_EQ(after, before) << "the table and the planes its entry owned";
}

}  // namespace
