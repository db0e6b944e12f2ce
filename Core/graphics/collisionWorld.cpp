// collisionWorld: items, cells and the queries. Cells are keyed by
// (cellX << 16) | (cellY & 0xFFFF) and exist only while they hold items.
// Cell ranges are clamped to the 16-bit grid and a NaN rect lies in no
// cell, so any float a game passes keeps every conversion defined.
#include "graphics/collisionWorld.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"

// Keeps sprite rects in a grid of square cells, so that a query tests just the items listed in the
// cells it covers. One table finds cells by coordinates, another finds items by sprite pointer,
// and each item is listed in the cells under the rect stored in it. Adding, updating and removing
// derive those cells from the stored rect, so a rect must change through collisionWorld_update.
// Queries turn a rect, point or segment into cells, collect items from them and then test the
// rects. Several queries return the same world-owned list, so a result lasts until the next such
// query.
enum { kSeen = 0x01, kGathered = 0x02 };

// ---- hashing

static uint64_t cellHash(int cx, int cy)
{
    // The mask keeps the sign bits of a negative cy out of the upper half, which belongs to cx:
    // (1, -1) gives 0x0001FFFF. Unsigned arithmetic lets the mixing steps below wrap without
    // undefined behaviour.
    uint32_t h = ((uint32_t)cx << 16) | ((uint32_t)cy & 0xFFFFu);
    h = h - (h << 6);
    h = h ^ (h >> 17);
    h = h - (h << 9);
    h = h ^ (h << 4);
    h = h - (h << 3);
    h = h ^ (h << 10);
    h = h ^ (h >> 15);
    return h;
}

static uint64_t spriteHash(const VUVEdadov* s)
{
    uint64_t p = (uint64_t)(uintptr_t)s;
    // Identity is the address: the pointer's bits are mixed and the sprite is not read. The
    // factors 265 and 21 below stand for sums of shifts, h + (h << 3) + (h << 8) and h + (h << 2)
    // + (h << 4).
    uint64_t h = (p << 21) - p - 1;
    h = h ^ (h >> 24);
    h = h * 265;
    h = h ^ (h >> 14);
    h = h * 21;
    h = h ^ (h >> 28);
    h = h + (h << 31);
    return h;
}

namespace {
// Same width as the coordinates stored in a cell, so matchCell compares like with like for
// negative cells too.
struct CellKey {
    int16_t x, y;
};
struct CellRange {
    int x0, x1, y0, y1;  // inclusive; empty when x0 > x1 or y0 > y1
};
}

// The matchers return 0 for a match, as strcmp does, not a truth value.
static int matchCell(void* user, void* value)
{
    const CellKey* k = (const CellKey*)user;
    const collisionWorldCell* c = (const collisionWorldCell*)value;
    return (c->cellX == k->x && c->cellY == k->y) ? 0 : 1;
}

static int matchItem(void* user, void* value)
{
    return ((const collisionWorldItem*)value)->sprite == (const VUVEdadov*)user ? 0 : 1;
}

static collisionWorldCell* findCell(const collisionWorld* w, int cx, int cy)
{
    // The narrowing loses nothing for coordinates that went through clampCell; the hash masks to
    // the same 16 bits.
    CellKey k = { (int16_t)cx, (int16_t)cy };
    return (collisionWorldCell*)HashTable_find(&w->cells, cellHash(cx, cy), matchCell, &k);
}

collisionWorldItem* collisionWorld_findItem(const collisionWorld* w, const VUVEdadov* s)
{
    // A null here is a quiet miss, and collisionWorld_overlappingSprites relies on that for a null
    // sprite. Functions that want a null reported check before they call.
    if (!w || !s) return nullptr;
    return (collisionWorldItem*)HashTable_find(&w->itemsBySprite, spriteHash(s), matchItem, (void*)s);
}

// ---- cell rects

CollisionCellRect collisionWorld_cellRect(int cs, float x, float y, float width, float height)
{
    float c = (float)cs;
    CollisionCellRect r;
    // Cells count from 1 at the origin: with size 32, x = 0 lies in cell 1 and x = -5 in cell 0.
    r.cellX = floorf(x / c) + 1.0f;
    r.cellY = floorf(y / c) + 1.0f;
    // The width counts cells touched: x = -5 and width 10 give 1 - (-1) = 2, cells 0 and 1. A
    // right edge exactly on a border does not reach the next cell, so x = 0 and width 32 stay in
    // cell 1.
    r.cellWidth = ceilf((x + width) / c) - floorf(x / c);
    r.cellHeight = ceilf((y + height) / c) - floorf(y / c);
    return r;
}

static int clampCell(float v)
{
    // Only NaN differs from itself. It must be caught here because both comparisons below are
    // false for NaN and would let it through to the cast.
    if (!(v == v)) return 0;
    return v < -32768.0f ? -32768 : v > 32767.0f ? 32767 : (int)v;
}

