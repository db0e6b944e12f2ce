// The Lua drawing state and its context stack: targets, lockFocus rules,
// what a pop restores (colour and pattern bytes, frame draw state, display
// settings by SDK version), retains, and the unwinding around each update.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "graphics/LCDBitmap.h"
#include "graphics/LCDFrame.h"
#include "graphics/LCDGraphicsContext.h"
#include "host_runtime.h"
#include "luahost/lua_graphics_state.h"
#include "luahost/lua_vxz.h"

namespace {

// Changes the Lua drawing state, partly from Lua and partly by writing luaGraphicsState and the
// draw frame directly, and checks what a pop or an unlock brings back. A test calls start first;
// it launches a game and makes two images, reachable as the Lua globals a and b and as the
// pointers of the same names. The current target shows in drawBitmap, which equals screen while
// nothing redirects the drawing. The images' retain counts show whether a context still holds
// them.
class GraphicsState : public lht::HostRuntime {
protected:
    void start(int sdk = 30101)
    {
        // The update function pushes a and locks b without ever ending either, but not before a
        // test sets pushInUpdate; until then the variable is nil and a frame leaves the contexts
        // alone.
        ASSERT_EQ(launchSource("function vantorix.update() if pushInUpdate then vantorix.graphics.pushContext(a); "
                               "vantorix.graphics.lockFocus(b) end end",
                               "vxxversion=" + std::to_string(sdk) + "\n"),
                  0);
        // The main chunk runs in this frame. The images are made after it, in the state of the
        // launched game.
        ASSERT_EQ(rt->runFrames(1), 1);
        a = image("a", 16, 8);
        b = image("b", 24, 8);
    }
    // Makes an image, wraps it as a Lua object and stores that in a global. The global keeps the
    // object from being collected, so the returned pointer holds as long as the global does.
    LuaProxyObject* image(const char* name, int w, int h)
    {
        LCDBitmap* bitmap = LCDBitmap_new(w, h, 0);
        lua_pushImage(L(), bitmap, LCDBitmap_size(bitmap));
        LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L(), -1);
        lua_setglobal(L(), name);
        return p;
    }
    LCDBitmap* drawBitmap() { return gfx_getDrawFrame()->bitmap; }
    LCDBitmap* screen() { return LCD_getFrame()->bitmap; }
    // Gives the message of the error the code raises; pcall catches it, so the test can go on with
    // the same state.
    std::string attempt(const std::string& code) { return eval("select(2, pcall(function() " + code + " end))"); }

    LuaProxyObject* a = nullptr;
    LuaProxyObject* b = nullptr;
};

TEST_F(GraphicsState, PushWithAnImageRedirectsDrawingUntilThePop)
{
    start();
    ASSERT_EQ(drawBitmap(), screen());
    // Written before the push, so 3 is the value to be saved; the 5 written below belongs to the
    // pushed context and must go with it.
    luaGraphicsState.imageDrawMode = 3;
    run("vantorix.graphics.pushContext(a)");
    EXPECT_EQ(drawBitmap(), gfx_imageBitmap(a));
    // The context holds its own reference to the target, so the image cannot go away while it is
    // drawn on; the pop gives it back.
    EXPECT_EQ(LuaProxyObject_retainCount(a), 1);
    EXPECT_EQ(gfx_hasPushedContexts(), 1);
    luaGraphicsState.imageDrawMode = 5;
    LCDFrame_setDrawOffset(gfx_getDrawFrame(), 3, 4);
    run("vantorix.graphics.popContext()");
    EXPECT_EQ(drawBitmap(), screen());
    EXPECT_EQ(LuaProxyObject_retainCount(a), 0);
    EXPECT_EQ(gfx_getImageDrawMode(), 3);
    EXPECT_EQ(gfx_hasPushedContexts(), 0);
    EXPECT_NE(attempt("vantorix.graphics.popContext()").find("no pushed context!"), std::string::npos);
    // This mode was set outside any context, so no pop undoes it.
    luaGraphicsState.imageDrawMode = 0;
}

