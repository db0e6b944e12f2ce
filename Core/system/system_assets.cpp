// Built-in fonts and pictures. The coded data is checked as any outside
// data would be: the runs must fill the buffer exactly, and a decoded font
// must pass the font validation before it is used.
#include "system/system_assets.h"

#include "foundation/RLEDecoder.h"
#include "foundation/allocator.h"
#include "foundation/asset_reader.h"
#include "graphics/LCDBitmap.h"
#include "graphics/LCDFont.h"
#include "graphics/LCDFrame.h"
#include "graphics/LCDText.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
extern const unsigned char systemFont_text[], systemFont_menuTitle[], systemFont_bold[], systemFont_small[],
    systemFont_clock[], systemFont_digital[];
extern const unsigned int systemFont_text_size, systemFont_menuTitle_size, systemFont_bold_size,
    systemFont_small_size, systemFont_clock_size, systemFont_digital_size;
extern const unsigned int systemFont_text_length, systemFont_menuTitle_length, systemFont_bold_length,
    systemFont_small_length, systemFont_clock_length, systemFont_digital_length;
extern const SystemPictureData systemPictureData[];
extern const int systemPictureCount;
}

namespace {

// size and length are pointers because their values are defined elsewhere; the table stores only
// addresses and decodeFont reads the numbers when it runs. size counts coded bytes, length the
// bytes after decoding.
struct CodedFont {
    const unsigned char* data;
    const unsigned int* size;
    const unsigned int* length;
};

// Indexed directly by the kSystemFont constants, so a new font must take the same position here as
// its constant has.
const CodedFont kFonts[kSystemFontCount] = {
    {systemFont_text, &systemFont_text_size, &systemFont_text_length},
    {systemFont_menuTitle, &systemFont_menuTitle_size, &systemFont_menuTitle_length},
    {systemFont_bold, &systemFont_bold_size, &systemFont_bold_length},
    {systemFont_small, &systemFont_small_size, &systemFont_small_length},
    {systemFont_clock, &systemFont_clock_size, &systemFont_clock_length},
    {systemFont_digital, &systemFont_digital_size, &systemFont_digital_length},
};

// The position here is the index systemAssets_getPicture takes. The coded pictures are found by
// name, so their own order does not matter.
const char* const kPictureNames[kPictureCount] = {
    "checkboxOff", "checkboxOn", "wifi", "battery", "charging", "lowBattery1", "lowBattery2", "volume",
    "cornerTopLeft", "cornerTopRight", "cornerBottomLeft", "cornerBottomRight",
};

bool decoded = false;
// fonts[i] points into this static array, so only the glyph data in fontData is ever freed, not
// the LCDFont itself.
LCDFont fontRecords[kSystemFontCount];
uint8_t* fontData[kSystemFontCount];
LCDFont* fonts[kSystemFontCount];
LCDBitmap* pictures[kPictureCount];

// Game menu fonts: game-heap blocks, forgotten at every launch.
void* menuTitleBlock = nullptr;
void* menuMessageBlock = nullptr;

// Answers null when decoding or validation fails, which leaves that slot of fonts empty while the
// other fonts still load.
LCDFont* decodeFont(int which)
{
    const CodedFont& c = kFonts[which];
    unsigned length = *c.length;
    uint8_t* data = length ? (uint8_t*)malloc(length) : nullptr;
    if (data == nullptr || !systemAssets_decode(c.data, *c.size, data, length)) {
        puts("font rle decoding failed");
        free(data);
        return nullptr;
    }
    LCDFont* f = &fontRecords[which];
    memset(f, 0, sizeof *f);
    f->packed = kFontDataByPointer;
    f->data = data;
    if (!LCDFont_validate(f, 0, length)) {
        puts("font validation failed");
        free(data);
        return nullptr;
    }
    // Recorded only after validation: the failure paths above have already freed the block, and
    // systemAssets_free would free it a second time.
    fontData[which] = data;
    return f;
}

// Rows are padded to whole bytes and the mask plane follows the image plane. A picture 20 wide and
// 10 high has 3 bytes a row and 30 a plane, so 60 are decoded when it has a mask.
LCDBitmap* decodePicture(const SystemPictureData& p)
{
    int rowbytes = (p.width + 7) / 8;
    unsigned plane = (unsigned)(rowbytes * p.height);
    unsigned length = p.hasMask ? plane * 2 : plane;
    uint8_t* planes = (uint8_t*)malloc(length);
    LCDBitmap* b = nullptr;
    if (planes != nullptr && systemAssets_decode(p.data, p.size, planes, length)) {
        b = (LCDBitmap*)malloc((size_t)LCDBitmap_allocSize(rowbytes, p.height, p.hasMask));
        if (b != nullptr)
            LCDBitmap_initWithData(b, planes, p.hasMask ? planes + plane : nullptr, p.width, p.height, rowbytes,
                                   p.hasMask);
    }
    // The planes are only a work buffer, freed on success too, so the finished bitmap must not
    // refer to them.
    free(planes);
    return b;
}

void freeBlock(void** block)
{
    vx_free(*block);
    *block = nullptr;
}

// Null, from a null path or a failed load, makes the getters below use the built-in font. The
// fallback is itself null until systemAssets_init has decoded it, and the block then gets no
// backup font.
void* loadMenuFont(const char* path, LCDFont* fallback)
{
    if (path == nullptr) return nullptr;
    void* block = nullptr;
    int size = 0;
    int r = vx_loadDataAtPathIntoBuffer(path, kAssetFont, &block, &size);
    if (r != 0) {
        printf("localized font load failed: %i\n", r);
        return nullptr;
    }
    if (fallback) LCDFont_setBackupFont((LCDFont*)block, fallback);
    return block;
}

}  // namespace

