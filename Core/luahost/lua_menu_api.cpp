// The Lua system menu API: vantorix.getSystemMenu answers a proxy of the
// game's item list (not owned: the system frees the list at every launch);
// item objects each hold one reference to their SystemMenuItem, dropped by
// __gc, so an item kept after its removal stays valid until collected.
#include "luahost/menu_items.h"

#include "luahost/lua_class.h"
#include "luahost/luahost_internal.h"

#include "lauxlib.h"
#include "lua.h"

#include <string.h>

namespace {

// Lets Lua code list, add, change and remove entries of the game's system menu. The menu object
// wraps a PointerArray and the item objects wrap SystemMenuItem pointers; the check helpers turn
// stack arguments back into those pointers, and pushItem makes the item objects. The add methods
// share addItem, which checks its arguments, creates the item in the list and then applies
// options, value and callback. Reads and writes of a value, by field or by method, meet in
// pushValue and setValue, where item->kind decides how the stored int appears to Lua.
const char* const kMenuClass = "vantorix.menu";
const char* const kItemClass = "vantorix.menu.item";

// The result can be null when the proxy has no list behind it: addItem answers that like a full
// menu, and getMenuItems with an empty table.
PointerArray* checkMenu(lua_State* L)
{
    LuaProxyObject* p = (LuaProxyObject*)luaL_checkudata(L, 1, kMenuClass);
    return (PointerArray*)p->object;
}

// Raises an argument error for a wrong type and for an object that itemGC has already emptied, so
// callers use the result without a null test.
SystemMenuItem* checkItem(lua_State* L, int index)
{
    LuaProxyObject* p = (LuaProxyObject*)luaL_checkudata(L, index, kItemClass);
    if (p->object == nullptr) luaL_argerror(L, index, "menu item is gone");
    return (SystemMenuItem*)p->object;
}

void pushItem(lua_State* L, SystemMenuItem* item)
{
    lua_pushObject(L, item, kItemClass);
    // The reference is taken after the push, so an error raised while the object is being made
    // leaves the count unchanged. itemGC gives it back.
    SystemMenuItem_retain(item);
}

// Options: a title selects that option (the first when none has it), a
// number n option n counted from 1 (the first when out of range).
void setValue(lua_State* L, SystemMenuItem* item, int index)
{
    switch (item->kind) {
    case kMenuItemCheckmark:
        // A boolean is stored as 1 or 0 and a number as it is; pushValue later reports a nonzero
        // value as true.
        if (lua_type(L, index) == LUA_TBOOLEAN) item->value = lua_toboolean(L, index) ? 1 : 0;
        else item->value = (int)luaL_checkinteger(L, index);
        break;
    case kMenuItemOptions: {
        int n = SystemMenuItem_optionCount(item);
        int chosen = 0;
        if (lua_type(L, index) == LUA_TSTRING) {
            const char* want = lua_tostring(L, index);
            for (int i = 0; i < n; ++i)
                if (strcmp(SystemMenuItem_optionTitle(item, i), want) == 0) {
                    chosen = i;
                    break;
                }
        } else {
            lua_Integer v = luaL_checkinteger(L, index);
            // Stored choices count from 0: with three options, 3 is stored as 2, while 0 or 4
            // falls back to 0. A string such as "2" does not get here, since it is matched as a
            // title above.
            chosen = v >= 1 && v <= n ? (int)v - 1 : 0;
        }
        item->value = chosen;
        break;
    }
    default: item->value = (int)luaL_checkinteger(L, index); break;
    }
}

// Reverses setValue by kind. An options item answers its current title rather than a number, so a
// script that sets 2 reads back the second title.
void pushValue(lua_State* L, const SystemMenuItem* item)
{
    if (item->kind == kMenuItemCheckmark) lua_pushboolean(L, item->value != 0);
    else if (item->kind == kMenuItemOptions) lua_pushstring(L, SystemMenuItem_optionTitle(item, item->value));
    else lua_pushinteger(L, item->value);
}

// Ends a call with nil and a message, which the script can test, where luaL_error would unwind it.
int answerError(lua_State* L, const char* message)
{
    lua_pushnil(L);
    lua_pushstring(L, message);
    return 2;
}

// The three add methods. The callback is the last argument when it is a
// function and comes after the required ones; anything else means none.
int addItem(lua_State* L, int kind)
{
    PointerArray* list = checkMenu(L);
    if (list == nullptr || list->count >= kMaxGameMenuItems) return answerError(L, "Cannot add more items to this menu.");
    const char* title = luaL_checkstring(L, 2);
    // Recorded before the buffer and the option texts are pushed, so the value and callback tests
    // further down see the caller's arguments alone.
    int top = lua_gettop(L);
    int required = 2;
    const char** options = nullptr;
    int optionCount = 0;
    if (kind == kMenuItemOptions) {
        required = 3;
        if (lua_type(L, 3) != LUA_TTABLE)
            return answerError(L, "vantorix.menu:addOptionsMenuItem: `options` argument must be an array-style table.");
        optionCount = (int)luaL_len(L, 3);
        if (optionCount < 2)
            return luaL_error(L, "vantorix.menu:addOptionsMenuItem: `options` table must contain at least two menu "
                                 "item option values");
        // The option texts stay on the stack until the item has its copies.
        luaL_checkstack(L, optionCount + 4, "too many options");
        // Being a userdata, the buffer belongs to Lua's collector, so the error exits below have
        // nothing to free.
        options = (const char**)lua_newuserdatauv(L, sizeof(char*) * (size_t)optionCount, 0);
        for (int i = 0; i < optionCount; ++i) {
            lua_geti(L, 3, i + 1);
            if (lua_type(L, -1) != LUA_TSTRING && lua_type(L, -1) != LUA_TNUMBER)
                return luaL_error(L, "vantorix.menu:addOptionsMenuItem: option %d is not a string", i + 1);
            // A number is converted to a string in its stack slot, and the pointer is good while
            // that string stays on the stack.
            options[i] = lua_tostring(L, -1);
        }
    }
    // Title and option texts have been checked by now, so a bad one raises before the list is
    // touched.
    SystemMenuItem* item = vx_newMenuItem(list, title);
    if (item == nullptr) return luaL_error(L, "addMenuItem() failed: out of memory");
    item->kind = kind;
    if (kind == kMenuItemOptions && !SystemMenuItem_setOptions(item, options, optionCount)) {
        // The new item is already in the list here, so it has to come out again before the error
        // leaves.
        systemMenu_removeItem(list, item);
        return luaL_error(L, "addOptionsMenuItem() failed: out of memory");
    }
    int valueIndex = kind == kMenuItemOptions ? 4 : 3;
    if (kind != kMenuItemPlain && valueIndex <= top) {
        int t = lua_type(L, valueIndex);
        // The type test keeps a callback in the value slot from being read as a value. For
        // addCheckmarkMenuItem("Sound", f), top is 3 and slot 3 holds f, so no value is set and f
        // becomes the callback below.
        bool given = kind == kMenuItemCheckmark ? (t == LUA_TBOOLEAN || t == LUA_TNUMBER)
                                                : (t == LUA_TSTRING || t == LUA_TNUMBER);
        if (given) setValue(L, item, valueIndex);
    }
    if (top > required && lua_type(L, top) == LUA_TFUNCTION) {
        // The setter works on the top of the stack, which after the options loop is an option
        // text, hence the copy.
        lua_pushvalue(L, top);
        SystemMenuItem_setLuaCallbackFromTop(item, L);
    }
    pushItem(L, item);
    lua_pushnil(L);
    return 2;
}

int addMenuItem(lua_State* L) { return addItem(L, kMenuItemPlain); }
int addCheckmarkMenuItem(lua_State* L) { return addItem(L, kMenuItemCheckmark); }
int addOptionsMenuItem(lua_State* L) { return addItem(L, kMenuItemOptions); }

int removeMenuItem(lua_State* L)
{
    PointerArray* list = checkMenu(L);
    systemMenu_removeItem(list, checkItem(L, 2));
    return 0;
}

int removeAllMenuItems(lua_State* L)
{
    systemMenu_removeAllItems(checkMenu(L));
    return 0;
}

int getMenuItems(lua_State* L)
{
    PointerArray* list = checkMenu(L);
    int n = list != nullptr ? (int)list->count : 0;
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; ++i) {
        pushItem(L, (SystemMenuItem*)list->items[i]);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int getSystemMenu(lua_State* L)
{
    PointerArray* list = systemMenu_getGameItems();
    if (list == nullptr) return luaL_error(L, "getSystemMenu() failed: out of memory");
    LuaProxyObject* p = lua_pushObject(L, list, kMenuClass);
    // Clears the ownership bit alone and keeps the rest of the field.
    p->sizeAndOwnership &= ~(uint32_t)kLuaProxyOwned;
    return 1;
}

// "t", "ti", ... "title" select the title: the key is compared over its own
// length, at most 6 characters.
bool keyIs(const char* key, size_t length, const char* name)
{
    // "val" compares three characters and matches "value". "titles" compares six, so its last
    // letter meets the terminator of "title" and the match fails.
    size_t n = length < 6 ? length : 6;
    return strncmp(key, name, n) == 0 && (n < 6 || name[5] == '\0');
}

int itemIndex(lua_State* L)
{
    SystemMenuItem* item = checkItem(L, 1);
    // Class members win over shortened field names: getTitle is found here before keyIs sees the
    // key.
    if (lua_indexFromMetatable(L)) return 1;
    size_t n = 0;
    const char* key = lua_tolstring(L, 2, &n);
    if (key == nullptr) return 0;
    if (keyIs(key, n, "title")) {
        lua_pushstring(L, item->title);
        return 1;
    }
    if (keyIs(key, n, "value")) {
        pushValue(L, item);
        return 1;
    }
    return 0;
}

int itemNewIndex(lua_State* L)
{
    SystemMenuItem* item = checkItem(L, 1);
    size_t n = 0;
    const char* key = lua_tolstring(L, 2, &n);
    if (key != nullptr && keyIs(key, n, "title")) {
        SystemMenuItem_setTitle(item, luaL_checkstring(L, 3));
        return 0;
    }
    if (key != nullptr && keyIs(key, n, "value")) {
        setValue(L, item, 3);
        return 0;
    }
    return luaL_error(L, "Could not set value for '%s' on vantorix.menu.item", key ? key : luaL_typename(L, 2));
}

int itemGC(lua_State* L)
{
    if (!lua_collectorFinalizes(L, itemGC)) return 0;
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, 1);
    if (p != nullptr && p->object != nullptr && LuaProxyObject_ownsObject(p)) {
        SystemMenuItem_release((SystemMenuItem*)p->object);
        // Emptying the object makes a second run release nothing and makes checkItem raise from
        // then on.
        p->object = nullptr;
    }
    return 0;
}

int getTitle(lua_State* L)
{
    lua_pushstring(L, checkItem(L, 1)->title);
    return 1;
}

int setTitle(lua_State* L)
{
    SystemMenuItem_setTitle(checkItem(L, 1), luaL_checkstring(L, 2));
    return 0;
}

int getValue(lua_State* L)
{
    pushValue(L, checkItem(L, 1));
    return 1;
}

int setValueMethod(lua_State* L)
{
    setValue(L, checkItem(L, 1), 2);
    return 0;
}

int setCallback(lua_State* L)
{
    SystemMenuItem* item = checkItem(L, 1);
    // A call without an argument is handled as one with nil. The type test and the setter both use
    // the stack top, so with extra arguments the last one counts.
    if (lua_gettop(L) < 2) lua_pushnil(L);
    int t = lua_type(L, -1);
    if (t != LUA_TFUNCTION && t != LUA_TNIL) return luaL_typeerror(L, lua_gettop(L), "function");
    SystemMenuItem_setLuaCallbackFromTop(item, L);
    return 0;
}

const luaL_Reg kMenu[] = {
    {"addMenuItem", addMenuItem, 0},
    {"addCheckmarkMenuItem", addCheckmarkMenuItem, 0},
    {"addOptionsMenuItem", addOptionsMenuItem, 0},
    {"removeMenuItem", removeMenuItem, 0},
    {"removeAllMenuItems", removeAllMenuItems, 0},
    {"getMenuItems", getMenuItems, 0},
    {nullptr, nullptr, 0},
};

const luaL_Reg kItem[] = {
    {"__index", itemIndex, 0},
    {"__newindex", itemNewIndex, 0},
    {"__gc", itemGC, 0},
    {"getTitle", getTitle, 0},
    {"setTitle", setTitle, 0},
    {"getValue", getValue, 0},
    {"setValue", setValueMethod, 0},
    {"setCallback", setCallback, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

// luaL_checkudata looks the classes up by these same names, so both must be registered before a
// script uses a menu or item.
extern "C" void lua_registerMenuAPI(lua_State* L)
{
    lua_registerGlobalFunction(L, getSystemMenu, "vantorix.getSystemMenu");
    registerObjectClass(L, kMenuClass, kMenu, nullptr, 0);
    registerObjectClass(L, kItemClass, kItem, nullptr, 0);
}
