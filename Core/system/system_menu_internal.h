// State of the system menu shared by its logic (system_menu.cpp) and its
// drawing (system_menu_draw.cpp). Game thread only.
#pragma once
#include "system/animator.h"

struct LCDBitmap;

enum MenuRow { kRowItem, kRowVolume, kRowHome, kRowSettings, kRowCatalog, kRowScreenshot, kRowNothing };
enum MenuExit { kExitNone, kExitHome, kExitSettings, kExitCatalog };
enum { kMenuMaxRows = 8, kVolumeLevels = 11 };

// An animated value: the animator while it runs, its last value after.
struct MenuAnim {
    Animator* a = nullptr;
    double value = 0;
    void (*onEnd)(void) = nullptr;
};

struct SystemMenuState {
    bool open = false;
    int animation = 0;  // 0 still, 1 opening, 2 closing
    int selected = 0;
    int itemCount = 0;  // the game's items at the top
    int rowCount = 0;
    const char* titles[kMenuMaxRows] = {};
    MenuRow rows[kMenuMaxRows] = {};
    MenuExit exit = kExitNone;
    bool closedReady = false;
    bool pendingClose = false;  // an action closes: no close sound
    bool resumeOnClose = true;

    bool armed = false;  // Menu seen up since the launch
    int pressState = 0;  // 0 idle, 1 pressed, 2 hold done or used for a gesture
    MenuAnim hold;

    float crank = 0;  // accumulated degrees
    MenuAnim highlight, panel, line, dim, imageSlide, bar, shot;
    bool bouncing = false;
    int barIndex = -1;
    int volume = 0;  // level 0-11
    int sideDirection = 0;  // -1 Left or +1 Right held on the volume row
    int sideSince = 0;      // animators_now() when it went down
    bool aHeld = false;

    float battery = 1.0f;
    bool charging = false;
    int frames = 0;

    struct LCDBitmap* image = nullptr;  // the game's 400 x 240 menu image
    int imageOffset = 0;
    bool launchAnimation = false;
    bool screenshotRunning = false;
    bool screenshotSaved = false;
};

extern SystemMenuState systemMenuState;

// The row's y on screen (the game items are followed by an 8-pixel gap).
int systemMenu_rowY(int row);
// The game's picture as it was when the menu opened, or null.
struct LCDBitmap* systemMenu_savedPicture(void);
void systemMenu_draw(void);
