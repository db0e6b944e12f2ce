// Least form of the device settings: the volume, kept in memory only.
#include "system/system.h"
#include "foundation/platform.h"

namespace {
int volume = 255;
int settingsChanged = 0;
}

extern "C" {

void settings_setVolume(int v)
{
    v &= 0xFF;
    if (v != volume) {
        volume = v;
        settingsChanged = 1;
    }
    platform_setSystemVolume(v);  // returns at once when unchanged
}

int settings_getVolume(void) { return volume; }
int settings_getFlipped(void) { return 0; }

}  // extern "C"