extern "C" {

int systemAssets_decode(const unsigned char* data, unsigned size, uint8_t* out, unsigned length)
{
    // The upper limits keep the casts to int32_t in range; the largest length still gives a bit
    // count below 2^31.
    if (data == nullptr || out == nullptr || length == 0 || size == 0 || size > 0x7FFFFFFF || length > 0x0FFFFFFF)
        return 0;
    // The runs must cover the buffer exactly: count them first.
    RLEDecoder d;
    RLEDecoder_init(&d, data, (int32_t)size, 0);
    // Runs are counted in bits. For length 4 want is 32: runs of 20 and 12 pass, 20 and 13 stop
    // the loop at 33 and are refused, and data ending at 20 is refused too.
    uint64_t total = 0, want = (uint64_t)length * 8;
    while (total <= want) {
        int32_t run = RLEDecoder_nextRun(&d);
        if (run == 0) break;
        total += (uint64_t)run;
    }
    if (total != want) return 0;
    // Counting used up the decoder, so it starts again from the first run.
    RLEDecoder_init(&d, data, (int32_t)size, 0);
    return RLEDecoder_decodeRow(&d, out, (int32_t)length);
}

void systemAssets_init(void)
{
    if (decoded) return;
    // Set before the work, so a font or picture that failed is not tried again until
    // systemAssets_free clears the flag.
    decoded = true;
    for (int i = 0; i < kSystemFontCount; ++i) fonts[i] = decodeFont(i);
    for (int i = 0; i < kPictureCount; ++i)
        for (int k = 0; k < systemPictureCount; ++k)
            if (strcmp(systemPictureData[k].name, kPictureNames[i]) == 0) pictures[i] = decodePicture(systemPictureData[k]);
}

// Pointers handed out by the getters are invalid afterwards. The menu font blocks are not released
// here; systemFonts_forgetMenuFonts does that.
void systemAssets_free(void)
{
    for (int i = 0; i < kSystemFontCount; ++i) {
        free(fontData[i]);
        fontData[i] = nullptr;
        fonts[i] = nullptr;
    }
    for (LCDBitmap*& p : pictures) {
        free(p);
        p = nullptr;
    }
    decoded = false;
}

// Also null before systemAssets_init and for a font that failed to decode, so callers must check.
LCDFont* systemAssets_getFont(int which) { return which >= 0 && which < kSystemFontCount ? fonts[which] : nullptr; }
LCDBitmap* systemAssets_getPicture(int which) { return which >= 0 && which < kPictureCount ? pictures[which] : nullptr; }

void systemFonts_loadMenuTitleFont(const char* path)
{
    // The old block goes first, so after a failed load the title uses the built-in font, not the
    // previous game's. Pointers from systemMenu_getTitleFont must be fetched again.
    freeBlock(&menuTitleBlock);
    menuTitleBlock = loadMenuFont(path, fonts[kSystemFontMenuTitle]);
}

void systemFonts_loadMenuMessageFont(const char* path)
{
    freeBlock(&menuMessageBlock);
    menuMessageBlock = loadMenuFont(path, fonts[kSystemFontText]);
}

void systemFonts_forgetMenuFonts(void)
{
    freeBlock(&menuTitleBlock);
    freeBlock(&menuMessageBlock);
}

LCDFont* systemMenu_getTitleFont(void)
{
    return menuTitleBlock ? (LCDFont*)menuTitleBlock : fonts[kSystemFontMenuTitle];
}

LCDFont* systemMenu_getMessageFont(void)
{
    return menuMessageBlock ? (LCDFont*)menuMessageBlock : fonts[kSystemFontText];
}

void system_drawSmallText(LCDFrame* frame, const char* text, int x, int y)
{
    LCDFont* font = fonts[kSystemFontSmall];
    if (frame == nullptr || text == nullptr || font == nullptr) return;
    LCD_drawText(frame, font, text, (int)strlen(text), kASCIIEncoding, x, y, kDrawModeCopy, 0, 0);
}

}  // extern "C"
