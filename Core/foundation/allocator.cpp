// Runtime allocator: host-allocator form. The emulated game heap and the
// allocation log are layered on these entry points.
#include "foundation/allocator.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void* vx_malloc(size_t size) { return malloc(size ? size : 1); }
void* vx_calloc(size_t count, size_t size) { return calloc(count ? count : 1, size ? size : 1); }
void  vx_free(void* ptr) { free(ptr); }

void* vx_realloc(void* ptr, size_t size)
{
    if (size == 0) { free(ptr); return NULL; }
    return realloc(ptr, size);
}

char* vx_strdup(const char* s)
{
    if (s == NULL) return NULL;
    return vx_strndup(s, strlen(s));
}

char* vx_strndup(const char* s, size_t n)
{
    if (s == NULL) return NULL;
    size_t len = strnlen(s, n);
    char* copy = (char*)vx_malloc(len + 1);
    if (copy == NULL) return NULL;
    memcpy(copy, s, len);
    copy[len] = '\0';
    return copy;
}

int vx_vasprintf(char** out, const char* fmt, va_list ap)
{
    va_list ap2;
    va_copy(ap2, ap);
    int len = vsnprintf(NULL, 0, fmt, ap2);
    va_end(ap2);
    if (len < 0) { *out = NULL; return -1; }
    char* buf = (char*)vx_malloc((size_t)len + 1);
    if (buf == NULL) { *out = NULL; return -1; }
    vsnprintf(buf, (size_t)len + 1, fmt, ap);
    *out = buf;
    return len;
}

int vx_asprintf(char** out, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int len = vx_vasprintf(out, fmt, ap);
    va_end(ap);
    return len;
}
