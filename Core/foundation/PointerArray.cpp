// PointerArray. Slot moves are done one slot at a time (the arrays are
// short: menus, sprite lists, callback queues).
#include "foundation/PointerArray.h"
#include "foundation/array_internal.h"

// Maintains an ordered list of pointers whose storage comes from the shared vx_array helpers. All
// additions go through PointerArray_push, and the inserting functions then shift items to move the
// new one into place. Removals by item or by index meet in removeSlot, which closes the gap.
// Membership means the same pointer; only find and the sorted insert call the caller's compare
// function.
void PointerArray_init(PointerArray* a, uint16_t capacity) { vx_array::init(a, capacity); }

void PointerArray_deinit(PointerArray* a) { vx_array::deinit(a); }

void PointerArray_reserve(PointerArray* a, uint16_t capacity) { vx_array::reserve(a, capacity); }

uint32_t PointerArray_push(PointerArray* a, void* item)
{
    if (!vx_array::makeRoom(a))
        return 0;
    a->items[a->count++] = item;
    return a->count;
}

void PointerArray_append(PointerArray* a, void* item) { PointerArray_push(a, item); }

int PointerArray_insertAt(PointerArray* a, void* item, int32_t index)
{
    if (PointerArray_push(a, item) == 0)
        return 0;
    uint32_t last = a->count - 1;
    if (index < 0 || (uint32_t)index >= last)
        return 1;
    // Walking down from the end copies each item before its slot is overwritten. Inserting X at 1
    // into A, B, C starts from A, B, C, X, becomes A, B, B, C and ends as A, X, B, C.
    for (uint32_t i = last; i > (uint32_t)index; --i)
        a->items[i] = a->items[i - 1];
    a->items[index] = item;
    return 1;
}

static void* removeSlot(PointerArray* a, uint32_t index)
{
    // The index must be below count; both callers ensure this.
    void* item = a->items[index];
    for (uint32_t i = index + 1; i < a->count; ++i)
        a->items[i - 1] = a->items[i];
    --a->count;
    return item;
}

void* PointerArray_remove(PointerArray* a, void* item)
{
    // Only the first occurrence is removed; later duplicates stay.
    int32_t i = PointerArray_indexOf(a, item);
    return i < 0 ? nullptr : removeSlot(a, (uint32_t)i);
}

void* PointerArray_removeAt(PointerArray* a, int32_t index)
{
    if (index < 0 || (uint32_t)index >= a->count)
        return nullptr;
    return removeSlot(a, (uint32_t)index);
}

void* PointerArray_pop(PointerArray* a)
{
    if (a->count == 0)
        return nullptr;
    return a->items[--a->count];
}

int32_t PointerArray_indexOf(const PointerArray* a, const void* item)
{
    for (uint32_t i = 0; i < a->count; ++i)
        if (a->items[i] == item)
            return (int32_t)i;
    return -1;
}

int32_t PointerArray_find(const PointerArray* a, const void* key, PointerArrayCompare compare)
{
    for (uint32_t i = 0; i < a->count; ++i)
        if (compare(key, a->items[i]) == 0)
            return (int32_t)i;
    return -1;
}

int PointerArray_contains(const PointerArray* a, const void* item) { return PointerArray_indexOf(a, item) >= 0; }

int PointerArray_addUnique(PointerArray* a, void* item)
{
    if (PointerArray_contains(a, item))
        return 0;
    return PointerArray_push(a, item) ? 1 : -1;
}

int PointerArray_addSortedUnique(PointerArray* a, void* item, PointerArrayCompare compare)
{
    if (PointerArray_contains(a, item))
        return 0;
    if (PointerArray_push(a, item) == 0)
        return -1;
    uint32_t n = a->count - 1;
    for (uint32_t i = 0; i < n; ++i) {
        // The strict test passes over items that compare equal, so the new one lands behind them.
        // The array must already be in this order, as the scan stops at the first larger item. If
        // none is larger, the item stays where the push put it.
        if (compare(item, a->items[i]) < 0) {
            for (uint32_t j = n; j > i; --j)
                a->items[j] = a->items[j - 1];
            a->items[i] = item;
            break;
        }
    }
    return 1;
}

void PointerArray_clear(PointerArray* a) { a->count = 0; }
