// Least form of the Lua host's graphics state until the host lands: the
// current frame and colour are remembered, no context is ever pushed, no
// update is due and no handler exists.
#include "luahost/lua_host.h"

namespace {
struct LCDFrame* screenFrame = nullptr;
int colour = 0;
int savedColour = 0;
}

extern "C" {

void gfx_setScreenFrame(struct LCDFrame* frame) { screenFrame = frame; }
struct LCDFrame* gfx_getScreenFrame(void) { return screenFrame; }

void gfx_setTemporaryColor(int c)
{
    savedColour = colour;
    colour = c;
}

void gfx_restoreColor(void) { colour = savedColour; }
int gfx_hasPushedContexts(void) { return 0; }
int gfx_popAllLuaContexts(struct lua_State*) { return 0; }
int lua_waitElapsed(void) { return 0; }
int lua_isUpdateSuspended(struct lua_State*) { return 0; }
int lua_callOptionalHandler(struct lua_State*, const char*, int) { return 0; }

}  // extern "C"
