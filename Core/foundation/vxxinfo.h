// A bundle's info file "vxxinfo": lines of key=value, parsed within the
// given length (outside data: nothing is read past it), and the metadata
// record read from it for the launcher, the Lua host and the shell.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Key and value point into the text and are not terminated. Return 0 to stop.
typedef int (*vxxinfo_KeyHandler)(const char* key, int keyLength, const char* value, int valueLength,
                                  void* userdata);
void vxxinfo_parse(const char* text, int length, vxxinfo_KeyHandler handler, void* userdata);

// All texts are heap copies (vx_malloc) or null.
typedef struct GameMetadata {
    char* name;
    char* author;
    char* description;
    char* imagePath;
    char* launchSoundPath;
    char* musicPath;
    char* bundleID;
    char* hash;
    char* version;
    char* contentWarning;
    char* contentWarning2;
    char* buildNumber;
    char* titleFont;
    char* messageFont;
    int32_t sdkVersion;  // 0 when absent
} GameMetadata;

// The system language that picks the "_jp" variants of keys (0 English,
// 1 Japanese); installed at program start, unset it is English.
void vxxinfo_setLanguageHook(int (*hook)(void));
void vxxinfo_readMetadata(GameMetadata* out, const char* text, int length);
void vxxinfo_freeMetadata(GameMetadata* metadata);

// 1 when key (keyLength bytes) is a leading part of name or all of it;
// ignoreCase compares ASCII letters without regard to case.
int vxxinfo_keyMatches(const char* key, int keyLength, const char* name, int ignoreCase);

#ifdef __cplusplus
}
#endif
