// The runtime's allocation functions. Everything the runtime allocates is
// freed with vx_free; with a heap size set, blocks come from the emulated
// game heap, else from the host allocator.
#pragma once
#include <stddef.h>
#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

void* vx_malloc(size_t size);
void* vx_calloc(size_t count, size_t size);
void* vx_realloc(void* ptr, size_t size);
void  vx_free(void* ptr);
char* vx_strdup(const char* s);
char* vx_strndup(const char* s, size_t n);
int   vx_asprintf(char** out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int   vx_vasprintf(char** out, const char* fmt, va_list ap);

#ifdef __cplusplus
}
#endif
