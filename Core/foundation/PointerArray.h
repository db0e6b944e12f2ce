// PointerArray: a growable array of untyped pointers, embedded in its owner
// (also used as a stack). Items 0..count-1 are valid and kept in order;
// the array does not own what the pointers point to.
// Growth doubles the capacity; a growth that cannot be allocated leaves the
// array unchanged and the operation reports it (push gives 0).
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PointerArray {
    void**   items;
    uint32_t count;
    uint32_t capacity;
} PointerArray;

// Negative: key/item sorts first; 0 equal.
typedef int (*PointerArrayCompare)(const void* a, const void* b);

void PointerArray_init(PointerArray* a, uint16_t capacity);
void PointerArray_deinit(PointerArray* a);
// Exactly max(capacity, 1) slots, emptied; unchanged when reallocation fails.
void PointerArray_reserve(PointerArray* a, uint16_t capacity);
// New count, or 0 when the storage could not grow (nothing appended).
uint32_t PointerArray_push(PointerArray* a, void* item);
void PointerArray_append(PointerArray* a, void* item);
// 1, or 0 when the storage could not grow. An index at or past the end (or
// negative) appends.
int PointerArray_insertAt(PointerArray* a, void* item, int32_t index);
void* PointerArray_remove(PointerArray* a, void* item);
void* PointerArray_removeAt(PointerArray* a, int32_t index);
void* PointerArray_pop(PointerArray* a);
int32_t PointerArray_indexOf(const PointerArray* a, const void* item);
// compare(key, item) == 0 marks a hit.
int32_t PointerArray_find(const PointerArray* a, const void* key, PointerArrayCompare compare);
int PointerArray_contains(const PointerArray* a, const void* item);
// 1 added, 0 already present, -1 when the storage could not grow.
int PointerArray_addUnique(PointerArray* a, void* item);
// Sorted by compare(item, other); equal items land after the present ones.
// 1 added, 0 already present (same pointer), -1 when the storage could not grow.
int PointerArray_addSortedUnique(PointerArray* a, void* item, PointerArrayCompare compare);
void PointerArray_clear(PointerArray* a);

#ifdef __cplusplus
}
#endif
