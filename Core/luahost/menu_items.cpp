// Game menu items. An item is freed when its count drops to 0; removing it
// from the list only drops the list's reference, so a Lua object kept by the
// game stays valid. Callbacks run on snapshots taken before the first one
// runs, so a callback that removes or replaces items (its own included)
// disturbs neither the walk nor the other callbacks.
#include "luahost/menu_items.h"

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "foundation/sdk_version.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"

#include "lauxlib.h"
#include "lua.h"

#include <string.h>

namespace {

// Created on first use by systemMenu_getGameItems. The removal functions of the C-game interface
// pass this pointer as it stands, so null there means there is nothing to remove.
PointerArray* gameItems = nullptr;

// Changes only the bytes A to Z, so the bytes of a multi-byte character pass through and the
// length stays the same: "Sound FX" becomes "sound fx". The caller owns the copy; null when out of
// memory.
char* lowerCopy(const char* s)
{
    char* c = vx_strdup(s);
    if (c == nullptr) return nullptr;
    for (char* p = c; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = (char)(*p - 'A' + 'a');
    return c;
}

// Frees the titles, then the array's storage, then the array record itself. Null is accepted, so
// items without options need no check at the caller.
void freeOptions(PointerArray* options)
{
    if (options == nullptr) return;
    for (uint32_t i = 0; i < options->count; ++i) vx_free(options->items[i]);
    PointerArray_deinit(options);
    vx_free(options);
}

// The registry slot is given back only while the game's state exists, but the field is cleared
// either way, so a second call cannot give back the same slot twice.
void dropLuaCallback(SystemMenuItem* item)
{
    if (item->luaCallback != LUA_NOREF && item->luaCallback != LUA_REFNIL && gameLuaState != nullptr)
        luaL_unref(gameLuaState, LUA_REGISTRYINDEX, item->luaCallback);
    item->luaCallback = LUA_NOREF;
}

// Frees what the item owns, whatever its count says. Sub-items are released, not freed, so one
// that is held elsewhere survives. The userdata is the game's and is left alone.
void freeItem(SystemMenuItem* item)
{
    vx_free(item->title);
    vx_free(item->lowerTitle);
    freeOptions(item->options);
    if (item->subItems != nullptr) {
        for (uint32_t i = 0; i < item->subItems->count; ++i) SystemMenuItem_release((SystemMenuItem*)item->subItems->items[i]);
        PointerArray_deinit(item->subItems);
        vx_free(item->subItems);
    }
    dropLuaCallback(item);
    vx_free(item);
}

// A deep copy, all or nothing: a title that cannot be copied or stored frees the whole new array
// and gives null, the same result as for an item without options.
PointerArray* copyOptions(const PointerArray* from)
{
    if (from == nullptr) return nullptr;
    PointerArray* a = (PointerArray*)vx_malloc(sizeof(PointerArray));
    if (a == nullptr) return nullptr;
    PointerArray_init(a, (uint16_t)(from->count > 0 ? from->count : 1));
    for (uint32_t i = 0; i < from->count; ++i) {
        char* t = vx_strdup((const char*)from->items[i]);
        // When the push fails, the title is not in the array yet, so freeOptions would miss it and
        // it is freed on its own.
        if (t == nullptr || PointerArray_push(a, t) == 0) {
            vx_free(t);
            freeOptions(a);
            return nullptr;
        }
    }
    return a;
}

// A snapshot: copies of the fields, the same C callback, a new reference to
// the same Lua callback, count 1. Null when out of memory.
SystemMenuItem* snapshot(const SystemMenuItem* item)
{
    SystemMenuItem* s = (SystemMenuItem*)vx_calloc(1, sizeof(SystemMenuItem));
    if (s == nullptr) return nullptr;
    s->kind = item->kind;
    s->title = item->title ? vx_strdup(item->title) : nullptr;
    s->lowerTitle = item->lowerTitle ? vx_strdup(item->lowerTitle) : nullptr;
    // The value is copied too, so a callback gets the value from before the first callback ran,
    // even if an earlier one has set another.
    s->value = item->value;
    s->options = copyOptions(item->options);
    s->changed = item->changed;
    // The item's own reference number must not be copied: freeing the snapshot would then give
    // back the slot the item still uses. It stays at none until a new reference is made below.
    s->luaCallback = LUA_NOREF;
    s->callback = item->callback;
    s->userdata = item->userdata;
    s->refCount = 1;
    if (item->subItems != nullptr) {
        s->subItems = (PointerArray*)vx_malloc(sizeof(PointerArray));
        if (s->subItems != nullptr) {
            PointerArray_init(s->subItems, (uint16_t)(item->subItems->count > 0 ? item->subItems->count : 1));
            // Each copied sub-item starts with count 1, owned by this snapshot. One that cannot be
            // copied or stored is left out, and the rest still run.
            for (uint32_t i = 0; i < item->subItems->count; ++i)
                if (SystemMenuItem* c = snapshot((const SystemMenuItem*)item->subItems->items[i]))
                    if (PointerArray_push(s->subItems, c) == 0) SystemMenuItem_release(c);
        }
    }
    lua_State* L = gameLuaState;
    if (L != nullptr && item->luaCallback != LUA_NOREF && item->luaCallback != LUA_REFNIL) {
        // lua_rawgeti pushes the function and luaL_ref pops it again under a new key, so the stack
        // ends level. The two references are independent: replacing the item's callback or freeing
        // the item leaves this one valid.
        lua_rawgeti(L, LUA_REGISTRYINDEX, item->luaCallback);
        s->luaCallback = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    return s;
}

// A Lua callback takes precedence: the C callback runs only when there is no Lua callback or no
// state. Sub-items follow their parent, in list order.
void runSnapshot(SystemMenuItem* s)
{
    lua_State* L = gameLuaState;
    if (s->luaCallback != LUA_NOREF && s->luaCallback != LUA_REFNIL && L != nullptr) {
        int top = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, s->luaCallback);
        int nargs = 0;
        // A checkmark item passes its state as a boolean and an options item the title of the
        // chosen option; a plain item passes no argument.
        if (s->kind == kMenuItemCheckmark) {
            lua_pushboolean(L, s->value != 0);
            nargs = 1;
        } else if (s->kind == kMenuItemOptions) {
            // With the options "Easy" and "Hard", value 1 passes "Hard". Value 2 has no title, and
            // lua_pushstring turns the null into nil.
            lua_pushstring(L, SystemMenuItem_optionTitle(s, s->value));
            nargs = 1;
        }
        int status = lua_runInExecutionThread(nullptr, nargs, 0, 1);
        // In Lua's status codes 0 is success and 1 a yield; errors start at 2.
        if (status > 1 && lua_hostServices.captureLuaError) lua_hostServices.captureLuaError();
        // Back to the height noted before the call, whatever the callback left behind, so one
        // item's call cannot shift the stack for the next.
        lua_settop(L, top);
    } else if (s->callback != nullptr) {
        s->callback(s->userdata);
    }
    if (s->subItems != nullptr)
        for (uint32_t i = 0; i < s->subItems->count; ++i) runSnapshot((SystemMenuItem*)s->subItems->items[i]);
    s->changed = 0;
}

// True means the item was null and has been reported, so the caller returns at once with its own
// default.
bool nullItem(const void* item, const char* function)
{
    if (item != nullptr) return false;
    platform_reportNullArgument(function, "menuItem");
    return true;
}

// The common part of the three add functions. With three items in the list a fourth is refused
// with null and no report. The only reference is the list's, so the pointer the game receives
// stays valid only until the item is removed, unless someone retains it.
SystemMenuItem* addItem(const char* title, int kind, SystemMenuItemCallback callback, void* userdata)
{
    PointerArray* list = systemMenu_getGameItems();
    if (list == nullptr || list->count >= kMaxGameMenuItems) return nullptr;
    SystemMenuItem* item = vx_newMenuItem(list, title);
    if (item == nullptr) return nullptr;
    item->kind = kind;
    item->callback = callback;
    item->userdata = userdata;
    return item;
}

}  // namespace

extern "C" {

// When the allocation fails the pointer stays null, so the next call tries again.
PointerArray* systemMenu_getGameItems(void)
{
    if (gameItems == nullptr) {
        gameItems = (PointerArray*)vx_malloc(sizeof(PointerArray));
        if (gameItems != nullptr) PointerArray_init(gameItems, kMaxGameMenuItems);
    }
    return gameItems;
}

PointerArray* systemMenu_peekGameItems(void) { return gameItems; }

// The initial count of 1 is the list's reference when a list is given. With a null list it belongs
// to the caller, who must release the item.
SystemMenuItem* vx_newMenuItem(PointerArray* list, const char* title)
{
    if (title == nullptr) {
        platform_reportNullArgument("vx_newMenuItem", "title");
        return nullptr;
    }
    SystemMenuItem* item = (SystemMenuItem*)vx_calloc(1, sizeof(SystemMenuItem));
    if (item == nullptr) return nullptr;
    // Zero from vx_calloc does not mean "none" here, so this must be set before the failure path
    // below can reach dropLuaCallback.
    item->luaCallback = LUA_NOREF;
    item->refCount = 1;
    item->title = vx_strdup(title);
    item->lowerTitle = lowerCopy(title);
    // The push comes last, so an item lacking either title never enters the list, and freeItem can
    // free it directly because nobody else holds it.
    if (item->title == nullptr || item->lowerTitle == nullptr || (list != nullptr && PointerArray_push(list, item) == 0)) {
        freeItem(item);
        return nullptr;
    }
    return item;
}

void SystemMenuItem_retain(SystemMenuItem* item)
{
    if (item != nullptr) ++item->refCount;
}

// Each holder calls this once: a count of 2 drops to 1 and the item stays, the next call frees it.
void SystemMenuItem_release(SystemMenuItem* item)
{
    if (item == nullptr || --item->refCount > 0) return;
    freeItem(item);
}

void SystemMenuItem_setTitle(SystemMenuItem* item, const char* title)
{
    if (item == nullptr || title == nullptr) return;
    // Both copies are made before the old titles are freed. A failure therefore keeps the old pair
    // together, and the new title may even point into the item's own.
    char* t = vx_strdup(title);
    char* l = lowerCopy(title);
    if (t == nullptr || l == nullptr) {
        vx_free(t);
        vx_free(l);
        return;
    }
    vx_free(item->title);
    vx_free(item->lowerTitle);
    item->title = t;
    item->lowerTitle = l;
}

int SystemMenuItem_setOptions(SystemMenuItem* item, const char* const* titles, int count)
{
    if (item == nullptr || count < 0) return 0;
    // The new array is completed before the old one is freed, so a failure leaves the item's
    // options as they were. The item's value is not adjusted; an index past a shorter list simply
    // has no title.
    PointerArray* a = (PointerArray*)vx_malloc(sizeof(PointerArray));
    if (a == nullptr) return 0;
    PointerArray_init(a, (uint16_t)(count > 0 ? count : 1));
    for (int i = 0; i < count; ++i) {
        // A null title becomes an empty one instead of being skipped, so later titles keep the
        // caller's indexes.
        char* t = vx_strdup(titles[i] ? titles[i] : "");
        if (t == nullptr || PointerArray_push(a, t) == 0) {
            vx_free(t);
            freeOptions(a);
            return 0;
        }
    }
    freeOptions(item->options);
    item->options = a;
    return 1;
}

int SystemMenuItem_optionCount(const SystemMenuItem* item)
{
    return item != nullptr && item->options != nullptr ? (int)item->options->count : 0;
}

// The string still belongs to the item and is freed when its options are replaced. With three
// options 0 to 2 are valid; -1 and 3 give null, as does any index when the item has no options.
const char* SystemMenuItem_optionTitle(const SystemMenuItem* item, int index)
{
    if (index < 0 || index >= SystemMenuItem_optionCount(item)) return nullptr;
    return (const char*)item->options->items[index];
}

void SystemMenuItem_setLuaCallbackFromTop(SystemMenuItem* item, lua_State* L)
{
    // The old reference goes back to the registry of gameLuaState while the new one is made
    // through L, so L must be a thread of that same state.
    dropLuaCallback(item);
    if (lua_type(L, -1) == LUA_TFUNCTION) item->luaCallback = luaL_ref(L, LUA_REGISTRYINDEX);
    else lua_pop(L, 1);
}

void systemMenu_removeItem(PointerArray* list, SystemMenuItem* item)
{
    if (list == nullptr || item == nullptr) return;
    // Only an item actually found in the list loses the list's reference, so a repeated removal
    // does not take one that belongs to a Lua object.
    if (PointerArray_remove(list, item) != nullptr) SystemMenuItem_release(item);
}

void systemMenu_removeAllItems(PointerArray* list)
{
    if (list == nullptr) return;
    while (list->count > 0) {
        // Each item leaves the list before it is released, so the list never holds a freed item.
        SystemMenuItem* item = (SystemMenuItem*)PointerArray_removeAt(list, (int32_t)list->count - 1);
        SystemMenuItem_release(item);
    }
}

void systemMenu_freeGameItems(void)
{
    if (gameItems == nullptr) return;
    PointerArray* list = gameItems;
    systemMenu_removeAllItems(list);
    gameItems = nullptr;
    PointerArray_deinit(list);
    vx_free(list);
}

void systemMenu_runChangedItems(PointerArray* list)
{
    if (list == nullptr) return;
    PointerArray snaps;
    PointerArray_init(&snaps, kMaxGameMenuItems);
    for (uint32_t i = 0; i < list->count; ++i) {
        SystemMenuItem* item = (SystemMenuItem*)list->items[i];
        if (!item->changed) continue;
        // Cleared on the item itself before any callback runs, so a change made by a callback
        // stays marked for the next call. An item whose snapshot fails is not tried again.
        item->changed = 0;
        SystemMenuItem* s = snapshot(item);
        if (s != nullptr && PointerArray_push(&snaps, s) == 0) SystemMenuItem_release(s);
    }
    for (uint32_t i = 0; i < snaps.count; ++i) {
        SystemMenuItem* s = (SystemMenuItem*)snaps.items[i];
        runSnapshot(s);
        // Also gives back the snapshot's own reference to the Lua callback.
        SystemMenuItem_release(s);
    }
    PointerArray_deinit(&snaps);
}

// ---- the C-game interface ----

SystemMenuItem* vx_addMenuItem(const char* title, SystemMenuItemCallback callback, void* userdata)
{
    return addItem(title, kMenuItemPlain, callback, userdata);
}

SystemMenuItem* vx_addCheckmarkMenuItem(const char* title, int value, SystemMenuItemCallback callback, void* userdata)
{
    SystemMenuItem* item = addItem(title, kMenuItemCheckmark, callback, userdata);
    // The starting value does not mark the item as changed, so it causes no callback.
    if (item != nullptr) item->value = value;
    return item;
}

SystemMenuItem* vx_addOptionsMenuItem(const char* title, const char** optionTitles, int count,
                                      SystemMenuItemCallback callback, void* userdata)
{
    if (optionTitles == nullptr) {
        platform_reportNullArgument("addOptionsMenuItem", "optionTitles");
        return nullptr;
    }
    SystemMenuItem* item = addItem(title, kMenuItemOptions, callback, userdata);
    if (item != nullptr && !SystemMenuItem_setOptions(item, optionTitles, count)) {
        // addItem has already put the item in the list; removing it drops the only reference and
        // frees it.
        systemMenu_removeItem(gameItems, item);
        return nullptr;
    }
    return item;
}

void vx_removeMenuItem(SystemMenuItem* item)
{
    if (nullItem(item, "removeMenuItem")) return;
    systemMenu_removeItem(gameItems, item);
}

void vx_removeAllMenuItems(void) { systemMenu_removeAllItems(gameItems); }

// The pointer belongs to the item and ends with the next successful title change or when the item
// is freed.
const char* vx_getMenuItemTitle(SystemMenuItem* item)
{
    if (nullItem(item, "vx_getMenuItemTitle")) return nullptr;
    return vx_gameSDKVersion < 11000 ? item->lowerTitle : item->title;
}

void vx_setMenuItemTitle(SystemMenuItem* item, const char* title)
{
    if (nullItem(item, "setMenuItemTitle")) return;
    SystemMenuItem_setTitle(item, title);
}

int vx_getMenuItemValue(SystemMenuItem* item)
{
    if (nullItem(item, "vx_getMenuItemValue")) return 0;
    return item->value;
}

// Does not mark the item as changed, so setting a value from code does not by itself run the
// callback. The value is stored without a range check.
void vx_setMenuItemValue(SystemMenuItem* item, int value)
{
    if (nullItem(item, "setMenuItemValue")) return;
    item->value = value;
}

void* getUserdataForMenuItem(SystemMenuItem* item)
{
    if (nullItem(item, "getUserdataForMenuItem")) return nullptr;
    return item->userdata;
}

void setUserdataForMenuItem(SystemMenuItem* item, void* userdata)
{
    if (nullItem(item, "setUserdataForMenuItem")) return;
    item->userdata = userdata;
}

}  // extern "C"
