// Scratch folders for fuzz targets that need real files: in memory (tmpfs)
// where the machine has one, since a disk-backed /tmp makes every run wait on
// the file system; TMPDIR wins when set. The folders go when the process
// ends: tmpfs is memory.
#pragma once
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

struct FuzzTempFolders {
    char paths[8][4096];
    int count;
};

static inline FuzzTempFolders& fuzz_tempFolders()
{
    static FuzzTempFolders folders;
    return folders;
}

static inline int fuzz_removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    remove(path);
    return 0;
}

static inline void fuzz_removeTempFolders()
{
    FuzzTempFolders& f = fuzz_tempFolders();
    for (int i = 0; i < f.count; ++i) nftw(f.paths[i], fuzz_removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Fills out (room for a path) with a new folder's path from a name prefix.
static inline void fuzz_makeTempFolder(char* out, const char* prefix)
{
    const char* base = getenv("TMPDIR");
    struct stat st;
    if (base == nullptr || *base == '\0') base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    strcpy(out, base);
    strcat(out, "/");
    strcat(out, prefix);
    strcat(out, ".XXXXXX");
    if (mkdtemp(out) == nullptr) abort();
    FuzzTempFolders& f = fuzz_tempFolders();
    if (f.count == 0) atexit(fuzz_removeTempFolders);
    if (f.count < 8) snprintf(f.paths[f.count++], sizeof f.paths[0], "%s", out);
}
