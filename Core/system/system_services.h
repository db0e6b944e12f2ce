// System services that the launch and the system step call: settings save,
// permissions, the system menu and overlay, system sounds and menu fonts,
// localised strings, animators, launcher library, downloads, scores,
// networking, the C-game interface record and the system Lua API.
#pragma once
#include <stdint.h>
#include "system/animator.h"
#include "system/device_identity.h"
#include "system/localization.h"
#include "system/settings.h"
#include "system/system_assets.h"
#include "system/system_overlay.h"
#include "system/system_sounds.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lua_State;
struct GameAPI;
struct SoundChannel;
struct LCDFrame;

// Permissions of the running game ("/Data/<id>/Permissions") and the
// device's defaults (2 bits per kind, kept in the global settings).
void permissions_load(void);
void permissions_setDefaults(int bits);
int  permissions_getDefaults(void);

// System menu, overlay, lock-screen clock.
void systemMenu_reset(void);
// Row titles in the system language (0 English, 1 Japanese).
void systemMenu_setLabels(int language);
int  systemMenu_step(void);  // non-zero while the menu owns the frame
void clockFace_draw(void);

// The text layout's glyph-run cache, dropped at every launch.
void LCDFont_resetGlyphRunCache(void);

// Launcher library (rebuilt from the game folders by reset), downloads.
void gameList_reset(void);
void gameList_resetState(void);
void gameDownload_resetState(void);

// Game networking: returns when no network work of the old game can still
// post to the deferred-callback queue.
void network_switchOff(void);

// The C-game interface lives above the system and installs these at
// program start; unset, a C game gets a null record.
typedef struct SystemGameAPIHooks {
    struct GameAPI* (*getGameAPI)(void);     // the record handed to a C game's handler
    void (*updateSystemAppCallbacks)(void);  // at every launch, before the init event
} SystemGameAPIHooks;
// Copies the table; null removes the hooks.
void system_setGameAPIHooks(const SystemGameAPIHooks* hooks);
struct GameAPI* system_getGameAPI(void);
void system_updateSystemAppCallbacks(void);

// System-only Lua modules (install nothing outside "/System/").
void lua_registerSystemAPI(struct lua_State* L);
void lua_registerSystemGameAPI(struct lua_State* L);

#ifdef __cplusplus
}
#endif
