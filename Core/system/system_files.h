// Files the system rewrites under "/System/": each new version is written
// whole to a temporary file in "/System/tmp/" (31 random characters a-z and
// 0-9) and renamed over the old one, so a failed write never leaves a cut
// file behind. Game thread only.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// A fresh temporary device path "/System/tmp/<31 characters>" in out (at
// least 44 bytes).
void system_makeTempPath(char* out, int size);
// Replaces the file at devicePath with length bytes of data; ownerOnly
// creates it with mode 0600. 1 on success; 0 (old file untouched, no
// temporary left) when a folder, the write, the close or the rename failed.
int system_replaceFile(const char* devicePath, const void* data, int length, int ownerOnly);

#ifdef __cplusplus
}

#include "foundation/file_backend.h"
// The runtime's own access to system files for the scope's lifetime.
struct SystemAccess {
    SystemAccess() { simfs_beginSystemAccess(); }
    ~SystemAccess() { simfs_endSystemAccess(); }
    SystemAccess(const SystemAccess&) = delete;
    SystemAccess& operator=(const SystemAccess&) = delete;
};
#endif