static CellRange rangeOf(CollisionCellRect r)
{
    CellRange g = { 0, -1, 0, -1 };
    // Last cell, inclusive: cellX 0 with cellWidth 2 ends at cell 1.
    float x1 = r.cellX + r.cellWidth - 1.0f, y1 = r.cellY + r.cellHeight - 1.0f;
    // The ends are tested as well as the starts, since an infinite rect can yield NaN by adding
    // opposite infinities.
    if (!(r.cellX == r.cellX) || !(r.cellY == r.cellY) || !(x1 == x1) || !(y1 == y1)) return g;
    // A rect of no width lying exactly on a cell border has cellWidth 0 and covers no cell. This
    // must be tested before clamping: an empty range from 40000 to 39999 would otherwise become
    // 32767 to 32767, which is one cell.
    if (x1 < r.cellX || y1 < r.cellY) return g;
    // Rects beyond the grid collapse onto its edge cells, so far items and far queries still meet
    // there; the exact rect tests then separate them.
    g.x0 = clampCell(r.cellX);
    g.x1 = clampCell(x1);
    g.y0 = clampCell(r.cellY);
    g.y1 = clampCell(y1);
    return g;
}

// Joining and leaving must compute the same range for the same rect, so cellSize has to stay fixed
// while the world holds items.
static CellRange itemRange(const collisionWorld* w, float x, float y, float width, float height)
{
    return rangeOf(collisionWorld_cellRect(w->cellSize, x, y, width, height));
}

static bool inRange(const CellRange& g, int cx, int cy)
{
    return cx >= g.x0 && cx <= g.x1 && cy >= g.y0 && cy <= g.y1;
}

// ---- the cells' copies of the item rects

static void writeRect(collisionWorldCell* cell, uint32_t i, const collisionWorldItem* item)
{
    // Four floats per item, and slot i belongs to items.items[i]; whatever reorders one list has
    // to reorder the other.
    float* r = cell->rects + 4 * (size_t)i;
    r[0] = item->x;
    r[1] = item->y;
    r[2] = item->width;
    r[3] = item->height;
}

static void appendRect(collisionWorldCell* cell, const collisionWorldItem* item)
{
    // The caller has already pushed the item, hence the + 1: with 3 rects copied the item count
    // must now be 4.
    if (cell->rectCount + 1 != cell->items.count) return;  // already behind
    if (cell->rectCount == cell->rectRoom) {
        // Room is counted in rects, not floats, and goes 4, 8, 16. If growing fails, the old block
        // and its count stay as they were.
        uint32_t room = cell->rectRoom ? cell->rectRoom * 2 : 4;
        float* grown = (float*)vx_realloc(cell->rects, (size_t)room * 4 * sizeof(float));
        if (!grown) return;
        cell->rects = grown;
        cell->rectRoom = room;
    }
    writeRect(cell, cell->rectCount++, item);
}

static void freeRects(collisionWorldCell* cell)
{
    vx_free(cell->rects);
    cell->rects = nullptr;
    cell->rectCount = cell->rectRoom = 0;
}

static void refreshRect(collisionWorldCell* cell, const collisionWorldItem* item)
{
    if (cell->rectCount != cell->items.count) return;
    // A linear search of the cell. An item whose join failed is not found, and nothing is written.
    int32_t i = PointerArray_indexOf(&cell->items, (void*)item);
    if (i >= 0) writeRect(cell, (uint32_t)i, item);
}

// Lists the item in one cell, creating the cell on first use. Failure is logged but not returned:
// the item is then absent from this cell, which leaveCell and refreshRect accept.
static void joinCell(collisionWorld* w, collisionWorldItem* item, int cx, int cy)
{
    collisionWorldCell* cell = findCell(w, cx, cy);
    if (!cell) {
        cell = (collisionWorldCell*)BlockPool_alloc(&w->cellPool);
        if (!cell) {
            platform_logError("collisionWorld: out of memory for a cell");
            return;
        }
        // The zeroed block gives appendRect a null rect array with no room, and gives visitCell a
        // clear visited bit.
        memset(cell, 0, sizeof *cell);
        cell->cellX = (int16_t)cx;
        cell->cellY = (int16_t)cy;
        PointerArray_init(&cell->items, 4);
        // The cell is not yet reachable when the insert fails, so its list and its block are given
        // back here.
        if (!HashTable_insert(&w->cells, &cell->link, cell, cellHash(cx, cy))) {
            PointerArray_deinit(&cell->items);
            BlockPool_release(&w->cellPool, cell);
            platform_logError("collisionWorld: out of memory for a cell");
            return;
        }
    }
    if (PointerArray_push(&cell->items, item)) appendRect(cell, item);
}

static void leaveCell(collisionWorld* w, collisionWorldItem* item, int cx, int cy)
{
    collisionWorldCell* cell = findCell(w, cx, cy);
    if (!cell) return;
    int32_t i = PointerArray_indexOf(&cell->items, item);
    if (i < 0) return;
    // Compared before the removal, which changes items.count and would spoil the test.
    bool inStep = cell->rectCount == cell->items.count;
    PointerArray_removeAt(&cell->items, i);
    if (inStep) {
        // Closes the gap so that later rects keep their items' indices: with 5 rects and i = 1,
        // three rects move down from slot 2 to slot 1. The ranges overlap, so memcpy would not do.
        memmove(cell->rects + 4 * (size_t)i, cell->rects + 4 * ((size_t)i + 1),
                ((size_t)cell->rectCount - (size_t)i - 1) * 4 * sizeof(float));
        cell->rectCount--;
    }
    if (cell->items.count == 0) {
        // The table link lies inside the cell, so the cell is unlinked before its block goes back
        // to the pool.
        HashTable_remove(&w->cells, &cell->link);
        PointerArray_deinit(&cell->items);
        freeRects(cell);
        BlockPool_release(&w->cellPool, cell);
    }
}

