// PointArray: moves are one overlapping block move.
#include "foundation/PointArray.h"
#include "foundation/allocator.h"

#include <string.h>

void PointArray_init(PointArray* a, uint16_t capacity)
{
    uint32_t n = capacity ? capacity : 1;
    a->items = (PointArrayPoint*)vx_malloc(n * sizeof(PointArrayPoint));
    a->count = 0;
    a->capacity = a->items ? n : 0;
}

void PointArray_deinit(PointArray* a)
{
    if (a == nullptr)
        return;
    if (a->items)
        vx_free(a->items);
    a->items = nullptr;
    a->count = 0;
    a->capacity = 0;
}

void PointArray_reserve(PointArray* a, uint16_t capacity)
{
    uint32_t n = capacity ? capacity : 1;
    PointArrayPoint* items = (PointArrayPoint*)vx_realloc(a->items, n * sizeof(PointArrayPoint));
    if (items == nullptr)
        return;
    a->items = items;
    a->capacity = n;
    a->count = 0;
}

uint32_t PointArray_push(PointArray* a, double x, double y)
{
    if (a->count == a->capacity) {
        if (a->capacity > UINT32_MAX / 2)
            return 0;
        uint32_t n = a->capacity ? a->capacity * 2 : 1;
        PointArrayPoint* items = (PointArrayPoint*)vx_realloc(a->items, (size_t)n * sizeof(PointArrayPoint));
        if (items == nullptr)
            return 0;
        a->items = items;
        a->capacity = n;
    }
    a->items[a->count].x = x;
    a->items[a->count].y = y;
    return ++a->count;
}

PointArrayPoint PointArray_removeAt(PointArray* a, int32_t index)
{
    PointArrayPoint p = { 0, 0 };
    if (index < 0 || (uint32_t)index >= a->count)
        return p;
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
    if (a->count == 0)
        return p;
    return a->items[--a->count];
}

void PointArray_clear(PointArray* a) { a->count = 0; }
