// The running game's own items of the system menu (at most three): plain
// items, checkmark items and options items, their list, the C-game
// interface's menu functions and the rule by which their callbacks run: after
// the menu has closed, once per item the user chose or changed, on snapshots
// so a callback may remove any item. Records live on the runtime allocator;
// the list holds one reference to each item, each Lua item object another.
// Game thread only.
#pragma once
#include <stdint.h>
#include "foundation/PointerArray.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lua_State;

enum { kMenuItemPlain = 0, kMenuItemCheckmark = 1, kMenuItemOptions = 2 };
enum { kMaxGameMenuItems = 3 };

typedef void (*SystemMenuItemCallback)(void* userdata);

typedef struct SystemMenuItem {
    int kind;
    char* title;
    char* lowerTitle;           // ASCII A-Z folded, byte by byte
    int value;                  // checkmark 0/1, options index, plain: as set
    PointerArray* options;      // heap copies of the option titles, or null
    uint8_t changed;            // chosen or changed while the menu was open
    PointerArray* subItems;     // never filled by the runtime; copied along
    int luaCallback;            // registry reference of the game's state, -2 none
    SystemMenuItemCallback callback;
    void* userdata;
    int refCount;
} SystemMenuItem;

// The game's list, created on first use (room for 3); null when out of memory.
PointerArray* systemMenu_getGameItems(void);
// The list when it exists, else null (the menu reads it without creating it).
PointerArray* systemMenu_peekGameItems(void);
// A zeroed item (count 1) with the title, appended to the list; null without
// a title (reported) or memory.
SystemMenuItem* vx_newMenuItem(PointerArray* list, const char* title);
void SystemMenuItem_retain(SystemMenuItem* item);
void SystemMenuItem_release(SystemMenuItem* item);
void SystemMenuItem_setTitle(SystemMenuItem* item, const char* title);
// Replaces the option titles (copies); 0 when out of memory.
int  SystemMenuItem_setOptions(SystemMenuItem* item, const char* const* titles, int count);
int  SystemMenuItem_optionCount(const SystemMenuItem* item);
const char* SystemMenuItem_optionTitle(const SystemMenuItem* item, int index);
// Drops the item's Lua callback reference and sets the one on top of the
// game's stack (popped); a non-function on top clears it.
void SystemMenuItem_setLuaCallbackFromTop(SystemMenuItem* item, struct lua_State* L);

void systemMenu_removeItem(PointerArray* list, SystemMenuItem* item);
void systemMenu_removeAllItems(PointerArray* list);
// Removes and releases every item and frees the list (every launch, shutdown).
void systemMenu_freeGameItems(void);
void systemMenu_runChangedItems(PointerArray* list);

// The C-game interface's `system` menu functions.
SystemMenuItem* vx_addMenuItem(const char* title, SystemMenuItemCallback callback, void* userdata);
SystemMenuItem* vx_addCheckmarkMenuItem(const char* title, int value, SystemMenuItemCallback callback, void* userdata);
SystemMenuItem* vx_addOptionsMenuItem(const char* title, const char** optionTitles, int count,
                                      SystemMenuItemCallback callback, void* userdata);
void vx_removeMenuItem(SystemMenuItem* item);
void vx_removeAllMenuItems(void);
// The title; for games built before SDK 11000 the lower-case title.
const char* vx_getMenuItemTitle(SystemMenuItem* item);
void vx_setMenuItemTitle(SystemMenuItem* item, const char* title);
int  vx_getMenuItemValue(SystemMenuItem* item);
void vx_setMenuItemValue(SystemMenuItem* item, int value);
void* getUserdataForMenuItem(SystemMenuItem* item);
void setUserdataForMenuItem(SystemMenuItem* item, void* userdata);

// The Lua module vantorix.getSystemMenu, vantorix.menu and vantorix.menu.item.
void lua_registerMenuAPI(struct lua_State* L);

#ifdef __cplusplus
}
#endif
