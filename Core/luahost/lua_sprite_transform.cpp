// What a Lua sprite shows and where: its image (the source image kept as
// user value 4; a rotated or scaled copy made from it is what the sprite
// shows, user value 2), its tile map, stencil, centre, flip, position and
// size. Every position, size or bounds change refreshes the table's x, y,
// width and height fields and the sprite's collision item.
#include <math.h>

#include "graphics/LCDBitmapTransform.h"
#include "graphics/LCDTilemap.h"
#include "luahost/lua_geometry.h"
#include "luahost/lua_graphics_internal.h"
#include "luahost/lua_sprite_internal.h"
#include "luahost/vc_sprite.h"

namespace {

// Keeps three things in step for each sprite: the transform in the proxy, the images in its user
// values and the state of the C sprite. Setters check their Lua arguments, store what was asked
// for and hand over to the lua_ functions at the end, which rebuild the shown bitmap, then the
// copy flag, then the centre and last the table's fields. That order matters, since each step
// reads what the one before it wrote. The user values also hold the references that keep images,
// maps and stencils from being collected while the sprite points at them.
LuaSpriteProxy* proxyAt(lua_State* L, int index) { return (LuaSpriteProxy*)lua_touserdata(L, index); }

// Gives null for an empty slot and for a userdata of another class, such as a tile map in the
// shown slot. lua_getiuservalue pushes one value in every case, so the single pop balances. The
// bitmap stays valid after the pop because the user value still refers to its image.
LCDBitmap* bitmapInUservalue(lua_State* L, int proxyIndex, int uv)
{
    LCDBitmap* b = nullptr;
    if (lua_getiuservalue(L, proxyIndex, uv) == LUA_TUSERDATA && luaL_testudata(L, -1, kLuaImageClass))
        b = gfx_imageBitmap((LuaProxyObject*)lua_touserdata(L, -1));
    lua_pop(L, 1);
    return b;
}

// The sprite's centre from the given one: a rotated image turns the offset
// of the centre from the middle with it.
void applyCentre(lua_State* L, int proxyIndex)
{
    // Starts from the centre as given, not from the sprite's present one, so repeated rotations do
    // not add up.
    LuaSpriteProxy* p = proxyAt(L, proxyIndex);
    VUVEdadov* s = LuaSpriteProxy_sprite(p);
    float cx = p->centerX, cy = p->centerY;
    LCDBitmap* src = bitmapInUservalue(L, proxyIndex, kSpriteUVSource);
    LCDBitmap* shown = bitmapInUservalue(L, proxyIndex, kSpriteUVShown);
    // The middle stays the middle under rotation, and scaling alone keeps fractions as they are,
    // so both cases use the given centre unchanged.
    if (p->rotation != 0 && src && shown && (cx != 0.5f || cy != 0.5f)) {
        float W = (float)gfx_fullWidth(src), H = (float)gfx_fullHeight(src);
        float W2 = (float)gfx_fullWidth(shown), H2 = (float)gfx_fullHeight(shown);
        float a = 3.1415927f * p->rotation / 180.0f;
        // The offset from the middle is measured in scaled source pixels, turned by the angle,
        // then divided by the size of the shown copy. For a 40 by 20 source at scale 1 with centre
        // (0, 0.5), the offset is (-20, 0); turned by 90 degrees it is (0, -20), and in a copy of
        // 20 by 40 the centre becomes (0.5, 0).
        float dx = W * (cx - 0.5f) * p->xScale, dy = H * (cy - 0.5f) * p->yScale;
        // Keeps an empty copy from causing a division by zero; the given centre is then used.
        if (W2 > 0 && H2 > 0) {
            cx = (cosf(a) * dx - sinf(a) * dy) / W2 + 0.5f;
            cy = (sinf(a) * dx + cosf(a) * dy) / H2 + 0.5f;
        }
    }
    VUVEdadov_setCenter(s, cx, cy);
}

// Brings 725 to 5 by taking off two whole turns, and -90 to 270: the floor of -0.25 is -1, and
// adding 2 leaves one turn to add.
float normaliseAngle(float angle)
{
    if (angle >= 360) return angle - truncf(angle / 360) * 360;
    // Angles from -360 up to 0 land in 0 to 360; lower ones stay as they are.
    if (angle < 0) return angle + (floorf(angle / 360) + 2) * 360;
    return angle;
}

// ---- image ----

int spriteSetImage(lua_State* L)
{
    // From here on slot 1 holds the proxy, which is why index 1 can be passed on as the proxy
    // index.
    LuaSpriteProxy* p = lua_checkSprite(L, 1);
    if (lua_isnoneornil(L, 2)) {
        lua_setSpriteImage(L, 1, 0, 0, p->xScale, p->yScale);
        return 0;
    }
    gfx_checkImageObject(L, 2);
    int flip = gfx_flipArgument(L, 3);
    // Without scale arguments the new image takes over the scale already set; a single one counts
    // for both axes.
    float xs = p->xScale, ys = p->yScale;
    if (!lua_isnoneornil(L, 4)) {
        xs = luaL_checknumber(L, 4);
        ys = lua_isnoneornil(L, 5) ? xs : (float)luaL_checknumber(L, 5);
    }
    lua_setSpriteImage(L, 1, 2, flip, xs, ys);
    return 0;
}

// Returns the image that was set, never the rotated or scaled copy; nil when there is none, as
// after a tile map was set.
int spriteGetImage(lua_State* L)
{
    lua_checkSprite(L, 1);
    lua_getiuservalue(L, 1, kSpriteUVSource);
    return 1;
}

// Angles and scales without a finite value have no transformed image.
float checkFinite(lua_State* L, int arg)
{
    float v = (float)luaL_checknumber(L, arg);
    // Infinity minus itself and NaN minus itself both give NaN, which is not equal to 0, so one
    // test catches both.
    if (!(v - v == 0)) luaL_argerror(L, arg, "not a finite number");
    return v;
}

int spriteSetRotation(lua_State* L)
{
    LuaSpriteProxy* p = lua_checkSprite(L, 1);
    // Normalised before the comparison below, so that 370 on a sprite already at 10 degrees counts
    // as no change.
    float angle = normaliseAngle(checkFinite(L, 2));
    float xs = p->xScale, ys = p->yScale;
    if (!lua_isnoneornil(L, 3)) {
        xs = checkFinite(L, 3);
        ys = lua_isnoneornil(L, 4) ? xs : checkFinite(L, 4);
    }
    // An unchanged transform returns early, which spares making a new bitmap when a script sets
    // the same angle every frame.
    if (angle == p->rotation && xs == p->xScale && ys == p->yScale) return 0;
    // The proxy must hold the new values before the call below, which takes its angle and scales
    // from there.
    p->rotation = angle;
    p->xScale = xs;
    p->yScale = ys;
    lua_applySpriteImageTransform(L, 1, 1);
    return 0;
}

// Gives the normalised angle: after setRotation(-90) this reads 270.
int spriteGetRotation(lua_State* L)
{
    lua_pushnumber(L, lua_checkSprite(L, 1)->rotation);
    return 1;
}

// Without arguments the scale goes back to 1, and with one argument both axes get it. The rotation
// is kept, because the copy is made anew from the source image with angle and scales together.
int spriteSetScale(lua_State* L)
{
    LuaSpriteProxy* p = lua_checkSprite(L, 1);
    float xs = lua_isnoneornil(L, 2) ? 1.0f : checkFinite(L, 2);
    float ys = lua_isnoneornil(L, 3) ? xs : checkFinite(L, 3);
    if (xs == p->xScale && ys == p->yScale) return 0;
    p->xScale = xs;
    p->yScale = ys;
    lua_applySpriteImageTransform(L, 1, 1);
    return 0;
}

int spriteGetScale(lua_State* L)
{
    LuaSpriteProxy* p = lua_checkSprite(L, 1);
    lua_pushnumber(L, p->xScale);
    lua_pushnumber(L, p->yScale);
    return 2;
}

int spriteSetCenter(lua_State* L)
{
    LuaSpriteProxy* p = lua_checkSprite(L, 1);
    float x, y;
    if (!lua_spriteReadXY(L, 2, &x, &y)) {
        LuaPoint* pt = lua_checkPoint(L, 2);
        x = pt->x, y = pt->y;
    }
    // Stored as given so that a later rotation or scale can work out the sprite's own centre
    // again.
    p->centerX = x;
    p->centerY = y;
    applyCentre(L, 1);
    lua_updateSpriteFields(L, LuaSpriteProxy_sprite(p), 1);
    return 0;
}

// Reads the sprite's own centre, which differs from the one passed to setCenter while an
// off-middle centre is turned with a rotated image.
int spriteGetCenter(lua_State* L)
{
    VUVEdadov* s = lua_checkSpriteArg(L, 1);
    lua_pushnumber(L, s->centerX);
    lua_pushnumber(L, s->centerY);
    return 2;
}

int spriteGetCenterPoint(lua_State* L)
{
    VUVEdadov* s = lua_checkSpriteArg(L, 1);
    lua_pushPoint(L, s->centerX, s->centerY);
    return 1;
}

int spriteSetImageFlip(lua_State* L)
{
    VUVEdadov* s = lua_checkSpriteArg(L, 1);
    int flip = gfx_flipArgument(L, 2);
    // With a true third argument the collision rectangle is mirrored along with the image. This
    // must come before the new flip is stored, since it depends on the old one.
    if (lua_toboolean(L, 3) && flip >= 0 && flip <= 3) {
        // The exclusive or leaves just the axes whose flip changes, bit 0 for x and bit 1 for y,
        // so setting the same flip again does not move the rectangle.
        int changed = VUVEdadov_getBitmapFlip(s) ^ flip;
        LCDRect r = VUVEdadov_getCollideRect(s);
        // In a sprite 32 wide, a rectangle at x 4 with width 10 moves to 32 - 14 = 18, and
        // flipping back gives 32 - 28 = 4 again.
        if (changed & 1) r.x = s->width - (r.x + r.width);
        if (changed & 2) r.y = s->height - (r.y + r.height);
        vc_sprite_setCollideRect(s, r);
    }
    VUVEdadov_setBitmapFlip(s, flip);
    return 0;
}

int spriteGetImageFlip(lua_State* L)
{
    lua_pushinteger(L, VUVEdadov_getBitmapFlip(lua_checkSpriteArg(L, 1)));
    return 1;
}

int spriteSetTilemap(lua_State* L)
{
    lua_checkSprite(L, 1);
    if (lua_isnoneornil(L, 2)) {
        lua_setSpriteTilemap(L, 1, 0);
        return 0;
    }
    // Raises a Lua error for other types; lua_setSpriteTilemap casts the userdata without a test
    // of its own.
    luaL_checkudata(L, 2, kLuaTilemapClass);
    lua_setSpriteTilemap(L, 1, 2);
    return 0;
}

// ---- stencils ----

int spriteSetStencilImage(lua_State* L)
{
    lua_checkSprite(L, 1);
    if (lua_isnoneornil(L, 2)) {
        lua_setSpriteStencil(L, 1, 0, 0);
        return 0;
    }
    LCDBitmap* b = gfx_imageBitmap(gfx_checkImageObject(L, 2));
    int tile = lua_toboolean(L, 3);
    // Applies to tiled stencils only: a width of 64 passes, 48 is an error, and an untiled image
    // may have any width.
    if (tile && b != nullptr && gfx_fullWidth(b) % 32 != 0)
        return luaL_error(L, "tiled stencil images must have width equal to a multiple of 32");
    lua_setSpriteStencil(L, 1, 2, tile);
    return 0;
}

int spriteSetStencilPattern(lua_State* L)
{
    lua_checkSprite(L, 1);
    LCDBitmap* b = gfx_buildStencilPattern(L, 2);
    // Wraps the pattern in a new image on top of the stack. The stencil user value then holds the
    // reference that keeps it alive once this call has returned.
    gfx_pushNewImage(L, b);
    lua_setSpriteStencil(L, 1, lua_gettop(L), 1);
    return 0;
}

int spriteClearStencil(lua_State* L)
{
    lua_checkSprite(L, 1);
    lua_setSpriteStencil(L, 1, 0, 0);
    return 0;
}

// ---- geometry ----

void readPoint(lua_State* L, int i, float* x, float* y)
{
    if (lua_spriteReadXY(L, i, x, y)) return;
    LuaPoint* p = lua_checkPoint(L, i);
    *x = p->x;
    *y = p->y;
}

int spriteMoveTo(lua_State* L)
{
    VUVEdadov* s = lua_checkSpriteArg(L, 1);
    float x, y;
    readPoint(L, 2, &x, &y);
    VUVEdadov_setPosition(s, x, y);
    lua_updateSpriteFields(L, s, 1);
    return 0;
}

int spriteMoveBy(lua_State* L)
{
    VUVEdadov* s = lua_checkSpriteArg(L, 1);
    float dx, dy;
    readPoint(L, 2, &dx, &dy);
    // Adds to the position in the C sprite, not to the x and y fields of the Lua table, which are
    // only refreshed from it afterwards.
    VUVEdadov_setPosition(s, s->x + dx, s->y + dy);
    lua_updateSpriteFields(L, s, 1);
    return 0;
}

int spriteSetSize(lua_State* L)
{
    VUVEdadov* s = lua_checkSpriteArg(L, 1);
    float w, h;
    // Two numbers or a size object; in the number form a missing height is a Lua error.
    if (lua_isnumber(L, 2)) {
        w = luaL_checknumber(L, 2);
        h = luaL_checknumber(L, 3);
    } else {
        LuaSize* z = lua_checkSize(L, 2);
        w = z->width, h = z->height;
    }
    // Sizes set here go through VUVEdadov_truncate to whole pixels, while setBounds passes its
    // floats on unchanged.
    VUVEdadov_setSize(s, VUVEdadov_truncate(w), VUVEdadov_truncate(h));
    lua_updateSpriteFields(L, s, 1);
    return 0;
}

int spriteSetBounds(lua_State* L)
{
    VUVEdadov* s = lua_checkSpriteArg(L, 1);
    float x, y, w, h;
    if (!lua_spriteReadRect(L, 2, &x, &y, &w, &h)) {
        LuaRect* r = lua_checkRect(L, 2);
        x = r->x, y = r->y, w = r->width, h = r->height;
    }
    VUVEdadov_setBounds(s, LCDRect{x, y, w, h});
    lua_updateSpriteFields(L, s, 1);
    return 0;
}

int spriteGetPosition(lua_State* L)
{
    VUVEdadov* s = lua_checkSpriteArg(L, 1);
    lua_pushnumber(L, s->x);
    lua_pushnumber(L, s->y);
    return 2;
}

int spriteGetSize(lua_State* L)
{
    VUVEdadov* s = lua_checkSpriteArg(L, 1);
    lua_pushnumber(L, s->width);
    lua_pushnumber(L, s->height);
    return 2;
}

int spriteGetBounds(lua_State* L)
{
    LCDRect b = VUVEdadov_getBounds(lua_checkSpriteArg(L, 1));
    lua_pushnumber(L, b.x);
    lua_pushnumber(L, b.y);
    lua_pushnumber(L, b.width);
    lua_pushnumber(L, b.height);
    return 4;
}

int spriteGetBoundsRect(lua_State* L)
{
    LCDRect b = VUVEdadov_getBounds(lua_checkSpriteArg(L, 1));
    lua_pushRect(L, b.x, b.y, b.width, b.height);
    return 1;
}

}  // namespace

