// vantorix.display: the display settings word of the Lua graphics state's
// screen frame (inversion, scale, mosaic, offset), flipping, the refresh
// rate and loading a full-screen image straight into the working frame.
#include "luahost/lua_file.h"
#include "luahost/lua_host.h"
#include "luahost/lua_graphics_internal.h"

#include <string.h>

#include "foundation/asset_reader.h"
#include "foundation/platform.h"
#include "foundation/read_error.h"
#include "luahost/lua_geometry.h"

namespace {

// The frame is looked up again on each call, not kept, so a binding acts on whichever frame
// gfx_getScreenFrame returns at that moment.
LCDFrame* screen() { return gfx_getScreenFrame(); }
// The scale as a power of two: shift s stands for scale 1 << s, so the getters divide the 400 by
// 240 screen with a right shift. At shift 2 the size reads 100 by 60.
int shift() { return LCDFrame_scaleShift(screen()); }

int flush(lua_State*)
{
    platform_display();
    return 0;
}

int getRect(lua_State* L)
{
    lua_pushRect(L, 0, 0, (float)(400 >> shift()), (float)(240 >> shift()));
    return 1;
}

int getHeight(lua_State* L)
{
    lua_pushinteger(L, 240 >> shift());
    return 1;
}

int getWidth(lua_State* L)
{
    lua_pushinteger(L, 400 >> shift());
    return 1;
}

int getSize(lua_State* L)
{
    lua_pushinteger(L, 400 >> shift());
    lua_pushinteger(L, 240 >> shift());
    return 2;
}

int getInverted(lua_State* L)
{
    lua_pushboolean(L, LCDFrame_isInverted(screen()));
    return 1;
}

int setInverted(lua_State* L)
{
    // A boolean is taken as it is. Anything else must be an integer, of which only bit 0 counts: 2
    // gives 0 and 3 gives 1. A missing argument raises.
    int flag = lua_isboolean(L, 1) ? lua_toboolean(L, 1) : (int)(luaL_checkinteger(L, 1) & 1);
    LCDFrame_setInverted(screen(), flag);
    return 0;
}

int getMosaic(lua_State* L)
{
    lua_pushinteger(L, LCDFrame_mosaicX(screen()));
    lua_pushinteger(L, LCDFrame_mosaicY(screen()));
    return 2;
}

int setMosaic(lua_State* L)
{
    int x = gfx_trunc(luaL_checknumber(L, 1));
    // With one argument y takes the truncated x, so setMosaic(2) equals setMosaic(2, 2).
    int y = lua_isnoneornil(L, 2) ? x : gfx_trunc(luaL_checknumber(L, 2));
    LCDFrame_setMosaic(screen(), x, y);
    return 0;
}

int getOffset(lua_State* L)
{
    lua_pushinteger(L, LCDFrame_offsetX(screen()));
    lua_pushinteger(L, LCDFrame_offsetY(screen()));
    return 2;
}

int setOffset(lua_State* L)
{
    int x = gfx_round(luaL_checknumber(L, 1)), y = gfx_round(luaL_checknumber(L, 2));
    LCDFrame_setOffset(screen(), x, y);
    return 0;
}

int getRefreshRate(lua_State* L)
{
    lua_pushnumber(L, lua_hostServices.getRefreshRate ? lua_hostServices.getRefreshRate() : 0.0f);
    return 1;
}

int setRefreshRate(lua_State* L)
{
    float rate = luaL_checknumber(L, 1);
    // Only NaN differs from itself; it is refused before it can reach the host.
    if (rate != rate) return luaL_argerror(L, 1, "not a number");
    if (lua_hostServices.setRefreshRate) lua_hostServices.setRefreshRate(rate);
    return 0;
}

int getScale(lua_State* L)
{
    lua_pushinteger(L, 1 << shift());
    return 1;
}

// The shift is the number of halvings while above 1, read as unsigned. It
// is bounded at 3 (scale 8), the largest the two-bit field holds, so that
// scales above 8 and negative ones do not wrap round to another scale.
int setScale(lua_State* L)
{
    // Scale 5 halves to 2, then 1, which gives shift 2 and an effective scale of 4. Scales 0 and 1
    // skip the loop. -1 becomes 0xFFFFFFFF, takes 31 halvings and is held at 3.
    uint32_t scale = (uint32_t)gfx_trunc(luaL_checknumber(L, 1));
    int s = 0;
    while (scale > 1) {
        scale >>= 1;
        s++;
    }
    LCDFrame_setScale(screen(), s > 3 ? 3 : s);
    return 0;
}

int setFlipped(lua_State* L)
{
    // The host's own flip state is combined by exclusive or: while the host reports flipped,
    // setFlipped(true, false) reaches the LCD as (0, 1).
    int flipped = lua_hostServices.isFlipped && lua_hostServices.isFlipped() ? 1 : 0;
    LCD_setFlipped(lua_toboolean(L, 1) ^ flipped, lua_toboolean(L, 2) ^ flipped);
    return 0;
}

int loadImage(lua_State* L)
{
    const char* path = lua_checkPath(L, 1);
    LCDFrame* f = LCD_getFrame();
    LCDBitmap* b = f->bitmap;
    // The load writes straight into the frame's bitmap, so its first 16 bytes are saved to compare
    // and, if need be, put back.
    uint8_t kept[16];
    memcpy(kept, b, 16);
    void* buffer = b;
    int size = LCDBitmap_size(b);
    // Cleared first, so that the reason returned below comes from this load and not from an
    // earlier one.
    vx_clearReadError();
    if (vx_loadDataAtPathIntoBuffer(path, kAssetImage, &buffer, &size) != kAssetOK) {
        lua_pushboolean(L, 0);
        const char* why = vx_getReadError();
        lua_pushstring(L, why ? why : "unknown error");
        return 2;
    }
    // A changed header means the image does not describe the same bitmap as the frame. The frame's
    // own header must be back in place before the error leaves this function.
    if (memcmp(kept, b, 16) != 0) {
        memcpy(b, kept, 16);
        return luaL_error(L, "loaded file properties don't match framebuffer's");
    }
    // The pixels went in without a drawing call, so the whole height, rows 0 to 239, is marked by
    // hand.
    LCDFrame_markRowsDirty(f, 0, 239);
    lua_pushboolean(L, 1);
    return 1;
}

}  // namespace

const luaL_Reg gfx_displayFunctions[] = {
    {"flush", flush, 0},
    {"getRect", getRect, 0},
    {"getHeight", getHeight, 0},
    {"getWidth", getWidth, 0},
    {"getSize", getSize, 0},
    {"getInverted", getInverted, 0},
    {"setInverted", setInverted, 0},
    {"getMosaic", getMosaic, 0},
    {"setMosaic", setMosaic, 0},
    {"getOffset", getOffset, 0},
    {"setOffset", setOffset, 0},
    {"getRefreshRate", getRefreshRate, 0},
    {"setRefreshRate", setRefreshRate, 0},
    {"getScale", getScale, 0},
    {"setScale", setScale, 0},
    {"setFlipped", setFlipped, 0},
    {"loadImage", loadImage, 0},
    {nullptr, nullptr, 0},
};
