// Graphics entries of the C game interface. Drawing entries forward to the
// LCD_* entry points with the current context's frame first; the bitmap
// entries add the context's draw mode and line drawing its cap. Entries
// that take outside values (file paths, sizes, float positions) check them
// here; null drawing arguments are the entry points' to report.
#include "graphics/graphics_api.h"

#include <math.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/asset_reader.h"
#include "foundation/file.h"
#include "foundation/platform.h"
#include "foundation/read_error.h"
#include "foundation/string_helpers.h"
#include "graphics/LCDBitmapDraw.h"
#include "graphics/LCDBitmapTransform.h"
#include "graphics/LCDPrimitives.h"
#include "graphics/graphics_internal.h"
#include "foundation/sdk_version.h"

namespace {

// Turns game calls into work on the graphics core: drawing goes to the current context's frame,
// while the frame and video entries take the frame from LCD_getFrame instead. Loaders funnel
// through loadAsset, which gives back either a block or null with an error text, and text entries
// first turn a character count into bytes with vx_textByteLength. Two pieces of state outlive a
// call: this pattern buffer, which gfx_setColorToPattern refills, and the adopt hook that
// gfx_freeBitmap consults. Some entries branch on vx_gameSDKVersion to keep the behaviour that
// older games were built against.
LCDPatternData pattern;

// Asked anew on each call, so a change of context applies to the very next drawing entry.
inline LCDFrame* frame() { return gfx_getContextFrame(); }
// Callers read fields from the result without a null test, so a current context must exist
// whenever they run.
inline LCDGraphicsContext* context() { return gfx_getCurrentContext(); }

// Right or bottom edge of a span. The sum is made in 64 bits because a game may pass a huge size:
// x = 2147483000 with width 1000 would overflow an int and is clamped to 2147483647 instead.
int rangeEnd(int x, int width)
{
    int64_t e = (int64_t)x + width;
    return e > INT32_MAX ? INT32_MAX : e < INT32_MIN ? INT32_MIN : (int)e;
}

// Float positions to pixels, toward zero; NaN is 0, the rest clamped.
int truncToInt(float v)
{
    // NaN is the one value unequal to itself. It must be caught first, since both comparisons
    // below are false for it and converting it to int is undefined.
    if (!(v == v)) return 0;
    // The limit is 2^30, which a float holds exactly and which leaves headroom in an int for later
    // additions. Within the limits the cast drops the fraction, so 2.7 gives 2 and -2.7 gives -2.
    if (v >= 1073741824.0f) return 1 << 30;
    if (v <= -1073741824.0f) return -(1 << 30);
    return (int)v;
}

// Callers may pass null when they don't want the text, so errors here go through this test.
void setOutError(const char** outError, const char* text)
{
    if (outError != nullptr) *outError = text;
}

// Loads a whole asset into a new block; null with the error text on failure.
void* loadAsset(const char* path, int kind, const char** outError)
{
    void* block = nullptr;
    int size = 0;
    // The block goes in as null, so the loader allocates it. On success outError is left as it
    // was, so callers must judge by the returned pointer and not by the text.
    if (path == nullptr || vx_loadDataAtPathIntoBuffer(path, kind, &block, &size) != kAssetOK) {
        // A null path never reaches the loader, so the read error would not describe this call and
        // a fixed text is used.
        setOutError(outError, path == nullptr ? "Invalid Argument." : vx_getReadError());
        return nullptr;
    }
    return block;
}

// The length test keeps path + n - 4 from pointing before the string. The comparison is
// case-sensitive, so "a.VXV" does not count as having the extension.
bool endsWithVideoExtension(const char* path)
{
    size_t n = strlen(path);
    return n >= 4 && strcmp(path + n - 4, ".vxv") == 0;
}

}  // namespace

