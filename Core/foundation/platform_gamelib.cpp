// Loading the C part of a game: "<bundle>/<name>.so" next to the game's
// files, opened with immediate binding; the previous library is closed first.
#include "foundation/platform.h"
#include "foundation/file.h"
#include "foundation/file_backend.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {
void* gameLibrary = nullptr;
char dlErrorText[1024];

// Host path of the library, or false when it cannot be resolved.
bool libraryHostPath(const char* name, char* out, size_t outSize);
}

extern "C" {

void platform_unloadGameLibrary(void)
{
    if (gameLibrary) dlclose(gameLibrary);
    gameLibrary = nullptr;
}

void* platform_loadGameLibrary(const char* bundleID, const char* name, const char** outError)
{
    (void)bundleID;
    platform_unloadGameLibrary();
    if (name == nullptr) return nullptr;
    char path[4096];
    if (!libraryHostPath(name, path, sizeof path)) return nullptr;
    if (access(path, F_OK) != 0) return nullptr;  // the game has no C part

    platform_log(0, "Loading C API Library: %s", path);
    gameLibrary = dlopen(path, RTLD_NOW);
    if (gameLibrary == nullptr) {
        const char* err = dlerror();
        snprintf(dlErrorText, sizeof dlErrorText, "%s", err ? err : "");
        if (outError) *outError = dlErrorText;
        platform_log(0, "dlopen(%s) failed: %s", path, dlErrorText);
        return nullptr;
    }
    void* entry = dlsym(gameLibrary, "eventHandlerShim");
    if (entry == nullptr) entry = dlsym(gameLibrary, "eventHandler");
    if (entry == nullptr) platform_log(0, "dlsym('eventHandler') returned null");
    return entry;
}

}  // extern "C"

namespace {

// Resolved like any game path (relative to the running bundle, never out of
// it), then mapped onto the host with ".so" appended.
bool libraryHostPath(const char* name, char* out, size_t outSize)
{
    char device[4096];
    if (vx_fileResolvePath(name, device, sizeof device) == nullptr) return false;
    const char* host = map_device_path(device);
    if (host == nullptr) return false;
    int n = snprintf(out, outSize, "%s.so", host);
    return n > 0 && (size_t)n < outSize;
}

}  // namespace
