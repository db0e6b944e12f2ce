// vantorix.graphics.video: the Lua class of the one-bit video player, also
// used for the player a video stream holds (pushed not owned, with the
// stream's object kept alive behind it).
#pragma once
#include "graphics/LCDVideoPlayer.h"

#include "lua.h"

#define kLuaVideoClass "vantorix.graphics.video"

#ifdef __cplusplus
extern "C" {
#endif

// Pushes a proxy of a player Lua does not own; the value at ownerIndex (the
// object that does own it) is kept as the proxy's second user value.
void lua_pushBorrowedVideoPlayer(lua_State* L, LCDVideoPlayer* player, int ownerIndex);

#ifdef __cplusplus
}
#endif
