// LCDTilemap: grid upkeep, drawing, opacity queries for the display list and
// the reduction of solid tiles to collision rects. Extents are computed in 64
// bits: columns * tileWidth can pass 2^31.
#include "graphics/LCDTilemap.h"

#include <math.h>
#include <string.h>

#include "foundation/allocator.h"
#include "graphics/LCDBitmapDraw.h"
#include "graphics/graphics_internal.h"

// Keeps a grid of 16-bit tile indexes with a change bit for each tile, and draws it or answers
// questions about it. Both arrays are replaced together when the size changes, so they always
// match each other in length. Drawing, the opacity test and the trim turn a pixel rect into a
// half-open range of cells, start rounded down and end rounded up, then look up each cell's image.
// They need a tile size, so an image table has to be set first. The collision reduction works on
// indexes alone and needs no images.
static_assert(sizeof(PointArrayPoint) == 16, "collision rects are stored as 16-byte points");

// Releases the arrays only: columns, rows and the image table keep their values, and setSize
// writes the new counts after calling this. Nulling the pointers makes a second call harmless.
void LCDTilemap_deinit(LCDTilemap* m)
{
    if (!m) return;
    vx_free(m->tiles);
    vx_free(m->changedTiles);
    m->tiles = nullptr;
    m->changedTiles = nullptr;
}

// Saturates instead of wrapping, so 65536 becomes 65535 and not 0, and -1 becomes 0.
static uint16_t clampU16(int v)
{
    return (uint16_t)(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v);
}

// The spacing of the whole grid comes from image 0 and is read once here, so it does not follow
// later changes to the table's images.
void LCDTilemap_setImageTable(LCDTilemap* m, LCDBitmapTable* table)
{
    m->imageTable = table;
    LCDBitmap* first = LCDBitmapTable_getBitmap(table, 0);
    // A missing first image is reported by the size getters themselves.
    m->tileWidth = clampU16(LCDBitmap_getWidth(first));
    m->tileHeight = clampU16(LCDBitmap_getHeight(first));
}

LCDBitmapTable* LCDTilemap_getImageTable(const LCDTilemap* m) { return m->imageTable; }

// Replaces the grid with one of empty tiles, even when the size stays the same. A side outside
// 0..65535 is ignored without notice, and a zero side frees the arrays.
void LCDTilemap_setSize(LCDTilemap* m, int columns, int rows)
{
    if (columns < 0 || rows < 0 || columns > 0xFFFF || rows > 0xFFFF) return;
    size_t n = (size_t)columns * (size_t)rows;
    if (n == 0) {
        LCDTilemap_deinit(m);
    } else {
        // Fresh arrays, so that a failed allocation leaves the old grid whole.
        uint16_t* tiles = (uint16_t*)vx_malloc(n * sizeof(uint16_t));
        uint8_t* bits = (uint8_t*)vx_malloc((n + 7) / 8);
        if (!tiles || !bits) {
            vx_free(tiles);
            vx_free(bits);
            return;
        }
        for (size_t i = 0; i < n; i++) tiles[i] = kTilemapEmptyTile;
        // Every tile starts as changed, so the whole new grid is redrawn. The unused bits of the
        // last byte are set too: 10 tiles take 2 bytes, 6 bits spare.
        memset(bits, 0xFF, (n + 7) / 8);
        LCDTilemap_deinit(m);
        m->tiles = tiles;
        m->changedTiles = bits;
    }
    m->columns = (uint16_t)columns;
    m->rows = (uint16_t)rows;
    m->changed = 1;
}

void LCDTilemap_getSize(const LCDTilemap* m, int* outColumns, int* outRows)
{
    if (outColumns) *outColumns = m->columns;
    if (outRows) *outRows = m->rows;
}