// Converts a count of characters into the byte length the text functions take, never more than
// INT32_MAX. Null text or a zero count gives 0. For encodings other than ASCII and 16-bit the text
// is walked as UTF-8 and must end in a NUL; the other two rely on count alone.
extern "C" int vx_textByteLength(const void* text, size_t count, LCDTextEncoding encoding)
{
    if (text == nullptr || count == 0) return 0;
    size_t limit = INT32_MAX;
    if (encoding == kASCIIEncoding) return (int)(count < limit ? count : limit);
    // Two bytes per unit. Counts of 1073741823 and up give 2147483646, the largest even int, so
    // that the length never splits a unit.
    if (encoding == k16BitLEEncoding) return (int)(count < limit / 2 ? 2 * count : limit & ~(size_t)1);
    const char* start = (const char*)text;
    size_t length = strlen(start);
    const char* p = start;
    // Stops at count characters or at the NUL, whichever comes first, so an overlong count is
    // harmless. For "aéb" with count 3 the walk takes 1 + 2 + 1 bytes and returns 4.
    for (size_t i = 0; i < count && *p != '\0'; i++) {
        if ((uint8_t)*p < 0x80) {
            p++;
            continue;
        }
        // The decoder is told how many bytes remain before the NUL, since a multi-byte sequence
        // may be cut short there. A failed decode ends the walk, and the text after it is left out
        // of the length.
        size_t left = length - (size_t)(p - start);
        uint32_t codePoint;
        if (!vx_utf8Decode(&p, (int32_t)(left < limit ? left : limit), &codePoint)) break;
    }
    size_t used = (size_t)(p - start);
    return (int)(used < limit ? used : limit);
}

// ---- drawing ----

extern "C" void gfx_clear(LCDColorValue colour) { LCD_clear(frame(), colour); }
extern "C" void gfx_setPixel(int x, int y, LCDColorValue colour) { LCD_setPixel(frame(), x, y, colour); }

extern "C" void gfx_drawLine(int x1, int y1, int x2, int y2, int width, LCDColorValue colour)
{
    LCD_drawLine(frame(), x1, y1, x2, y2, width, colour, context()->lineCap);
}

extern "C" void gfx_fillTriangle(int x1, int y1, int x2, int y2, int x3, int y3, LCDColorValue colour)
{
    LCD_fillTriangle(frame(), x1, y1, x2, y2, x3, y3, colour);
}

extern "C" void gfx_drawRect(int x, int y, int width, int height, LCDColorValue colour)
{
    LCD_drawRect(frame(), x, y, width, height, colour);
}

extern "C" void gfx_fillRect(int x, int y, int width, int height, LCDColorValue colour)
{
    LCD_fillRect(frame(), x, y, width, height, colour);
}

extern "C" void gfx_drawRoundRect(int x, int y, int width, int height, int radius, int lineWidth,
                                  LCDColorValue colour)
{
    LCD_drawRoundRect(frame(), x, y, width, height, radius, lineWidth, colour);
}

extern "C" void gfx_fillRoundRect(int x, int y, int width, int height, int radius, LCDColorValue colour)
{
    LCD_fillRoundRect(frame(), x, y, width, height, radius, colour);
}

extern "C" void gfx_drawEllipseInRect(int x, int y, int width, int height, int lineWidth, float startAngle,
                                      float endAngle, LCDColorValue colour)
{
    LCD_drawEllipseInRect(frame(), x, y, width, height, lineWidth, startAngle, endAngle, colour);
}

extern "C" void gfx_fillEllipseInRect(int x, int y, int width, int height, float startAngle, float endAngle,
                                      LCDColorValue colour)
{
    // LCD_fillEllipseInRect takes the colour before the angles, unlike LCD_drawEllipseInRect
    // above.
    LCD_fillEllipseInRect(frame(), x, y, width, height, colour, startAngle, endAngle);
}

extern "C" void gfx_fillPolygon(int count, int* coords, LCDColorValue colour, LCDFillRule rule)
{
    LCD_fillPolygon(frame(), count, coords, colour, rule);
}

extern "C" void gfx_drawBitmap(LCDBitmap* bitmap, int x, int y, LCDImageFlip flip)
{
    LCD_drawBitmap(frame(), bitmap, x, y, context()->drawMode, flip, 0);
}

extern "C" void gfx_drawBitmapTiled(LCDBitmap* bitmap, int x, int y, int width, int height, LCDImageFlip flip)
{
    // The rect is built from edges in the order min x, max x, min y, max y, not from a size: x =
    // 10 with width 20 becomes 10 to 30.
    LCD_drawBitmapTiled(frame(), bitmap, LCDIntRect_make(x, rangeEnd(x, width), y, rangeEnd(y, height)),
                        context()->drawMode, flip);
}

extern "C" void gfx_drawBitmapScaled(LCDBitmap* bitmap, int x, int y, float xscale, float yscale)
{
    LCD_drawBitmapScaled(frame(), bitmap, x, y, context()->drawMode, xscale, yscale);
}

