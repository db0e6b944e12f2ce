// System services the Lua core functions and text bindings call: the menu
// image, two settings, language names, localised texts and the device web
// service's time.
#pragma once
#include <stdint.h>

struct LCDBitmap;

#ifdef __cplusplus
extern "C" {
#endif

// The image beside the system menu (400 x 240; null clears it).
void vx_setMenuImage(struct LCDBitmap* bitmap, int xOffset);
int settings_getReduceFlashing(void);
int settings_get24HourTime(void);
// 1 for "jp" or "japanese" (any case), else 0.
int localization_languageFromName(const char* name);
// A heap copy (runtime allocator) of the game's text for key in language
// (0 English, 1 Japanese, 2 current with fallback), or null.
char* system_getLocalizedText(const char* key, int language);
// Asks the device web service for the time; completion may run on another
// thread with the time text or an error text (either may be null).
typedef void (*kova_ServerTimeCompletion)(const char* time, const char* error);
void kova_getServerTime(kova_ServerTimeCompletion completion);

#ifdef __cplusplus
}
#endif
