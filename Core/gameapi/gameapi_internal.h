// Shared by the files that fill the C game interface's tables: the runtime's
// own headers first (so the game headers take their shared types from
// them), the game headers and the tables each file defines.
#pragma once
#include "foundation/datetime.h"
#include "foundation/file.h"
#include "foundation/json.h"
#include "graphics/LCDTypes.h"
#include "graphics/LCDText.h"
#include "graphics/VUVEdadov.h"
#include "sound/AudioSample.h"
#include "sound/SoundEffects.h"
#include "sound/VXSynth.h"
#include "sound/VXSynthLFO.h"
#include "system/system.h"

#define VX_RUNTIME_TYPES 1
#include "gameapi/vxapi.h"

#include <stddef.h>

// The tables, one definition each (gameapi_<group>.cpp).
extern const VXApiSystem gameapi_system;
extern const VXApiFile gameapi_file;
extern const VXApiDisplay gameapi_display;
extern const VXApiGraphics gameapi_graphics;
extern const VXApiSprite gameapi_sprite;
extern const VXApiSound gameapi_sound;
extern const VXApiLua gameapi_lua;
extern const VXApiJSON gameapi_json;
extern const VXApiScoreboards gameapi_scoreboards;
extern VXApiNetwork gameapi_network;
extern VXApiSystemApp gameapi_systemApp;  // filled for system games at launch

// Records the interface keeps for the running game (callback records of
// sound objects, connections' game records): zeroed, game thread only, all
// freed together at the next launch and at shutdown (finalize, when given,
// runs first), since nothing tells the runtime when a game drops them.
void* gameapi_newRecord(size_t size, void (*finalize)(void* record));

// Frees the score answers still waiting for the game (the deferred queue
// that would have delivered them is gone).
void gameapi_dropLateAnswers(void);

