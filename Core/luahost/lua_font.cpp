// vantorix.graphics.font and the text functions of vantorix.graphics: font
// objects (proxies owning an LCDFont block), the current family in the
// drawing state, the three system fonts every game falls back on and the UI
// fonts of system games, all loaded on first need and kept (retained) until
// the next game state. Text is always handed to the engine as UTF-8.
#include "foundation/buffer_origin.h"
#include "luahost/lua_file.h"
#include "luahost/lua_graphics_internal.h"

#include <string.h>
#include <strings.h>

#include "foundation/allocator.h"
#include "foundation/asset_reader.h"
#include "foundation/read_error.h"
#include "graphics/LCDText.h"
#include "luahost/lua_geometry.h"
#include "luahost/lua_host.h"
#include "foundation/sdk_version.h"

namespace {

// Without a host service for it, each name maps to 0, the value of kLanguageEnglish in the
// constants at the end.
int languageFromName(const char* name)
{
    return lua_hostServices.languageFromName ? lua_hostServices.languageFromName(name) : 0;
}

// The returned text is a heap block that the caller releases with vx_free once Lua has its copy;
// null means there is no text to show.
char* localizedText(const char* key, int language)
{
    return lua_hostServices.localizedText ? lua_hostServices.localizedText(key, language) : nullptr;
}

LuaGraphicsState& S = luaGraphicsState;

// The index is the font variant: 0 normal, 1 bold, 2 italic. S.fonts, systemFonts and the first
// three slots of a family use the same numbering, so the order must not change.
const char* const kSystemFontPaths[3] = {
    "/System/Fonts/Corvale-Sans-14-Light.vft",
    "/System/Fonts/Corvale-Sans-14-Bold.vft",
    "/System/Fonts/Corvale-Sans-14-Light-Oblique.vft",
};

// Retained font objects of the current game state; forgotten (not
// released) when a new state is set up, since the old one is gone.
LuaProxyObject* systemFonts[3];
// The slot numbers are handed out by the four UI font getters near the end of the file; a further
// getter needs its own slot and a larger array.
LuaProxyObject* uiFonts[4];

// Null for an empty slot and also for an object that fontGc has emptied, so callers test the
// result before they measure or draw.
LCDFont* fontOf(LuaProxyObject* p) { return p ? (LCDFont*)p->object : nullptr; }
LuaProxyObject* checkFont(lua_State* L, int i) { return (LuaProxyObject*)luaL_checkudata(L, i, kLuaFontClass); }

// Loads a compiled font and leaves a new owned object on the stack, or
// returns null with nothing pushed.
LuaProxyObject* loadFontObject(lua_State* L, const char* path)
{
    int size = 0;
    LCDFont* font = (LCDFont*)vx_loadDataAtPath(path, kAssetFont, &size);
    if (font == nullptr) return nullptr;
    lua_pushFont(L, font, size);
    return (LuaProxyObject*)lua_touserdata(L, -1);
}

// Pushes a retained font through its registry anchor.
void pushAnchored(lua_State* L, LuaProxyObject* font)
{
    // A retained object is reached from C by a bare pointer, and the registry reference is what
    // turns that pointer back into a Lua value. Without one there is nothing to push, and the
    // error leaves this function.
    if (font->anchor == LUA_NOREF || font->anchor == LUA_REFNIL) luaL_error(L, "was expecting font to have a ref");
    lua_rawgeti(L, LUA_REGISTRYINDEX, font->anchor);
}

// Replaces *slot with the object on top of the stack (popped).
void retainInto(lua_State* L, LuaProxyObject** slot)
{
    // The object stays on the stack until the end, so the collector can't take it before it is
    // retained. The new object is retained before the old one is released, and storing the same
    // object again leaves its retain count as it was.
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, -1);
    if (p != *slot) {
        lua_retain(L, p);
        if (*slot != nullptr) lua_release(L, *slot);
        *slot = p;
    }
    lua_pop(L, 1);
}