// Compares the two userdata by address. An untransformed image sits in both slots and clears the
// flag, a rotated or scaled copy differs from its source and sets it, and a sprite without a
// source clears it.
void lua_noteSpriteShownCopy(lua_State* L, int proxyIndex)
{
    // Made absolute first, because the pushes below would shift what a negative index refers to.
    proxyIndex = lua_absindex(L, proxyIndex);
    VUVEdadov* s = LuaSpriteProxy_sprite(proxyAt(L, proxyIndex));
    const void* shown = nullptr;
    if (lua_getiuservalue(L, proxyIndex, kSpriteUVShown) == LUA_TUSERDATA) shown = lua_touserdata(L, -1);
    bool copy = lua_getiuservalue(L, proxyIndex, kSpriteUVSource) == LUA_TUSERDATA && lua_touserdata(L, -1) != shown;
    lua_pop(L, 2);
    s->flags = (uint16_t)(copy ? s->flags | kSpriteShowsCopy : s->flags & ~kSpriteShowsCopy);
}

void lua_setSpriteImage(lua_State* L, int proxyIndex, int imageIndex, int flip, float xs, float ys)
{
    proxyIndex = lua_absindex(L, proxyIndex);
    LuaSpriteProxy* p = proxyAt(L, proxyIndex);
    VUVEdadov* s = LuaSpriteProxy_sprite(p);
    // Clearing drops both images and goes back to the draw callback. Angle and scales stay in the
    // proxy, so the next image set is transformed by them.
    if (imageIndex == 0 || lua_isnoneornil(L, imageIndex)) {
        VUVEdadov_setDrawFunction(s, lua_spriteDrawCallback, nullptr);
        lua_pushnil(L);
        lua_setiuservalue(L, proxyIndex, kSpriteUVShown);
        lua_pushnil(L);
        lua_setiuservalue(L, proxyIndex, kSpriteUVSource);
        lua_noteSpriteShownCopy(L, proxyIndex);
        return;
    }
    imageIndex = lua_absindex(L, imageIndex);
    LCDBitmap* b = lua_checkImage(L, imageIndex);
    lua_getiuservalue(L, proxyIndex, kSpriteUVSource);
    // Raw equality means the very same image object, not equal pixels.
    bool same = lua_rawequal(L, -1, imageIndex);
    lua_pop(L, 1);
    // Nothing needs rebuilding for the same image at the same scale. The angle is not compared,
    // since setRotation applies its own changes at once.
    if (same && xs == p->xScale && ys == p->yScale) {
        VUVEdadov_setBitmapFlip(s, flip);
        // The image object is the same but its pixels may have changed, so the sprite still has to
        // be redrawn.
        if (b && (b->flags & kBitmapDrawnInto)) VUVEdadov_markDirty(s);
        return;
    }
    // Has to be in place before the transform is applied, which reads the image from this user
    // value and not from the stack.
    lua_pushvalue(L, imageIndex);
    lua_setiuservalue(L, proxyIndex, kSpriteUVSource);
    p->xScale = xs;
    p->yScale = ys;
    lua_applySpriteImageTransform(L, proxyIndex, 1);
    VUVEdadov_setBitmapFlip(s, flip);
}