// ---- maintenance

static bool initContents(collisionWorld* w)
{
    // Both tables or neither: if one fails, both are torn down and the caller has nothing of them
    // to release.
    if (HashTable_init(&w->cells) && HashTable_init(&w->itemsBySprite)) return true;
    HashTable_deinit(&w->cells);
    HashTable_deinit(&w->itemsBySprite);
    return false;
}

collisionWorld* collisionWorld_new(void)
{
    collisionWorld* w = (collisionWorld*)vx_calloc(1, sizeof(collisionWorld));
    if (!w) return nullptr;
    w->cellSize = 32;
    if (!initContents(w)) {
        // The lists and pools are set up further down, so at this point the world block is all
        // that is left to free.
        vx_free(w);
        return nullptr;
    }
    PointerArray_init(&w->queryResults, 4);
    PointerArray_init(&w->segmentCells, 4);
    PointerArray_init(&w->segmentHits, 4);
    PointerArray_init(&w->collisions, 4);
    PointerArray_init(&w->projected, 4);
    PointerArray_init(&w->visited, 4);
    PointerArray_init(&w->nearby, 4);
    PointerArray_init(&w->everyItem, 4);
    BlockPool_init(&w->cellPool, 100, sizeof(collisionWorldCell));
    BlockPool_init(&w->hitPool, 2, sizeof(SegmentHit));
    BlockPool_init(&w->collisionPool, 4, sizeof(CollisionInfo));
    BlockPool_init(&w->itemPool, 20, sizeof(collisionWorldItem));
    return w;
}

// Frees what a cell owns outside its block; the block itself belongs to cellPool.
static void freeCellItems(void*, void* value)
{
    PointerArray_deinit(&((collisionWorldCell*)value)->items);
    freeRects((collisionWorldCell*)value);
}

static void releaseContents(collisionWorld* w)
{
    // The table is the way to reach the cells, so their arrays are freed before it is torn down.
    HashTable_forEach(&w->cells, freeCellItems, nullptr);
    HashTable_deinit(&w->cells);
    HashTable_deinit(&w->itemsBySprite);
}

void collisionWorld_free(collisionWorld* w)
{
    if (!w) return;
    // Has to come before the pools are torn down, because the cells and the table links live in
    // pool blocks.
    releaseContents(w);
    PointerArray_deinit(&w->queryResults);
    PointerArray_deinit(&w->segmentCells);
    PointerArray_deinit(&w->segmentHits);
    PointerArray_deinit(&w->collisions);
    PointerArray_deinit(&w->projected);
    PointerArray_deinit(&w->visited);
    PointerArray_deinit(&w->nearby);
    PointerArray_deinit(&w->everyItem);
    BlockPool_deinit(&w->cellPool);
    BlockPool_deinit(&w->hitPool);
    BlockPool_deinit(&w->collisionPool);
    BlockPool_deinit(&w->itemPool);
    vx_free(w);
}

void collisionWorld_clear(collisionWorld* w)
{
    if (!w) {
        platform_reportNullArgument("collisionWorld_clear", "world");
        return;
    }
    // Item pointers obtained earlier must not be used after this. The sprites themselves are not
    // touched, and the cell size is kept.
    releaseContents(w);
    initContents(w);
    PointerArray_reserve(&w->queryResults, 4);
    PointerArray_reserve(&w->segmentCells, 4);
    PointerArray_reserve(&w->segmentHits, 4);
    PointerArray_reserve(&w->collisions, 4);
    PointerArray_reserve(&w->projected, 4);
    PointerArray_reserve(&w->visited, 4);
    PointerArray_reserve(&w->nearby, 4);
    PointerArray_reserve(&w->everyItem, 4);
    // reserve keeps the old storage when it cannot shrink; the lists are empty either way
    w->queryResults.count = w->segmentCells.count = w->segmentHits.count = 0;
    w->collisions.count = w->projected.count = w->visited.count = w->nearby.count = w->everyItem.count = 0;
    // The pools come last, once no table or list refers to their blocks any more.
    BlockPool_trim(&w->cellPool);
    BlockPool_trim(&w->hitPool);
    BlockPool_trim(&w->collisionPool);
    BlockPool_trim(&w->itemPool);
}

collisionWorldItem* collisionWorld_addSprite(collisionWorld* w, VUVEdadov* s)
{
    if (!s) {
        platform_reportNullArgument("collisionWorld_addSprite", "sprite");
        return nullptr;
    }
    if (!w) {
        platform_reportNullArgument("collisionWorld_addSprite", "world");
        return nullptr;
    }
    // Null for a sprite already present looks the same to the caller as null for lack of memory;
    // collisionWorld_findItem tells them apart.
    if (collisionWorld_findItem(w, s)) return nullptr;
    collisionWorldItem* item = (collisionWorldItem*)BlockPool_alloc(&w->itemPool);
    if (!item) {
        platform_logError("collisionWorld_addSprite: out of memory");
        return nullptr;
    }
    memset(item, 0, sizeof *item);
    // A snapshot: later moves of the sprite reach the world through collisionWorld_updateSprite.
    // The item keeps a plain pointer to the sprite, which must therefore stay alive until it is
    // removed or the world is cleared.
    LCDRect r = VUVEdadov_getScreenCollideRect(s);
    item->x = r.x;
    item->y = r.y;
    item->width = r.width;
    item->height = r.height;
    item->sprite = s;
    // The table comes before the cells, so that a failure here has no cell entries to undo.
    if (!HashTable_insert(&w->itemsBySprite, &item->link, item, spriteHash(s))) {
        BlockPool_release(&w->itemPool, item);
        platform_logError("collisionWorld_addSprite: out of memory");
        return nullptr;
    }
    // The range may be empty, as for a NaN rect; the item is then registered and can be found by
    // sprite, but cell queries do not meet it.
    CellRange g = itemRange(w, item->x, item->y, item->width, item->height);
    for (int cy = g.y0; cy <= g.y1; cy++)
        for (int cx = g.x0; cx <= g.x1; cx++) joinCell(w, item, cx, cy);
    return item;
}

