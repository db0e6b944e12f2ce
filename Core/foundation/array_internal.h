// The storage the growable arrays share (IntArray, PointArray, PointerArray):
// an items block from the runtime allocator, a count and a capacity, grown by
// doubling. Written once for any array type with those three fields.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <type_traits>

#include "foundation/allocator.h"

namespace vx_array {

template <class Array>
using Item = std::remove_pointer_t<decltype(Array::items)>;

// max(capacity, 1) slots; capacity 0 when the block cannot be had.
template <class Array>
void init(Array* a, uint16_t capacity)
{
    uint32_t n = capacity ? capacity : 1;
    a->items = (Item<Array>*)vx_malloc(n * sizeof(Item<Array>));
    a->count = 0;
    a->capacity = a->items ? n : 0;
}

template <class Array>
void deinit(Array* a)
{
    if (a == nullptr)
        return;
    if (a->items)
        vx_free(a->items);
    a->items = nullptr;
    a->count = 0;
    a->capacity = 0;
}

// Exactly max(capacity, 1) slots, emptied; unchanged when reallocation fails.
template <class Array>
void reserve(Array* a, uint16_t capacity)
{
    uint32_t n = capacity ? capacity : 1;
    Item<Array>* items = (Item<Array>*)vx_realloc(a->items, n * sizeof(Item<Array>));
    if (items == nullptr)
        return;
    a->items = items;
    a->capacity = n;
    a->count = 0;
}

// Room for one more item; 0 when the storage cannot grow.
template <class Array>
int makeRoom(Array* a)
{
    if (a->count < a->capacity)
        return 1;
    if (a->capacity > UINT32_MAX / 2)
        return 0;
    uint32_t n = a->capacity ? a->capacity * 2 : 1;
    Item<Array>* items = (Item<Array>*)vx_realloc(a->items, (size_t)n * sizeof(Item<Array>));
    if (items == nullptr)
        return 0;
    a->items = items;
    a->capacity = n;
    return 1;
}

}  // namespace vx_array
