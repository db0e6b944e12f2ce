// The sandboxed game file layer: game paths (as a game writes them) become
// device paths in the running bundle or in the game's data directory.
// Reads try the data directory first, writes go only into it (a bundle file
// is copied there before it is modified). Game paths are canonicalised by
// components and may not climb out of the folder they resolve into.
// Failures return -1 or null with errno set. Game thread only.
#pragma once
#include <stdint.h>
#include "foundation/file_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    kFileReadBundle = 1,
    kFileReadData   = 2,
    kFileWrite      = 4,
    kFileAppend     = 8,
    kFileRaw        = 0x80, // runtime only: device path as is, no sandbox warning
    kFileOwnerOnly  = 0x100, // runtime only, with kFileRaw: created readable by its owner alone (secrets)
    kFileExclusive  = 0x200, // runtime only, with kFileRaw and kFileWrite: fails when the file exists
    kFileGameHandle = 0x400, // the game's own open: counts against its cap of open files
} FileOptions;

enum { kFileDeleteRecursive = 1, kFileDeleteRaw = 2 };

void vx_fileSetBackend(const FileBackend* backend);
const FileBackend* vx_fileGetBackend(void);
void vx_fileSetBundlePath(const char* devicePath);
const char* vx_fileGetBundlePath(void);
// Bundle id from the game's info file (outside data): only reverse-domain
// names ("com.example.game") get a data directory.
void vx_fileSetDataDirectory(const char* bundleID);
// 1 when the bundle id may name a folder (the rule above), else 0 (also for null).
int vx_fileIsValidBundleID(const char* bundleID);
const char* vx_fileGetDataDirectory(void); // "" when none

int vx_fileIsSystemGame(void);
int vx_fileIsUnsandboxed(const char* path);
// Bundle device path of a game path; null (errno EACCES) when it climbs out.
const char* vx_fileResolvePath(const char* path, char* out, int size);
// Data device path of a game path ("Permissions" is stored as "Persimmons");
// null (errno set) without a data directory or when it climbs out.
const char* vx_fileHidePermissions(const char* path);

FileHandle* vx_fileOpen(const char* path, int mode);
int vx_fileClose(FileHandle* f);
int vx_fileRead(FileHandle* f, void* buf, unsigned int len);
int vx_fileWrite(FileHandle* f, const void* buf, unsigned int len);
void vx_fileUngetc(FileHandle* f, int byte);
int vx_fileFlush(FileHandle* f);
int vx_fileTell(FileHandle* f);
int vx_fileSeek(FileHandle* f, int offset, int whence);
int vx_fileTruncate(FileHandle* f, int length);

int vx_fileStat(const char* path, FileStat* st);
int vx_fileGetSize(const char* path);
int vx_fileStatDateTime(const char* path, int* year, int* month, int* day, int* hour, int* minute, int* second);
uint32_t vx_fileModificationTime(const char* path);
int vx_fileDelete(const char* path, int flags);
int vx_fileRename(const char* from, const char* to);
int vx_fileMkdir(const char* path);
int vx_fileMkdirRaw(const char* path);
int vx_fileMkdirForFile(const char* path);
int vx_fileMkdirForFileRaw(const char* path);
int vx_fileMkdirSingle(const char* path);

void* vx_fileOpenDir(const char* path);
void* vx_fileOpenScoresDir(const char* name);
int vx_fileReadDir(void* dir, char* name, int size, FileStat* st, int showHidden);
int vx_fileCloseDir(void* dir);
int vx_fileListFiles(const char* path, void (*callback)(const char* name, void* userdata), void* userdata,
                     int showHidden);
void vx_fileGetDiskSpace(uint64_t* freeBytes, uint64_t* totalBytes);

int vx_fileGetErrno(void);
// Text for the current errno; resets errno to 0.
const char* vx_fileGetLastErrorText(void);

#ifdef __cplusplus
}
#endif
