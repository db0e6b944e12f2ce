// Internals of the sim_ entry points shared between their files and tests.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The allocator the capture buffer grows with (host realloc); tests replace
// it to make a growth fail.
extern void* (*sim_captureRealloc)(void* ptr, size_t size);
// Samples waiting in the capture buffer, and its capacity in samples.
int sim_captureCount(void);
int sim_captureCapacity(void);
// Audio state made by sim_init and released by sim_shutdown.
void sim_audioOpenOutput(void);
void sim_audioShutdown(void);
// Display buffers and frames made by sim_init and released by sim_shutdown.
void sim_displayInit(void);
void sim_displayAttachOverlays(void);
void sim_displayShutdown(void);
void sim_displayClearDebugFrame(void);
// Game load: the screen frame becomes the Lua graphics frame, the debug-draw
// colour its default.
void sim_displayMakeScreenFrameCurrent(void);
// The debug layer as a C game draws into it (behind platform_getDebugBitmap).
struct LCDBitmap* sim_debugBitmap(void);
// Runs the Lua debug-draw handler (inside sim_update only).
void sim_callDebugDraw(void);

#ifdef __cplusplus
}
#endif