void collisionWorld_removeSprite(collisionWorld* w, VUVEdadov* s)
{
    if (!s) {
        platform_reportNullArgument("collisionWorld_removeSprite", "sprite");
        return;
    }
    if (!w) {
        platform_reportNullArgument("collisionWorld_removeSprite", "world");
        return;
    }
    collisionWorldItem* item = collisionWorld_findItem(w, s);
    if (!item) return;
    HashTable_remove(&w->itemsBySprite, &item->link);
    // Uses the stored rect and not the sprite's present one, since the sprite may have moved since
    // the last update and the cells know the old place.
    CellRange g = itemRange(w, item->x, item->y, item->width, item->height);
    for (int cy = g.y0; cy <= g.y1; cy++)
        for (int cx = g.x0; cx <= g.x1; cx++) leaveCell(w, item, cx, cy);
    BlockPool_release(&w->itemPool, item);
}

int32_t collisionWorld_update(collisionWorld* w, collisionWorldItem* item, float x, float y, float width, float height)
{
    if (!item) {
        platform_reportNullArgument("collisionWorld_update", "item");
        return 0;
    }
    if (!w) {
        platform_reportNullArgument("collisionWorld_update", "world");
        return 0;
    }
    // Returns 1 because the world already matches. A NaN compares unequal and goes the long way
    // round.
    if (x == item->x && y == item->y && width == item->width && height == item->height) return 1;
    CellRange o = itemRange(w, item->x, item->y, item->width, item->height);
    CellRange n = itemRange(w, x, y, width, height);
    // With cells of 32 and width 40, moving from x = 0 to x = 40 turns columns 1 to 2 into 2 to 3:
    // column 1 is left, 2 has its copy refreshed and 3 is joined.
    bool moved = o.x0 != n.x0 || o.x1 != n.x1 || o.y0 != n.y0 || o.y1 != n.y1;
    if (moved)
        for (int cy = o.y0; cy <= o.y1; cy++)
            for (int cx = o.x0; cx <= o.x1; cx++)
                if (!inRange(n, cx, cy)) leaveCell(w, item, cx, cy);
    // The new rect must be stored before the next walk, because joinCell and refreshRect copy it
    // from the item.
    item->x = x;
    item->y = y;
    item->width = width;
    item->height = height;
    for (int cy = n.y0; cy <= n.y1; cy++)
        for (int cx = n.x0; cx <= n.x1; cx++) {
            if (moved && !inRange(o, cx, cy)) {
                joinCell(w, item, cx, cy);
            } else {
                // The item stays in this cell, but the copy of its rect is out of date even if the
                // range did not change.
                collisionWorldCell* cell = findCell(w, cx, cy);
                if (cell) refreshRect(cell, item);
            }
        }
    return 1;
}

int32_t collisionWorld_updateSprite(collisionWorld* w, VUVEdadov* s)
{
    if (!s) {
        platform_reportNullArgument("collisionWorld_updateSprite", "sprite");
        return 0;
    }
    if (!w) {
        platform_reportNullArgument("collisionWorld_updateSprite", "world");
        return 0;
    }
    // A sprite without a collide area is not updated: its item, if there is one, keeps the last
    // rect. The 0 also stands for a sprite that is not in the world.
    if (s->collideRect.width == 0 || s->collideRect.height == 0) return 0;
    collisionWorldItem* item = collisionWorld_findItem(w, s);
    if (!item) return 0;
    LCDRect r = VUVEdadov_getScreenCollideRect(s);
    return collisionWorld_update(w, item, r.x, r.y, r.width, r.height);
}

// ---- queries

static bool overlapsStrictly(const collisionWorldItem* a, float x, float y, float width, float height)
{
    // Touching edges do not overlap: for a rect from 0 to 10 and one starting at 10, 10 < 10
    // fails. A NaN fails every comparison and so overlaps nothing.
    return x < a->x + a->width && x + width > a->x && y < a->y + a->height && y + height > a->y;
}

namespace {
struct CellGather {
    collisionWorldCell** list;
    uint64_t count, room;
    const CellRange* range;
};
}

static void gatherCell(void* user, void* value)
{
    CellGather* g = (CellGather*)user;
    collisionWorldCell* c = (collisionWorldCell*)value;
    // The count check keeps the walk within the list, which was sized from the table's count
    // beforehand.
    if (g->count < g->room && c->cellX >= g->range->x0 && c->cellX <= g->range->x1 && c->cellY >= g->range->y0 &&
        c->cellY <= g->range->y1)
        g->list[g->count++] = c;
}

