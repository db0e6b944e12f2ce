// The graphics table of the C game interface with its video, tile map and
// video stream tables. Drawing goes into the current context's target
// (the working frame unless a bitmap context is pushed). Game thread only.
// Plain C.
#pragma once
#include "vxapi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares the function pointers through which a C game loads, draws and measures pictures and
// text, plays video and lays out tiles. VXApiGraphics is the root and leads to the other tables by
// pointer, so a tile map is drawn through graphics, then tilemap, then draw. Drawing entries rely
// on state set beforehand, such as font, draw mode, clip and context, instead of taking it as
// arguments. Bitmaps, bitmap tables, players, tile maps and streams each have their own free
// entry.
typedef struct VXApiVideo {
    LCDVideoPlayer* (*loadVideo)(const char* path);
    void (*freePlayer)(LCDVideoPlayer* player);
    int (*setContext)(LCDVideoPlayer* player, LCDBitmap* context);
    void (*useScreenContext)(LCDVideoPlayer* player);
    int (*renderFrame)(LCDVideoPlayer* player, int n);
    const char* (*getError)(LCDVideoPlayer* player);
    void (*getInfo)(LCDVideoPlayer* player, int* outWidth, int* outHeight, float* outFrameRate, int* outFrameCount,
                    int* outCurrentFrame);
    LCDBitmap* (*getContext)(LCDVideoPlayer* player);
} VXApiVideo;

// A map holds a grid of indexes and takes its pictures from the table given to setImageTable.
// getSize answers in cells, getPixelSize in pixels: ten by five cells of 16 pixels make 160 by 80.
typedef struct VXApiTilemap {
    LCDTilemap* (*newTilemap)(void);
    void (*freeTilemap)(LCDTilemap* map);
    void (*setImageTable)(LCDTilemap* map, LCDBitmapTable* table);
    LCDBitmapTable* (*getImageTable)(LCDTilemap* map);
    void (*setSize)(LCDTilemap* map, int columns, int rows);
    void (*getSize)(LCDTilemap* map, int* outColumns, int* outRows);
    void (*getPixelSize)(LCDTilemap* map, int* outWidth, int* outHeight);
    // The array holds 16-bit indexes, so a value here cannot exceed 65535, although
    // setTileAtPosition takes an int. A count of 12 with a rowWidth of 4 describes three rows.
    void (*setTiles)(LCDTilemap* map, const uint16_t* indexes, int count, int rowWidth);
    void (*setTileAtPosition)(LCDTilemap* map, int column, int row, int index);
    int (*getTileAtPosition)(LCDTilemap* map, int column, int row);
    void (*draw)(LCDTilemap* map, float x, float y);
} VXApiTilemap;

// Named ahead because the stream table only passes a pointer to it; without a typedef, plain C
// needs the word struct at each use.
struct FilePlayer;
// A stream gets its data from a file, an HTTP connection or a TCP connection, each with its own
// setter; the players behind it are reached through getFilePlayer and getVideoPlayer.
typedef struct VXApiVideoStream {
    LCDVideoStream* (*newStream)(void);
    void (*freeStream)(LCDVideoStream* stream);
    void (*setBufferSize)(LCDVideoStream* stream, int video, int audio);
    void (*setFile)(LCDVideoStream* stream, FileHandle* file);
    void (*setHTTPConnection)(LCDVideoStream* stream, HTTPConnection* connection);
    struct FilePlayer* (*getFilePlayer)(LCDVideoStream* stream);
    LCDVideoPlayer* (*getVideoPlayer)(LCDVideoStream* stream);
    int (*update)(LCDVideoStream* stream);
    int (*getBufferedFrameCount)(LCDVideoStream* stream);
    uint32_t (*getBytesRead)(LCDVideoStream* stream);
    // Must stay at the end: moving it beside the other two sources would shift the position of
    // every entry after them.
    void (*setTCPConnection)(LCDVideoStream* stream, TCPConnection* connection);
} VXApiVideoStream;

