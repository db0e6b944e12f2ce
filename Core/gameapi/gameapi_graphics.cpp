// The graphics table of the C game interface with its video and tile map
// tables. Drawing entries are the graphics engine's C entry points
// themselves; the few here only adapt constness or a result the game does
// not receive.
#include "gameapi/gameapi_internal.h"

#include "foundation/platform.h"
#include "graphics/LCDBitmapTable.h"
#include "graphics/LCDFont.h"
#include "graphics/LCDGraphicsContext.h"
#include "graphics/LCDTilemap.h"
#include "graphics/LCDVideoPlayer.h"
#include "graphics/graphics_api.h"
#include "system/web/video_stream.h"

namespace {

// The page, the character and both out pointers go through unchanged, so what the game finds in
// outBitmap and outAdvance is decided by LCDFontPage_getGlyphImage.
LCDFontGlyph* getPageGlyph(LCDFontPage* page, uint32_t c, LCDBitmap** outBitmap, int* outAdvance)
{
    return LCDFontPage_getGlyphImage(page, c, outBitmap, outAdvance);
}
int getGlyphKerning(LCDFontGlyph* glyph, uint32_t c, uint32_t next) { return LCDFont_getKerning(glyph, c, next); }
// The font is passed through gfx_resolveFont first, so the height belongs to the font that call
// returns, which need not be the pointer the game gave. The result type holds 0 to 255.
uint8_t getFontHeight(LCDFont* font) { return LCDFont_getHeight(gfx_resolveFont(font)); }
LCDBitmap* getMaskImage(LCDBitmap* bitmap) { return LCDBitmap_getMask(bitmap); }
int getBitmapPixel(LCDBitmap* bitmap, int x, int y) { return LCDBitmap_getPixel(bitmap, x, y); }
LCDFont* makeFontFromBytes(const uint8_t* data, int wide, int length)
{
    // The game's length is signed but the font loader takes an unsigned one. Without this test a
    // length of -1 would be cast to 4294967295 and taken as the size of the data. Zero is not
    // caught here and goes on to the loader.
    return length < 0 ? nullptr : LCDFont_newFromBytes(data, wide, (uint32_t)length);
}
// The length travels as size_t together with the encoding, and both reach the engine untouched.
// This wrapper does no clipping, measuring or check of the text itself.
void drawTextInRect(const void* text, size_t length, LCDTextEncoding encoding, int x, int y, int width, int height,
                    LCDTextWrap wrap, LCDTextAlignment alignment)
{
    gfx_drawTextInRect(text, length, encoding, x, y, width, height, wrap, alignment);
}
void display(void) { platform_display(); }
// This bitmap and the display call above come from the platform layer and not from the graphics
// engine, so a port to another platform has to supply both.
LCDBitmap* getDebugBitmap(void) { return platform_getDebugBitmap(); }

void useScreenContext(LCDVideoPlayer* player) { gfx_useScreenContext(player); }

LCDBitmapTable* tilemap_getImageTable(LCDTilemap* map) { return LCDTilemap_getImageTable(map); }
void tilemap_getSize(LCDTilemap* map, int* columns, int* rows) { LCDTilemap_getSize(map, columns, rows); }
void tilemap_getPixelSize(LCDTilemap* map, int* width, int* height) { LCDTilemap_getPixelSize(map, width, height); }
int tilemap_getTileAtPosition(LCDTilemap* map, int column, int row)
{
    return LCDTilemap_getTileAtPosition(map, column, row);
}

// The entries are matched to the members of VXApiVideo by position alone. A C game calls through
// the member's offset, so moving an entry here makes the game call a different function.
const VXApiVideo video = {
    gfx_loadVideo,
    gfx_freeVideoPlayer,
    LCDVideoPlayer_setContext,
    useScreenContext,
    gfx_renderVideoFrame,
    gfx_getVideoError,
    gfx_getVideoInfo,
    LCDVideoPlayer_getContext,
};

// The compiler does not catch each wrong order: tilemap_getSize and tilemap_getPixelSize have the
// same signature, so swapping them would build and then hand games pixels where they expect
// columns and rows. Check the order against VXApiTilemap by hand.
const VXApiTilemap tilemap = {
    gfx_newTilemap,
    gfx_freeTilemap,
    LCDTilemap_setImageTable,
    tilemap_getImageTable,
    LCDTilemap_setSize,
    tilemap_getSize,
    tilemap_getPixelSize,
    LCDTilemap_setTiles,
    LCDTilemap_setTileAtPosition,
    tilemap_getTileAtPosition,
    gfx_drawTilemap,
};

// The TCP setter stands last, apart from its HTTP counterpart. Keep it there, because grouping the
// two would shift the offsets of the entries between them.
const VXApiVideoStream videostream = {
    videoStream_new,
    videoStream_free,
    videoStream_setBufferSize,
    videoStream_setFile,
    videoStream_setHTTPConnection,
    videoStream_getFilePlayer,
    videoStream_getVideoPlayer,
    videoStream_update,
    videoStream_getBufferedFrameCount,
    videoStream_getBytesRead,
    videoStream_setTCPConnection,
};

}  // namespace