TEST_F(GraphicsState, PopRestoresPatternsAndTheFramesDrawState)
{
    start();
    const uint8_t pattern[16] = {1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8};
    // No two of the 16 bytes are alike, in the rows or in the mask, so a partial or shifted copy
    // would show.
    memcpy(luaGraphicsState.pattern, pattern, 16);
    // The colour is now the address of the state's own pattern array. Saving that address alone
    // would not be enough, because the memset below changes the bytes in place.
    luaGraphicsState.colour = (LCDColorValue)luaGraphicsState.pattern;
    LCDFrame* frame = gfx_getDrawFrame();
    // A push without an image keeps the target, so frame is still the one drawn on, and its offset
    // and clip rect must be put back.
    run("vantorix.graphics.pushContext()");
    memset(luaGraphicsState.pattern, 0x55, 16);
    LCDFrame_setDrawOffset(frame, 7, 9);
    LCDFrame_setClipRect(frame, LCDIntRect_make(10, 20, 10, 20));
    run("vantorix.graphics.popContext()");
    EXPECT_EQ(luaGraphicsState.colour, (LCDColorValue)luaGraphicsState.pattern);
    EXPECT_EQ(memcmp(luaGraphicsState.pattern, pattern, 16), 0);
    EXPECT_EQ(frame->drawOffsetX, 0);
    EXPECT_EQ(frame->drawOffsetY, 0);
    EXPECT_EQ(frame->clipRect.maxx - frame->clipRect.minx, 400);

    luaGraphicsState.colour = kColorWhite;
    run("vantorix.graphics.pushContext()");
    luaGraphicsState.colour = kColorXOR;
    run("vantorix.graphics.popContext()");
    EXPECT_EQ(luaGraphicsState.colour, (LCDColorValue)kColorWhite);
    // A temporary colour is kept apart from the context stack: one call sets it and
    // gfx_restoreColor returns to white without a pop.
    gfx_setTemporaryColor(kColorBlack);
    EXPECT_EQ(luaGraphicsState.colour, (LCDColorValue)kColorBlack);
    gfx_restoreColor();
    EXPECT_EQ(luaGraphicsState.colour, (LCDColorValue)kColorWhite);
}

TEST_F(GraphicsState, LockFocusRules)
{
    start();
    // The push inherits the locked target a, and its pop returns to the lock's context, which
    // popContext then refuses to end.
    run("vantorix.graphics.lockFocus(a); vantorix.graphics.pushContext()");
    EXPECT_EQ(drawBitmap(), gfx_imageBitmap(a));
    run("vantorix.graphics.popContext()");
    EXPECT_EQ(drawBitmap(), gfx_imageBitmap(a));
    EXPECT_NE(attempt("vantorix.graphics.popContext()").find("popContext called on a context created with lockFocus"),
              std::string::npos);
    // A new lockFocus ends the previous one; one unlockFocus goes back to the screen.
    run("vantorix.graphics.lockFocus(b)");
    EXPECT_EQ(drawBitmap(), gfx_imageBitmap(b));
    EXPECT_EQ(LuaProxyObject_retainCount(a), 0);
    run("vantorix.graphics.unlockFocus()");
    EXPECT_EQ(drawBitmap(), screen());
    EXPECT_EQ(gfx_hasPushedContexts(), 0);
    run("vantorix.graphics.unlockFocus()");  // nothing to unlock: no effect
    // An explicit nil selects the screen, while a call with no argument at all is an error, as the
    // list below shows.
    run("vantorix.graphics.lockFocus(nil)");
    EXPECT_EQ(drawBitmap(), screen());
    run("vantorix.graphics.unlockFocus()");
    for (const char* bad : {"vantorix.graphics.lockFocus()", "vantorix.graphics.lockFocus(5)"})
        EXPECT_NE(attempt(bad).find("nil or vantorix.graphics.image object expected"), std::string::npos) << bad;
    EXPECT_EQ(gfx_hasPushedContexts(), 0);
}

