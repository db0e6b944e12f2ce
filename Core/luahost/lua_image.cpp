// vantorix.graphics.image: proxies around LCDBitmaps (2 user values; user
// value 2 keeps the image a mask view or glyph view depends on), created
// blank, from files, as copies and as effect results, drawn into the
// current frame, sampled, and masked. Every image made here is cached by
// its bitmap so the same bitmap maps back to the same Lua object.
#include <algorithm>

#include "luahost/lua_file.h"
#include "luahost/lua_graphics_internal.h"

#include <math.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/asset_reader.h"
#include "foundation/read_error.h"
#include "graphics/LCDBitmapDraw.h"
#include "graphics/LCDBitmapFilter.h"
#include "graphics/LCDBitmapTransform.h"
#include "luahost/lua_geometry.h"
#include "luahost/lua_host.h"
#include "luahost/luahost_internal.h"
#include "foundation/sdk_version.h"

namespace {

LuaGraphicsState& S = luaGraphicsState;

// Leaves the new proxy on top of the stack. The size is stored one bit up so that the ownership
// flag fits below it: 100 bytes become 200, with the flag then or'ed in, and imageLoad shifts
// right by one to get the 100 back. Borrowed images and mask views are given size 0.
LuaProxyObject* pushProxy(lua_State* L, LCDBitmap* bitmap, int size, bool owned)
{
    LuaProxyObject* p = lua_pushObjectWithUservalues(L, bitmap, kLuaImageClass, 0);
    p->sizeAndOwnership = ((uint32_t)size << 1) | (owned ? kLuaProxyOwned : 0);
    lua_cacheObject(L, bitmap);
    return p;
}

// LCDBitmap_allocSize in 64 bits, bounded for the message: the sizes of a
// refused request may not fit an int.
int requestedBytes(int width, int height, int mask)
{
    // Rows are whole bytes and a mask doubles the planes. For 100 x 10 with a mask, rowbytes is
    // 13, planes is 260 and the padding term is 3, so the total is 16 + 260 + 3 = 279. When planes
    // and padding come to 16 or less, the total is a flat 32.
    int64_t rowbytes = ((int64_t)width + 7) / 8;
    int64_t planes = rowbytes * height * (mask ? 2 : 1);
    int64_t total = planes + (4 - rowbytes % 4) % 4 <= 16 ? 32 : 16 + planes + (4 - rowbytes % 4) % 4;
    // The result is printed with %d, so it is capped to an int. A masked 200000 x 200000 request
    // needs about 10^10 bytes and is reported as 2147483647.
    return total > INT32_MAX ? INT32_MAX : (int)total;
}

// Raises a Lua error if argument 1 is not an image, but can also return null for an image that
// holds no bitmap, as imageGc leaves it. Code that goes on to touch the bitmap has to allow for
// that second case.
LCDBitmap* bitmapOf(lua_State* L) { return gfx_imageBitmap(gfx_checkImageObject(L, 1)); }

// ---- creation ----

int imageNew(lua_State* L)
{
    // Tests the exact type because lua_isstring would also accept numbers and send image.new(100,
    // 50) down the file path. The reverse holds as well: the string "100" is a path here, not a
    // size.
    if (lua_type(L, 1) == LUA_TSTRING) {
        const char* path = lua_checkPath(L, 1);
        // An imported image is handed back as the same shared object, so no second copy is loaded.
        // An import of another kind does not count, and the path is then tried as a file.
        if (lua_findImport(L, path) == LUA_TUSERDATA && luaL_testudata(L, -1, kLuaImageClass)) return 1;
        // Drops whatever the import lookup pushed, leaving the path alone on the stack.
        lua_settop(L, 1);
        // Cleared before the load so that a read error found afterwards belongs to this load and
        // not to an earlier one.
        vx_clearReadError();
        int size = 0;
        // The loader also reports the block's size. The proxy keeps it, since imageLoad later
        // passes it along when it reads another file into the same block.
        LCDBitmap* b = (LCDBitmap*)vx_loadDataAtPath(path, kAssetImage, &size);
        if (b == nullptr) return lua_pushReadFailure(L, false);
        b->flags |= kBitmapResizable;
        lua_pushImage(L, b, size);
        return 1;
    }
    if (lua_isnumber(L, 1) && lua_isnumber(L, 2)) {
        int w = gfx_trunc(lua_tonumber(L, 1)), h = gfx_trunc(lua_tonumber(L, 2));
        // Tested after truncation, so a width of 0.5 counts as 0 and is refused here, before
        // anything is allocated.
        if (w <= 0 || h <= 0) return luaL_error(L, "invalid bitmap size: %d x %d", w, h);
        int colour = lua_isnoneornil(L, 3) ? kColorClear : gfx_trunc(luaL_checknumber(L, 3));
        if (colour != kColorClear && colour != kColorBlack && colour != kColorWhite)
            return luaL_error(L, "background color must be kColorClear, kColorBlack, or kColorWhite");
        // Only a clear background needs a mask. Black and white images start out without one.
        int mask = colour == kColorClear;
        // A side over 65535 is not passed to LCDBitmap_new at all. It is treated as a failed
        // allocation, so the script sees the same message either way.
        LCDBitmap* b = (w > 0xFFFF || h > 0xFFFF) ? nullptr : LCDBitmap_new(w, h, mask);
        if (b == nullptr)
            return luaL_error(L, "malloc(%d) failed: out of memory", requestedBytes(w, h, mask));
        // Clear is not a pixel value: its pixels are set to black and the mask below is erased to
        // 0, which makes them all transparent.
        LCDBitmap_erase(b, colour == kColorWhite ? kColorWhite : kColorBlack);
        if (mask) LCDBitmap_eraseMask(b, 0);
        gfx_pushNewImage(L, b);
        return 1;
    }
    // A single number is a byte count: it reserves a block without dimensions that imageLoad can
    // fill later.
    if (lua_isnumber(L, 1) && lua_gettop(L) == 1) {
        // A count that is not a whole number reads as 0. The formula then gives at least 32 bytes:
        // 100 becomes 119, while 13, 5 or a negative count gives 32. The two branches meet at 13,
        // where 13 + 19 is also 32.
        lua_Integer bytes = lua_tointeger(L, 1);
        // Integers are 32 bits: a size near the top must not wrap when the header is added.
        int64_t total = bytes > 13 ? (int64_t)bytes + 19 : 32;
        if (total > 0x7FFFFFF) return luaL_error(L, "malloc(%d) failed: out of memory", (int)std::min<int64_t>(total, INT32_MAX));
        // Zeroed because no header is written: until a file is loaded into it, the block is read
        // as a bitmap whose fields are all 0.
        void* block = vx_calloc(1, (size_t)total);
        if (block == nullptr) return luaL_error(L, "malloc(%d) failed: out of memory", (int)total);
        lua_pushImage(L, (LCDBitmap*)block, (int)total);
        return 1;
    }
    return luaL_error(L,
                      "vantorix.graphics.image.new() expects a dimensions argument (with optional background color) "
                      "or a file name");
}

int imageLoad(lua_State* L)
{
    // Reads a file into the block the image already has instead of making a new image, so the Lua
    // object keeps its identity. It returns true on success and goes through lua_pushReadFailure
    // otherwise.
    LuaProxyObject* p = gfx_checkImageObject(L, 1);
    const char* path = lua_checkPath(L, 2);
    // Imported assets are refused before the buffer is touched, so this error leaves the current
    // picture as it was.
    if (lua_findImport(L, path) != LUA_TNIL)
        return luaL_error(L, "the image at %s was imported into main.vxz, so it can't be loaded from disk", path);
    lua_settop(L, 2);
    void* buffer = p->object;
    // Undoes the shift made in pushProxy, which drops the ownership bit and leaves the byte size
    // of the block.
    int size = (int)(p->sizeAndOwnership >> 1);
    if (buffer == nullptr) return lua_pushReadFailure(L, true);
    vx_clearReadError();
    if (vx_loadDataAtPathIntoBuffer(path, kAssetImage, &buffer, &size) != kAssetOK) return lua_pushReadFailure(L, true);
    ((LCDBitmap*)buffer)->flags |= kBitmapResizable;
    lua_pushboolean(L, 1);
    return 1;
}

int imageCopy(lua_State* L)
{
    LCDBitmap* b = LCDBitmap_copy(bitmapOf(L));
    if (b == nullptr) return luaL_error(L, "copyImage failed: out of memory");
    gfx_pushNewImage(L, b);
    return 1;
}

int imageGc(lua_State* L)
{
    LuaProxyObject* p = (LuaProxyObject*)luaL_checkudata(L, 1, kLuaImageClass);
    // Called by hand, the image may still be drawn into or held by others:
    // only the collector frees it.
    if (!lua_infinalizer(L)) return 0;
    // Only an owning proxy frees its bitmap. A borrowed one, made by lua_pushBorrowedImage, just
    // lets go, because freeing it here would pull the bitmap from under its owner.
    if (LuaProxyObject_ownsObject(p) && p->object != nullptr) LCDBitmap_free((LCDBitmap*)p->object);
    // Cleared for borrowed images too, so that anything still reaching this proxy while other
    // finalizers run finds null and not a dead pointer.
    p->object = nullptr;
    return 0;
}

// ---- reading ----

int keyMatches(const char* key, size_t length, const char* name)
{
    size_t n = strlen(name);
    // Compares just length bytes, which is what lets prefixes through: "wid" matches "width". The
    // limit of n + 1 keeps memcmp inside the name and its closing zero: "widths" has six bytes,
    // and its last one is compared with that zero and fails.
    return length <= n + 1 && memcmp(key, name, length) == 0;
}

[[gnu::noinline]] int isSizeName(const char* key, size_t length)
{
    return keyMatches(key, length, "width") || keyMatches(key, length, "height");
}

// The keys the image index reads from the image: the width, the height, and
// (as keyMatches has it) their prefixes, the empty key among them. Asked at
// every method lookup on an image, so the usual early return sets up no
// frame: the names are compared out of line.
int isSizeKey(const char* key, size_t length)
{
    // The length is tested first, so key[0] is read only when there is one. "draw" is turned away
    // here, while "hasMask" goes on to isSizeName and fails there at its second byte.
    if (length != 0 && key[0] != 'w' && key[0] != 'h') return 0;
    return isSizeName(key, length);
}

// Method lookups skip this call: the VM reads the metatable for every key
// but the size keys (gfx_declareImageIndex).
int imageIndex(lua_State* L)
{
    // Checks for a real string before calling lua_tolstring, which would otherwise convert a
    // number key to a string in place.
    if (lua_type(L, 2) == LUA_TSTRING) {
        size_t length = 0;
        const char* key = lua_tolstring(L, 2, &length);
        if (isSizeKey(key, length)) {
            LCDBitmap* b = bitmapOf(L);
            // Width is asked first, so the empty key, which matches both names, gives the width.
            lua_pushinteger(L, keyMatches(key, length, "width") ? gfx_fullWidth(b) : gfx_fullHeight(b));
            return 1;
        }
    }
    // Any other key is looked up in the metatable, where the methods are. An unknown key gives nil
    // and no error.
    if (lua_indexFromMetatable(L)) return 1;
    lua_pushnil(L);
    return 1;
}

int imageGetSize(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    lua_pushinteger(L, gfx_fullWidth(b));
    lua_pushinteger(L, gfx_fullHeight(b));
    return 2;
}

int imageHasMask(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    lua_pushboolean(L, b != nullptr && (b->flags & kBitmapHasMask));
    return 1;
}

int imageSample(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    int x = gfx_round(luaL_checknumber(L, 2)), y = gfx_round(luaL_checknumber(L, 3));
    if (b == nullptr || x < 0 || y < 0 || x > gfx_fullWidth(b) || y > gfx_fullHeight(b)) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushinteger(L, LCDBitmap_getPixel(b, x, y));
    return 1;
}

// ---- mask ----

int imageAddMask(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    int opaque = 1;
    // Only false or an integer 0 asks for a transparent mask. Anything else keeps the default of
    // opaque, including nil, a string and the float 0.0, which is not an integer to Lua.
    if (lua_isboolean(L, 2)) opaque = lua_toboolean(L, 2);
    else if (lua_isinteger(L, 2)) opaque = lua_tointeger(L, 2) != 0;
    if (b != nullptr && !LCDBitmap_addMask(b, nullptr, opaque)) return luaL_error(L, "addMask() failed: out of memory");
    return 0;
}

int imageClearMask(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    if (b == nullptr) return 0;
    // The default is the reverse of addMask's: only the integer 1 makes the mask opaque. No
    // argument, or even true, gives 0, which is transparent.
    int value = lua_isinteger(L, 2) && lua_tointeger(L, 2) == 1;
    // Has to come before the erase, which then works on the expanded bitmap. imageClear keeps the
    // same order.
    LCDBitmap_expandPadding(b);
    LCDBitmap_eraseMask(b, value);
    return 0;
}

int imageRemoveMask(lua_State* L)
{
    if (LCDBitmap* b = bitmapOf(L)) LCDBitmap_removeMask(b);
    return 0;
}

int imageSetMaskImage(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    LCDBitmap* m = lua_checkImage(L, 2);
    // The tests run in this order for a reason: the null checks guard the size reads, and
    // LCDBitmap_setMask is tried only once both sizes agree. All failures share one message, so a
    // missing bitmap is reported as a size mismatch too.
    if (b == nullptr || m == nullptr || gfx_fullWidth(b) != gfx_fullWidth(m) ||
        gfx_fullHeight(b) != gfx_fullHeight(m) || !LCDBitmap_setMask(b, m))
        return luaL_error(L, "Error adding mask. The mask image should be the same size as the destination image.");
    return 0;
}

int imageGetMaskImage(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    LCDBitmap* m = b ? LCDBitmap_getMask(b) : nullptr;
    if (m == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    // The view has its own bitmap header, which the collector frees through this proxy.
    pushProxy(L, m, 0, true);
    lua_pushvalue(L, 1);
    // With the parent image on top and the view below it, this pops the parent into the view's
    // user value and leaves the view as the result. Without the link, the parent could be
    // collected while the view is still in use.
    lua_setiuservalue(L, -2, 2);
    return 1;
}

int imageClear(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    int colour = (int)luaL_checkinteger(L, 2);
    if (b == nullptr) return 0;
    LCDBitmap_expandPadding(b);
    LCDBitmap_erase(b, colour);
    // Clearing to kColorClear needs a mask to hold the transparency, so one is added, all 0, when
    // the image has none. With another colour, an existing mask is set to all 1, or old
    // transparent areas would hide the new colour. An unmasked image is opaque already.
    if (colour == kColorClear) {
        if (b->flags & kBitmapHasMask) LCDBitmap_eraseMask(b, 0);
        else LCDBitmap_addMask(b, nullptr, 0);
    } else if (b->flags & kBitmapHasMask) {
        LCDBitmap_eraseMask(b, 1);
    }
    return 0;
}

int imageSetInverted(lua_State* L)
{
    if (LCDBitmap* b = bitmapOf(L)) LCDBitmap_setInverted(b, lua_toboolean(L, 2));
    return 0;
}

// ---- drawing ----

// Any form of draw but the short one; out of line, so that the short one
// saves few registers.
[[gnu::noinline]] int drawLong(lua_State* L, int ignoreOffset)
{
    LCDBitmap* b = bitmapOf(L);
    float x, y;
    // Index of the flip argument, with the source rectangle right after it. In draw(x, y, flip,
    // sx, sy, sw, sh) these are arguments 4 and 5 to 8; in draw(point, flip, rect) they are 3 and
    // 4.
    int next;
    if (lua_isnumber(L, 2)) {
        x = luaL_checknumber(L, 2);
        y = luaL_checknumber(L, 3);
        next = 4;
    } else if (LuaPoint* p = (LuaPoint*)luaL_testudata(L, 2, kLuaPointClass)) {
        x = p->x;
        y = p->y;
        next = 3;
    } else {
        return luaL_error(L,
                          "vantorix.graphics.image:draw() takes either x, y, arguments or a vantorix.geometry.point "
                          "object");
    }
    // Tested only after the position has been read, so a bad position raises its error even on an
    // image without a bitmap.
    if (b == nullptr) return 0;
    int flip = gfx_flipArgument(L, next);
    int ix = gfx_floor(x), iy = gfx_floor(y);
    LCDFrame* f = gfx_frame();
    float src[4];
    bool hasSource = false;
    // The source is either four numbers or one rect object. If the first is a number the other
    // three must be too; anything that is neither form is ignored and the whole image is drawn.
    if (lua_isnumber(L, next + 1)) {
        for (int i = 0; i < 4; i++) src[i] = luaL_checknumber(L, next + 1 + i);
        hasSource = true;
    } else if (LuaRect* r = (LuaRect*)luaL_testudata(L, next + 1, kLuaRectClass)) {
        src[0] = r->x;
        src[1] = r->y;
        src[2] = r->width;
        src[3] = r->height;
        hasSource = true;
    }
    if (!hasSource) {
        LCD_drawBitmap(f, b, ix, iy, (LCDDrawMode)S.imageDrawMode, (LCDImageFlip)flip, ignoreOffset);
        return 0;
    }
    int sx = gfx_floor(src[0]), sy = gfx_floor(src[1]), sw = gfx_floor(src[2]), sh = gfx_floor(src[3]);
    // The source rectangle is given in unflipped image coordinates, but the clip below works on
    // the image as drawn. In an image 100 wide, sx = 10 and sw = 20 mirror to 100 - 20 - 10 = 70.
    // Bit 1 mirrors x and bit 2 mirrors y.
    if (flip & 1) sx = gfx_fullWidth(b) - sw - sx;
    if (flip & 2) sy = gfx_fullHeight(b) - sh - sy;
    // The clip rectangle is in frame coordinates, so the draw offset is added by hand here.
    // LCD_drawBitmap below gets the position without it and takes ignoreOffset to decide for
    // itself.
    int dx = ignoreOffset ? ix : ix + f->drawOffsetX, dy = ignoreOffset ? iy : iy + f->drawOffsetY;
    LCDIntRect saved = f->clipRect;
    // The part is cut out by clipping. Intersecting with the current clip keeps the draw inside
    // what the script has set. LCDIntRect_make takes both x edges first and then both y edges.
    f->clipRect = LCDIntRect_intersect(LCDIntRect_make(dx, dx + sw, dy, dy + sh), saved);
    // The bitmap is moved back by the source corner so that this corner lands on the asked
    // position. With ix = 50, sx = 10 and sw = 20 the bitmap goes to 40 and columns 50 to 69 show
    // through.
    LCD_drawBitmap(f, b, ix - sx, iy - sy, (LCDDrawMode)S.imageDrawMode, (LCDImageFlip)flip, ignoreOffset);
    // The frame is shared with later draws, so the clip must be put back. No call that can raise a
    // Lua error may be added between the change and this line, as it would jump past the restore.
    f->clipRect = saved;
    return 0;
}

// The usual call, image:draw(x, y), in a few reads of the stack; any other
// form (or a bad argument, for its message) goes the long way.
int drawAt(lua_State* L, int ignoreOffset)
{
    lua_Number xy[2];
    if (auto* image = (LuaProxyObject*)lua_tomethodargs(L, gfx_imageMetatable, 2, xy)) {
        if (LCDBitmap* b = gfx_imageBitmap(image))
            LCD_drawBitmap(gfx_frame(), b, gfx_floor(xy[0]), gfx_floor(xy[1]), (LCDDrawMode)S.imageDrawMode,
                           kImageUnflipped, ignoreOffset);
        return 0;
    }
    return drawLong(L, ignoreOffset);
}

int imageDraw(lua_State* L) { return drawAt(L, 0); }
int imageDrawIgnoringOffset(lua_State* L) { return drawAt(L, 1); }

int imageDrawScaled(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    // This position is rounded, while draw and drawRotated take the floor: 10.7 is drawn at 11
    // here and at 10 there.
    int x = gfx_round(luaL_checknumber(L, 2)), y = gfx_round(luaL_checknumber(L, 3));
    float xs = luaL_checknumber(L, 4);
    // One scale serves for both axes when the second is missing or nil.
    float ys = lua_isnoneornil(L, 5) ? xs : (float)luaL_checknumber(L, 5);
    if (b != nullptr) LCD_drawBitmapScaled(gfx_frame(), b, x, y, (LCDDrawMode)S.imageDrawMode, xs, ys);
    return 0;
}

int imageDrawRotated(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    int x = gfx_floor(luaL_checknumber(L, 2)), y = gfx_floor(luaL_checknumber(L, 3));
    // The angle is rounded to hundredths: 45.678 becomes 4567.8, then 4568, then 45.68.
    float angle = nearbyintf(luaL_checknumber(L, 4) * 100.0f) / 100.0f;
    float xs = (float)luaL_optnumber(L, 5, 1);
    float ys = lua_isnoneornil(L, 6) ? xs : (float)luaL_checknumber(L, 6);
    float cx = 0.5f, cy = 0.5f;
    // The centre is a fraction of the image, the middle by default. It is read only when both
    // parts are given; a lone seventh argument is ignored.
    if (lua_gettop(L) >= 8) {
        cx = luaL_checknumber(L, 7);
        cy = luaL_checknumber(L, 8);
    }
    if (b != nullptr)
        LCD_drawBitmapRotated(gfx_frame(), b, x, y, (LCDDrawMode)S.imageDrawMode, angle, cx, cy, xs, ys);
    return 0;
}

int imageDrawTiled(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    float v[4];
    int flipIndex;
    if (lua_isnumber(L, 2)) {
        for (int i = 0; i < 4; i++) v[i] = luaL_checknumber(L, 2 + i);
        flipIndex = 6;
    } else if (LuaRect* r = (LuaRect*)luaL_testudata(L, 2, kLuaRectClass)) {
        v[0] = r->x;
        v[1] = r->y;
        v[2] = r->width;
        v[3] = r->height;
        flipIndex = 3;
    } else {
        return luaL_error(L, "drawTiled takes either x, y, width, height arguments or a vantorix.geometry.rect object");
    }
    int x = gfx_floor(v[0]), y = gfx_floor(v[1]), w = gfx_floor(v[2]), h = gfx_floor(v[3]);
    // Applied before the edges x + w and y + h are formed from these values.
    gfx_positiveRect(x, y, w, h);
    int flip = gfx_flipArgument(L, flipIndex);
    if (b != nullptr)
        LCD_drawBitmapTiled(gfx_frame(), b, LCDIntRect_make(x, x + w, y, y + h), (LCDDrawMode)S.imageDrawMode,
                            (LCDImageFlip)flip);
    return 0;
}

int imageDrawSampled(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    float a[14];
    // All fourteen numbers are required, and a[i] holds argument i + 2. Only the tile flag after
    // them may be left out, which reads as false.
    for (int i = 0; i < 14; i++) a[i] = luaL_checknumber(L, i + 2);
    int tile = lua_toboolean(L, 16);
    // The far edge is the floor of the sum, not the sum of two floors: x = 1.5 with width 1.5
    // covers 1 to 3, two columns, where separate floors would give one.
    int x0 = gfx_floor(a[0]), y0 = gfx_floor(a[1]), x1 = gfx_floor(a[0] + a[2]), y1 = gfx_floor(a[1] + a[3]);
    // A negative width or height is allowed, so the edges are sorted: x = 50 with width -20 gives
    // 30 to 50.
    LCDIntRect r = LCDIntRect_make(x0 < x1 ? x0 : x1, x0 < x1 ? x1 : x0, y0 < y1 ? y0 : y1, y0 < y1 ? y1 : y0);
    // Arguments 6..16 as (6, 7), (12, 13), (8, 9), (10, 11), (15, 14).
    if (b != nullptr)
        LCD_drawBitmapSampled(gfx_frame(), b, r, (LCDDrawMode)S.imageDrawMode, a[4], a[5], a[10], a[11], a[6], a[7],
                              a[8], a[9], a[13], a[12], tile);
    return 0;
}

// The transformed corners' bounding box, the image taken about its centre.
void transformedBox(const LuaAffineTransform* t, const LCDBitmap* b, float* minX, float* minY, float* maxX,
                    float* maxY)
{
    // Only the 2 x 2 part of the transform is used, so the box is relative to the image centre. A
    // quarter turn of a 100 x 50 image takes the corners at 50 and 25 to 25 and 50, giving -25 to
    // 25 across and -50 to 50 down.
    float hw = gfx_fullWidth(b) / 2.0f, hh = gfx_fullHeight(b) / 2.0f;
    const float cx[4] = {-hw, hw, hw, -hw}, cy[4] = {-hh, -hh, hh, hh};
    for (int i = 0; i < 4; i++) {
        float x = t->m11 * cx[i] + t->m12 * cy[i], y = t->m21 * cx[i] + t->m22 * cy[i];
        // The first corner sets all four outputs, so callers may pass them uninitialised.
        if (i == 0 || x < *minX) *minX = x;
        if (i == 0 || x > *maxX) *maxX = x;
        if (i == 0 || y < *minY) *minY = y;
        if (i == 0 || y > *maxY) *maxY = y;
    }
}

// Samples b through the inverse of t's 2 x 2 part into rect of the frame,
// the centres of rect and image matched. Games before SDK 10500 have the
// engine add the destination centre to the source centre itself.
void drawThrough(LCDFrame* f, const LCDBitmap* b, const LuaAffineTransform* t, LCDIntRect rect)
{
    float det = t->m11 * t->m22 - t->m12 * t->m21;
    // Drawing walks the destination and looks back into the image, hence the inverse. For a scale
    // of 2, det is 4 and i11 is 2 / 4 = 0.5, so one frame pixel moves half a pixel in the image.
    float i11 = t->m22 / det, i12 = -t->m12 / det, i21 = -t->m21 / det, i22 = t->m11 / det;
    float source = vx_gameSDKVersion >= 10500 ? 0.5f : 0.0f;
    // The inverse is passed by columns: (i11, i21) is the step in the image for one pixel to the
    // right, (i12, i22) for one pixel down. Swapping the middle two would turn rotations the other
    // way.
    LCD_drawBitmapSampled(f, b, rect, (LCDDrawMode)S.imageDrawMode, 0.5f, 0.5f, source, source, i11, i21, i12, i22,
                          0, 1, 0);
}

int imageDrawWithTransform(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    LuaAffineTransform* t = lua_checkAffineTransform(L, 2);
    float x = luaL_checknumber(L, 3), y = luaL_checknumber(L, 4);
    if (b == nullptr) return 0;
    float minX, minY, maxX, maxY;
    transformedBox(t, b, &minX, &minY, &maxX, &maxY);
    // The point x, y is where the image centre goes; the transform's own translation is not read.
    // With the quarter-turned 100 x 50 image at (100, 100), the rectangle starts at (75, 50) and
    // is 50 x 100. Its size comes from the box alone, so it does not change with the fraction of
    // the position.
    int x0 = gfx_floor(x + minX), y0 = gfx_floor(y + minY);
    LCDIntRect rect = LCDIntRect_make(x0, x0 + gfx_trunc(maxX - minX), y0, y0 + gfx_trunc(maxY - minY));
    drawThrough(gfx_frame(), b, t, rect);
    return 0;
}

int imageDrawFaded(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    int x = gfx_round(luaL_checknumber(L, 2)), y = gfx_round(luaL_checknumber(L, 3));
    float alpha = luaL_checknumber(L, 4);
    int dither = (int)luaL_checkinteger(L, 5);
    int flip = gfx_flipArgument(L, 6);
    if (b == nullptr) return 0;
    LCDFrame* f = gfx_frame();
    // At full alpha nothing is left to dither, so the plain draw is used and the dither type has
    // no effect.
    if (alpha >= 1) {
        LCD_drawBitmap(f, b, x, y, (LCDDrawMode)S.imageDrawMode, (LCDImageFlip)flip, 0);
        return 0;
    }
    // The blur routine does the fading too: radius and passes are 0 here, which leaves alpha and
    // the dither type to do the work.
    if (!LCD_drawBitmapBlurred(f, b, x, y, (LCDDrawMode)S.imageDrawMode, (LCDImageFlip)flip, alpha, 0, 0, dither, 0, 0))
        return luaL_error(L, "image:drawFaded() failed: out of memory");
    return 0;
}

// A blur's passes each walk the whole work area, in one C call the watchdog
// cannot stop: past this many cell visits the pass count is refused.
const int64_t kMaxBlurWork = (int64_t)1 << 26;

void checkBlurPasses(lua_State* L, int arg, const LCDBitmap* b, int radius, int passes)
{
    // With these values there is no blur to pay for; both callers handle a radius below 1 without
    // blurring.
    if (b == nullptr || radius < 1 || passes <= 0) return;
    int64_t r = radius < 0x10000 ? radius : 0x10000;
    // The work area is the image widened by the radius on each side. For 400 x 240 and radius 10
    // it is 420 x 260 = 109200 cells, so 614 passes fit under 2^26 and 615 are refused.
    int64_t cells = ((int64_t)gfx_fullWidth(b) + 2 * r) * ((int64_t)gfx_fullHeight(b) + 2 * r);
    // luaL_argerror does not return, so callers must run this check before they allocate anything.
    // The arg index differs between them because the pass count sits at a different place.
    if ((int64_t)passes * cells > kMaxBlurWork) luaL_argerror(L, arg, "too many passes for the image's size");
}

int imageDrawBlurred(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    int n = lua_gettop(L);
    int x = gfx_round(luaL_checknumber(L, 2)), y = gfx_round(luaL_checknumber(L, 3));
    int radius = gfx_round(luaL_checknumber(L, 4));
    int passes = (int)luaL_checkinteger(L, 5);
    int dither = (int)luaL_checkinteger(L, 6);
    int xPhase = 0, yPhase = 0;
    // On a scale of 0 to 255: the default of 128 is passed on below as 128 / 255, about 0.5.
    float threshold = 128;
    // With a dither type set, the argument count, image included, decides what the tail means: 7
    // ends in a flip, 8 in the two phases, and 9 in the phases followed by a flip.
    if (dither != 0 && (n == 8 || n == 9)) {
        xPhase = gfx_round(luaL_checknumber(L, 7));
        yPhase = gfx_trunc(luaL_checknumber(L, 8));
    } else if (dither == 0 && n == 7) {
        threshold = luaL_checknumber(L, 7);
    }
    int flip = (n == 7 || n == 9) ? gfx_flipArgument(L, n) : 0;
    if (b == nullptr) return 0;
    checkBlurPasses(L, 5, b, radius, passes);
    LCDFrame* f = gfx_frame();
    // A radius that rounds to 0 or less means no blur, so the image is drawn plainly and passes
    // and dither are ignored.
    if (radius < 1) {
        LCD_drawBitmap(f, b, x, y, (LCDDrawMode)S.imageDrawMode, (LCDImageFlip)flip, 0);
        return 0;
    }
    // The threshold of the plain dither rides in the alpha argument.
    float alpha = dither == 0 ? threshold / 255.0f : 1.0f;
    if (!LCD_drawBitmapBlurred(f, b, x, y, (LCDDrawMode)S.imageDrawMode, (LCDImageFlip)flip, alpha, radius, passes,
                               dither, xPhase, yPhase))
        return luaL_error(L, "image:drawBlurred(): out of memory");
    return 0;
}

// ---- effects ----

int pushResult(lua_State* L, LCDBitmap* result, const char* failure)
{
    // Shared end of the effect methods: a null result becomes a Lua error, and anything else a new
    // image that Lua owns. The text goes through %s so that a percent sign in it would not be read
    // as a format.
    if (result == nullptr) return luaL_error(L, "%s", failure);
    gfx_pushNewImage(L, result);
    return 1;
}

int imageInverted(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    // An image without a bitmap gives no result at all, which a script sees as nil, rather than an
    // error. The other effect methods do the same, except blurredImage.
    if (b == nullptr) return 0;
    return pushResult(L, LCDBitmap_invert(b), "LCDBitmap_invert() failed: out of memory");
}

int imageVcrPause(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    if (b == nullptr) return 0;
    return pushResult(L, LCDBitmap_vcrPauseFilter(b), "LCDBitmap_vcrPauseFilter() failed: out of memory");
}

int imageRotated(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    float angle = luaL_checknumber(L, 2);
    float xs = (float)luaL_optnumber(L, 3, 1);
    float ys = lua_isnoneornil(L, 4) ? xs : (float)luaL_checknumber(L, 4);
    if (b == nullptr) return 0;
    return pushResult(L, LCDBitmap_newRotated(b, nullptr, angle, xs, ys), "rotatedImage() failed: out of memory");
}

int imageScaled(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    float xs = luaL_checknumber(L, 2);
    float ys = lua_isnoneornil(L, 3) ? xs : (float)luaL_checknumber(L, 3);
    if (b == nullptr) return 0;
    return pushResult(L, LCDBitmap_newScaled(b, nullptr, xs, ys), "scaledImage() failed: out of memory");
}

int imageFaded(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    float alpha = luaL_checknumber(L, 2);
    int dither = (int)luaL_checkinteger(L, 3);
    if (b == nullptr) return 0;
    alpha = !(alpha > 0) ? 0 : alpha > 1 ? 1 : alpha;  // NaN counts as 0
    return pushResult(L, LCDBitmap_fadeImage(b, dither, 0, 0, alpha), "LCDBitmap_fadeImage() failed: out of memory");
}

int imageBlend(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    LCDBitmap* other = lua_checkImage(L, 2);
    float alpha = luaL_checknumber(L, 3);
    int dither = (int)luaL_checkinteger(L, 4);
    if (b == nullptr || other == nullptr) return 0;
    return pushResult(L, LCDBitmap_blendImages(b, other, dither, 0, 0, alpha),
                      "LCDBitmap_blendImages() failed: out of memory");
}

int imageBlurred(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    int radius = gfx_round(luaL_checknumber(L, 2));
    int passes = (int)luaL_checkinteger(L, 3);
    int dither = (int)luaL_checkinteger(L, 4);
    int pad = lua_toboolean(L, 5);
    int xPhase = 0, yPhase = 0;
    // The phases count only as a pair: with six arguments the lone one is ignored and both stay 0.
    if (lua_gettop(L) >= 7) {
        xPhase = gfx_round(luaL_checknumber(L, 6));
        yPhase = gfx_round(luaL_checknumber(L, 7));
    }
    // With nothing to blur, the same image is returned and not a copy, so drawing into the result
    // changes the original. Cutting the stack to 1 leaves the image itself on top as the return
    // value.
    if (radius < 1 || b == nullptr) {
        lua_settop(L, 1);
        return 1;
    }
    checkBlurPasses(L, 3, b, radius, passes);
    int w = gfx_fullWidth(b), h = gfx_fullHeight(b);
    // Padding makes room for the blur to spread: a 100 x 50 image with radius 5 gives -5 to 105 by
    // -5 to 55, a result of 110 x 60. Without it the result keeps the image's size and the spread
    // is cut off at the edges.
    LCDIntRect area = pad ? LCDIntRect_make(-radius, w + radius, -radius, h + radius) : LCDIntRect_make(0, w, 0, h);
    return pushResult(L, LCDBitmap_boxBlur(b, radius, passes, dither, xPhase, yPhase, 1.0f, area),
                      "LCDBitmap_boxBlur() failed: out of memory");
}

int imageTransformed(lua_State* L)
{
    LCDBitmap* b = bitmapOf(L);
    LuaAffineTransform* t = lua_checkAffineTransform(L, 2);
    if (b == nullptr) return 0;
    float minX, minY, maxX, maxY;
    transformedBox(t, b, &minX, &minY, &maxX, &maxY);
    int w = gfx_trunc(maxX - minX), h = gfx_trunc(maxY - minY);
    // A box narrower than one pixel truncates to 0, which is no valid bitmap size. A
    // one-pixel-wide image scaled by half gives 0.5, then 0, and ends up as 1.
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    LCDBitmap* out = (w > 0xFFFF || h > 0xFFFF) ? nullptr : LCDBitmap_new(w, h, 1);
    if (out == nullptr)
        return luaL_error(L, "malloc(%d) failed: out of memory", requestedBytes(w, h, 1));
    // The image starts fully transparent, so the corners that a rotated picture does not cover
    // stay clear.
    LCDBitmap_eraseMask(out, 0);
    // A temporary frame around the new bitmap lets drawThrough serve both for this and for the
    // screen, without touching the current frame. The current image draw mode still applies, as
    // drawThrough reads it from the shared state.
    LCDFrame frame;
    LCDFrame_init(&frame, out);
    LCDFrame_reset(&frame);
    drawThrough(&frame, b, t, LCDIntRect_make(0, w, 0, h));
    // Lua owns the bitmap only from here on. An error raised between its creation and this push
    // would leak it.
    gfx_pushNewImage(L, out);
    return 1;
}

}  // namespace

// Address of the image metatable, used only for comparison. While it is null no object matches,
// and gfx_checkImageObject falls back to the check by class name.
const void* gfx_imageMetatable = nullptr;

// By metatable pointer first: the registry lookup of luaL_checkudata is the
// larger part of a plain image draw.
LuaProxyObject* gfx_checkImageObject(lua_State* L, int index)
{
    // The type is tested first because tables have metatables too. lua_getmetatable pushes only
    // when it succeeds, so the pop below is always matched.
    if (lua_type(L, index) == LUA_TUSERDATA && lua_getmetatable(L, index)) {
        const void* mt = lua_topointer(L, -1);
        // Popped before index is used again: a negative index counts from the top and would point
        // at the wrong slot with the metatable still there.
        lua_pop(L, 1);
        if (mt == gfx_imageMetatable) return (LuaProxyObject*)lua_touserdata(L, index);
    }
    return (LuaProxyObject*)luaL_checkudata(L, index, kLuaImageClass);
}

// isSizeKey decides which keys reach imageIndex, so a new computed key must be added to both, or
// it is looked up as a method and not found.
void gfx_declareImageIndex(lua_State* L) { lua_setmetaindex(L, imageIndex, isSizeKey); }

extern "C" {

LCDBitmap* lua_checkImage(lua_State* L, int index) { return gfx_imageBitmap(gfx_checkImageObject(L, index)); }

// Hands the bitmap over to Lua: the collector frees it through imageGc, so the caller must not
// free it afterwards.
void lua_pushImage(lua_State* L, LCDBitmap* bitmap, int size) { pushProxy(L, bitmap, size, true); }

void lua_pushBorrowedImage(lua_State* L, LCDBitmap* bitmap)
{
    // Reuses the existing Lua object for this bitmap, which may be one that owns it. On a miss the
    // lookup still leaves a value on the stack, hence the pop before a new, non-owning proxy is
    // made.
    if (lua_pushCachedObject(L, bitmap) == LUA_TUSERDATA) return;
    lua_pop(L, 1);
    pushProxy(L, bitmap, 0, false);
}

}  // extern "C"

void gfx_pushNewImage(lua_State* L, LCDBitmap* bitmap) { lua_pushImage(L, bitmap, LCDBitmap_size(bitmap)); }

int gfx_lua_getDisplayImage(lua_State* L)
{
    LCDFrame* shown = LCD_getDisplayFrame();
    LCDFrame* working = LCD_getFrame();
    int s = LCDFrame_scaleShift(working), shownScale = LCDFrame_scaleShift(shown);
    LCDBitmap* copy;
    // The copy is made at the working frame's scale, so when the two frames differ the shown one
    // has to be resampled instead of copied. With a shift of 1 the copy is 400 >> 1 by 240 >> 1,
    // or 200 x 120.
    if (shownScale != s) {
        copy = LCDBitmap_new(400 >> s, 240 >> s, 0);
        if (copy == nullptr) return luaL_error(L, "malloc failed: out of memory");
        LCDFrame frame;
        LCDFrame_init(&frame, copy);
        LCDFrame_reset(&frame);
        // Each shift halves the size, so the factor is the ratio of the two powers. Shown at shift
        // 0 and working at 1 gives 1 / 2, taking 400 pixels to 200; the other way round gives 2.
        float k = (float)(1 << shownScale) / (float)(1 << s);
        LCD_drawBitmapScaled(&frame, shown->bitmap, 0, 0, kDrawModeCopy, k, k);
    } else {
        copy = LCDBitmap_copy(shown->bitmap);
        if (copy == nullptr) return luaL_error(L, "getDisplayImage() failed: out of memory");
    }
    // Flipped only when exactly one of the two frames is inverted. If both or neither are, the
    // copy already agrees with the working frame.
    if (LCDFrame_isInverted(shown) != LCDFrame_isInverted(working)) copy->flags ^= kBitmapInverted;
    gfx_pushNewImage(L, copy);
    return 1;
}

int gfx_lua_getWorkingImage(lua_State* L)
{
    LCDBitmap* copy = LCDBitmap_copy(LCD_getFrame()->bitmap);
    if (copy == nullptr) return luaL_error(L, "getWorkingImage() failed: out of memory");
    gfx_pushNewImage(L, copy);
    return 1;
}

int gfx_lua_imageSizeAtPath(lua_State* L)
{
    const char* path = lua_checkPath(L, 1);
    int w = 0, h = 0, compressed = 0;
    // On failure two nils are returned, one for each expected value, and no error is raised.
    if (!vx_openImageAsset(path, &w, &h, &compressed)) {
        lua_pushnil(L);
        lua_pushnil(L);
        return 2;
    }
    // Pushed as floats, unlike getSize, which returns integers.
    lua_pushnumber(L, (float)w);
    lua_pushnumber(L, (float)h);
    return 2;
}

int gfx_lua_checkAlphaCollision(lua_State* L)
{
    LCDBitmap* a = lua_checkImage(L, 1);
    int x1 = gfx_round(luaL_checknumber(L, 2)), y1 = gfx_round(luaL_checknumber(L, 3));
    int f1 = gfx_flipArgument(L, 4);
    LCDBitmap* b = lua_checkImage(L, 5);
    int x2 = gfx_round(luaL_checknumber(L, 6)), y2 = gfx_round(luaL_checknumber(L, 7));
    int f2 = gfx_flipArgument(L, 8);
    // Tested after every argument has been read, so wrong types are reported even when an image
    // holds no bitmap. Such an image collides with nothing.
    if (a == nullptr || b == nullptr) {
        lua_pushboolean(L, 0);
        return 1;
    }
    LCDIntRect area = LCDIntRect_make(x1, x1 + gfx_fullWidth(a), y1, y1 + gfx_fullHeight(a));
    // The limiting rectangle is used only with exactly twelve arguments; with any other count it
    // is ignored.
    if (lua_gettop(L) == 12) {
        int x = gfx_round(luaL_checknumber(L, 9)), y = gfx_round(luaL_checknumber(L, 10));
        int w = gfx_round(luaL_checknumber(L, 11)), h = gfx_round(luaL_checknumber(L, 12));
        gfx_positiveRect(x, y, w, h);
        area = LCDIntRect_intersect(area, LCDIntRect_make(x, x + w, y, y + h));
    }
    area = LCDIntRect_intersect(area, LCDIntRect_make(x2, x2 + gfx_fullWidth(b), y2, y2 + gfx_fullHeight(b)));
    // No shared area means no collision, and the pixel test is skipped.
    if (LCDIntRect_isEmpty(area)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    // The test wants the area and the second image relative to the first image's corner. With 20 x
    // 20 images at (10, 10) and (25, 15), the overlap is 25 to 30 by 15 to 30, which becomes 15 to
    // 20 by 5 to 20, with the second image at (15, 5).
    LCDIntRect rel = LCDIntRect_make(area.minx - x1, area.maxx - x1, area.miny - y1, area.maxy - y1);
    lua_pushboolean(L, LCDBitmap_checkMaskCollision(a, (LCDImageFlip)f1, b, (LCDImageFlip)f2, rel, x2 - x1, y2 - y1));
    return 1;
}

// Methods and metamethods share this one table, and imageIndex finds the methods through the
// metatable. Apart from new, each function expects the image as argument 1, so scripts call them
// with a colon. The null entry marks the end.
const luaL_Reg gfx_imageFunctions[] = {
    {"__gc", imageGc, 0},
    {"__index", imageIndex, 0},
    {"new", imageNew, 0},
    {"addMask", imageAddMask, 0},
    {"clearMask", imageClearMask, 0},
    {"clear", imageClear, 0},
    {"copy", imageCopy, 0},
    {"draw", imageDraw, 0},
    {"drawIgnoringOffset", imageDrawIgnoringOffset, 0},
    {"drawTiled", imageDrawTiled, 0},
    {"drawSampled", imageDrawSampled, 0},
    {"drawRotated", imageDrawRotated, 0},
    {"drawScaled", imageDrawScaled, 0},
    {"drawWithTransform", imageDrawWithTransform, 0},
    {"getSize", imageGetSize, 0},
    {"hasMask", imageHasMask, 0},
    {"load", imageLoad, 0},
    {"sample", imageSample, 0},
    {"setMaskImage", imageSetMaskImage, 0},
    {"getMaskImage", imageGetMaskImage, 0},
    {"invertedImage", imageInverted, 0},
    {"vcrPauseFilterImage", imageVcrPause, 0},
    {"drawBlurred", imageDrawBlurred, 0},
    {"drawFaded", imageDrawFaded, 0},
    {"blurredImage", imageBlurred, 0},
    {"blendWithImage", imageBlend, 0},
    {"fadedImage", imageFaded, 0},
    {"removeMask", imageRemoveMask, 0},
    {"rotatedImage", imageRotated, 0},
    {"scaledImage", imageScaled, 0},
    {"transformedImage", imageTransformed, 0},
    {"setInverted", imageSetInverted, 0},
    {nullptr, nullptr, 0},
};

#define DITHER(name, v) {name, LUAL_CONST_INTEGER, {v}, 0}
// Scripts pass these numbers back as dither arguments, and they go on to the drawing calls
// unchanged, so the values must stay in step with those calls. Zero has a special role in
// drawBlurred, where it selects the threshold instead of a pattern.
const luaL_Const gfx_imageConstants[] = {
    DITHER("kDitherTypeNone", 0),
    DITHER("kDitherTypeDiagonalLine", 1),
    DITHER("kDitherTypeVerticalLine", 2),
    DITHER("kDitherTypeHorizontalLine", 3),
    DITHER("kDitherTypeScreen", 4),
    DITHER("kDitherTypeBayer2x2", 5),
    DITHER("kDitherTypeBayer4x4", 6),
    DITHER("kDitherTypeBayer8x8", 7),
    DITHER("kDitherTypeFloydSteinberg", 8),
    DITHER("kDitherTypeBurkes", 9),
    DITHER("kDitherTypeAtkinson", 10),
    {nullptr, 0, {0}, 0},
};
