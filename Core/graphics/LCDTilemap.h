// LCDTilemap: a grid of tile indexes into an image table, drawn as one
// picture. Remembers which tiles changed since the last redraw (one bit per
// tile, most significant bit first) so the display list redraws only those.
// A new tile map is an all-zero record; the image table is not owned.
#pragma once
#include <stdint.h>
#include "foundation/PointArray.h"
#include "graphics/LCDBitmap.h"
#include "graphics/LCDBitmapTable.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kTilemapEmptyTile = 0xFFFF };

typedef struct LCDTilemap {
    uint16_t tileWidth;
    uint16_t tileHeight;
    uint16_t columns;
    uint16_t rows;
    LCDBitmapTable* imageTable;
    uint8_t* changedTiles;  // (columns * rows + 7) / 8 bytes; tile i: byte i / 8, mask 0x80 >> (i % 8)
    int32_t changed;        // any tile changed since the last redraw
    uint16_t* tiles;        // columns * rows, row after row
} LCDTilemap;

void LCDTilemap_deinit(LCDTilemap* map);
void LCDTilemap_setImageTable(LCDTilemap* map, LCDBitmapTable* table);
LCDBitmapTable* LCDTilemap_getImageTable(const LCDTilemap* map);
void LCDTilemap_setSize(LCDTilemap* map, int columns, int rows);
void LCDTilemap_getSize(const LCDTilemap* map, int* outColumns, int* outRows);
void LCDTilemap_getPixelSize(const LCDTilemap* map, int* outWidth, int* outHeight);
void LCDTilemap_setTiles(LCDTilemap* map, const uint16_t* indexes, int count, int rowWidth);
void LCDTilemap_setTileAtPosition(LCDTilemap* map, int column, int row, int index);
int32_t LCDTilemap_getTileAtPosition(const LCDTilemap* map, int column, int row);
void LCDTilemap_clearChangedTiles(LCDTilemap* map);
// Tile i changed since the last redraw.
static inline int LCDTilemap_tileChanged(const LCDTilemap* map, int i)
{
    return (map->changedTiles[i >> 3] >> (7 - (i & 7))) & 1;
}

LCDIntRect LCDBitmap_drawTilemap(LCDBitmap* target, const LCDBitmap* stencil, LCDTilemap* map, LCDDrawMode mode,
                                 LCDIntRect clip, float x, float y);
// rect relative to the map's top-left corner.
int32_t LCDTilemap_isOpaqueOver(const LCDTilemap* map, LCDIntRect rect);
// The part of screen rect not hidden by opaque tiles, the map drawn at (x, y).
LCDIntRect LCDTilemap_trimByOpaqueTiles(const LCDTilemap* map, int x, int y, LCDIntRect rect);
// Appends float rects (x, y, width, height) in tile units, one per 16-byte
// element of out, covering every solid tile exactly once.
void LCDTilemap_getCollisionRects(const LCDTilemap* map, const int32_t* emptyIndexes, int emptyCount,
                                  PointArray* out);

#ifdef __cplusplus
}
#endif
