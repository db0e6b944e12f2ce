// Least forms of the system's own UI until it lands: no system menu or
// lock-screen clock is ever shown, and the menu has no row titles to set.
// Weak, so each real part replaces its pieces.
#include "system/system.h"
#include "system/system_services.h"

#define WEAK extern "C" __attribute__((weak))

WEAK void systemMenu_close(int animated) { (void)animated; }
WEAK void systemMenu_reset(void) {}
WEAK int systemMenu_step(void) { return 0; }
WEAK void clockFace_draw(void) {}

WEAK void systemMenu_setLabels(int language) { (void)language; }
WEAK void LCDFont_resetGlyphRunCache(void) {}