// The declaration in gameapi_internal.h gives this constant external linkage; without that include
// a const object at namespace scope would be private to its file and the GameAPI record could not
// link to it. The video, tilemap and videostream tables stay private and are reached through the
// pointers stored here, which remain valid because the tables are static.
const VXApiGraphics gameapi_graphics = {
    &video,
    gfx_clear,
    gfx_setBackgroundColor,
    gfx_setStencil,
    gfx_setDrawMode,
    gfx_setDrawOffset,
    gfx_setClipRect,
    gfx_clearClipRect,
    gfx_setLineCapStyle,
    gfx_setFont,
    gfx_setTextTracking,
    gfx_pushContext,
    gfx_popContext,
    gfx_drawBitmap,
    gfx_drawBitmapTiled,
    gfx_drawLine,
    gfx_fillTriangle,
    gfx_drawRect,
    gfx_fillRect,
    gfx_drawEllipseInRect,
    gfx_fillEllipseInRect,
    gfx_drawBitmapScaled,
    gfx_drawText,
    gfx_newBitmap,
    gfx_freeBitmap,
    gfx_loadBitmap,
    gfx_copyBitmap,
    gfx_loadIntoBitmap,
    gfx_getBitmapData,
    gfx_clearBitmap,
    gfx_rotatedBitmap,
    gfx_newBitmapTable,
    LCDBitmapTable_free,
    gfx_loadBitmapTable,
    gfx_loadIntoBitmapTable,
    LCDBitmapTable_getBitmap,
    gfx_loadFont,
    LCDFont_getPage,
    getPageGlyph,
    getGlyphKerning,
    gfx_getTextWidth,
    gfx_getFrame,
    gfx_getDisplayFrame,
    getDebugBitmap,
    gfx_copyFrameBufferBitmap,
    gfx_markUpdatedRows,
    display,
    gfx_setColorToPattern,
    gfx_checkAlphaCollision,
    gfx_setScreenClipRect,
    gfx_fillPolygon,
    getFontHeight,
    gfx_getDisplayBufferBitmap,
    gfx_drawBitmapRotated,
    gfx_setTextLeading,
    LCDBitmap_setMask,
    getMaskImage,
    gfx_setStencilImage,
    LCDFont_newFromData,
    gfx_getTextTracking,
    gfx_setPixel,
    getBitmapPixel,
    gfx_getBitmapTableInfo,
    drawTextInRect,
    gfx_getTextHeightForMaxWidth,
    gfx_drawRoundRect,
    gfx_fillRoundRect,
    &tilemap,
    &videostream,
    LCDFont_getGlyphImage,
    makeFontFromBytes,
};
