// The system interface's built-in fonts and pictures: run-length coded data
// inside the runtime (made by tools/fontc and tools/pictc), decoded once at
// start into buffers of the host allocator, so they outlive every game heap.
// Also the fonts a game names for its menu. Game thread only.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct LCDFont;
struct LCDBitmap;
struct LCDFrame;

// One coded picture (the generated table's rows).
typedef struct SystemPictureData {
    const char* name;
    int width, height, hasMask;
    const unsigned char* data;  // pixels (set = white), then the mask when hasMask
    unsigned size;
} SystemPictureData;

typedef enum SystemFont {
    kSystemFontText = 0,     // prompts, notices, menu rows
    kSystemFontMenuTitle,
    kSystemFontBold,         // bold titles, the word clock
    kSystemFontSmall,        // hints, the frame-rate counter
    kSystemFontClock,        // the status line's clock
    kSystemFontDigital,      // the large digital clock
    kSystemFontCount
} SystemFont;

typedef enum SystemPicture {
    kPictureCheckboxOff = 0,
    kPictureCheckboxOn,
    kPictureWifi,
    kPictureBattery,
    kPictureCharging,
    kPictureLowBattery1,
    kPictureLowBattery2,
    kPictureVolume,
    kPictureCornerTopLeft,
    kPictureCornerTopRight,
    kPictureCornerBottomLeft,
    kPictureCornerBottomRight,
    kPictureCount
} SystemPicture;

void systemAssets_init(void);
void systemAssets_free(void);
// Null when the asset failed to decode.
struct LCDFont* systemAssets_getFont(int which);
struct LCDBitmap* systemAssets_getPicture(int which);

// Decodes length bytes of coded data into out; 0 when the runs do not fill
// exactly length bytes.
int systemAssets_decode(const unsigned char* data, unsigned size, uint8_t* out, unsigned length);

// The game's menu fonts (info keys "menuTitleFont", "menuMessageFont").
void systemFonts_loadMenuTitleFont(const char* path);
void systemFonts_loadMenuMessageFont(const char* path);
void systemFonts_forgetMenuFonts(void);
struct LCDFont* systemMenu_getTitleFont(void);
struct LCDFont* systemMenu_getMessageFont(void);

// Text in the small font (the frame-rate counter).
void system_drawSmallText(struct LCDFrame* frame, const char* text, int x, int y);

#ifdef __cplusplus
}
#endif