// The largest grid of the largest tiles is 65535 * 65535 = 4294836225 pixels a side, so the
// product is capped at INT32_MAX.
void LCDTilemap_getPixelSize(const LCDTilemap* m, int* outWidth, int* outHeight)
{
    int64_t w = (int64_t)m->columns * m->tileWidth, h = (int64_t)m->rows * m->tileHeight;
    if (outWidth) *outWidth = w > INT32_MAX ? INT32_MAX : (int)w;
    if (outHeight) *outHeight = h > INT32_MAX ? INT32_MAX : (int)h;
}

// The count must fill whole rows: 12 indexes with a row width of 4 make 3 rows, with 5 they are
// refused. The indexes must not lie in the map's own array, which setSize frees before the copy.
void LCDTilemap_setTiles(LCDTilemap* m, const uint16_t* indexes, int count, int rowWidth)
{
    if (rowWidth <= 0 || count < 0 || count % rowWidth != 0 || (count > 0 && !indexes)) return;
    LCDTilemap_setSize(m, rowWidth, count / rowWidth);
    // setSize reports a failure only by leaving the old grid, so the counts are compared before
    // copying. If the old grid has the same size, its arrays still fit and the copy goes ahead.
    if (m->columns != rowWidth || m->rows != count / rowWidth || count == 0) return;
    memcpy(m->tiles, indexes, (size_t)count * sizeof(uint16_t));
    memset(m->changedTiles, 0xFF, ((size_t)count + 7) / 8);
    m->changed = 1;
}

// The index is cut to 16 bits, so -1 stores the empty tile, 0xFFFF. In a 10-column map, column 3
// of row 1 is tile 13: byte 1, mask 0x80 >> 5 = 0x04.
void LCDTilemap_setTileAtPosition(LCDTilemap* m, int column, int row, int index)
{
    if (column < 0 || row < 0 || column >= m->columns || row >= m->rows) return;
    int i = row * m->columns + column;
    m->tiles[i] = (uint16_t)index;
    m->changedTiles[i >> 3] |= (uint8_t)(0x80 >> (i & 7));
    m->changed = 1;
}

// Returns -1 outside the grid, which no stored tile can equal because they read back as 0..65535.
int32_t LCDTilemap_getTileAtPosition(const LCDTilemap* m, int column, int row)
{
    if (column < 0 || row < 0 || column >= m->columns || row >= m->rows) return -1;
    return m->tiles[row * m->columns + column];
}

void LCDTilemap_clearChangedTiles(LCDTilemap* m)
{
    if (m->changedTiles) memset(m->changedTiles, 0, ((size_t)m->columns * m->rows + 7) / 8);
    m->changed = 0;
}

static int clampInt(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int)v;
}

// Float positions far outside any bitmap are pulled in so that every
// conversion to int stays defined.
static float clampPos(float v)
{
    if (!(v == v)) return 0.0f;
    const float lim = (float)kGfxCoordLimit;
    return v < -lim ? -lim : v > lim ? lim : v;
}

static int truncToInt(float v)
{
    if (!(v == v)) return 0;
    // 2147483520 is the largest float below 2^31; the next one up no longer fits an int.
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return (int)v;
}

// May return null. Drawing skips such a cell, and the opacity queries count it as see-through.
static const LCDBitmap* tileImage(const LCDTilemap* m, int i)
{
    return LCDBitmapTable_getBitmap(m->imageTable, m->tiles[i]);
}

static bool isOpaqueImage(const LCDBitmap* b)
{
    return b && !(b->flags & kBitmapHasMask) && b->leftMargin == 0 && b->rightMargin == 0 && b->topMargin == 0 &&
           b->bottomMargin == 0;
}