extern "C" void gfx_drawBitmapRotated(LCDBitmap* bitmap, int x, int y, float degrees, float centerx, float centery,
                                      float xscale, float yscale)
{
    LCD_drawBitmapRotated(frame(), bitmap, x, y, context()->drawMode, degrees, centerx, centery, xscale, yscale);
}

extern "C" void gfx_drawTilemap(LCDTilemap* map, float x, float y)
{
    // Truncation toward zero makes both 0.5 and -0.5 land on pixel 0, so a map scrolled slowly
    // across the origin stays there for nearly two pixels of travel.
    LCD_drawTilemap(frame(), map, truncToInt(x), truncToInt(y), context()->drawMode);
}

// ---- text ----

extern "C" int gfx_drawText(const void* text, size_t count, LCDTextEncoding encoding, int x, int y)
{
    // Drawing takes no font argument: null leaves the choice to gfx_resolveFont. When that finds
    // none, nothing is drawn and the result is 0.
    LCDFont* font = gfx_resolveFont(nullptr);
    if (font == nullptr) return 0;
    LCDGraphicsContext* c = context();
    return LCD_drawText(frame(), font, text, vx_textByteLength(text, count, encoding), encoding, x, y, c->drawMode,
                        c->tracking, c->leading);
}

extern "C" LCDIntRect gfx_drawTextInRect(const void* text, size_t count, LCDTextEncoding encoding, int x, int y,
                                         int width, int height, LCDTextWrap wrap, LCDTextAlignment alignment)
{
    LCDFont* font = gfx_resolveFont(nullptr);
    if (font == nullptr) return LCDIntRect_make(0, 0, 0, 0);
    LCDGraphicsContext* c = context();
    LCDIntRect box = LCDIntRect_make(x, rangeEnd(x, width), y, rangeEnd(y, height));
    return LCDFrame_drawText(frame(), font, text, vx_textByteLength(text, count, encoding), encoding, c->drawMode,
                             box, c->tracking, c->leading, wrap, alignment);
}

// Tracking comes from the caller and not from the context, so the width matches what gfx_drawText
// draws only when the context's tracking is passed in.
extern "C" int gfx_getTextWidth(LCDFont* font, const void* text, size_t count, LCDTextEncoding encoding,
                                int tracking)
{
    font = gfx_resolveFont(font);
    if (font == nullptr) return 0;
    return LCDFont_getTextWidth(font, text, vx_textByteLength(text, count, encoding), encoding, tracking, 0,
                                nullptr);
}

// Like gfx_getTextWidth, this ignores the context's tracking and leading; pass the same values
// that the drawing will use.
extern "C" int gfx_getTextHeightForMaxWidth(LCDFont* font, const void* text, size_t count, int maxWidth,
                                            LCDTextEncoding encoding, LCDTextWrap wrap, int tracking, int leading)
{
    font = gfx_resolveFont(font);
    if (font == nullptr) return 0;
    return LCDFont_getTextHeightForMaxWidth(font, text, vx_textByteLength(text, count, encoding), encoding,
                                            maxWidth, wrap, tracking, leading);
}

// ---- files ----

extern "C" LCDBitmap* gfx_loadBitmap(const char* path, const char** outError)
{
    // loadAsset returns an untyped block, so the asset kind and the cast must be changed together.
    return (LCDBitmap*)loadAsset(path, kAssetImage, outError);
}

extern "C" LCDBitmapTable* gfx_loadBitmapTable(const char* path, const char** outError)
{
    return (LCDBitmapTable*)loadAsset(path, kAssetImageTable, outError);
}

extern "C" LCDFont* gfx_loadFont(const char* path, const char** outError)
{
    return (LCDFont*)loadAsset(path, kAssetFont, outError);
}

extern "C" void gfx_loadIntoBitmap(const char* path, LCDBitmap* bitmap, const char** outError)
{
    // Without a bitmap the loader would allocate one that nobody receives.
    if (path == nullptr || bitmap == nullptr) {
        setOutError(outError, "Invalid Argument.");
        return;
    }
    void* block = bitmap;
    // The 4 bytes on top match the 4 extra that gfx_newBitmap allocates; change the two together.
    // Block and room are locals because the loader takes their addresses.
    int room = LCDBitmap_size(bitmap) + 4;
    if (vx_loadDataAtPathIntoBuffer(path, kAssetImage, &block, &room) != kAssetOK)
        setOutError(outError, vx_getReadError());
}

