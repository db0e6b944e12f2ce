// The graphics entries of the C game interface: drawing into the current
// context's target with the context's mode, cap, font, tracking and
// leading; text with encodings; images, image tables and fonts from files;
// bitmaps made and described for games; frames; video and tile map glue.
// The GameAPI graphics table points at these. Game thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "graphics/LCDBitmapTable.h"
#include "graphics/LCDFont.h"
#include "graphics/LCDFrame.h"
#include "graphics/LCDGraphicsContext.h"
#include "graphics/LCDText.h"
#include "graphics/LCDTilemap.h"
#include "graphics/LCDVideoPlayer.h"

#ifdef __cplusplus
extern "C" {
#endif

// Offers a bitmap being freed to the Lua layer: 1 when a live image object
// of the game's owns it from now on (it frees the bitmap when collected).
// Installed at program start; unset, the bitmap is freed at once.
void gfx_setBitmapAdoptHook(int (*hook)(LCDBitmap* bitmap));

// Bytes taken by the first `count` characters (0 for null text or count 0).
int vx_textByteLength(const void* text, size_t count, LCDTextEncoding encoding);

// ---- drawing ----
void gfx_clear(LCDColorValue colour);
void gfx_setPixel(int x, int y, LCDColorValue colour);
void gfx_drawLine(int x1, int y1, int x2, int y2, int width, LCDColorValue colour);
void gfx_fillTriangle(int x1, int y1, int x2, int y2, int x3, int y3, LCDColorValue colour);
void gfx_drawRect(int x, int y, int width, int height, LCDColorValue colour);
void gfx_fillRect(int x, int y, int width, int height, LCDColorValue colour);
void gfx_drawRoundRect(int x, int y, int width, int height, int radius, int lineWidth, LCDColorValue colour);
void gfx_fillRoundRect(int x, int y, int width, int height, int radius, LCDColorValue colour);
void gfx_drawEllipseInRect(int x, int y, int width, int height, int lineWidth, float startAngle, float endAngle,
                           LCDColorValue colour);
void gfx_fillEllipseInRect(int x, int y, int width, int height, float startAngle, float endAngle,
                           LCDColorValue colour);
void gfx_fillPolygon(int count, int* coords, LCDColorValue colour, LCDFillRule rule);
void gfx_drawBitmap(LCDBitmap* bitmap, int x, int y, LCDImageFlip flip);
void gfx_drawBitmapTiled(LCDBitmap* bitmap, int x, int y, int width, int height, LCDImageFlip flip);
void gfx_drawBitmapScaled(LCDBitmap* bitmap, int x, int y, float xscale, float yscale);
void gfx_drawBitmapRotated(LCDBitmap* bitmap, int x, int y, float degrees, float centerx, float centery,
                           float xscale, float yscale);
void gfx_drawTilemap(LCDTilemap* map, float x, float y);

// ---- text ----
int gfx_drawText(const void* text, size_t count, LCDTextEncoding encoding, int x, int y);
LCDIntRect gfx_drawTextInRect(const void* text, size_t count, LCDTextEncoding encoding, int x, int y, int width,
                              int height, LCDTextWrap wrap, LCDTextAlignment alignment);
int gfx_getTextWidth(LCDFont* font, const void* text, size_t count, LCDTextEncoding encoding, int tracking);
int gfx_getTextHeightForMaxWidth(LCDFont* font, const void* text, size_t count, int maxWidth,
                                 LCDTextEncoding encoding, LCDTextWrap wrap, int tracking, int leading);

// ---- files (outError, when given, receives the reader's text on failure) ----
LCDBitmap* gfx_loadBitmap(const char* path, const char** outError);
LCDBitmapTable* gfx_loadBitmapTable(const char* path, const char** outError);
LCDFont* gfx_loadFont(const char* path, const char** outError);
void gfx_loadIntoBitmap(const char* path, LCDBitmap* bitmap, const char** outError);
void gfx_loadIntoBitmapTable(const char* path, LCDBitmapTable* table, const char** outError);

// ---- bitmaps for games ----
LCDBitmap* gfx_newBitmap(int width, int height, LCDColorValue background);
void gfx_freeBitmap(LCDBitmap* bitmap);
LCDBitmap* gfx_copyBitmap(LCDBitmap* bitmap);
void gfx_clearBitmap(LCDBitmap* bitmap, LCDColorValue colour);
LCDBitmap* gfx_rotatedBitmap(LCDBitmap* bitmap, float degrees, float xscale, float yscale, int* outAllocatedSize);
// Games before SDK 11200 declared outMask as an int that says whether a mask exists.
void gfx_getBitmapData(LCDBitmap* bitmap, int* outWidth, int* outHeight, int* outRowBytes, uint8_t** outMask,
                       uint8_t** outData);
LCDBitmapTable* gfx_newBitmapTable(int count, int width, int height);
void gfx_getBitmapTableInfo(LCDBitmapTable* table, int* outCount, int* outCellsPerRow);
// The pattern is one static record: valid until the next call.
void gfx_setColorToPattern(LCDColorValue* outColour, LCDBitmap* bitmap, int x, int y);
int gfx_checkAlphaCollision(LCDBitmap* bitmap1, int x1, int y1, LCDImageFlip flip1, LCDBitmap* bitmap2, int x2,
                            int y2, LCDImageFlip flip2, LCDIntRect rect);

// ---- frames ----
uint8_t* gfx_getFrame(void);
uint8_t* gfx_getDisplayFrame(void);
LCDBitmap* gfx_copyFrameBufferBitmap(void);
LCDBitmap* gfx_getDisplayBufferBitmap(void);
void gfx_markUpdatedRows(int first, int last);

// ---- video ----
LCDVideoPlayer* gfx_loadVideo(const char* path);
void gfx_freeVideoPlayer(LCDVideoPlayer* player);
int gfx_useScreenContext(LCDVideoPlayer* player);
int gfx_renderVideoFrame(LCDVideoPlayer* player, int n);
const char* gfx_getVideoError(LCDVideoPlayer* player);
void gfx_getVideoInfo(LCDVideoPlayer* player, int* outWidth, int* outHeight, float* outFrameRate,
                      int* outFrameCount, int* outCurrentFrame);

// ---- tile maps ----
LCDTilemap* gfx_newTilemap(void);
void gfx_freeTilemap(LCDTilemap* map);

#ifdef __cplusplus
}
#endif
