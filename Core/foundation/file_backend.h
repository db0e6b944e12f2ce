// The host side of the device file system: the table of 17 file operations
// the file layer calls by slot, the host roots behind the device folders,
// and the mapping of a device path onto them. Device paths are outside input:
// they are canonicalised by components, and a path that would leave its root
// (by "..", a symbolic link in a writable area, or a length that does not
// fit) is refused with errno set, never cut or passed on.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Open files are host stdio streams, opaque to the runtime.
typedef void FileHandle;

// The status record shared with C games: eight 32-bit fields in this order.
typedef struct FileStat {
    int32_t  isdir;
    uint32_t size;   // 0xFFFFFFFF for 2^31 bytes or more
    int32_t  m_year; // host local time of the last modification
    int32_t  m_month;
    int32_t  m_day;
    int32_t  m_hour;
    int32_t  m_minute;
    int32_t  m_second;
} FileStat;

// Backend open flags (the file layer's FileOptions use the same values).
enum {
    kFileBackendRead    = 1,    // with kFileBackendWrite: read and write, no truncation
    kFileBackendWrite   = 4,
    kFileBackendAppend  = 8,
    kFileBackendNoCheck = 0x80, // runtime's own access: no sandbox warning
    kFileBackendOwnerOnly = 0x100, // a file created by this open gets mode 0600
    kFileBackendExclusive = 0x200, // with write: created new, fails when the file exists (temporary files)
    kFileBackendGame = 0x400,      // a game's handle: at most 64 of them are open at once
};

typedef struct FileBackend {
    void (*diskSpace)(uint64_t* freeBytes, uint64_t* totalBytes);         // 0
    int (*stat)(const char* path, FileStat* st);                         // 1
    int (*mkdir)(const char* path);                                      // 2
    int (*remove)(const char* path);                                     // 3
    int (*rename)(const char* from, const char* to);                     // 4
    FileHandle* (*open)(const char* path, int flags);                    // 5
    int (*close)(FileHandle* f);                                         // 6
    int (*read)(FileHandle* f, void* buf, unsigned int len);             // 7
    int (*unget)(FileHandle* f, int byte);                               // 8
    int (*write)(FileHandle* f, const void* buf, unsigned int len);      // 9
    int (*flush)(FileHandle* f);                                         // 10
    int (*tell)(FileHandle* f);                                          // 11
    int (*seek)(FileHandle* f, int offset, int whence);                  // 12
    int (*truncate)(FileHandle* f, int length);                          // 13
    void* (*opendir)(const char* path);                                  // 14
    int (*readdir)(void* dir, char* name, int size, FileStat* st, int showHidden); // 15
    int (*closedir)(void* dir);                                          // 16
} FileBackend;

// The backend over the host's POSIX file system. The application hands it
// to the runtime (platform_installFileBackend); tests use it directly.
const FileBackend* simfs_posixBackend(void);

void simfs_setDataRoot(const char* hostPath);
void simfs_setDiskRoot(const char* hostPath);
void simfs_setGameRoot(const char* hostPath);
void simfs_setGameDataDir(const char* devicePath);
const char* simfs_getDataRoot(void);
const char* simfs_getDiskRoot(void);
const char* simfs_getGameRoot(void);

// Game load: files a previous game left open are closed (they no longer
// count) and the count restarts at 0. The count is of the game's handles;
// the runtime's own opens do not count against the cap.
void simfs_resetOpenFileCount(void);
int simfs_getOpenFileCount(void);

// Host path of a device path, in the result buffer of its root (valid until
// the next mapping into that root); null with errno set when the path
// would leave its root or does not fit.
const char* map_device_path(const char* path);

// 1 when the device would allow the access.
int sandbox_check(const char* path, int writing);
// Brackets the runtime's own work on system files (settings, token, system
// folders) while a game runs: the sandbox warnings are for the game's access.
void simfs_beginSystemAccess(void);
void simfs_endSystemAccess(void);

#ifdef __cplusplus
}
#endif
