// Shared between the file backend, the file layer and the asset reader.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Canonical absolute form of a path by components ("." and empty ones
// dropped, ".." taken back); -1 with errno EACCES when ".." climbs above
// the top, ENAMETOOLONG when it does not fit in size. Returns the length.
int vx_canonicalPath(const char* path, char* out, size_t size);

// map_device_path that also hands back the canonical device path.
const char* vx_mapDevicePath(const char* path, char* canonical, size_t canonicalSize);

// Test seams of the host backend. The walk hook runs after a path's folders
// are open and before its last name is opened and checked (null: none).
void simfs_setWalkHook(void (*hook)(const char* devicePath, void* userdata), void* userdata);
// The Nth open, read, write, rename or close from now fails with errno
// error (EIO for 0; a close still closes); n 0 stops counting. What was
// counted since, and whether the Nth came.
void simfs_failOperation(int64_t n, int error);
int64_t simfs_operationsCounted(void);
int simfs_operationFailed(void);

// The running game's identity as the file code sees it: the runtime's own
// (its device path and whether it is a system game, installed at program
// start by the entry points) unless a test installs another (null restores
// the runtime's). With neither, the path is empty and no game is a system game.
typedef struct vx_fileGameIdentity {
    const char* (*gamePath)(void);
    int (*isSystemGame)(void);
} vx_fileGameIdentity;
void vx_fileSetRuntimeIdentity(const vx_fileGameIdentity* identity);
void vx_fileSetGameIdentity(const vx_fileGameIdentity* identity);
const char* vx_fileGamePath(void);
int vx_fileIsSystemGameNow(void);

#ifdef __cplusplus
}
#endif