// Colours travel by value as LCDColorValue, which can hold a pattern as well as a solid colour;
// where only a solid colour fits, the entry uses an int.
typedef struct VXApiGraphics {
    const VXApiVideo* video;
    void (*clear)(LCDColorValue colour);
    void (*setBackgroundColor)(int colour);  // LCDSolidColor
    void (*setStencil)(LCDBitmap* stencil);
    LCDDrawMode (*setDrawMode)(LCDDrawMode mode);
    void (*setDrawOffset)(int dx, int dy);
    void (*setClipRect)(int x, int y, int width, int height);
    void (*clearClipRect)(void);
    void (*setLineCapStyle)(LCDLineCap style);
    void (*setFont)(LCDFont* font);
    void (*setTextTracking)(int tracking);
    void (*pushContext)(LCDBitmap* target);
    void (*popContext)(void);
    void (*drawBitmap)(LCDBitmap* bitmap, int x, int y, LCDImageFlip flip);
    void (*drawBitmapTiled)(LCDBitmap* bitmap, int x, int y, int width, int height, LCDImageFlip flip);
    void (*drawLine)(int x1, int y1, int x2, int y2, int width, LCDColorValue colour);
    void (*fillTriangle)(int x1, int y1, int x2, int y2, int x3, int y3, LCDColorValue colour);
    void (*drawRect)(int x, int y, int width, int height, LCDColorValue colour);
    void (*fillRect)(int x, int y, int width, int height, LCDColorValue colour);
    void (*drawEllipseInRect)(int x, int y, int width, int height, int lineWidth, float startAngle, float endAngle,
                              LCDColorValue colour);
    void (*fillEllipseInRect)(int x, int y, int width, int height, float startAngle, float endAngle,
                              LCDColorValue colour);
    void (*drawBitmapScaled)(LCDBitmap* bitmap, int x, int y, float xscale, float yscale);
    int (*drawText)(const void* text, size_t length, LCDTextEncoding encoding, int x, int y);
    LCDBitmap* (*newBitmap)(int width, int height, LCDColorValue background);
    void (*freeBitmap)(LCDBitmap* bitmap);
    LCDBitmap* (*loadBitmap)(const char* path, const char** outError);
    LCDBitmap* (*copyBitmap)(LCDBitmap* bitmap);
    void (*loadIntoBitmap)(const char* path, LCDBitmap* bitmap, const char** outError);
    // Row y starts outRowBytes times y bytes into the data: with 52 bytes a row, row 3 starts at
    // byte 156. Step by this value, not by the width, which counts pixels.
    void (*getBitmapData)(LCDBitmap* bitmap, int* outWidth, int* outHeight, int* outRowBytes, uint8_t** outMask,
                          uint8_t** outData);
    void (*clearBitmap)(LCDBitmap* bitmap, LCDColorValue colour);
    LCDBitmap* (*rotatedBitmap)(LCDBitmap* bitmap, float degrees, float xscale, float yscale, int* outAllocatedSize);
    LCDBitmapTable* (*newBitmapTable)(int count, int width, int height);
    void (*freeBitmapTable)(LCDBitmapTable* table);
    LCDBitmapTable* (*loadBitmapTable)(const char* path, const char** outError);
    void (*loadIntoBitmapTable)(const char* path, LCDBitmapTable* table, const char** outError);
    LCDBitmap* (*getTableBitmap)(LCDBitmapTable* table, int index);
    LCDFont* (*loadFont)(const char* path, const char** outError);
    // Lookup goes in two steps, page and then glyph, so a page can be reused for other characters
    // on it; getGlyph goes from font to glyph in one call.
    LCDFontPage* (*getFontPage)(LCDFont* font, uint32_t codepoint);
    LCDFontGlyph* (*getPageGlyph)(LCDFontPage* page, uint32_t codepoint, LCDBitmap** outBitmap, int* outAdvance);
    int (*getGlyphKerning)(LCDFontGlyph* glyph, uint32_t codepoint, uint32_t nextCodepoint);
    // Font and tracking are arguments here, while drawText takes neither; pass the values given to
    // setFont and setTextTracking or the measured width may not match the drawn one.
    int (*getTextWidth)(LCDFont* font, const void* text, size_t length, LCDTextEncoding encoding, int tracking);
    uint8_t* (*getFrame)(void);
    uint8_t* (*getDisplayFrame)(void);
    LCDBitmap* (*getDebugBitmap)(void);
    LCDBitmap* (*copyFrameBufferBitmap)(void);
    void (*markUpdatedRows)(int start, int end);
    void (*display)(void);
    // Writes the pattern into the caller's LCDColorValue, which can then go to any entry that
    // takes a colour of that type.
    void (*setColorToPattern)(LCDColorValue* outColour, LCDBitmap* bitmap, int x, int y);
    int (*checkAlphaCollision)(LCDBitmap* bitmap1, int x1, int y1, LCDImageFlip flip1, LCDBitmap* bitmap2, int x2,
                               int y2, LCDImageFlip flip2, LCDIntRect rect);
    void (*setScreenClipRect)(int x, int y, int width, int height);
    // The rule decides which areas count as inside where the outline crosses itself.
    void (*fillPolygon)(int count, int* coords, LCDColorValue colour, LCDFillRule rule);
    uint8_t (*getFontHeight)(LCDFont* font);
    LCDBitmap* (*getDisplayBufferBitmap)(void);
    void (*drawBitmapRotated)(LCDBitmap* bitmap, int x, int y, float degrees, float centerx, float centery,
                              float xscale, float yscale);
    void (*setTextLeading)(int leading);
    int (*setMaskImage)(LCDBitmap* bitmap, LCDBitmap* mask);
    LCDBitmap* (*getMaskImage)(LCDBitmap* bitmap);
    void (*setStencilImage)(LCDBitmap* stencil, int tile);
    LCDFont* (*makeFontFromData)(const uint8_t* data, int wide);
    int (*getTextTracking)(void);
    void (*setPixel)(int x, int y, LCDColorValue colour);
    int (*getBitmapPixel)(LCDBitmap* bitmap, int x, int y);  // LCDSolidColor
    void (*getBitmapTableInfo)(LCDBitmapTable* table, int* outCount, int* outCellsPerRow);
    void (*drawTextInRect)(const void* text, size_t length, LCDTextEncoding encoding, int x, int y, int width,
                           int height, LCDTextWrap wrap, LCDTextAlignment alignment);
    // Give it the font, wrap, width and tracking meant for drawTextInRect to learn the height the
    // text needs before drawing.
    int (*getTextHeightForMaxWidth)(LCDFont* font, const void* text, size_t length, int maxWidth,
                                    LCDTextEncoding encoding, LCDTextWrap wrap, int tracking, int extraLeading);
    void (*drawRoundRect)(int x, int y, int width, int height, int radius, int lineWidth, LCDColorValue colour);
    void (*fillRoundRect)(int x, int y, int width, int height, int radius, LCDColorValue colour);
    const VXApiTilemap* tilemap;
    const VXApiVideoStream* videostream;
    LCDFontGlyph* (*getGlyph)(LCDFont* font, uint32_t codepoint, LCDBitmap** outBitmap, int* outAdvance);
    // Unlike makeFontFromData it is told the size of data, so the reader can know where the bytes
    // end.
    LCDFont* (*makeFontFromBytes)(const uint8_t* data, int wide, int length);
} VXApiGraphics;

#ifdef __cplusplus
}
#endif