// Receives pointers to the list's elements, hence the double indirection. Row first, then column,
// gives the order of the nested loops in forEachCell.
static int compareCells(const void* a, const void* b)
{
    const collisionWorldCell* p = *(collisionWorldCell* const*)a;
    const collisionWorldCell* q = *(collisionWorldCell* const*)b;
    if (p->cellY != q->cellY) return p->cellY < q->cellY ? -1 : 1;
    return p->cellX < q->cellX ? -1 : p->cellX > q->cellX ? 1 : 0;
}

// Calls fn(cell) for the existing cells of g, row after row and left to
// right. A range of far more cells than the world holds (a query of a huge
// rect) sorts the world's cells instead of looking up every cell of it.
template <class Fn>
static void forEachCell(collisionWorld* w, const CellRange& g, Fn fn)
{
    if (g.x0 > g.x1 || g.y0 > g.y1) return;
    // Computed in 64 bits: a full range is 65536 by 65536 cells, one more than 32 bits can hold.
    uint64_t area = (uint64_t)(g.x1 - g.x0 + 1) * (uint64_t)(g.y1 - g.y0 + 1);
    uint64_t cells = w->cells.count;
    collisionWorldCell** list = nullptr;
    // With 10 cells in the world the limit is 104: a range of 104 cells is looked up cell by cell,
    // one of 105 takes the list.
    if (area > 4 * cells + 64) list = (collisionWorldCell**)vx_malloc((size_t)(cells > 0 ? cells : 1) * sizeof *list);
    // Also reached when the allocation fails; the lookups then take longer but yield the same
    // cells in the same order.
    if (list == nullptr) {
        for (int cy = g.y0; cy <= g.y1; cy++)
            for (int cx = g.x0; cx <= g.x1; cx++) {
                collisionWorldCell* cell = findCell(w, cx, cy);
                if (cell) fn(cell);
            }
        return;
    }
    CellGather gather = { list, 0, cells, &g };
    HashTable_forEach(&w->cells, gatherCell, &gather);
    qsort(list, (size_t)gather.count, sizeof *list, compareCells);
    // The list holds plain cell pointers, so fn must not make items join or leave cells: a cell
    // that empties is released.
    for (uint64_t i = 0; i < gather.count; i++) fn(list[i]);
    vx_free(list);
}

// The items of the cells of g into `out`, each once, in the order first met.
static PointerArray* gatherItems(collisionWorld* w, const CellRange& g, PointerArray* out)
{
    PointerArray_clear(out);
    forEachCell(w, g, [&](collisionWorldCell* cell) {
        for (uint32_t i = 0; i < cell->items.count; i++) {
            collisionWorldItem* item = (collisionWorldItem*)cell->items.items[i];
            // The gathered mark stands for "already present" without a search.
            if (item->seen & kGathered) continue;
            // The mark is set after a successful push because the loop at the end clears marks
            // through out. An item marked but not listed would stay marked and be missed by later
            // queries.
            if (PointerArray_push(out, item) == 0) continue;
            item->seen = kGathered;
        }
    });
    for (uint32_t i = 0; i < out->count; i++) ((collisionWorldItem*)out->items[i])->seen &= (uint8_t)~kGathered;
    return out;
}

PointerArray* collisionWorld_itemsInRect(collisionWorld* w, CollisionCellRect cells)
{
    return gatherItems(w, rangeOf(cells), &w->queryResults);
}

// Fills the caller's list, so the result outlives later queries that reuse queryResults.
PointerArray* collisionWorld_itemsInRectInto(collisionWorld* w, CollisionCellRect cells, PointerArray* out)
{
    return gatherItems(w, rangeOf(cells), out);
}

CollisionSweep collisionWorld_sweep(float x, float y, float w, float h, float goalX, float goalY)
{
    CollisionSweep s{};
    float sum = fabsf(x) + fabsf(y) + fabsf(goalX) + fabsf(goalY) + w + h;
    // NaN and infinity fail these comparisons too, which turns the filter off instead of letting
    // it judge by meaningless bounds.
    s.on = w >= 0 && h >= 0 && sum < 1e30f;
    // The box holds the rect at its start, at its goal and on the straight way between: x 0, goalX
    // 100 and w 10 give 0 to 110.
    s.l = fminf(goalX, x);
    s.t = fminf(goalY, y);
    s.r = fmaxf(goalX + w, x + w);
    s.b = fmaxf(goalY + h, y + h);
    // The check's tests round by a few units in the last place of values
    // up to 2 bound + sum (about 1e-6 of the scale) and allow 1e-5 of the
    // move behind the start: the margin is 1e-4 of the scale.
    float scale = 1.0f + sum;
    // With both y values 0 and h also 10, sum is 120 and scale 121, so margin is about 0.0121 and
    // bound is 1210.
    s.margin = scale * 1e-4f;
    s.bound = scale * 10.0f;
    return s;
}

// rect: x, y, width, height.
static inline bool clearOf(const CollisionSweep& s, const float* o)
{
    // Written as a negated whole so that a NaN makes it true. Such a rect, like a negative or huge
    // one, is reported as not clear and stays in the result.
    if (!(fabsf(o[0]) <= s.bound && fabsf(o[1]) <= s.bound && o[2] >= 0 && o[2] <= s.bound && o[3] >= 0 &&
          o[3] <= s.bound))
        return false;
    float m = s.margin;
    // An item is dropped when its gap to the box exceeds the margin: with r = 110 and margin
    // 0.0121, a left edge at 110.01 is kept and one at 110.02 is dropped.
    return o[0] > s.r + m || o[0] + o[2] < s.l - m || o[1] > s.b + m || o[1] + o[3] < s.t - m;
}

