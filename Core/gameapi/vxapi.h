// The C game interface. A C game is the library "vxex.so" inside its
// bundle; the runtime calls its exported eventHandlerShim (or eventHandler)
// with one pointer, the GameAPI record, and everything the game asks of the
// runtime goes through the tables the record points to. Compiled games call
// every entry by its position: the order of the fields is the interface.
// Plain C.
#pragma once
#include "vxapi_types.h"
#include "vxapi_system.h"
#include "vxapi_graphics.h"
#include "vxapi_sprite.h"
#include "vxapi_sound.h"
#include "vxapi_lua.h"
#include "vxapi_json.h"
#include "vxapi_network.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GameAPI {
    const VXApiSystem* system;
    const VXApiFile* file;
    const VXApiGraphics* graphics;
    const VXApiSprite* sprite;
    const VXApiDisplay* display;
    const VXApiSound* sound;
    const VXApiLua* lua;
    const VXApiJSON* json;
    const VXApiScoreboards* scoreboards;
    VXApiNetwork* network;
    const VXApiSystemApp* systemApp;  // games from "/System/" only, else null
} GameAPI;

// What the game exports: event is a VXSystemEvent; for the key events arg
// is the key. Answer 0.
typedef int VXEventHandlerFunction(GameAPI* api, int event, uint32_t arg);

#ifdef __cplusplus
}
#endif
