// The Lua graphics state and its context stack: a singly linked stack of
// saved states (newest first) with a free list of popped entries. The frame
// step pops everything before a fresh update and after one that returned,
// so contexts never outlive the update that pushed them.
#include "luahost/lua_graphics_state.h"

#include <string.h>

#include "foundation/allocator.h"
#include "foundation/sdk_version.h"
#include "graphics/LCDGraphicsContext.h"

#include "lauxlib.h"
#include "lua.h"

// Keeps the current drawing settings and a stack of saved copies that Lua scripts push and pop. A
// push copies the settings into an entry and may redirect drawing to an image; a pop copies them
// back and hands the entry's object references to the live state. Drawing code finds its frame
// through gfx_getDrawFrame, which picks the image frame while that frame has a bitmap, so setting
// or clearing this one pointer switches the target. lockFocus uses the same stack, with its
// entries flagged so that popContext refuses them.
LuaGraphicsState luaGraphicsState = {
    nullptr, {}, nullptr, kColorBlack, {0}, 0, kColorWhite, 0, 0, 1, 0, 0, 0, {nullptr, nullptr, nullptr}, nullptr,
};

namespace {
LuaGraphicsContext* stackTop = nullptr;
// Popped entries wait here for the next push, so the allocator is needed only when the nesting
// grows deeper than before.
LuaGraphicsContext* freeList = nullptr;

LuaGraphicsState& S = luaGraphicsState;

// Version 30099 still saves them, 30100 does not. Push and pop both ask, so an entry's
// displaySettings is read only where it was filled.
bool savesDisplaySettings() { return vx_gameSDKVersion <= 30099; }

void retain(lua_State* L, LuaProxyObject* o)
{
    if (o != nullptr) lua_retain(L, o);
}

void release(lua_State* L, LuaProxyObject* o)
{
    if (o != nullptr) lua_release(L, o);
}

void freeEntries(LuaGraphicsContext* e)
{
    while (e != nullptr) {
        // The link must be read before the entry is freed.
        LuaGraphicsContext* next = e->next;
        vx_free(e);
        e = next;
    }
}

// A drawing target must still have its bitmap (a finalized image has none).
LuaProxyObject* checkTarget(lua_State* L, int index, LuaProxyObject* image)
{
    if (image != nullptr && gfx_imageBitmap(image) == nullptr) luaL_argerror(L, index, "the image was freed");
    return image;
}

LuaProxyObject* optionalImage(lua_State* L, int index)
{
    // Anything that is not a userdata, such as nil or a missing argument, means no new target; a
    // userdata of another class raises an error.
    if (!lua_isuserdata(L, index)) return nullptr;
    return checkTarget(L, index, (LuaProxyObject*)luaL_checkudata(L, index, kLuaImageClass));
}

void popLockFocusEntries(lua_State* L)
{
    while (stackTop != nullptr && (stackTop->flags & kContextLockFocus)) gfx_popLuaContext(L);
}
}  // namespace