PointerArray* collisionWorld_itemsNearRect(collisionWorld* w, CollisionCellRect cells, PointerArray* out,
                                           const CollisionSweep* sweep)
{
    CellRange g = rangeOf(cells);
    if (!sweep->on) return gatherItems(w, g, out);  // nothing is clear
    PointerArray_clear(out);
    const CollisionSweep& sw = *sweep;
    forEachCell(w, g, [&](collisionWorldCell* cell) {
        bool copies = cell->rectCount == cell->items.count;
        for (uint32_t i = 0; i < cell->items.count; i++) {
            collisionWorldItem* item = (collisionWorldItem*)cell->items.items[i];
            float own[4];
            const float* r = cell->rects + 4 * (size_t)i;
            // Without a full set of copies the rect is read from the item. With copies, a far item
            // is rejected without reading the item at all.
            if (!copies) {
                own[0] = item->x;
                own[1] = item->y;
                own[2] = item->width;
                own[3] = item->height;
                r = own;
            }
            // A rect is the same in every cell of the item, so the first
            // near meeting is the first meeting: the order stays that of
            // collisionWorld_itemsInRect.
            if (clearOf(sw, r)) continue;
            if (item->seen & kGathered) continue;
            if (PointerArray_push(out, item) == 0) continue;
            item->seen |= kGathered;
        }
    });
    for (uint32_t i = 0; i < out->count; i++) ((collisionWorldItem*)out->items[i])->seen &= (uint8_t)~kGathered;
    return out;
}

PointerArray* collisionWorld_querySpritesAtPoint(collisionWorld* w, float x, float y)
{
    if (!w) return nullptr;
    PointerArray* out = &w->queryResults;
    PointerArray_clear(out);
    float cs = (float)w->cellSize;
    // One cell is enough, since an item around the point is also listed in the point's cell. A NaN
    // coordinate ends up in cell 0 and then fails the tests below.
    collisionWorldCell* cell = findCell(w, clampCell(floorf(x / cs) + 1.0f), clampCell(floorf(y / cs) + 1.0f));
    if (!cell) return out;
    const float e = 0.00001f;
    for (uint32_t i = 0; i < cell->items.count; i++) {
        collisionWorldItem* it = (collisionWorldItem*)cell->items.items[i];
        // The point must lie inside by more than e on all four sides; for an item from 0 to 10, x
        // = 10 is a miss. The list receives items, not sprites.
        if (x - it->x > e && y - it->y > e && it->x + it->width - x > e && it->y + it->height - y > e)
            PointerArray_push(out, it);
    }
    return out;
}

PointerArray* collisionWorld_querySpritesInRect(collisionWorld* w, float x, float y, float width, float height)
{
    if (!w) return nullptr;
    PointerArray* out = collisionWorld_itemsInRect(w, collisionWorld_cellRect(w->cellSize, x, y, width, height));
    // Cells are coarser than rects: an item from 0 to 5 and a query from 20 to 30 share cell 1.
    // The list is filtered in place, and kept cannot overtake i, so no unread entry is
    // overwritten.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < out->count; i++) {
        collisionWorldItem* it = (collisionWorldItem*)out->items[i];
        if (overlapsStrictly(it, x, y, width, height)) out->items[kept++] = it;
    }
    out->count = kept;
    return out;
}

static bool itemsOverlap(const collisionWorldItem* a, const collisionWorldItem* b)
{
    return overlapsStrictly(a, b->x, b->y, b->width, b->height);
}

// Calls visit(item) once for every item of the cells in g, however many of
// those cells an item spans: a first walk clears the seen marks of those
// items (only theirs are looked at), the second marks each one as it is met.
template <class Visit>
static void visitItemsOnce(collisionWorld* w, const CellRange& g, Visit visit)
{
    // visit must not start another walk that uses kSeen, such as this one or a segment query:
    // marks cleared in between would bring items round twice.
    for (int pass = 0; pass < 2; pass++)
        forEachCell(w, g, [&](collisionWorldCell* cell) {
            for (uint32_t i = 0; i < cell->items.count; i++) {
                collisionWorldItem* o = (collisionWorldItem*)cell->items.items[i];
                if (pass == 0) {
                    o->seen &= (uint8_t)~kSeen;
                } else if (!(o->seen & kSeen)) {
                    o->seen |= kSeen;
                    visit(o);
                }
            }
        });
}

PointerArray* collisionWorld_overlappingSprites(collisionWorld* w, VUVEdadov* s)
{
    if (!w) return nullptr;
    collisionWorldItem* e = collisionWorld_findItem(w, s);
    if (!e) return nullptr;
    PointerArray* out = &w->queryResults;
    PointerArray_clear(out);
    visitItemsOnce(w, itemRange(w, e->x, e->y, e->width, e->height), [&](collisionWorldItem* o) {
        // One-sided: what counts is which groups s wants to hit, not whether the other sprite
        // wants s. Masks 0110 and 0100 match; a zero mask matches just a zero group.
        uint32_t mine = s->collidesWithMask, theirs = o->sprite->groupMask;
        if (!((mine & theirs) != 0 || (mine == 0 && theirs == 0)) || o == e) return;
        if (itemsOverlap(e, o)) PointerArray_push(out, o->sprite);
    });
    return out;
}

