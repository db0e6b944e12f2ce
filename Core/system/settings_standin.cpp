// Least form of the global settings and the system data folders until they
// land: the volume in memory only, no flip, a first-launch status that never
// asks for the intro, a save that only counts, and a start that installs the
// file backend. Weak, so the real settings replace them.
#include "system/system.h"
#include "system/system_services.h"
#include "system/system_standin.h"
#include "foundation/file.h"
#include "foundation/platform.h"

#define WEAK extern "C" __attribute__((weak))

namespace {
int volume = 255;
int saves = 0;
}

WEAK int system_initDataFolders(void)
{
    platform_installFileBackend();
    vx_fileSetBundlePath("/System/");
    return 1;
}

WEAK void settings_setVolume(int v)
{
    volume = v & 0xFF;
    platform_setSystemVolume(volume);  // returns at once when unchanged
}

WEAK int settings_getVolume(void) { return volume; }
WEAK int settings_getFlipped(void) { return 0; }
WEAK int settings_getFirstLaunchStatus(void) { return 65535; }

WEAK int settings_save(void)
{
    ++saves;
    return 1;
}

WEAK int settings_standinSaveCount(void) { return saves; }