// Builds the shown bitmap from the source each time, so quality lost in one rotation or scale does
// not carry into the next.
void lua_applySpriteImageTransform(lua_State* L, int proxyIndex, int updateFields)
{
    proxyIndex = lua_absindex(L, proxyIndex);
    LuaSpriteProxy* p = proxyAt(L, proxyIndex);
    VUVEdadov* s = LuaSpriteProxy_sprite(p);
    LCDBitmap* src = bitmapInUservalue(L, proxyIndex, kSpriteUVSource);
    // With no image to transform, as for a tile map, the new values simply wait in the proxy;
    // centre and fields are still brought up to date.
    if (src == nullptr) {
        lua_noteSpriteShownCopy(L, proxyIndex);
        applyCentre(L, proxyIndex);
        if (updateFields) lua_updateSpriteFields(L, s, proxyIndex);
        return;
    }
    if (p->rotation != 0 || p->xScale != 1 || p->yScale != 1) {
        int size = 0;
        LCDBitmap* copy = p->rotation != 0 ? LCDBitmap_newRotated(src, &size, p->rotation, p->xScale, p->yScale)
                                           : LCDBitmap_newScaled(src, &size, p->xScale, p->yScale);
        if (copy == nullptr) luaL_error(L, "lua_applySpriteImageTransform() failed: out of memory");
        lua_pushImage(L, copy, size);
    } else {
        // At angle 0 and scale 1 the source itself is shown, with no copy made.
        lua_getiuservalue(L, proxyIndex, kSpriteUVSource);
    }
    // The sprite moves to the new bitmap before the user value is replaced: until then the old
    // copy is still referenced, so the sprite does not point at a collected one.
    VUVEdadov_setBitmap(s, gfx_imageBitmap((LuaProxyObject*)lua_touserdata(L, -1)));
    lua_setiuservalue(L, proxyIndex, kSpriteUVShown);
    lua_noteSpriteShownCopy(L, proxyIndex);
    // Needs both user values settled, since it compares the sizes of source and shown copy.
    applyCentre(L, proxyIndex);
    if (updateFields) lua_updateSpriteFields(L, s, proxyIndex);
}

