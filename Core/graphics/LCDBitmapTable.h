// LCDBitmapTable: an image table in one block: u16 count, u16 columns, a u32
// end offset per entry (measured from the start of entry 0), then the entries
// as LCDBitmap blocks. Compiled image tables load into the same layout, so it
// is fixed. The table owns its entries; they are never freed one by one.
#pragma once
#include <stdint.h>
#include "graphics/LCDBitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

// Only the fixed head is declared: the end offsets and entries follow in the
// same block and are reached through the functions below.
typedef struct LCDBitmapTable {
    uint16_t count;
    uint16_t columns;
} LCDBitmapTable;

LCDBitmapTable* emptyLCDBitmapTable(int count, int columns, int entrySize);
LCDBitmapTable* LCDBitmapTable_newForBitmaps(int count, int columns, int width, int height, int withMask);
int LCDBitmapTable_allocSize(int count, int entrySize);
int LCDBitmapTable_size(const LCDBitmapTable* table);
LCDBitmap* LCDBitmapTable_getBitmap(LCDBitmapTable* table, int index);
int LCDBitmapTable_entrySize(const LCDBitmapTable* table, int index);
int LCDBitmapTable_setBitmap(LCDBitmapTable* table, int index, const LCDBitmap* bitmap);
void LCDBitmapTable_free(LCDBitmapTable* table);

#ifdef __cplusplus
}
#endif