static void gatherItem(void* user, void* value)
{
    collisionWorldItem* it = (collisionWorldItem*)value;
    // Clears the marks of an earlier call, which are left set when it returns, before any pair is
    // looked at.
    it->sprite->flags &= (uint16_t)~kSpriteReported;
    PointerArray_push((PointerArray*)user, it);
}

PointerArray* collisionWorld_allOverlappingSprites(collisionWorld* w)
{
    if (!w) return nullptr;
    // Not the check's collisions: a response may ask this in the middle of a move.
    PointerArray* all = &w->everyItem;
    PointerArray_clear(all);
    HashTable_forEach(&w->itemsBySprite, gatherItem, all);
    PointerArray* out = &w->queryResults;
    PointerArray_clear(out);
    for (uint32_t k = 0; k < all->count; k++) {
        collisionWorldItem* r = (collisionWorldItem*)all->items[k];
        VUVEdadov* rs = r->sprite;
        visitItemsOnce(w, itemRange(w, r->x, r->y, r->width, r->height), [&](collisionWorldItem* o) {
            VUVEdadov* os = o->sprite;
            // Either direction is enough here, unlike in collisionWorld_overlappingSprites, and
            // the match by default needs all four masks to be zero.
            bool match = (rs->collidesWithMask & os->groupMask) != 0 || (os->collidesWithMask & rs->groupMask) != 0 ||
                         (rs->collidesWithMask == 0 && rs->groupMask == 0 && os->collidesWithMask == 0 &&
                          os->groupMask == 0);
            // Skipping sprites already handled reports a pair once: A's turn adds A and B, then on
            // B's turn A carries the mark.
            if (!match || (os->flags & kSpriteReported) || o == r) return;
            if (itemsOverlap(r, o)) {
                // The result is flat, with each pair in two neighbouring entries.
                PointerArray_push(out, rs);
                PointerArray_push(out, os);
            }
        });
        rs->flags |= kSpriteReported;
    }
    return out;
}

// Clips the line against the four sides in turn. ti1 and ti2 carry the allowed interval in and the
// clipped one out, and are left alone when 0 is returned. For a rect at x 10 of width 20 and a
// level segment from x 0 to 40 at mid-height, 0 and 1 become 0.25 and 0.75.
int collisionWorld_segmentIntersection(LCDRect rect, float x1, float y1, float x2, float y2, float* ti1, float* ti2,
                                       CollisionPoint* normal1, CollisionPoint* normal2)
{
    float dx = x2 - x1, dy = y2 - y1;
    struct Side {
        float nx, ny, p, q;
    } sides[4] = {
        { -1, 0, -dx, x1 - rect.x },
        { 1, 0, dx, rect.x + rect.width - x1 },
        { 0, -1, -dy, y1 - rect.y },
        { 0, 1, dy, rect.y + rect.height - y1 },
    };
    float t1 = *ti1, t2 = *ti2;
    // A normal stays zero when no side tightened its end, as for a segment that starts inside the
    // rect.
    CollisionPoint n1 = { 0, 0 }, n2 = { 0, 0 };
    for (const Side& s : sides) {
        if (s.p == 0) {
            // Parallel to this side: outside it, or exactly along it, means no hit. Handling p = 0
            // here also keeps the division below defined.
            if (s.q <= 0) return 0;
            continue;
        }
        float r = s.q / s.p;
        // Negative p means the line comes in through this side and can raise t1; positive p means
        // it goes out and can lower t2. The interval is empty once they cross.
        if (s.p < 0) {
            if (r > t2) return 0;
            if (r > t1) {
                t1 = r;
                n1 = CollisionPoint{ s.nx, s.ny };
            }
        } else {
            if (r < t1) return 0;
            if (r < t2) {
                t2 = r;
                n2 = CollisionPoint{ s.nx, s.ny };
            }
        }
    }
    *ti1 = t1;
    *ti2 = t2;
    if (normal1) *normal1 = n1;
    if (normal2) *normal2 = n2;
    return 1;
}

namespace {
// next tells when the line crosses its next border on this axis and delta how far apart crossings
// are, both in fractions of the segment.
struct Step {
    int step;
    float delta, next;
};
}

static Step initStep(float cs, int c, float t1, float t2)
{
    float v = t2 - t1;
    // Cell c ends at c * cs. The v inside the bracket adds cs to the crossing time on either axis,
    // which cancels when the two are compared: cs 32, start 0, v 64 and c 1 give 32.5, a crossing
    // at 0.5 plus 32.
    if (v > 0) return Step{ 1, cs / v, (((float)c + v) * cs - t1) / v };
    if (v < 0) return Step{ -1, -cs / v, (((float)c + v - 1.0f) * cs - t1) / v };
    // An axis without movement gets a next so large that the other axis is stepped instead.
    return Step{ 0, 2147483648.0f, 2147483648.0f };
}

static void visitCell(collisionWorld* w, int cx, int cy)
{
    collisionWorldCell* cell = findCell(w, cx, cy);
    if (!cell || (cell->visited & 1)) return;
    cell->visited |= 1;
    // The walk visits its cells before the first item is tested, so clearing here cannot undo a
    // mark set by the tests.
    for (uint32_t i = 0; i < cell->items.count; i++) ((collisionWorldItem*)cell->items.items[i])->seen &= (uint8_t)~kSeen;
    PointerArray_push(&w->segmentCells, cell);
}