// Strings match without regard to case, so "BOLD" gives 1. Whatever isn't recognised gives 0
// instead of an error: a numeric string such as "1", the float 2.0 and the integer 7 all select
// the normal variant.
int variantArgument(lua_State* L, int i)
{
    if (lua_type(L, i) == LUA_TSTRING) {
        const char* s = lua_tostring(L, i);
        if (strcasecmp(s, "bold") == 0) return 1;
        if (strcasecmp(s, "italic") == 0) return 2;
        return 0;
    }
    if (lua_isinteger(L, i)) {
        lua_Integer v = lua_tointeger(L, i);
        return v == 1 || v == 2 ? (int)v : 0;
    }
    return 0;
}

// Trailing text options from index i while they are integers (numbers
// when `numbers`): wrap (top byte 1), alignment (top byte 2), else leading.
struct TextOptions {
    int wrap = kTextWrapWord;
    int alignment = kTextAlignLeft;
    int leading = 0;
};

// Options are told apart by value and not by position, so they may come in any order, and a later
// one of the same kind replaces an earlier one. The loop ends at the first argument of another
// type.
TextOptions readOptions(lua_State* L, int i, bool numbers)
{
    TextOptions o;
    for (; numbers ? lua_isnumber(L, i) : lua_isinteger(L, i); i++) {
        int32_t v = (int32_t)(numbers ? (lua_Integer)gfx_trunc(lua_tonumber(L, i)) : lua_tointeger(L, i));
        // The top byte is the kind and the low 24 bits the value: 0x02000001 sets alignment 1. A
        // small negative leading such as -2 is 0xFFFFFFFE, whose top byte is 0xFF, so both 0 and
        // 0xFF mean plain leading. Other tags are skipped.
        uint32_t tag = (uint32_t)v >> 24;
        if (tag == 1) o.wrap = v & 0xFFFFFF;
        else if (tag == 2) o.alignment = v & 0xFFFFFF;
        else if (tag == 0 || tag == 0xFF) o.leading = v;
    }
    return o;
}

// The limit is 0xFFFFFF, the largest number with an empty top byte. A tagged option starts at
// 0x01000000 and a negative leading is below 0, so neither can be mistaken for a width or height.
bool sizeInRange(lua_State* L, int i)
{
    if (!lua_isnumber(L, i)) return false;
    float v = lua_tonumber(L, i);
    return v >= 0 && v <= 16777215.0f;
}

// The six-font family of a text call: current (or overriding) fonts, then
// the system fonts as fallbacks.
LCDFontFamily familyFor(lua_State* L, int tableIndex)
{
    // This must come first, because slots 3 to 5 are filled from systemFonts. A system font that
    // couldn't be loaded leaves a null in its slot.
    gfx_ensureSystemFonts(L);
    LCDFontFamily f;
    for (int v = 0; v < 3; v++) {
        f.fonts[v] = fontOf(S.fonts[v]);
        f.fonts[v + 3] = fontOf(systemFonts[v]);
    }
    if (tableIndex > 0 && lua_type(L, tableIndex) == LUA_TTABLE) {
        // The table is read at keys 0, 1 and 2, the variant numbers, and not from 1 as Lua lists
        // are. A key without a font object keeps the current font of that variant.
        for (int v = 0; v < 3; v++) {
            lua_rawgeti(L, tableIndex, v);
            if (LuaProxyObject* p = (LuaProxyObject*)luaL_testudata(L, -1, kLuaFontClass)) f.fonts[v] = fontOf(p);
            lua_pop(L, 1);
        }
    }
    return f;
}

// The height is counted from the requested top when that lies above the drawn rectangle: with top
// 10 and rows 12 to 30 the result is 20, not 18. An empty rectangle gives 0, 0.
int pushDrawnSize(lua_State* L, LCDIntRect r, int top)
{
    if (LCDIntRect_isEmpty(r)) {
        lua_pushinteger(L, 0);
        lua_pushinteger(L, 0);
    } else {
        lua_pushinteger(L, r.maxx - r.minx);
        lua_pushinteger(L, r.maxy - (top < r.miny ? top : r.miny));
    }
    return 2;
}

