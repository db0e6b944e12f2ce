// The system language (0 English, 1 Japanese, 2 unset until the settings
// are read) and the running game's string tables "en.vxs" and "jp.vxs",
// loaded on first lookup and forgotten at every launch. Game thread only.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int  system_getLanguage(void);
void system_setLanguage(int language);
// 1 for "jp" or "japanese" in any case, else 0.
int  localization_languageFromName(const char* name);
// vx_malloc'd copy of the text of key in language (2: the current one, with
// the other table as fallback), "\n" pairs turned into line feeds; or null.
char* system_getLocalizedText(const char* key, int language);
void localization_reset(void);

// The lookup on a table already in memory: the value of key as a pointer
// into the table and its length (up to the value's terminator), or null.
// Offsets and terminators are checked against the table's size.
const char* localization_findInTable(const unsigned char* table, int size, const char* key, int* outLength);

#ifdef __cplusplus
}
#endif
