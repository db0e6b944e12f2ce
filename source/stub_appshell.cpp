// Temporary stand-ins for runtime services the shell calls that have not
// landed yet; each goes when the real one exists.
#include "RuntimeSeam.h"

extern "C" {
float display_getRefreshRate(void) { return 30.0f; }
void settings_save(void) {}
void system_setHostMessageCallback(SystemHostMessageCallback, void*) {}
void lua_setClearConsoleCallback(LuaClearConsoleCallback) {}
void network_setEnabled(int) {}
}