// ---- font class ----

int fontNew(lua_State* L)
{
    const char* path = lua_checkPath(L, 1);
    // A font that the import lookup finds under this path is returned as the same object, without
    // a second load. Anything else the lookup left on the stack is dropped by the settop below.
    if (lua_findImport(L, path) == LUA_TUSERDATA && luaL_testudata(L, -1, kLuaFontClass)) return 1;
    lua_settop(L, 1);
    // Cleared before loading so that the reason returned at the end can't stem from an earlier
    // read.
    vx_clearReadError();
    if (loadFontObject(L, path)) return 1;
    // A name in the image table style is tried again without its suffix: "fonts/Score-table-8-16"
    // becomes "fonts/Score". The shortened path needs its own NUL, hence the copy on the Lua
    // stack.
    if (const char* cut = strstr(path, "-table-")) {
        lua_pushlstring(L, path, (size_t)(cut - path));
        if (loadFontObject(L, lua_tostring(L, -1))) return 1;
    }
    lua_pushnil(L);
    const char* why = vx_getReadError();
    lua_pushstring(L, why ? why : "unknown error");
    return 2;
}

// Builds a table of fonts from a table of paths, both keyed 0 to 2. A path that can't be loaded
// leaves its key unset, and an argument that isn't a table gives an empty result; neither raises
// an error.
int fontNewFamily(lua_State* L)
{
    lua_newtable(L);
    if (lua_type(L, 1) != LUA_TTABLE) return 1;
    for (int v = 0; v < 3; v++) {
        lua_rawgeti(L, 1, v);
        // On success the stack holds result, path, font, so -3 is the result table and the store
        // pops the font. On failure nothing was pushed. Either way the path is on top for the pop
        // below.
        if (lua_type(L, -1) == LUA_TSTRING && loadFontObject(L, lua_checkPath(L, -1))) {
            lua_rawseti(L, -3, v);
        }
        lua_pop(L, 1);
    }
    return 1;
}

int fontGetTextWidth(lua_State* L)
{
    LCDFont* font = fontOf(checkFont(L, 1));
    size_t length = 0;
    const char* text = luaL_checklstring(L, 2, &length);
    // Measured with the tracking of the drawing state, as fontDrawText draws it, so the two agree.
    // A font object without a font measures 0.
    int w = font ? LCDFont_getTextWidth(font, text, (int)length, kUTF8Encoding, S.fontTracking, 0, nullptr) : 0;
    lua_pushinteger(L, w);
    return 1;
}

int fontDrawText(lua_State* L)
{
    LCDFont* font = fontOf(checkFont(L, 1));
    size_t length = 0;
    const char* text = luaL_checklstring(L, 2, &length);
    // Width and height start at 65535, which serves as no practical limit when the call gives no
    // size. next ends up as the index of the first text option.
    int x, y, w = 65535, h = 65535, next;
    if (LuaRect* r = (LuaRect*)luaL_testudata(L, 3, kLuaRectClass)) {
        x = gfx_trunc(r->x);
        y = gfx_trunc(r->y);
        w = gfx_trunc(r->width);
        h = gfx_trunc(r->height);
        next = 4;
    } else {
        x = gfx_round(luaL_checknumber(L, 3));
        y = gfx_round(luaL_checknumber(L, 4));
        next = 5;
        // Width and height count only as a pair. With 100, 50 after the position they are the
        // size; with -2 and a tagged option, or a single number, the arguments are left for
        // readOptions.
        if (sizeInRange(L, 5) && sizeInRange(L, 6)) {
            w = gfx_trunc(lua_tonumber(L, 5));
            h = gfx_trunc(lua_tonumber(L, 6));
            next = 7;
        }
    }
    TextOptions o = readOptions(L, next, true);
    if (font == nullptr) return pushDrawnSize(L, LCDIntRect_make(0, 0, 0, 0), y);
    // The rectangle is made from left, right, top, bottom, in that order, so the size is added to
    // the position here.
    LCDIntRect r = LCDFrame_drawText(gfx_frame(), font, text, (int)length, kUTF8Encoding,
                                     (LCDDrawMode)S.imageDrawMode, LCDIntRect_make(x, x + w, y, y + h),
                                     S.fontTracking, o.leading, o.wrap, o.alignment);
    return pushDrawnSize(L, r, y);
}