void lua_setSpriteTilemap(lua_State* L, int proxyIndex, int mapIndex)
{
    proxyIndex = lua_absindex(L, proxyIndex);
    VUVEdadov* s = LuaSpriteProxy_sprite(proxyAt(L, proxyIndex));
    if (mapIndex == 0 || lua_isnoneornil(L, mapIndex)) {
        VUVEdadov_setDrawFunction(s, lua_spriteDrawCallback, nullptr);
        lua_pushnil(L);
        lua_setiuservalue(L, proxyIndex, kSpriteUVShown);
        lua_noteSpriteShownCopy(L, proxyIndex);
        return;
    }
    mapIndex = lua_absindex(L, mapIndex);
    LCDTilemap* map = (LCDTilemap*)((LuaProxyObject*)lua_touserdata(L, mapIndex))->object;
    // A map proxy without a map leaves the sprite as it was.
    if (map == nullptr) return;
    VUVEdadov_setTilemap(s, map);
    // The map's pixel size is taken only when the sprite has no area yet; one already set to 100
    // by 100 keeps that size.
    if (s->width == 0 || s->height == 0) {
        int w = 0, h = 0;
        LCDTilemap_getPixelSize(map, &w, &h);
        VUVEdadov_setSize(s, w, h);
    }
    // The reference keeps the map from being collected while the sprite draws from it.
    lua_pushvalue(L, mapIndex);
    lua_setiuservalue(L, proxyIndex, kSpriteUVShown);
    // The source image no longer shows: a later setImage with it must set it.
    lua_pushnil(L);
    lua_setiuservalue(L, proxyIndex, kSpriteUVSource);
    lua_noteSpriteShownCopy(L, proxyIndex);
    lua_updateSpriteFields(L, s, proxyIndex);
}

