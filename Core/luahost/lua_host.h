// Services of the Lua host and its graphics API that the runtime foundation
// calls: the frame the Lua graphics API draws into, its colour, its context
// stack, and the game's update state and optional handlers.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct LCDFrame;
struct lua_State;

void gfx_setScreenFrame(struct LCDFrame* frame);
struct LCDFrame* gfx_getScreenFrame(void);
void gfx_setTemporaryColor(int colour);
void gfx_restoreColor(void);
int  gfx_hasPushedContexts(void);
int  gfx_popAllLuaContexts(struct lua_State* L);

// The game's update is due (started, and no wait deadline in the future).
int  lua_waitElapsed(void);
int  lua_isUpdateSuspended(struct lua_State* L);
// Calls vantorix.<name> when it is a function: 0 done, 1 yielded, 2+ error.
int  lua_callOptionalHandler(struct lua_State* L, const char* name, int nargs);

#ifdef __cplusplus
}
#endif
