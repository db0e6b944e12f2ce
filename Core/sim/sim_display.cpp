// Display side of the runtime seam: the screen and debug row buffers the
// application paints from, the debug frame and the two overlay bitmaps, the
// display orientation and options, and the Lua debug-draw pass. These live
// from sim_init to sim_shutdown in host memory, outside the game heap,
// because every game launch empties the game heap.
#include "sim/sim.h"
#include "sim/sim_internal.h"
#include "graphics/LCDDisplayList.h"
#include "graphics/LCDFrame.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"
#include "foundation/platform.h"
#include "system/system.h"
#include "lua.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>


namespace {

// Owns the host-side display memory and the debug drawing pass. sim_displayInit allocates the
// buffers, sim_displayAttachOverlays lends two bitmaps to the screen frame, and
// sim_displayShutdown takes them back before freeing. sim_copyDirtyRows moves pixels from the
// frames into the row buffers that the getters hand out, then commits the frame. Debug drawing
// enters through sim_callDebugDraw for Lua or sim_debugBitmap for C, and both make debugFrame the
// current graphics frame. Of the four option flags, only debugOverlayEnabled changes what the code
// here does; the others are stored and returned.
constexpr int kRowsSize = LCD_ROWS * LCD_ROWSIZE;  // 12480

// Rows lie back to back, so row y starts at y * LCD_ROWSIZE in either buffer.
uint8_t* screenRows = nullptr;
uint8_t* debugRows = nullptr;
LCDBitmap* debugBitmap = nullptr;
LCDFrame* debugFrame = nullptr;
LCDBitmap* highlightBitmap = nullptr;
LCDBitmap* collisionBitmap = nullptr;

// 1 and 3 are portrait; other values, even out-of-range ones, count as landscape.
int orientation = 0;
// Derived from orientation. Change them only through applyOrientation, or the three fall out of
// step.
int screenWidth = LCD_COLUMNS, screenHeight = LCD_ROWS;
int debugOverlayEnabled = 1;
int highlightScreenUpdates = 0;
int showSpriteCollisions = 0;
int simulateDeviceAppearance = 1;
float debugColor[4] = {1.0f, 0.0f, 0.0f, 0.5f};

// The block comes from host calloc because sim_displayShutdown releases it with plain free.
// Returns null when memory runs out.
LCDBitmap* newScreenBitmap()
{
    LCDBitmap* b = (LCDBitmap*)calloc(1, (size_t)LCDBitmap_allocSize(LCD_ROWSIZE, LCD_ROWS, 0));
    if (b) LCDBitmap_initWithData(b, nullptr, nullptr, LCD_COLUMNS, LCD_ROWS, LCD_ROWSIZE, 0);
    return b;
}

// Passing null through lets the overlay getters return null before init and after shutdown.
uint8_t* bitmapRows(LCDBitmap* b) { return b ? LCDBitmap_getPixelPlane(b) : nullptr; }

// Component to byte: times 255, truncated toward zero, low 8 bits.
uint32_t colorByte(float c)
{
    // Nothing is clamped: 0.5 gives 127.5 and so 127, 1.0 gives 255, while 2.0 gives 510, whose
    // low byte is 254.
    double v = (double)c * 255.0;
    // The test is written negated because comparisons with NaN are false. It must precede the
    // cast, since converting an out-of-range double to int is undefined.
    if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;  // NaN or out of int range
    return (uint32_t)(int32_t)v & 0xFF;
}

void applyOrientation(int o)
{
    orientation = o;
    bool portrait = o == 1 || o == 3;
    screenWidth = portrait ? LCD_ROWS : LCD_COLUMNS;
    screenHeight = portrait ? LCD_COLUMNS : LCD_ROWS;
}

}  // namespace

