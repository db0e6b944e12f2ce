// The SDK version word, which is also the interpreter's: its registration
// lists leave out entries newer than the running game.
#include "foundation/sdk_version.h"

#include "lua.h"

uint32_t vx_gameSDKVersion = 0;

namespace {
[[maybe_unused]] const bool installed = (lua_setsdkversionword(&vx_gameSDKVersion), true);
}
