// LCDFrame: a drawing target (bitmap + dirty-row map + display settings +
// draw offset, clip rect, stencil) and the LCD_* frame-level drawing entry
// points. Two static 400x240 screen frames (rowbytes 52): the working frame
// games draw into and the display frame, a copy as last shown. Also the
// display row output: a frame's rows as the display shows them.
// GUI thread only; nothing here is locked.
#pragma once
#include <stdint.h>
#include "graphics/LCDBitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

struct LCDDisplayList;
struct collisionWorld;
struct LCDTilemap;

enum {
    LCD_COLUMNS = 400,
    LCD_ROWS = 240,
    LCD_ROWSIZE = 52,  // bytes per screen row; the display reads the first 50
    LCD_DIRTYBYTES = 30
};

enum { kFrameAllDirty = 0x01 };

// displayWord: bit 0 inverted, 1-2 scaleShift, 3-4 mosaicX, 5-6 mosaicY,
// 7-15 offsetY (signed 9 bits), 16-25 offsetX (signed 10 bits), 26-31 kept.
typedef struct LCDFrame {
    LCDBitmap* bitmap;
    uint8_t dirtyRows[LCD_DIRTYBYTES];  // bit 7 - (y mod 8) of byte y / 8
    uint8_t frameFlags;                 // kFrameAllDirty: the map is not maintained
    uint32_t displayWord;
    int32_t drawOffsetX, drawOffsetY;
    int32_t backgroundColor;            // 0 black, 1 white, 2 clear
    LCDIntRect clipRect;                // frame pixels
    LCDBitmap* stencil;
    struct collisionWorld* collisionWorld;
    struct LCDDisplayList* displayList;
    LCDBitmap* updateOverlay;
    LCDBitmap* collisionOverlay;
} LCDFrame;

typedef struct LCDDrawState {
    int32_t drawOffsetX, drawOffsetY;
    int32_t backgroundColor;
    LCDIntRect clipRect;
    LCDBitmap* stencil;
} LCDDrawState;

typedef struct LCDFrameState {
    LCDDrawState drawState;
    uint32_t displayWord;
    struct LCDDisplayList* displayList;
    struct collisionWorld* collisionWorld;
} LCDFrameState;

// Bit 0 mirror left to right, bit 1 top to bottom; read by the row output.
extern int screenFlip;
// On at start; the debug-draw pass turns it off so its drawing stays out of
// the display list.
extern int displayListTracking;

// displayWord field readers.
static inline int LCDFrame_scaleShift(const LCDFrame* f) { return (int)((f->displayWord >> 1) & 3); }
static inline int LCDFrame_mosaicX(const LCDFrame* f) { return (int)((f->displayWord >> 3) & 3); }
static inline int LCDFrame_mosaicY(const LCDFrame* f) { return (int)((f->displayWord >> 5) & 3); }
static inline int LCDFrame_offsetY(const LCDFrame* f) { return ((int32_t)(f->displayWord << 16)) >> 23; }
static inline int LCDFrame_offsetX(const LCDFrame* f) { return ((int32_t)(f->displayWord << 6)) >> 22; }
static inline int LCDFrame_isInverted(const LCDFrame* f) { return (int)(f->displayWord & 1); }

// Frame management.
void LCDFrame_init(LCDFrame* frame, LCDBitmap* bitmap);
LCDFrame* LCDFrame_new(void);
void LCDFrame_free(LCDFrame* frame);
void LCDFrame_getDrawState(const LCDFrame* frame, LCDDrawState* out);
void LCDFrame_setDrawState(LCDFrame* frame, const LCDDrawState* state);
void LCDFrame_saveState(const LCDFrame* frame, LCDFrameState* out);
void LCDFrame_restoreState(LCDFrame* frame, const LCDFrameState* state);
void LCDFrame_reset(LCDFrame* frame);
void LCDFrame_resetDrawState(LCDFrame* frame);
void LCDFrame_setDisplaySettings(LCDFrame* frame, uint32_t word);
uint32_t LCDFrame_getDisplaySettings(const LCDFrame* frame);
void LCDFrame_clearDisplaySettings(LCDFrame* frame);
void LCDFrame_setInverted(LCDFrame* frame, int flag);
void LCDFrame_setScale(LCDFrame* frame, int shift);
void LCDFrame_setMosaic(LCDFrame* frame, int x, int y);
void LCDFrame_setOffset(LCDFrame* frame, int dx, int dy);
void LCDFrame_setScreenClipRect(LCDFrame* frame, LCDIntRect rect);
LCDIntRect LCDFrame_getScreenClipRect(const LCDFrame* frame);
void LCDFrame_setClipRect(LCDFrame* frame, LCDIntRect rect);
LCDIntRect LCDFrame_getClipRect(const LCDFrame* frame);
void LCDFrame_clearClipRect(LCDFrame* frame);
void LCDFrame_setBackgroundColor(LCDFrame* frame, int colour);
void LCDFrame_setDrawOffset(LCDFrame* frame, int dx, int dy);
struct LCDDisplayList* LCDFrame_getDisplayList(LCDFrame* frame);
struct collisionWorld* LCDFrame_getCollisionWorld(LCDFrame* frame);
void LCDFrame_markRowsDirty(LCDFrame* frame, int first, int last);
void LCDFrame_clearDirtyRows(LCDFrame* frame);
int LCDFrame_hasDirtyRows(const LCDFrame* frame);
void LCDFrame_setUpdateHighlightBitmap(LCDFrame* frame, LCDBitmap* bitmap);
void LCDFrame_setCollisionOverlayBitmap(LCDFrame* frame, LCDBitmap* bitmap);
void LCDFrame_clearUpdateHighlightBitmap(LCDFrame* frame);
void LCDFrame_clearCollisionOverlayBitmap(LCDFrame* frame);

