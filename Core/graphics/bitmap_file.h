// Writing a bitmap to disk as a compiled image (or a GIF when the name ends
// in ".gif").
#pragma once
#include "graphics/LCDBitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

// raw: path is a host path outside the sandbox. 1 saved, -1 failure.
int vx_saveBitmap(LCDBitmap* bitmap, const char* path, int raw);

#ifdef __cplusplus
}
#endif
