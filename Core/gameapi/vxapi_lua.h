// The lua table of the C game interface: a C game extends the game's Lua
// state (functions, classes, objects bound to its own) and calls into it.
// Without a Lua state every entry answers its "nothing" value. Game thread
// only. Plain C.
#pragma once
#include "vxapi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// A function of a class (16 bytes); arrays end with a null name.
typedef struct VXLuaReg {
    const char* name;
    lua_CFunction function;
} VXLuaReg;

enum { kVXLuaInt = 0, kVXLuaFloat = 1, kVXLuaString = 2 };
// A constant of a class (24 bytes); arrays end with a null name.
typedef struct VXLuaVal {
    const char* name;
    int type;  // kVXLuaInt, kVXLuaFloat, kVXLuaString
    union {
        unsigned int intval;
        float floatval;
        const char* strval;
    } v;
} VXLuaVal;

// Argument types: 0 nil, 1 boolean, 2 integer, 3 float, 4 string, 5 table,
// 6 function, 7 thread, 8 object; -1 no value.
enum {
    kVXTypeNil = 0, kVXTypeBool = 1, kVXTypeInt = 2, kVXTypeFloat = 3, kVXTypeString = 4,
    kVXTypeTable = 5, kVXTypeFunction = 6, kVXTypeThread = 7, kVXTypeObject = 8
};

typedef struct VXApiLua {
    int (*addFunction)(lua_CFunction function, const char* name, const char** outError);
    int (*registerClass)(const char* name, const VXLuaReg* functions, const VXLuaVal* constants, int isStatic,
                         const char** outError);
    void (*pushFunction)(lua_CFunction function);
    int (*indexMetatable)(void);
    void (*stop)(void);
    void (*start)(void);
    int (*getArgCount)(void);
    int (*getArgType)(int n, const char** outClass);
    int (*argIsNil)(int n);
    int (*getArgBool)(int n);
    int (*getArgInt)(int n);
    float (*getArgFloat)(int n);
    const char* (*getArgString)(int n);
    const char* (*getArgBytes)(int n, size_t* outLength);
    void* (*getArgObject)(int n, const char* className, LuaProxyObject** outObject);
    LCDBitmap* (*getBitmap)(int n);
    VUVEdadov* (*getSprite)(int n);
    void (*pushNil)(void);
    void (*pushBool)(int value);
    void (*pushInt)(int value);
    void (*pushFloat)(float value);
    void (*pushString)(const char* text);
    void (*pushBytes)(const char* bytes, size_t length);
    void (*pushBitmap)(LCDBitmap* bitmap);
    void (*pushSprite)(VUVEdadov* sprite);
    LuaProxyObject* (*pushObject)(void* object, const char* className, int userValues);
    LuaProxyObject* (*retainObject)(LuaProxyObject* object);
    void (*releaseObject)(LuaProxyObject* object);
    void (*setUserValue)(LuaProxyObject* object, unsigned int slot);
    int (*getUserValue)(LuaProxyObject* object, unsigned int slot);
    int (*callFunctionRaising)(const char* name, int argCount);
    int (*callFunction)(const char* name, int argCount, const char** outError);
} VXApiLua;

#ifdef __cplusplus
}
#endif