static int cellOf(float v, float cs)
{
    return clampCell(floorf(v / cs) + 1.0f);
}

// Keeps the list in ascending weight, with equal weights in order of arrival and NaN at the end,
// where it cannot upset the order of the numbers.
static void insertHit(PointerArray* hits, SegmentHit* h)
{
    bool hNaN = !(h->weight == h->weight);
    uint32_t i = 0;
    for (; i < hits->count; i++) {
        const SegmentHit* o = (const SegmentHit*)hits->items[i];
        bool oNaN = !(o->weight == o->weight);
        if (hNaN) continue;
        if (oNaN || o->weight > h->weight) break;
    }
    PointerArray_insertAt(hits, h, (int32_t)i);
}

PointerArray* collisionWorld_querySegment(collisionWorld* w, float x1, float y1, float x2, float y2)
{
    if (!w) return nullptr;
    // Hits of the previous segment query live in this pool and must not be used after the next one
    // starts.
    BlockPool_reset(&w->hitPool);
    PointerArray_clear(&w->segmentHits);
    PointerArray_clear(&w->segmentCells);
    if (!isfinite(x1) || !isfinite(y1) || !isfinite(x2) || !isfinite(y2)) return &w->segmentHits;
    float cs = (float)w->cellSize;
    int cx1 = cellOf(x1, cs), cy1 = cellOf(y1, cs), cx2 = cellOf(x2, cs), cy2 = cellOf(y2, cs);
    Step sx = initStep(cs, cx1, x1, x2), sy = initStep(cs, cy1, y1, y2);
    int cx = cx1, cy = cy1;
    visitCell(w, cx, cy);
    // The walk reaches the end cell in this many steps; float rounding must
    // not let it wander off for longer.
    int64_t budget = (int64_t)abs(cx2 - cx1) + abs(cy2 - cy1) + 2;
    while (abs(cx - cx2) + abs(cy - cy2) > 1 && budget-- > 0) {
        if (sx.next < sy.next) {
            sx.next += sx.delta;
            cx += sx.step;
            visitCell(w, cx, cy);
        } else {
            // The line passes through a corner: the side neighbour is visited as well, so from (1,
            // 1) towards (2, 2) both (2, 1) and (1, 2) are looked at.
            if (sx.next == sy.next) visitCell(w, cx + sx.step, cy);
            sy.next += sy.delta;
            cy += sy.step;
            visitCell(w, cx, cy);
        }
    }
    // The loop stops one cell short of the end, so the end cell is added here.
    if (cx != cx2 || cy != cy2) visitCell(w, cx2, cy2);

    for (uint32_t k = 0; k < w->segmentCells.count; k++) {
        collisionWorldCell* cell = (collisionWorldCell*)w->segmentCells.items[k];
        for (uint32_t i = 0; i < cell->items.count; i++) {
            collisionWorldItem* it = (collisionWorldItem*)cell->items.items[i];
            if (it->seen & kSeen) continue;
            it->seen |= kSeen;
            LCDRect r = { it->x, it->y, it->width, it->height };
            float t1 = 0, t2 = 1;
            if (!collisionWorld_segmentIntersection(r, x1, y1, x2, y2, &t1, &t2, nullptr, nullptr)) continue;
            // At least one crossing must fall strictly within the segment. One that lies wholly
            // inside the rect keeps 0 and 1 and is not reported, nor is one that just touches it
            // with an end.
            if (!((0 < t1 && t1 < 1) || (0 < t2 && t2 < 1))) continue;
            // Clipped again with a wide interval, so the weight is not cut off at 0: for a rect
            // from -10 to 10 and a segment from 0 to 40, ti1 is 0 but the weight is -0.25. This
            // orders rects that all contain the start.
            float u1 = -2147483648.0f, u2 = 2147483648.0f;
            collisionWorld_segmentIntersection(r, x1, y1, x2, y2, &u1, &u2, nullptr, nullptr);
            SegmentHit* h = (SegmentHit*)BlockPool_alloc(&w->hitPool);
            if (!h) continue;
            memset(h, 0, sizeof *h);
            // The field holds the item, not the item's sprite.
            h->sprite = it;
            h->ti1 = t1;
            h->ti2 = t2;
            h->weight = u1 < u2 ? u1 : u2;
            insertHit(&w->segmentHits, h);
        }
        // Cleared once the cell is done, so that the next segment query can visit it again.
        cell->visited &= (uint8_t)~1;
    }
    return &w->segmentHits;
}

PointerArray* collisionWorld_querySpriteInfoAlongLine(collisionWorld* w, float x1, float y1, float x2, float y2)
{
    PointerArray* hits = collisionWorld_querySegment(w, x1, y1, x2, y2);
    if (!hits) return nullptr;
    for (uint32_t i = 0; i < hits->count; i++) {
        SegmentHit* h = (SegmentHit*)hits->items[i];
        // The order was settled by weight in collisionWorld_querySegment and remains; just the
        // value is dropped.
        h->weight = 0;
        // The fractions become points on the segment: from x 0 to 40 with ti1 = 0.25, the entry is
        // at x = 10.
        h->entryPoint = CollisionPoint{ x1 + (x2 - x1) * h->ti1, y1 + (y2 - y1) * h->ti1 };
        h->exitPoint = CollisionPoint{ x1 + (x2 - x1) * h->ti2, y1 + (y2 - y1) * h->ti2 };
    }
    return hits;
}
