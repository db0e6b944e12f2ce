// Least forms of the system UI pieces a game load resets, and of the
// permission check: there is no menu, overlay, launcher library or stored
// grant yet, so every resource is allowed.
#include "system/system.h"

extern "C" {

void systemMenu_close(int animated) { (void)animated; }
void systemOverlay_setVisible(int flag) { (void)flag; }
void display_resetRefreshRate(void) {}
void gameList_clear(void) {}

int permissions_checkAccess(int kind, const char* host, int port, int flags)
{
    (void)kind; (void)host; (void)port; (void)flags;
    return 2;
}

}  // extern "C"
