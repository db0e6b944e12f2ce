// Shared by the Lua sprite, collision, tile-map and C-game sprite files: the
// proxy record of a sprite, the sprite globals (display list and collision
// world in use, update list, all-sprites table) and the helpers that keep a
// Lua sprite table, its proxy and its VUVEdadov in step. Game thread only.
#pragma once
#include <stdint.h>

#include "graphics/LCDDisplayList.h"
#include "graphics/VUVEdadov.h"
#include "graphics/collisionWorld.h"
#include "luahost/lua_class.h"

#include "lauxlib.h"
#include "lua.h"

#define kLuaSpriteClass "vantorix.graphics.sprite"
#define kLuaSpriteProxyClass "vantorix.graphics.spriteud"
#define kLuaCollisionInfoClass "vantorix.graphics.sprite.collisioninfo"
#define kLuaTilemapClass "vantorix.graphics.tilemap"

// User values of a sprite proxy.
enum { kSpriteUVTable = 1, kSpriteUVShown = 2, kSpriteUVStencil = 3, kSpriteUVSource = 4 };

// The 48-byte proxy record: the header, then the image transform.
typedef struct LuaSpriteProxy {
    LuaProxyObject header;
    float rotation;     // degrees
    float xScale, yScale;
    float centerX, centerY;  // as given; the sprite's own centre may be adjusted for rotation
    uint32_t cHeld;     // 1 while a C game holds the sprite (one retain of this proxy)
} LuaSpriteProxy;

static inline VUVEdadov* LuaSpriteProxy_sprite(const LuaSpriteProxy* p) { return (VUVEdadov*)p->header.object; }

typedef struct LuaSpriteGlobals {
    LCDDisplayList* displayList;  // the screen frame's, once needed
    collisionWorld* world;
    VUVEdadov** updateList;
    int32_t updateCapacity;
    int32_t allSpritesRef;        // registry reference, LUA_NOREF (-2) when none
    int32_t updating;             // the update guard of the class function update
    int32_t walking;              // depth of walks over the list or world that run Lua
    int32_t updateWalk;           // vc_sprite_updateSprites is reading the update list
    int32_t evaluating;           // a move or check runs (its response callbacks may run Lua)
    // Sprites whose tables were collected during a walk: released after it.
    VUVEdadov** pendingFree;
    int32_t pendingCount, pendingCapacity;
} LuaSpriteGlobals;

extern LuaSpriteGlobals lua_spriteGlobals;
// The proxy class's metatable, compared by pointer: a registry lookup by
// name would be most of the cost of a sprite method.
extern const void* lua_spriteProxyMetatable;
extern const void* lua_collisionInfoMetatable;
// Takes a sprite whose table was collected (or that a C game freed) out of
// the list and the world and frees it; during a walk, when it ends.
void lua_finalizeSprite(VUVEdadov* s);
void lua_flushPendingSpriteFrees(void);

// Held while code walks the display list or the collision world and may run
// Lua (callbacks, allocations that collect): sprites collected meanwhile
// stay allocated until the last walk ends.
#ifdef __cplusplus
struct LuaSpriteWalk {
    LuaSpriteWalk() { lua_spriteGlobals.walking++; }
    ~LuaSpriteWalk()
    {
        if (--lua_spriteGlobals.walking == 0) lua_flushPendingSpriteFrees();
    }
    LuaSpriteWalk(const LuaSpriteWalk&) = delete;
    LuaSpriteWalk& operator=(const LuaSpriteWalk&) = delete;
};
#endif

// Pushes the all-sprites table (light userdata of the sprite -> its table)
// on the current Lua state, creating it on first use.
void lua_getAllSpritesTable(void);

LCDDisplayList* lua_spriteDisplayList(void);
collisionWorld* lua_spriteWorld(void);

// The proxy of the sprite table at index (the slot is replaced by the proxy).
LuaSpriteProxy* lua_checkSprite(lua_State* L, int index);
VUVEdadov* lua_checkSpriteArg(lua_State* L, int index);
// lua_checkSprite with the slot left as it was and the proxy pushed: two
// calls fewer, for methods that run a frame's worth of times.
LuaSpriteProxy* lua_checkSpritePushed(lua_State* L, int index);
// Pushes the Lua table of a C sprite; 0 (nil pushed) when it has none.
int lua_pushSpriteTable(lua_State* L, VUVEdadov* sprite);
// Pushes the proxy of a sprite; 0 (nil pushed) when it has none.
int lua_pushSpriteProxy(lua_State* L, VUVEdadov* sprite);

// A new sprite: pushes its table and then its proxy; no image.
LuaSpriteProxy* lua_newSpriteObject(lua_State* L);
// The Lua constructor's work: optional image or tile map at index 1 (after
// the class argument was removed), flip at 2. Pushes table and proxy.
LuaSpriteProxy* lua_newSprite(lua_State* L, int strict);
// Copies the sprite whose proxy is at index; pushes the new table and proxy.
LuaSpriteProxy* lua_copySprite(lua_State* L, int index);

void lua_updateSpriteFields(lua_State* L, VUVEdadov* sprite, int proxyIndex);
// image at imageIndex (0 or nil: back to the draw function).
void lua_setSpriteImage(lua_State* L, int proxyIndex, int imageIndex, int flip, float xScale, float yScale);
void lua_applySpriteImageTransform(lua_State* L, int proxyIndex, int updateFields);
// Sets kSpriteShowsCopy from the shown and source user values; after every
// change of either, so that the frame's sprite update looks at the source
// of only the sprites that show a copy of it.
void lua_noteSpriteShownCopy(lua_State* L, int proxyIndex);
// Test switch: 1 makes the sprite update look at every bitmap sprite's
// source as if each showed a copy. Returns the previous setting.
int lua_spriteCheckEverySource(int on);
void lua_setSpriteTilemap(lua_State* L, int proxyIndex, int mapIndex);
// image at imageIndex, or 0 to clear.
void lua_setSpriteStencil(lua_State* L, int proxyIndex, int imageIndex, int tile);

// Display list membership with the collision world and the all-sprites table.
void lua_addSpriteToList(VUVEdadov* s);
void lua_removeSpriteFromList(VUVEdadov* s);

// The callbacks every Lua-made sprite gets.
void lua_spriteUpdateCallback(VUVEdadov* s);
// The same for a walk that holds the object cache at index cache.
void lua_spriteUpdateFromCache(lua_State* L, int cache, VUVEdadov* s);
// Test switch: 1 makes every sprite lookup go the plain way, through the
// object cache for each sprite (the frame's update calls each sprite's
// callback one by one, as a C game's are). Returns the previous setting.
int lua_spritePlainLookups(int on);
extern bool lua_spriteLookupsPlain;
void lua_spriteDrawCallback(VUVEdadov* s, struct LCDFrame* frame, LCDIntRect drawRect);
int32_t lua_spriteCollisionResponse(VUVEdadov* s, VUVEdadov* other);
int lua_spriteClassUpdate(lua_State* L);

// Function lists of the collision and tile-map files.
extern const luaL_Reg lua_spriteCollisionFunctions[];
extern const luaL_Reg lua_spriteTransformFunctions[];
extern const luaL_Reg lua_collisionInfoFunctions[];
extern const luaL_Reg lua_tilemapFunctions[];

// Argument forms: numbers from index i, or one geometry object there.
// 0 when neither (nothing read).
int lua_spriteReadXY(lua_State* L, int i, float* x, float* y);
int lua_spriteReadRect(lua_State* L, int i, float* x, float* y, float* w, float* h);
