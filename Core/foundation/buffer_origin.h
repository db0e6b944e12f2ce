// Where loaded data buffers came from: a process-wide map from a buffer's
// address to the path of the file it was read from, for the memory views.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// A new load at an address replaces what was recorded there.
void AddBufferOrigin(const void* buffer, const char* path);
// Called when the object at buffer is freed (its address may be reused).
void RemoveBufferOrigin(const void* buffer);
void ClearBufferOrigins(void);
// Copies the path recorded for buffer into out; 1 when there is one.
int GetBufferOrigin(const void* buffer, char* out, size_t size);

#ifdef __cplusplus
}
#endif
