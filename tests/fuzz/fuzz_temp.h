// Scratch folders for fuzz targets that need real files: in memory (tmpfs)
// where the machine has one, since a disk-backed /tmp makes every run wait on
// the file system; TMPDIR wins when set.
#pragma once
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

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
}
