// PointArray: a growable array of double-precision points, embedded in its
// owner. Same shape and growth as PointerArray; out-of-range indices give
// the point (0, 0) and never touch the storage.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PointArrayPoint {
    double x;
    double y;
} PointArrayPoint;

typedef struct PointArray {
    PointArrayPoint* items;
    uint32_t count;
    uint32_t capacity;
} PointArray;

void PointArray_init(PointArray* a, uint16_t capacity);
void PointArray_deinit(PointArray* a);
// Exactly max(capacity, 1) points, emptied; unchanged when reallocation fails.
void PointArray_reserve(PointArray* a, uint16_t capacity);
// New count, or 0 when the storage could not grow (nothing appended).
uint32_t PointArray_push(PointArray* a, double x, double y);
PointArrayPoint PointArray_removeAt(PointArray* a, int32_t index);
PointArrayPoint PointArray_get(const PointArray* a, int32_t index);
PointArrayPoint PointArray_pop(PointArray* a);
void PointArray_clear(PointArray* a);

#ifdef __cplusplus
}
#endif