extern "C" void gfx_loadIntoBitmapTable(const char* path, LCDBitmapTable* table, const char** outError)
{
    if (path == nullptr || table == nullptr) {
        setOutError(outError, "Invalid Argument.");
        return;
    }
    // The table's own count is passed as the limit on images. A result of 0 counts as failure too,
    // and success sets the error text to null, which the other loaders here do not do.
    int loaded = loadImageIntoBuffer(path, table, table->count);
    setOutError(outError, loaded > 0 ? nullptr : vx_getReadError());
}

// ---- bitmaps for games ----

extern "C" LCDBitmap* gfx_newBitmap(int width, int height, LCDColorValue background)
{
    if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF) return nullptr;
    // Rows are padded to whole 32-bit words: a width of 33 gives (64 / 32) * 4 = 8 bytes.
    int rowbytes = ((width + 31) / 32) * 4;
    if (rowbytes > 0xFFFF) return nullptr;
    bool mask = background == kColorClear;
    // A colour above kColorXOR is the address of a pattern, as gfx_setColorToPattern hands out.
    // Its bytes 8 to 15 are the mask rows, and a single byte other than 0xFF means some pixels are
    // transparent, so the bitmap needs a mask plane to keep them. Games built for earlier SDK
    // versions get no mask here.
    if (!mask && background > kColorXOR && vx_gameSDKVersion >= 30100) {
        const uint8_t* p = (const uint8_t*)background;
        for (int i = 8; i < 16; i++)
            if (p[i] != 0xFF) mask = true;
    }
    LCDBitmap* b = (LCDBitmap*)vx_malloc((size_t)LCDBitmap_allocSize(rowbytes, height, mask) + 4);
    if (b == nullptr) return nullptr;
    LCDBitmap_initWithData(b, nullptr, nullptr, width, height, rowbytes, mask);
    // For kColorClear no fill follows, so the result is just what LCDBitmap_initWithData sets up
    // when given null planes and a mask.
    if (background != kColorClear)
        LCDBitmap_fillRect(b, nullptr, 0, 0, width, height, background, LCDIntRect_make(0, width, 0, height));
    return b;
}

namespace {
// Null means no hook. There is room for one, so setting another replaces it.
int (*adoptBitmap)(LCDBitmap* bitmap) = nullptr;
}

extern "C" void gfx_setBitmapAdoptHook(int (*hook)(LCDBitmap* bitmap)) { adoptBitmap = hook; }

extern "C" void gfx_freeBitmap(LCDBitmap* bitmap)
{
    if (bitmap == nullptr) return;
    // A non-zero answer means the hook has taken the bitmap over; freeing it here as well would
    // leave the new owner with a dangling pointer.
    if (adoptBitmap != nullptr && adoptBitmap(bitmap)) return;
    LCDBitmap_free(bitmap);
}

extern "C" LCDBitmap* gfx_copyBitmap(LCDBitmap* bitmap) { return LCDBitmap_copy(bitmap); }
extern "C" void gfx_clearBitmap(LCDBitmap* bitmap, LCDColorValue colour) { LCDBitmap_clear(bitmap, colour); }

extern "C" LCDBitmap* gfx_rotatedBitmap(LCDBitmap* bitmap, float degrees, float xscale, float yscale,
                                        int* outAllocatedSize)
{
    // Only an exact zero takes the scaling path; 360 degrees still goes through the rotation.
    if (degrees == 0.0f) return LCDBitmap_newScaled(bitmap, outAllocatedSize, xscale, yscale);
    return LCDBitmap_newRotated(bitmap, outAllocatedSize, degrees, xscale, yscale);
}