// The screen frames.
void LCD_initFrames(void);
LCDFrame* LCD_getFrame(void);
LCDFrame* LCD_getDisplayFrame(void);
LCDFrame* LCD_setFlipped(int flipX, int flipY);
void LCD_copy(LCDFrame* to, const LCDFrame* from);
LCDFrame* LCD_commitFrame(void);
LCDIntRect LCD_clipRect(const LCDFrame* frame);
void LCD_addUpdateRect(LCDFrame* frame, LCDIntRect rect);

// Drawing entry points: add the draw offset (unless noted), draw with the
// frame's stencil and clip rect, record the touched rect.
void LCD_setPixel(LCDFrame* frame, int x, int y, LCDColorValue colour);
void LCD_fillRect(LCDFrame* frame, int x, int y, int width, int height, LCDColorValue colour);
void LCD_fillScreenRect(LCDFrame* frame, int x, int y, int width, int height, LCDColorValue colour);
void LCD_drawRect(LCDFrame* frame, int x, int y, int width, int height, LCDColorValue colour);
void LCD_drawLine(LCDFrame* frame, int x1, int y1, int x2, int y2, int width, LCDColorValue colour, LCDLineCap cap);
void LCD_fillTriangle(LCDFrame* frame, int x1, int y1, int x2, int y2, int x3, int y3, LCDColorValue colour);
void LCD_fillPolygon(LCDFrame* frame, int count, int* coords, LCDColorValue colour, LCDFillRule rule);
void LCD_drawEllipseInRect(LCDFrame* frame, int x, int y, int width, int height, int lineWidth, float startAngle,
                           float endAngle, LCDColorValue colour);
void LCD_fillEllipseInRect(LCDFrame* frame, int x, int y, int width, int height, LCDColorValue colour,
                           float startAngle, float endAngle);
void LCD_drawRoundRect(LCDFrame* frame, int x, int y, int width, int height, int radius, int lineWidth,
                       LCDColorValue colour);
void LCD_fillRoundRect(LCDFrame* frame, int x, int y, int width, int height, int radius, LCDColorValue colour);
void LCD_drawBitmap(LCDFrame* frame, const LCDBitmap* bitmap, int x, int y, LCDDrawMode mode, LCDImageFlip flip,
                    int ignoreOffset);
void LCD_drawBitmapTiled(LCDFrame* frame, const LCDBitmap* bitmap, LCDIntRect rect, LCDDrawMode mode,
                         LCDImageFlip flip);
void LCD_drawBitmapScaled(LCDFrame* frame, const LCDBitmap* bitmap, int x, int y, LCDDrawMode mode, float xscale,
                          float yscale);
void LCD_drawBitmapRotated(LCDFrame* frame, const LCDBitmap* bitmap, int x, int y, LCDDrawMode mode, float angle,
                           float centerx, float centery, float xscale, float yscale);
// The two further arguments are handed on in exchanged order: (mirrored,
// mode) here become (mode, mirrored) of the quarter-turn routine.
void LCD_drawBitmapRotatedLeft(LCDFrame* frame, const LCDBitmap* bitmap, int x, int y, int mirrored,
                               LCDDrawMode mode);
void LCD_drawBitmapRotatedRight(LCDFrame* frame, const LCDBitmap* bitmap, int x, int y, int mirrored,
                                LCDDrawMode mode);
void LCD_drawBitmapSampled(LCDFrame* frame, const LCDBitmap* bitmap, LCDIntRect rect, LCDDrawMode mode,
                           float centerx, float centery, float dx, float dy, float dxx, float dyx, float dxy,
                           float dyy, float tilt, float z, int tile);
int LCD_drawBitmapBlurred(LCDFrame* frame, const LCDBitmap* bitmap, int x, int y, LCDDrawMode mode,
                          LCDImageFlip flip, float alpha, int radius, int passes, int ditherType, int xphase,
                          int yphase);
void LCD_drawTilemap(LCDFrame* frame, struct LCDTilemap* tilemap, int x, int y, LCDDrawMode mode);
void LCD_clear(LCDFrame* frame, LCDColorValue colour);

// Display row output. out receives 50 bytes (a 52-byte slot's bytes 50, 51
// are not written).
void LCDFrame_copyDisplayRow(const LCDFrame* frame, int y, uint8_t* out);
int LCDFrame_isDisplayRowDirty(const LCDFrame* frame, int y);
LCDBitmap* LCDFrame_copyDisplayBitmap(const LCDFrame* frame);

#ifdef __cplusplus
}
#endif