extern "C" {

void gfx_setScreenFrame(LCDFrame* frame) { S.screenFrame = frame; }

LCDFrame* gfx_getScreenFrame(void)
{
    if (S.screenFrame == nullptr) S.screenFrame = LCD_getFrame();
    return S.screenFrame;
}

LCDFrame* gfx_getDrawFrame(void) { return S.imageFrame.bitmap != nullptr ? &S.imageFrame : gfx_getScreenFrame(); }

int gfx_getImageDrawMode(void) { return S.imageDrawMode; }

void gfx_setTemporaryColor(int colour)
{
    // One level only: a second call before gfx_restoreColor overwrites the saved colour with the
    // first temporary one.
    S.savedColour = S.colour;
    S.colour = (LCDColorValue)colour;
}

void gfx_restoreColor(void) { S.colour = S.savedColour; }

int gfx_hasPushedContexts(void) { return stackTop != nullptr ? 1 : 0; }

// Afterwards the entry and the live state each hold their own retain on every font, so either can
// drop its fonts without affecting the other. With a null image the target and stencil stay in
// force.
void gfx_pushLuaContext(lua_State* L, LuaProxyObject* image, const char* routine)
{
    LuaGraphicsContext* e = freeList;
    if (e != nullptr) {
        freeList = e->next;
    } else {
        e = (LuaGraphicsContext*)vx_malloc(sizeof *e);
        if (e == nullptr) luaL_error(L, "%s() failed: out of memory", routine);
    }
    // A recycled entry still carries its old flags; a leftover kContextLockFocus would make
    // popContext reject a plain context.
    memset(e, 0, sizeof *e);
    e->targetImage = S.targetImage;
    for (int i = 0; i < 3; ++i) e->fonts[i] = S.fonts[i];
    e->fontTracking = S.fontTracking;
    // A pattern colour is the address of the live pattern buffer. Copying that address would let a
    // later pattern change alter the saved context, so the bytes are copied and the colour is
    // pointed at the entry's own buffer.
    if (S.colour == (LCDColorValue)S.pattern) {
        memcpy(e->pattern, S.pattern, sizeof e->pattern);
        e->colour = (LCDColorValue)e->pattern;
    } else {
        e->colour = S.colour;
    }
    e->backgroundColor = S.backgroundColor;
    e->lineCapStyle = S.lineCapStyle;
    e->strokeLocation = S.strokeLocation;
    e->lineWidth = S.lineWidth;
    e->imageDrawMode = S.imageDrawMode;
    // Read before the target changes below, so the saved draw state belongs to the frame being
    // left.
    LCDFrame* current = gfx_getDrawFrame();
    LCDFrame_getDrawState(current, &e->frameState);
    if (savesDisplaySettings()) e->displaySettings = LCDFrame_getDisplaySettings(current);
    e->stencil = S.stencil;
    e->next = stackTop;
    stackTop = e;

    for (int i = 0; i < 3; ++i) retain(L, e->fonts[i]);
    if (image == nullptr) {
        // Target and stencil are now referenced from both the state and the entry, hence one more
        // retain each.
        retain(L, S.targetImage);
        retain(L, S.stencil);
        return;
    }
    // The entry keeps the old target and stencil with their retains.
    retain(L, image);
    S.targetImage = image;
    LCDBitmap* bitmap = gfx_imageBitmap(image);
    LCDBitmap_expandPadding(bitmap);
    // From here on gfx_getDrawFrame returns the image frame.
    S.imageFrame.bitmap = bitmap;
    LCDFrame_reset(&S.imageFrame);
    // No release here, since the reference has moved to the entry.
    S.stencil = nullptr;
}

void gfx_popLuaContext(lua_State* L)
{
    LuaGraphicsContext* e = stackTop;
    if (e == nullptr) return;
    // Gives up the live state's retains. An object that the entry also names survives this,
    // because the entry holds a retain of its own, which passes to the state below without another
    // retain.
    for (int i = 0; i < 3; ++i) release(L, S.fonts[i]);
    release(L, S.targetImage);
    release(L, S.stencil);

    S.targetImage = e->targetImage;
    S.stencil = e->stencil;
    if (e->targetImage != nullptr) {
        S.imageFrame.bitmap = gfx_imageBitmap(e->targetImage);
        S.imageFrame.stencil = gfx_imageBitmap(e->stencil);
    } else {
        S.imageFrame.bitmap = nullptr;
    }
    for (int i = 0; i < 3; ++i) S.fonts[i] = e->fonts[i];
    S.fontTracking = e->fontTracking;
    // The reverse of the push: the colour must point at the live buffer again, as the entry is
    // about to be recycled.
    if (e->colour == (LCDColorValue)e->pattern) {
        memcpy(S.pattern, e->pattern, sizeof S.pattern);
        S.colour = (LCDColorValue)S.pattern;
    } else {
        S.colour = e->colour;
    }
    S.backgroundColor = e->backgroundColor;
    S.lineCapStyle = e->lineCapStyle;
    S.strokeLocation = e->strokeLocation;
    S.lineWidth = e->lineWidth;
    S.imageDrawMode = e->imageDrawMode;
    // The target is already restored, so this is the same frame whose state the push saved.
    LCDFrame* current = gfx_getDrawFrame();
    LCDFrame_setDrawState(current, &e->frameState);
    if (savesDisplaySettings()) LCDFrame_setDisplaySettings(current, e->displaySettings);
    // The frame holds a bare bitmap pointer while S.stencil holds the retain; both must name the
    // same image, or both be null.
    current->stencil = gfx_imageBitmap(e->stencil);

    stackTop = e->next;
    e->next = freeList;
    freeList = e;
}

int gfx_popAllLuaContexts(lua_State* L)
{
    while (stackTop != nullptr) gfx_popLuaContext(L);
    // A stencil or target can remain with the stack empty. The stencil goes first, while
    // gfx_getDrawFrame still leads to the frame that uses it, and pointers are cleared before each
    // release so that none outlives its object.
    if (S.stencil != nullptr) {
        LuaProxyObject* s = S.stencil;
        S.stencil = nullptr;
        gfx_getDrawFrame()->stencil = nullptr;
        release(L, s);
    }
    if (S.targetImage != nullptr) {
        LuaProxyObject* t = S.targetImage;
        S.targetImage = nullptr;
        S.imageFrame.bitmap = nullptr;
        S.imageFrame.stencil = nullptr;
        release(L, t);
    }
    return 0;
}

// Forgets the stacks and the state's references without releasing them:
// their Lua state is gone or going.
static void forgetContexts(bool freeThem)
{
    if (freeThem) {
        freeEntries(stackTop);
        freeEntries(freeList);
    }
    stackTop = freeList = nullptr;
    S.targetImage = nullptr;
    S.imageFrame.bitmap = nullptr;
    S.imageFrame.stencil = nullptr;
    S.stencil = nullptr;
    for (int i = 0; i < 3; ++i) S.fonts[i] = nullptr;
}

void gfx_freeContexts(void)
{
    forgetContexts(true);
    gfx_freeContextStack();
}

void gfx_resetState(void)
{
    // Under the emulated heap the launch has already emptied the heap the
    // entries lived on; under the host allocator they are still ours to free.
    forgetContexts(vx_getHeapSize() <= 0);
    S.fontTracking = 0;
    S.colour = kColorBlack;
    S.savedColour = kColorBlack;
    S.backgroundColor = kColorWhite;
    S.lineCapStyle = 0;
    S.strokeLocation = 0;
    S.lineWidth = 1;
    S.imageDrawMode = 0;
    lua_resetSpriteGlobals();
    LCDFrame* screen = gfx_getScreenFrame();
    LCDFrame_reset(screen);
    LCD_clear(screen, kColorWhite);
    gfx_resetContextStack();
}

}  // extern "C"