extern "C" {

// A failed allocation leaves its pointer null, and the row copy and debug passes test for that.
// The debug bitmap has to be made before the frame that is initialised with it.
void sim_displayInit(void)
{
    screenRows = (uint8_t*)calloc(1, kRowsSize);
    debugRows = (uint8_t*)calloc(1, kRowsSize);
    debugBitmap = newScreenBitmap();
    debugFrame = (LCDFrame*)calloc(1, sizeof(LCDFrame));
    if (debugFrame) LCDFrame_init(debugFrame, debugBitmap);
    highlightBitmap = newScreenBitmap();
    collisionBitmap = newScreenBitmap();
}

// The screen frame only borrows these bitmaps. Call this after sim_displayInit, as both pointers
// are null until then.
void sim_displayAttachOverlays(void)
{
    LCDFrame* screen = LCD_getFrame();
    LCDFrame_setUpdateHighlightBitmap(screen, highlightBitmap);
    LCDFrame_setCollisionOverlayBitmap(screen, collisionBitmap);
}

void sim_displayShutdown(void)
{
    // Detaching comes before the frees, otherwise the screen frame would keep pointers to released
    // bitmaps.
    LCDFrame* screen = LCD_getFrame();
    LCDFrame_setUpdateHighlightBitmap(screen, nullptr);
    LCDFrame_setCollisionOverlayBitmap(screen, nullptr);
    // A debug pass through sim_debugBitmap leaves debugFrame current, so the graphics layer is
    // moved off it before it is freed.
    if (gfx_getScreenFrame() == debugFrame) gfx_setScreenFrame(screen);
    free(screenRows);
    free(debugRows);
    free(debugFrame);
    free(debugBitmap);
    free(highlightBitmap);
    free(collisionBitmap);
    // Nulling the pointers makes the getters return null and a repeated shutdown free nothing
    // twice.
    screenRows = debugRows = nullptr;
    debugFrame = nullptr;
    debugBitmap = highlightBitmap = collisionBitmap = nullptr;
}

void sim_displayClearDebugFrame(void)
{
    if (debugFrame) LCD_clear(debugFrame, kColorBlack);
}

void sim_displayMakeScreenFrameCurrent(void)
{
    gfx_setScreenFrame(LCD_getFrame());
    // Same values as the initialiser of debugColor; change both together.
    sim_setDebugDrawColor(1.0f, 0.0f, 0.0f, 0.5f);
}

// Returns the number of screen rows copied; a nonzero argument copies every row whether dirty or
// not. Debug rows are not counted, so 3 dirty rows with the overlay on still return 3.
int sim_copyDirtyRows(int all)
{
    LCDFrame* frame = LCD_getFrame();
    int count = 0;
    if (screenRows) {
        for (int y = 0; y < LCD_ROWS; ++y) {
            if (all || LCDFrame_isDisplayRowDirty(frame, y)) {
                LCDFrame_copyDisplayRow(frame, y, screenRows + y * LCD_ROWSIZE);
                ++count;
            }
        }
    }
    // The debug frame is copied whole, without a dirty test.
    if (debugOverlayEnabled && debugFrame && debugRows)
        for (int y = 0; y < LCD_ROWS; ++y) LCDFrame_copyDisplayRow(debugFrame, y, debugRows + y * LCD_ROWSIZE);
    // Commits after both copies have read their rows, and also when there is no screen buffer.
    LCD_commitFrame();
    return count;
}

uint8_t* sim_getScreenRows(void) { return screenRows; }
uint8_t* sim_getDebugRows(void) { return debugRows; }
uint8_t* sim_getUpdateHighlightRows(void) { return bitmapRows(highlightBitmap); }
uint8_t* sim_getCollisionOverlayRows(void) { return bitmapRows(collisionBitmap); }

LCDFrame* sim_prepareDebugFrame(void)
{
    if (debugFrame == nullptr) return nullptr;
    LCDFrame* screen = LCD_getFrame();
    // Scale and offsets follow the screen; inversion and mosaic do not.
    uint32_t keep = 1u | (0xFu << 3) | (0x3Fu << 26);
    // keep covers bits 0, 3-6 and 26-31, take covers bits 1-2, 7-15 and 16-25. Together they fill
    // the word without overlap, so a bit comes from exactly one of the two frames.
    uint32_t take = (0x3u << 1) | (0x1FFu << 7) | (0x3FFu << 16);
    debugFrame->displayWord = (debugFrame->displayWord & keep) | (screen->displayWord & take);
    return debugFrame;
}

int sim_getDisplayScale(void)
{
    // During a debug pass the current frame is debugFrame, so its scale is reported; the screen
    // frame serves when none is current.
    LCDFrame* f = gfx_getScreenFrame();
    if (f == nullptr) f = LCD_getFrame();
    return LCDFrame_scaleShift(f);
}

void sim_getDisplayOffset(int* x, int* y)
{
    LCDFrame* f = gfx_getScreenFrame();
    if (f == nullptr) f = LCD_getFrame();
    // Either pointer may be null when the caller wants one coordinate only.
    if (x) *x = LCDFrame_offsetX(f);
    if (y) *y = LCDFrame_offsetY(f);
}

void sim_setDebugDrawColor(float r, float g, float b, float a)
{
    debugColor[0] = r;
    debugColor[1] = g;
    debugColor[2] = b;
    debugColor[3] = a;
}

uint32_t sim_getDebugDrawColor(void)
{
    // Red lands in the lowest byte and alpha in the highest: the default 1, 0, 0, 0.5 packs to
    // 0x7F0000FF.
    return colorByte(debugColor[0]) | colorByte(debugColor[1]) << 8 | colorByte(debugColor[2]) << 16 |
           colorByte(debugColor[3]) << 24;
}

uint32_t sim_getUpdateHighlightColor(void) { return 0x880088ffu; }
uint32_t sim_getCollisionOverlayColor(void) { return 0x88ef1bfbu; }

// With 0, sim_copyDirtyRows leaves the debug rows as they were last copied; they are not blanked.
void sim_setDebugOverlayEnabled(int flag) { debugOverlayEnabled = flag; }
int sim_getDebugOverlayEnabled(void) { return debugOverlayEnabled; }
void sim_setHighlightScreenUpdates(int flag) { highlightScreenUpdates = flag; }
int sim_getHighlightScreenUpdates(void) { return highlightScreenUpdates; }
void sim_setShowSpriteCollisions(int flag) { showSpriteCollisions = flag; }
int sim_getShowSpriteCollisions(void) { return showSpriteCollisions; }
void sim_setSimulateDeviceAppearance(int flag) { simulateDeviceAppearance = flag; }
int sim_getSimulateDeviceAppearance(void) { return simulateDeviceAppearance; }

void sim_setOrientation(int o) { applyOrientation(o); }

void sim_rotate(int forward)
{
    // Forward runs 0, 1, 2, 3, 0 and backward 0, 3, 2, 1. sim_setOrientation stores any int, so
    // negative values can arrive here: forward turns them into 0, backward into 3.
    int o = orientation;
    if (forward) o = o >= 3 || o < 0 ? 0 : o + 1;  // any value above 2 becomes 0
    else o = o <= 0 ? 3 : o - 1;
    applyOrientation(o);
}

int sim_getOrientation(void) { return orientation; }

void sim_getScreenSize(int* width, int* height)
{
    if (width) *width = screenWidth;
    if (height) *height = screenHeight;
}

// Looks the handler up first, so a game without one returns before any graphics state is touched.
void sim_callDebugDraw(void)
{
    lua_State* L = gameLuaState;
    if (L == nullptr || debugFrame == nullptr) return;
    if (lua_findHandler(L, "debugDraw") != 0) {
        // The game broke its own vantorix table: it stops as after an update error.
        const char* message = system_captureLuaError();
        platform_logWarning("debugDraw failed: %s", message ? message : "");
        lua_settop(L, 0);
        return;
    }
    bool isFunction = lua_type(L, -1) == LUA_TFUNCTION;
    lua_pop(L, 1);
    if (!isFunction) return;
    // Popped before the current frame is read, so the saved frame is the one left once the Lua
    // contexts are gone.
    gfx_popAllLuaContexts(L);
    // Off while the handler draws and set to 1 afterwards, whatever it was before.
    displayListTracking = 0;
    LCDFrame* saved = gfx_getScreenFrame();
    gfx_setScreenFrame(debugFrame);
    LCD_clear(debugFrame, kColorBlack);
    gfx_setTemporaryColor(kColorWhite);
    // With no current frame the old debug offsets stay, and null is put back at the end.
    if (saved) {
        // The offset goes to both the frame and its display list, so debug drawing lines up with
        // the game's.
        debugFrame->drawOffsetX = saved->drawOffsetX;
        debugFrame->drawOffsetY = saved->drawOffsetY;
        if (debugFrame->displayList)
            LCDDisplayList_setDrawOffset(debugFrame->displayList, saved->drawOffsetX, saved->drawOffsetY);
    }
    // A failing handler is only logged. There is no early return, because the frame, colour and
    // tracking below must be restored either way.
    if (lua_callOptionalHandler(L, "debugDraw", 0) != 0) {
        const char* message = system_getErrorMessage();
        platform_logWarning("debugDraw failed: %s", message ? message : "");
    }
    gfx_setScreenFrame(saved);
    gfx_restoreColor();
    displayListTracking = 1;
    // Empties the whole Lua stack, so the caller must not have values on it that it still needs.
    lua_settop(L, 0);
}

}  // extern "C"

// Each call blanks the debug frame and leaves it as the current graphics frame. Later drawing
// lands there until gfx_setScreenFrame is called again. Returns null without a debug frame.
extern "C" LCDBitmap* sim_debugBitmap(void)
{
    LCDFrame* debug = sim_prepareDebugFrame();
    if (debug == nullptr) return nullptr;
    LCDFrame* screen = LCD_getFrame();
    gfx_setScreenFrame(debug);
    LCD_clear(debug, kColorBlack);
    // Offsets come from the screen frame here, whereas the Lua pass takes them from whichever
    // frame was current.
    debug->drawOffsetX = screen->drawOffsetX;
    debug->drawOffsetY = screen->drawOffsetY;
    if (debug->displayList) LCDDisplayList_setDrawOffset(debug->displayList, screen->drawOffsetX, screen->drawOffsetY);
    return debug->bitmap;
}