LCDIntRect LCDBitmap_drawTilemap(LCDBitmap* target, const LCDBitmap* stencil, LCDTilemap* m, LCDDrawMode mode,
                                 LCDIntRect clip, float x, float y)
{
    LCDIntRect none = LCDIntRect_make(0, 0, 0, 0);
    if (!target || !m || !m->tiles || !m->imageTable || m->tileWidth == 0 || m->tileHeight == 0) return none;
    x = clampPos(x);
    y = clampPos(y);
    int tw = m->tileWidth, th = m->tileHeight;
    // The visible rect uses whole pixels, while the cell ranges below keep the fraction of x and
    // y.
    int ix = (int)x, iy = (int)y;
    // Also kept inside the target: tiles beyond it would touch nothing.
    LCDIntRect v = LCDIntRect_make(gfx_max(gfx_max(ix, clip.minx), 0),
                                   gfx_min(clampInt((int64_t)ix + (int64_t)m->columns * tw), gfx_min(clip.maxx, target->width)),
                                   gfx_max(gfx_max(iy, clip.miny), 0),
                                   gfx_min(clampInt((int64_t)iy + (int64_t)m->rows * th), gfx_min(clip.maxy, target->height)));
    if (LCDIntRect_isEmpty(v)) return none;
    // With x = 10, 16-pixel tiles and visible columns 50..99, c0 is 40 / 16 = 2 and cEnd is 105 /
    // 16 = 6. Cells 2 to 5 span 42..105, and the clip cuts the overhang.
    int c0 = truncToInt(((float)v.minx - x) / (float)tw);
    int cEnd = truncToInt(((float)v.maxx - x + (float)tw - 1.0f) / (float)tw);
    int r0 = truncToInt(((float)v.miny - y) / (float)th);
    int rEnd = truncToInt(((float)v.maxy - y + (float)th - 1.0f) / (float)th);
    // Guards the tile lookup against float rounding that would step over the edge of the grid.
    c0 = gfx_max(c0, 0);
    r0 = gfx_max(r0, 0);
    cEnd = gfx_min(cEnd, m->columns);
    rEnd = gfx_min(rEnd, m->rows);
    LCDIntRect touched = none;
    for (int r = r0; r < rEnd; r++) {
        // Computed afresh from the row number, so a fractional position does not build up error
        // from tile to tile.
        int py = truncToInt((float)r * (float)th + y);
        for (int c = c0; c < cEnd; c++) {
            const LCDBitmap* b = tileImage(m, r * m->columns + c);
            if (!b) continue;
            int px = truncToInt((float)c * (float)tw + x);
            touched = LCDIntRect_union(touched,
                                       LCDBitmap_drawBitmap(target, stencil, b, px, py, mode, kImageUnflipped, v));
        }
    }
    return touched;
}

// A rect reaching outside the map is not covered and gives 0; an empty rect inside it visits no
// cell and gives 1. With 16-pixel tiles, columns 20..39 test cells 1 and 2.
int32_t LCDTilemap_isOpaqueOver(const LCDTilemap* m, LCDIntRect r)
{
    int tw = m->tileWidth, th = m->tileHeight;
    if (tw == 0 || th == 0 || !m->tiles) return 0;
    if (r.minx < 0 || r.miny < 0 || (int64_t)r.maxx > (int64_t)m->columns * tw || (int64_t)r.maxy > (int64_t)m->rows * th)
        return 0;
    int c0 = r.minx / tw, cEnd = (int)(((int64_t)r.maxx + tw - 1) / tw);
    int r0 = r.miny / th, rEnd = (int)(((int64_t)r.maxy + th - 1) / th);
    for (int row = r0; row < rEnd; row++)
        for (int c = c0; c < cEnd; c++)
            if (!isOpaqueImage(tileImage(m, row * m->columns + c))) return 0;
    return 1;
}