int gfx_lua_pushContext(lua_State* L)
{
    LuaProxyObject* image = optionalImage(L, 1);
    gfx_pushLuaContext(L, image, "pushContext");
    return 0;
}

int gfx_lua_popContext(lua_State* L)
{
    if (stackTop == nullptr) return luaL_error(L, "no pushed context!");
    if (stackTop->flags & kContextLockFocus) return luaL_error(L, "popContext called on a context created with lockFocus");
    gfx_popLuaContext(L);
    return 0;
}

int gfx_lua_lockFocus(lua_State* L)
{
    LuaProxyObject* image = nullptr;
    // A missing argument is an error while an explicit nil is accepted and leaves image null; the
    // assignment inside the condition runs only for other values.
    if (lua_isnone(L, 1) || (!lua_isnil(L, 1) && (image = (LuaProxyObject*)luaL_testudata(L, 1, kLuaImageClass)) == nullptr))
        return luaL_typeerror(L, 1, "nil or vantorix.graphics.image object");
    checkTarget(L, 1, image);
    // A new focus replaces the one on top instead of nesting in it. Entries below a pushContext
    // stay, as the loop stops at the first unflagged one.
    popLockFocusEntries(L);
    gfx_pushLuaContext(L, image, "lockFocus");
    // Set after the push, which clears the flags.
    stackTop->flags |= kContextLockFocus;
    return 0;
}

int gfx_lua_unlockFocus(lua_State* L)
{
    // Does nothing when the top entry came from pushContext, even if a focus lies beneath it.
    if (stackTop != nullptr && (stackTop->flags & kContextLockFocus)) gfx_popLuaContext(L);
    return 0;
}