void lua_setSpriteStencil(lua_State* L, int proxyIndex, int imageIndex, int tile)
{
    proxyIndex = lua_absindex(L, proxyIndex);
    VUVEdadov* s = LuaSpriteProxy_sprite(proxyAt(L, proxyIndex));
    if (imageIndex == 0) {
        // The sprite lets go of the stencil before the reference that keeps its image alive is
        // dropped.
        VUVEdadov_setStencil(s, nullptr, 0);
        lua_pushnil(L);
        lua_setiuservalue(L, proxyIndex, kSpriteUVStencil);
        return;
    }
    imageIndex = lua_absindex(L, imageIndex);
    LCDBitmap* b = lua_checkImage(L, imageIndex);
    if (b) {
        // Tiling is marked on the bitmap, not on the sprite, so sprites sharing one stencil image
        // share the mark and the latest call decides. That is why the untiled case clears it
        // explicitly.
        if (tile) b->stencilFlags |= kStencilTiled;
        else b->stencilFlags &= (uint8_t)~kStencilTiled;
    }
    VUVEdadov_setStencil(s, b, 0);
    lua_pushvalue(L, imageIndex);
    lua_setiuservalue(L, proxyIndex, kSpriteUVStencil);
}

// Maps script method names to the functions above; the null entry ends the list.
const luaL_Reg lua_spriteTransformFunctions[] = {
    {"setImage", spriteSetImage, 0},
    {"getImage", spriteGetImage, 0},
    {"setRotation", spriteSetRotation, 0},
    {"getRotation", spriteGetRotation, 0},
    {"setScale", spriteSetScale, 0},
    {"getScale", spriteGetScale, 0},
    {"setCenter", spriteSetCenter, 0},
    {"getCenter", spriteGetCenter, 0},
    {"getCenterPoint", spriteGetCenterPoint, 0},
    {"setImageFlip", spriteSetImageFlip, 0},
    {"getImageFlip", spriteGetImageFlip, 0},
    {"setTilemap", spriteSetTilemap, 0},
    {"setStencilImage", spriteSetStencilImage, 0},
    {"setStencilPattern", spriteSetStencilPattern, 0},
    {"clearStencil", spriteClearStencil, 0},
    {"moveTo", spriteMoveTo, 0},
    {"moveBy", spriteMoveBy, 0},
    {"setSize", spriteSetSize, 0},
    {"setBounds", spriteSetBounds, 0},
    {"getPosition", spriteGetPosition, 0},
    {"getSize", spriteGetSize, 0},
    {"getBounds", spriteGetBounds, 0},
    {"getBoundsRect", spriteGetBoundsRect, 0},
    {nullptr, nullptr, 0},
};