int fontGetHeight(lua_State* L)
{
    LCDFont* f = fontOf(checkFont(L, 1));
    lua_pushinteger(L, f ? LCDFont_getHeight(f) : 0);
    return 1;
}

int fontGetTracking(lua_State* L)
{
    LCDFont* f = fontOf(checkFont(L, 1));
    lua_pushinteger(L, f ? LCDFont_getTracking(f) : 0);
    return 1;
}

int fontSetTracking(lua_State* L)
{
    LCDFont* f = fontOf(checkFont(L, 1));
    int v = gfx_trunc(luaL_checknumber(L, 2));
    if (f) LCDFont_setTracking(f, (int8_t)v);
    return 0;
}

int fontGetLeading(lua_State* L)
{
    LCDFont* f = fontOf(checkFont(L, 1));
    lua_pushinteger(L, f ? LCDFont_getLeading(f) : 0);
    return 1;
}

int fontSetLeading(lua_State* L)
{
    LCDFont* f = fontOf(checkFont(L, 1));
    int v = gfx_trunc(luaL_checknumber(L, 2));
    if (f) LCDFont_setLeading(f, (int8_t)v);
    return 0;
}

// Decodes the first UTF-8 character. For E2 82 AC extra is 2 and the lead byte keeps 0xE2 & 0x0F =
// 2; the next bytes make it 0x82 and then 0x20AC. An empty string gives 0.
uint32_t firstCodepoint(const unsigned char* s, size_t n)
{
    if (n == 0) return 0;
    unsigned c = s[0];
    // A byte that starts no sequence of two to four bytes, such as ASCII or a stray continuation
    // byte, counts as a character of its own value.
    int extra = c >= 0xC0 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF7 ? 3 : 0;
    if (extra == 0) return c;
    uint32_t cp = c & (0x3F >> extra);
    for (int i = 1; i <= extra; i++) {
        // A sequence cut short by the end of the string or by a wrong byte gives 0, so no byte
        // past n is read.
        if ((size_t)i >= n || (s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    return cp;
}

int fontGetGlyph(lua_State* L)
{
    LCDFont* f = fontOf(checkFont(L, 1));
    uint32_t c;
    if (lua_type(L, 2) == LUA_TSTRING) {
        size_t n = 0;
        const char* s = lua_tolstring(L, 2, &n);
        c = firstCodepoint((const unsigned char*)s, n);
    } else if (lua_type(L, 2) == LUA_TNUMBER) {
        c = (uint32_t)gfx_trunc(lua_tonumber(L, 2));
    } else {
        return luaL_typeerror(L, 2, "string or number");
    }
    LCDFontGlyph* g = f ? LCDFont_getGlyph(f, c) : nullptr;
    if (g == nullptr) return 0;  // a character neither the font nor its backup has
    LCDBitmap* b = LCDFontGlyph_getBitmap(g);
    lua_pushBorrowedImage(L, b);
    lua_pushvalue(L, 1);
    // The image only borrows its bitmap from the font. Keeping the font as a user value of the
    // image stops the collector from freeing the font while the image is still reachable.
    lua_setiuservalue(L, -2, 2);
    lua_pushinteger(L, LCDFontGlyph_getAdvance(g));
    return 2;
}

int fontGc(lua_State* L)
{
    LuaProxyObject* p = checkFont(L, 1);
    if (!lua_infinalizer(L)) return 0;  // the drawing state may hold it: only the collector frees
    // A proxy that doesn't own its font leaves the block alone. Both origins are removed before
    // the free, since the second is found through the font block itself.
    if (LuaProxyObject_ownsObject(p) && p->object != nullptr) {
        RemoveBufferOrigin(p->object);
        RemoveBufferOrigin(((LCDFont*)p->object)->data);
        vx_free(p->object);
    }
    // A method called on the object after this finds null through fontOf and takes its no-font
    // path.
    p->object = nullptr;
    return 0;
}

// ---- UI fonts ----

int uiFont(lua_State* L, int slot, const char* path)
{
    // The first successful call fills the slot and later calls push the same object. A failed load
    // leaves the slot empty, so the next call tries again.
    if (uiFonts[slot] != nullptr) {
        pushAnchored(L, uiFonts[slot]);
        return 1;
    }
    if (path == nullptr) {
        // No built-in font in this runtime yet: the system regular font serves.
        LuaProxyObject* regular = gfx_systemFont(L, 0);
        if (regular == nullptr) {
            lua_pushnil(L);
            return 1;
        }
        pushAnchored(L, regular);
    } else if (loadFontObject(L, path) == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    // retainInto pops what it stores, so a copy is stored and the original stays as the result. In
    // slot 0 this retains the regular system font once more, separately from systemFonts.
    lua_pushvalue(L, -1);
    retainInto(L, &uiFonts[slot]);
    return 1;
}

// Draws or measures text with the family; shared by drawText and
// drawLocalizedText, the text at 1.
int drawTextWithArguments(lua_State* L)
{
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    int x, y, w = 65535, h = 65535, next;
    if (LuaRect* r = (LuaRect*)luaL_testudata(L, 2, kLuaRectClass)) {
        x = gfx_trunc(r->x);
        y = gfx_trunc(r->y);
        w = gfx_trunc(r->width);
        h = gfx_trunc(r->height);
        next = 3;
    } else {
        x = gfx_round(luaL_checknumber(L, 2));
        y = gfx_round(luaL_checknumber(L, 3));
        next = 4;
        // A size needs at least five arguments here and must be a valid pair; otherwise the
        // argument at 4 is read as the family or as the first option.
        if (lua_gettop(L) > 4 && sizeInRange(L, 4) && sizeInRange(L, 5)) {
            w = gfx_trunc(lua_tonumber(L, 4));
            h = gfx_trunc(lua_tonumber(L, 5));
            next = 6;
        }
    }
    int familyIndex = 0;
    // A nil in the family's place is stepped over, so that the options after it are still read;
    // without this readOptions would stop at once.
    if (lua_type(L, next) == LUA_TTABLE) familyIndex = next++;
    else if (lua_isnil(L, next) && !lua_isnone(L, next)) next++;
    LCDFontFamily family = familyFor(L, familyIndex);
    // Only integers count as options here, so a float such as 2.0 ends the list, whereas
    // fontDrawText also takes floats.
    TextOptions o = readOptions(L, next, false);
    LCDIntRect r = LCDFrame_drawTextWithFamily(gfx_frame(), &family, text, (int)length, kUTF8Encoding,
                                               (LCDDrawMode)S.imageDrawMode, LCDIntRect_make(x, x + w, y, y + h),
                                               S.fontTracking, o.leading, o.wrap, o.alignment);
    return pushDrawnSize(L, r, y);
}

// A string is looked up as a language name even if it looks like a number. Any other value must
// convert to an integer, or an argument error is raised.
int languageArgument(lua_State* L, int i)
{
    if (lua_type(L, i) == LUA_TSTRING) return languageFromName(lua_tostring(L, i));
    return (int)luaL_checkinteger(L, i);
}

}  // namespace

// The new object takes over the font block. The size is shifted left by one to leave the low bit
// for ownership: 1000 is stored as 2000 before the flag is added. fontGc frees the block on the
// strength of that flag.
extern "C" void lua_pushFont(lua_State* L, LCDFont* font, int size)
{
    LuaProxyObject* p = lua_pushObject(L, font, kLuaFontClass);
    p->sizeAndOwnership = ((uint32_t)size << 1) | kLuaProxyOwned;
}

void gfx_forgetFontCaches(void)
{
    for (LuaProxyObject*& p : systemFonts) p = nullptr;
    for (LuaProxyObject*& p : uiFonts) p = nullptr;
}

// Once all three fonts are loaded this costs three pointer tests, so each text call can afford it.
// A font that fails to load stays null and is tried again on the next call.
void gfx_ensureSystemFonts(lua_State* L)
{
    for (int v = 0; v < 3; v++) {
        if (systemFonts[v] != nullptr) continue;
        if (loadFontObject(L, kSystemFontPaths[v]) != nullptr) retainInto(L, &systemFonts[v]);
    }
}

LuaProxyObject* gfx_systemFont(lua_State* L, int variant)
{
    gfx_ensureSystemFonts(L);
    return systemFonts[variant];
}

int gfx_lua_setFont(lua_State* L)
{
    if (lua_type(L, 1) == LUA_TTABLE) {
        for (int v = 0; v < 3; v++) {
            lua_rawgeti(L, 1, v);
            // retainInto pops the entry itself, so only an entry that is no font needs a pop here.
            // Variants missing from the table keep their current font.
            if (luaL_testudata(L, -1, kLuaFontClass)) retainInto(L, &S.fonts[v]);
            else lua_pop(L, 1);
        }
        return 0;
    }
    if (luaL_testudata(L, 1, kLuaFontClass)) {
        int v = variantArgument(L, 2);
        // Copied because retainInto pops what it stores. An argument that is neither a table nor a
        // font changes nothing and raises no error.
        lua_pushvalue(L, 1);
        retainInto(L, &S.fonts[v]);
    }
    return 0;
}

// Returns the font a script set for the variant, or else the system one, which is loaded if need
// be. The result is nil if that load fails.
int gfx_lua_getFont(lua_State* L)
{
    int v = variantArgument(L, 1);
    LuaProxyObject* p = S.fonts[v] ? S.fonts[v] : gfx_systemFont(L, v);
    if (p == nullptr) lua_pushnil(L);
    else pushAnchored(L, p);
    return 1;
}

int gfx_lua_getSystemFont(lua_State* L)
{
    LuaProxyObject* p = gfx_systemFont(L, variantArgument(L, 1));
    if (p == nullptr) lua_pushnil(L);
    else pushAnchored(L, p);
    return 1;
}

int gfx_lua_drawText(lua_State* L) { return drawTextWithArguments(L); }

// Reads its arguments as drawTextWithArguments does, but without a position, so the family is at
// 2. Of the options only the leading has an effect on the result.
int gfx_lua_getTextSize(lua_State* L)
{
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    int next = 2, familyIndex = 0;
    if (lua_type(L, next) == LUA_TTABLE) familyIndex = next++;
    else if (lua_isnil(L, next) && !lua_isnone(L, next)) next++;
    LCDFontFamily family = familyFor(L, familyIndex);
    TextOptions o = readOptions(L, next, false);
    int height = 0;
    int width = LCDFontFamily_getTextWidth(&family, text, (int)length, kUTF8Encoding, S.fontTracking, o.leading,
                                           &height);
    lua_pushinteger(L, width);
    lua_pushinteger(L, height);
    return 2;
}

int gfx_lua_getLocalizedText(lua_State* L)
{
    const char* key = luaL_checkstring(L, 1);
    // With no language given the host receives 2, which is neither of the two kLanguage constants.
    int language = lua_isnoneornil(L, 2) ? 2 : languageArgument(L, 2);
    char* text = localizedText(key, language);
    // A key without a text returns the key itself, so a script has something to show;
    // drawLocalizedText returns nil in that case and draws nothing.
    if (text == nullptr) {
        lua_pushvalue(L, 1);
        return 1;
    }
    lua_pushstring(L, text);
    vx_free(text);
    return 1;
}

int gfx_lua_drawLocalizedText(lua_State* L)
{
    const char* key = luaL_checkstring(L, 1);
    int language = 2;
    int at = 0;  // the language argument's index, removed before drawing
    // Games built for an SDK below 20600 have the language at 4 whatever the other arguments are,
    // and a value of the wrong type there is an error.
    if (vx_gameSDKVersion < 20600) {
        if (!lua_isnoneornil(L, 4)) {
            language = languageArgument(L, 4);
            at = 4;
        }
    } else {
        // The language follows the position: at 3 after a rectangle, at 6 after x, y, width and
        // height, else at 4. A number above 1 at 4 is taken as a width, so (key, 10, 20, 200, 40,
        // 1) finds 1 at 6, and (key, 10, 20, 1) finds it at 4.
        int i = luaL_testudata(L, 2, kLuaRectClass) ? 3 : (lua_isnumber(L, 4) && lua_tonumber(L, 4) > 1) ? 6 : 4;
        if (lua_type(L, i) == LUA_TSTRING) {
            language = languageFromName(lua_tostring(L, i));
            // The range keeps out negative leadings and tagged options, which stay in place for
            // readOptions.
            at = i;
        } else if (lua_isinteger(L, i) && lua_tointeger(L, i) >= 0 && lua_tointeger(L, i) <= 16777215) {
            language = (int)lua_tointeger(L, i);
            at = i;
        }
    }
    char* text = localizedText(key, language);
    if (text == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    // With the language gone and the text put in the key's place, the stack has the layout of a
    // plain drawText call. The text lives on in slot 1 while it is drawn, so the heap block can be
    // freed before that.
    if (at > 0) lua_remove(L, at);
    lua_pushstring(L, text);
    vx_free(text);
    lua_replace(L, 1);
    return drawTextWithArguments(L);
}

int gfx_lua_getUIFont(lua_State* L) { return uiFont(L, 0, nullptr); }
int gfx_lua_getLargeUIFont(lua_State* L) { return uiFont(L, 1, "/System/Fonts/Tamsel-24-Medium.vft"); }
int gfx_lua_getUIFont10Bold(lua_State* L) { return uiFont(L, 2, "/System/Fonts/Tamsel-10-Bold.vft"); }
int gfx_lua_getUIFont11Bold(lua_State* L) { return uiFont(L, 3, "/System/Fonts/Tamsel-11-Bold.vft"); }

const luaL_Reg gfx_fontFunctions[] = {
    {"__gc", fontGc, 0},
    {"new", fontNew, 0},
    {"newFamily", fontNewFamily, 0},
    {"getTextWidth", fontGetTextWidth, 0},
    {"drawText", fontDrawText, 0},
    {"getHeight", fontGetHeight, 0},
    {"getTracking", fontGetTracking, 0},
    {"setTracking", fontSetTracking, 0},
    {"getLeading", fontGetLeading, 0},
    {"setLeading", fontSetLeading, 0},
    {"getGlyph", fontGetGlyph, 11200},
    {nullptr, nullptr, 0},
};

#define FONTCONST(name, v) {name, LUAL_CONST_INTEGER, {v}, 0}
// The variant values are the ones variantArgument accepts and the keys used in font family tables.
const luaL_Const gfx_fontConstants[] = {
    FONTCONST("kVariantNormal", 0),   FONTCONST("kVariantBold", 1),    FONTCONST("kVariantItalic", 2),
    FONTCONST("kLanguageEnglish", 0), FONTCONST("kLanguageJapanese", 1), {nullptr, 0, {0}, 0},
};