// Returns the bounding box of the cells that are not opaque, cut to r, so opaque tiles at the
// edges shrink the rect but those in the middle do not. With 16-pixel tiles at 0 and r spanning
// 0..48, an opaque first tile leaves 16..48. If all are opaque the result is all zero; a rect not
// wholly inside the map comes back unchanged.
LCDIntRect LCDTilemap_trimByOpaqueTiles(const LCDTilemap* m, int x, int y, LCDIntRect r)
{
    int64_t tw = m->tileWidth, th = m->tileHeight;
    if (tw == 0 || th == 0 || !m->tiles) return r;
    if (!(x <= r.minx && (int64_t)r.maxx <= (int64_t)x + m->columns * tw && y <= r.miny &&
          (int64_t)r.maxy <= (int64_t)y + m->rows * th))
        return r;
    int64_t c0 = ((int64_t)r.minx - x) / tw, cEnd = ((int64_t)r.maxx - x + tw - 1) / tw;
    int64_t r0 = ((int64_t)r.miny - y) / th, rEnd = ((int64_t)r.maxy - y + th - 1) / th;
    LCDIntRect u = LCDIntRect_make(0, 0, 0, 0);
    for (int64_t row = r0; row < rEnd; row++)
        for (int64_t c = c0; c < cEnd; c++) {
            if (isOpaqueImage(tileImage(m, (int)(row * m->columns + c)))) continue;
            LCDIntRect cell = LCDIntRect_make(clampInt(x + c * tw), clampInt(x + (c + 1) * tw), clampInt(y + row * th),
                                              clampInt(y + (row + 1) * th));
            u = LCDIntRect_union(u, cell);
        }
    return LCDIntRect_intersect(r, u);
}

namespace {
// Shares its 16 bytes with an array element, so it is moved with memcpy and never through a cast
// pointer. Floats hold tile coordinates up to 65535 exactly.
struct FRect {
    float x, y, width, height;
};
}

static FRect rectAt(const PointArray* a, uint32_t i)
{
    FRect r;
    memcpy(&r, &a->items[i], sizeof r);
    return r;
}

// Strict comparisons let rects share an edge: 0..2 and 2..4 do not overlap. The scan covers the
// entire array, including entries that were there before the call.
static bool overlapsAny(const PointArray* out, float x, float y, float w, float h)
{
    for (uint32_t i = 0; i < out->count; i++) {
        FRect b = rectAt(out, i);
        if (x < b.x + b.width && b.x < x + w && y < b.y + b.height && b.y < y + h) return true;
    }
    return false;
}

// Greedy: from each uncovered solid tile in reading order, a rect grows right as far as it can,
// then down. Three solid tiles above two give (0,0,3,1) and (0,1,2,1).
void LCDTilemap_getCollisionRects(const LCDTilemap* m, const int32_t* emptyIndexes, int emptyCount, PointArray* out)
{
    if (!m || !out || !m->tiles) return;
    int cols = m->columns, rows = m->rows;
    // Solid means not listed in emptyIndexes, so the empty tile 65535 also counts as solid unless
    // the caller lists it.
    auto solid = [&](int c, int r) {
        int32_t index = m->tiles[r * cols + c];
        for (int i = 0; i < emptyCount; i++)
            if (emptyIndexes[i] == index) return false;
        return true;
    };
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++) {
            if (!solid(c, r)) continue;
            int w = 0;
            while (w < cols - c && solid(c + w, r) && !overlapsAny(out, (float)c, (float)r, (float)(w + 1), 1.0f)) w++;
            // Zero width means an earlier rect already covers this tile.
            if (w == 0) continue;
            int h = 1;
            // The width is fixed by now; a row is added only if all w of its tiles are solid.
            while (h < rows - r) {
                bool rowSolid = true;
                for (int k = 0; k < w && rowSolid; k++) rowSolid = solid(c + k, r + h);
                if (!rowSolid || overlapsAny(out, (float)c, (float)r, (float)w, (float)(h + 1))) break;
                h++;
            }
            if (overlapsAny(out, (float)c, (float)r, (float)w, (float)h)) continue;
            // The push only reserves an element, whose bytes are then overwritten with the four
            // floats. If it fails, the rects found so far stay in the array.
            if (PointArray_push(out, 0.0, 0.0) == 0) return;
            FRect nr = { (float)c, (float)r, (float)w, (float)h };
            memcpy(&out->items[out->count - 1], &nr, sizeof nr);
        }
}
