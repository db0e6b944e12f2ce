// Least form of game life: a launch tears the previous game down (terminate
// event, empty game heap, sound reset, cleared error), checks that the
// bundle folder exists through the host file backend, records the path and
// restarts the game's clocks. No info file, archive or Lua state yet.
#include "system/system.h"
#include "system/system_standin.h"
#include "system/sdk_version.h"
#include "foundation/allocator.h"
#include "foundation/file.h"
#include "foundation/file_backend.h"
#include "foundation/platform.h"
#include "sound/SoundLib.h"

#include <stdlib.h>
#include <string.h>

namespace {
char* gamePath = nullptr;     // host allocator: survives the game heap's reset
char* launchArgs = nullptr;
char* pendingArgs = nullptr;

char* copyText(const char* s)
{
    if (s == nullptr) return nullptr;
    size_t n = strlen(s) + 1;
    char* c = (char*)malloc(n);
    if (c) memcpy(c, s, n);
    return c;
}
}

extern "C" {

int system_initDataFolders(void)
{
    platform_installFileBackend();
    vx_fileSetBundlePath("/System/");
    return 1;
}

int system_gameWillTerminate(void)
{
    system_standinSendEvent(kStandinEventTerminate, 0);
    return 1;
}

void system_setLaunchArgs(const char* text)
{
    free(pendingArgs);
    pendingArgs = copyText(text);
}

const char* system_getLaunchArgs(void) { return launchArgs; }
const char* system_getGamePath(void) { return gamePath; }

void system_switchToLauncher(void) {}

int system_launchGame(const char* path, const char* args)
{
    (void)args;
    system_standinResetLock();
    system_gameWillTerminate();
    platform_unloadGameLibrary();
    vx_heapInit();
    system_setErrorMessage(nullptr);
    SoundLib_reset();

    free(launchArgs);
    launchArgs = pendingArgs;
    pendingArgs = nullptr;

    if (path == nullptr) {
        system_setErrorMessage("Game does not exist.");
        return 6;
    }
    vx_fileSetBundlePath(path);
    FileStat st;
    const FileBackend* backend = vx_fileGetBackend();
    if (backend == nullptr || backend->stat(path, &st) != 0) {
        system_setErrorMessage("File not found.");
        return 6;
    }
    if (!st.isdir) {
        system_setErrorMessage("VXX path is not a directory.");
        return 6;
    }
    free(gamePath);
    gamePath = copyText(path);
    vx_gameSDKVersion = 0;
    platform_setCurrentTimeMilliseconds(0);
    platform_resetElapsedTime(0.0f);
    // A library that fails to load fails the next frame with the loader's text.
    const char* libraryError = nullptr;
    platform_loadGameLibrary(nullptr, "vxex", &libraryError);
    if (libraryError) system_setErrorMessage("%s", libraryError);
    system_frameNumber = 0;
    return 0;
}

// Runtime shutdown: the identity texts go with it.
void system_standinFreeGameState(void)
{
    free(gamePath);
    free(launchArgs);
    free(pendingArgs);
    gamePath = launchArgs = pendingArgs = nullptr;
}

}  // extern "C"
