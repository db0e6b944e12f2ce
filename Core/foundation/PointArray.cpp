// PointArray: moves are one overlapping block move.
#include "foundation/PointArray.h"
#include "foundation/array_internal.h"

#include <string.h>

// Stores x/y pairs in items[0..count-1], with storage handled by the shared vx_array helpers. Push
// grows the array before writing, while removal and pop return the point by value, so the result
// outlives its slot.
void PointArray_init(PointArray* a, uint16_t capacity) { vx_array::init(a, capacity); }

void PointArray_deinit(PointArray* a) { vx_array::deinit(a); }

void PointArray_reserve(PointArray* a, uint16_t capacity) { vx_array::reserve(a, capacity); }

uint32_t PointArray_push(PointArray* a, double x, double y)
{
    if (!vx_array::makeRoom(a))
        return 0;
    a->items[a->count].x = x;
    // Count rises only after both coordinates are written.
    a->items[a->count].y = y;
    return ++a->count;
}

PointArrayPoint PointArray_removeAt(PointArray* a, int32_t index)
{
    PointArrayPoint p = { 0, 0 };
    if (index < 0 || (uint32_t)index >= a->count)
        return p;
    // The point is copied out first because the move overwrites its slot. Removing the last point
    // moves zero bytes.
    p = a->items[index];
    memmove(&a->items[index], &a->items[index + 1], (a->count - (uint32_t)index - 1) * sizeof(PointArrayPoint));
    --a->count;
    return p;
}

PointArrayPoint PointArray_get(const PointArray* a, int32_t index)
{
    PointArrayPoint p = { 0, 0 };
    if (index < 0 || (uint32_t)index >= a->count)
        return p;
    return a->items[index];
}

PointArrayPoint PointArray_pop(PointArray* a)
{
    PointArrayPoint p = { 0, 0 };
    // An empty array gives (0, 0), which a stored point may equal too; check count to tell them
    // apart.
    if (a->count == 0)
        return p;
    return a->items[--a->count];
}

void PointArray_clear(PointArray* a) { a->count = 0; }