extern "C" void gfx_getBitmapData(LCDBitmap* bitmap, int* outWidth, int* outHeight, int* outRowBytes,
                                  uint8_t** outMask, uint8_t** outData)
{
    if (bitmap == nullptr) return;
    // Older games get the raw fields, and their outMask is really the address of an int flag.
    // Copying just sizeof(int) bytes matters: storing a pointer through it would overrun that int
    // where pointers are wider.
    if (vx_gameSDKVersion < 11200) {
        if (outWidth) *outWidth = bitmap->width;
        if (outHeight) *outHeight = bitmap->height;
        if (outRowBytes) *outRowBytes = bitmap->rowbytes;
        if (outMask) {
            int hasMask = (bitmap->flags & kBitmapHasMask) ? 1 : 0;
            memcpy(outMask, &hasMask, sizeof hasMask);  // the int those games declared
        }
        if (outData) *outData = (uint8_t*)bitmap + 16;
        return;
    }
    // Must come before rowbytes and the planes are read, so that the values handed out describe
    // the bitmap after the call. A caller asking only for width and height doesn't trigger it.
    if (outRowBytes || outMask || outData) LCDBitmap_expandPadding(bitmap);
    if (outWidth) *outWidth = LCDBitmap_getWidth(bitmap);
    if (outHeight) *outHeight = LCDBitmap_getHeight(bitmap);
    if (outRowBytes) *outRowBytes = bitmap->rowbytes;
    if (outMask) *outMask = LCDBitmap_getMaskPlane(bitmap);
    if (outData) *outData = LCDBitmap_getPixelPlane(bitmap);
}

extern "C" LCDBitmapTable* gfx_newBitmapTable(int count, int width, int height)
{
    return LCDBitmapTable_newForBitmaps(count, 0, width, height, 1);
}

extern "C" void gfx_getBitmapTableInfo(LCDBitmapTable* table, int* outCount, int* outCellsPerRow)
{
    if (table == nullptr) return;
    if (outCount) *outCount = table->count;
    if (outCellsPerRow) *outCellsPerRow = table->columns;
}

extern "C" void gfx_setColorToPattern(LCDColorValue* outColour, LCDBitmap* bitmap, int x, int y)
{
    if (outColour == nullptr) {
        platform_reportNullArgument("g_setColorToPattern", "color");
        return;
    }
    if (bitmap == nullptr) {
        platform_reportNullArgument("g_setColorToPattern", "bitmap");
        return;
    }
    // The colour handed out is the address of the one shared buffer, not a copy. A second call
    // therefore changes what a colour from the first call draws, unless the game copied the
    // pattern bytes.
    LCDBitmap_getPattern(bitmap, x, y, pattern);
    *outColour = (LCDColorValue)(uintptr_t)pattern;
}

extern "C" int gfx_checkAlphaCollision(LCDBitmap* bitmap1, int x1, int y1, LCDImageFlip flip1, LCDBitmap* bitmap2,
                                       int x2, int y2, LCDImageFlip flip2, LCDIntRect rect)
{
    if (bitmap1 == nullptr || bitmap2 == nullptr) {
        LCDBitmap* missing = nullptr;
        // The results are dropped: these calls are made only for what the getters do with a null
        // bitmap. The answer is then no collision.
        LCDBitmap_getWidth(missing);
        LCDBitmap_getHeight(missing);
        return 0;
    }
    // Clamping comes before the sizes are added, so that extreme positions don't overflow the box
    // edges below.
    x1 = gfx_clampCoord(x1);
    y1 = gfx_clampCoord(y1);
    x2 = gfx_clampCoord(x2);
    y2 = gfx_clampCoord(y2);
    LCDIntRect box1 = LCDIntRect_make(x1, x1 + LCDBitmap_getWidth(bitmap1), y1, y1 + LCDBitmap_getHeight(bitmap1));
    LCDIntRect box2 = LCDIntRect_make(x2, x2 + LCDBitmap_getWidth(bitmap2), y2, y2 + LCDBitmap_getHeight(bitmap2));
    // An empty rect means no restriction, and the test then covers the whole of the first bitmap's
    // box.
    LCDIntRect area = LCDIntRect_isEmpty(rect) ? box1 : rect;
    area = LCDIntRect_intersect(area, box2);
    if (LCDIntRect_isEmpty(area)) return 0;
    // area lies inside box2, so these differences stay within the clamped range.
    LCDIntRect local = LCDIntRect_make(area.minx - x1, area.maxx - x1, area.miny - y1, area.maxy - y1);
    // The area is passed relative to bitmap1, along with bitmap2's offset from it. With box1
    // spanning 10 to 42 and box2 30 to 62 in x, the area is 30 to 42, local is 20 to 32 and the
    // offset is 20.
    return LCDBitmap_checkMaskCollision(bitmap1, flip1, bitmap2, flip2, local, x2 - x1, y2 - y1);
}

// ---- frames ----

