// IntArray: moves are one overlapping block move.
#include "foundation/IntArray.h"
#include "foundation/array_internal.h"

#include <string.h>

// Keeps 32-bit integers in items[0..count-1] and leaves setup, release and growth of the storage
// to the shared vx_array helpers. Every added value passes through IntArray_push, which secures
// room before it writes. Removal lowers count and keeps the order of the rest.
void IntArray_init(IntArray* a, uint16_t capacity) { vx_array::init(a, capacity); }

void IntArray_deinit(IntArray* a) { vx_array::deinit(a); }

void IntArray_reserve(IntArray* a, uint16_t capacity) { vx_array::reserve(a, capacity); }

uint32_t IntArray_push(IntArray* a, int32_t value)
{
    if (!vx_array::makeRoom(a))
        return 0;
    a->items[a->count++] = value;
    return a->count;
}

void IntArray_append(IntArray* a, int32_t value) { IntArray_push(a, value); }

int IntArray_insertSorted(IntArray* a, int32_t value)
{
    if (IntArray_push(a, value) == 0)
        return 0;
    // The push has already parked value at index n, the old count, so it stays there if no item is
    // at least as large. Inserting 5 into 2, 5, 9 gives n = 3, stops at i = 1 and shifts two
    // items.
    uint32_t n = a->count - 1;
    for (uint32_t i = 0; i < n; ++i) {
        if (a->items[i] >= value) {
            memmove(&a->items[i + 1], &a->items[i], (n - i) * sizeof(int32_t));
            a->items[i] = value;
            break;
        }
    }
    return 1;
}

int32_t IntArray_removeAt(IntArray* a, int32_t index)
{
    if (index < 0 || (uint32_t)index >= a->count)
        return 0;
    int32_t v = a->items[index];
    memmove(&a->items[index], &a->items[index + 1], (a->count - (uint32_t)index - 1) * sizeof(int32_t));
    --a->count;
    return v;
}

int32_t IntArray_get(const IntArray* a, int32_t index)
{
    if (index < 0 || (uint32_t)index >= a->count)
        return 0;
    return a->items[index];
}

void IntArray_set(IntArray* a, int32_t index, int32_t value)
{
    if (index < 0 || (uint32_t)index >= a->count)
        return;
    a->items[index] = value;
}

int32_t IntArray_pop(IntArray* a)
{
    if (a->count == 0)
        return 0;
    // A stored 0 and an empty array give the same result, so only count tells them apart.
    return a->items[--a->count];
}

void IntArray_clear(IntArray* a) { a->count = 0; }
