// IntArray: a growable array of signed 32-bit integers, embedded in its
// owner. Same shape and growth as PointerArray; out-of-range indices read
// as 0 and never touch the storage.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IntArray {
    int32_t* items;
    uint32_t count;
    uint32_t capacity;
} IntArray;

void IntArray_init(IntArray* a, uint16_t capacity);
void IntArray_deinit(IntArray* a);
// Exactly max(capacity, 1) slots, emptied; unchanged when reallocation fails.
void IntArray_reserve(IntArray* a, uint16_t capacity);
// New count, or 0 when the storage could not grow (nothing appended).
uint32_t IntArray_push(IntArray* a, int32_t value);
void IntArray_append(IntArray* a, int32_t value);
// Ascending order; an equal value lands before the present ones.
// 1, or 0 when the storage could not grow.
int IntArray_insertSorted(IntArray* a, int32_t value);
int32_t IntArray_removeAt(IntArray* a, int32_t index);
int32_t IntArray_get(const IntArray* a, int32_t index);
void IntArray_set(IntArray* a, int32_t index, int32_t value);
int32_t IntArray_pop(IntArray* a);
void IntArray_clear(IntArray* a);

#ifdef __cplusplus
}
#endif