extern "C" uint8_t* gfx_getFrame(void) { return LCDBitmap_getPixelPlane(LCD_getFrame()->bitmap); }
extern "C" uint8_t* gfx_getDisplayFrame(void) { return LCDBitmap_getPixelPlane(LCD_getDisplayFrame()->bitmap); }
extern "C" LCDBitmap* gfx_copyFrameBufferBitmap(void) { return LCDBitmap_copy(LCD_getFrame()->bitmap); }
// Returns the display frame's own bitmap, so it follows later changes and is not the caller's to
// free, whereas gfx_copyFrameBufferBitmap makes a copy.
extern "C" LCDBitmap* gfx_getDisplayBufferBitmap(void) { return LCD_getDisplayFrame()->bitmap; }
// Writes through the pointer from gfx_getFrame pass through no drawing entry, so the game has to
// report the rows it touched here.
extern "C" void gfx_markUpdatedRows(int first, int last) { LCDFrame_markRowsDirty(LCD_getFrame(), first, last); }

// ---- video ----

extern "C" LCDVideoPlayer* gfx_loadVideo(const char* path)
{
    if (path == nullptr) return nullptr;
    const int mode = kFileReadBundle | kFileReadData;
    FileHandle* f = vx_fileOpen(path, mode);
    // A second try with the extension added lets a game ask for "intro" and get "intro.vxv". A
    // path that already ends in it is not tried again. If building the name fails, f stays null
    // and the load fails below.
    if (f == nullptr && !endsWithVideoExtension(path)) {
        char* withExtension = nullptr;
        if (vx_asprintf(&withExtension, "%s.vxv", path) >= 0 && withExtension != nullptr) {
            f = vx_fileOpen(withExtension, mode);
            vx_free(withExtension);
        }
    }
    if (f == nullptr) return nullptr;
    LCDVideoPlayer* p = LCDVideoPlayer_openFile(f);
    // The player keeps the file once it opens; when opening fails the handle is still ours and
    // must be closed here.
    if (p == nullptr) vx_fileClose(f);
    return p;
}

extern "C" void gfx_freeVideoPlayer(LCDVideoPlayer* player)
{
    if (player == nullptr) return;
    // Closing needs the player's fields, so it has to come before the struct itself is released.
    LCDVideoPlayer_close(player);
    vx_free(player);
}

extern "C" int gfx_useScreenContext(LCDVideoPlayer* player)
{
    return LCDVideoPlayer_setContext(player, LCD_getFrame()->bitmap);
}

extern "C" int gfx_renderVideoFrame(LCDVideoPlayer* player, int n)
{
    int r = LCDVideoPlayer_renderFrame(player, n);
    LCDFrame* screen = LCD_getFrame();
    // Rendering writes to the player's context bitmap directly. When that is the screen, the whole
    // screen is marked as updated, whatever the render returned. The null test is needed because a
    // null player is passed on to the render call first.
    if (player != nullptr && player->context == screen->bitmap)
        LCD_addUpdateRect(screen, LCDIntRect_make(0, LCD_COLUMNS, 0, LCD_ROWS));
    return r;
}

extern "C" const char* gfx_getVideoError(LCDVideoPlayer* player)
{
    if (player == nullptr) {
        platform_reportNullArgument("gfx_getVideoError", "p");
        return nullptr;
    }
    // This is the player's own pointer, not a copy, so the caller must not free it.
    return player->errorText;
}

extern "C" void gfx_getVideoInfo(LCDVideoPlayer* player, int* outWidth, int* outHeight, float* outFrameRate,
                                 int* outFrameCount, int* outCurrentFrame)
{
    if (player == nullptr) return;
    if (outWidth) *outWidth = player->width;
    if (outHeight) *outHeight = player->height;
    if (outFrameRate) *outFrameRate = player->frameRate;
    if (outFrameCount) *outFrameCount = player->frameCount;
    if (outCurrentFrame) *outCurrentFrame = player->currentFrame;
}

// ---- tile maps ----

extern "C" LCDTilemap* gfx_newTilemap(void) { return (LCDTilemap*)vx_calloc(1, sizeof(LCDTilemap)); }

extern "C" void gfx_freeTilemap(LCDTilemap* map)
{
    if (map == nullptr) return;
    // Deinit releases what the map holds and needs the struct intact, so the struct is freed after
    // it.
    LCDTilemap_deinit(map);
    vx_free(map);
}