TEST_F(GraphicsState, ContextsPushedDuringAnUpdateEndWithIt)
{
    start();
    run("pushInUpdate = true");
    // The frame's update pushes a and locks b. Both are undone by the end of the frame, with the
    // references released and the target back on the screen.
    ASSERT_EQ(rt->runFrames(1), 1);
    EXPECT_EQ(gfx_hasPushedContexts(), 0);
    EXPECT_EQ(drawBitmap(), screen());
    EXPECT_EQ(LuaProxyObject_retainCount(a), 0);
    EXPECT_EQ(LuaProxyObject_retainCount(b), 0);
    EXPECT_EQ(luaGraphicsState.targetImage, nullptr);
}

TEST_F(GraphicsState, DisplaySettingsAreRestoredOnlyForOlderGames)
{
    for (int sdk : {30000, 30100}) {
        start(sdk);
        LCDFrame* frame = gfx_getDrawFrame();
        run("vantorix.graphics.pushContext()");
        LCDFrame_setInverted(frame, 1);
        run("vantorix.graphics.popContext()");
        // At 30000 the pop restores the inverted flag to 0; at 30100 the change made inside the
        // context stays.
        EXPECT_EQ(LCDFrame_isInverted(frame), sdk == 30000 ? 0 : 1) << sdk;
        // The newer version leaves the frame inverted, so the flag is cleared by hand.
        LCDFrame_setInverted(frame, 0);
    }
}

TEST_F(GraphicsState, PushingAnImageWithPaddingMakesItFullSize)
{
    start();
    LCDBitmap* bitmap = gfx_imageBitmap(a);
    // The stored part is 16 x 8. With margins of 8 on the left and 2 on top the whole image is 24
    // x 10, the size the push must give it.
    bitmap->leftMargin = 8;
    bitmap->topMargin = 2;
    run("vantorix.graphics.pushContext(a)");
    EXPECT_EQ(bitmap->width, 24);
    EXPECT_EQ(bitmap->height, 10);
    EXPECT_EQ(bitmap->leftMargin, 0);
    EXPECT_EQ(gfx_getDrawFrame()->clipRect.maxx, 24);
    run("vantorix.graphics.popContext()");
}

// A runtime on the game heap leaves contexts pushed and popped (Lua's and
// a C game's); the next runtime in the process, on the host allocator, must
// not inherit records that lived in the old heap.
TEST_F(GraphicsState, ContextsGoWithTheRuntimeThatMadeThem)
{
    // The fixture's own runtime is ended before its replacement is built, so the two do not exist
    // side by side.
    rt.reset();
    rt = std::make_unique<vxh::Runtime>(vxh::RuntimeOptions{.heapSize = int64_t(8) << 20, .loadGame = false});
    start();
    run("vantorix.graphics.pushContext(a) vantorix.graphics.pushContext() vantorix.graphics.popContext()");
    // The same mix for the C context stack: one context stays pushed and one has been popped when
    // the runtime ends.
    gfx_pushContext(nullptr);
    gfx_pushContext(nullptr);
    gfx_popContext();
    EXPECT_EQ(gfx_hasPushedContexts(), 1);
    rt.reset();
    EXPECT_EQ(gfx_hasPushedContexts(), 0);
    // No previous context means that the C stack is back at its base, so nothing points into the
    // old heap.
    EXPECT_EQ(gfx_getCurrentContext()->previous, nullptr);

    rt = std::make_unique<vxh::Runtime>(vxh::RuntimeOptions{.loadGame = false});
    start();
    // Pushing and popping again on both stacks would touch any record that had been kept from the
    // first runtime.
    run("vantorix.graphics.pushContext(a) vantorix.graphics.popContext()");
    gfx_pushContext(nullptr);
    gfx_popContext();
    EXPECT_EQ(gfx_hasPushedContexts(), 0);
}

}  // namespace
