// Temporary files and whole-file replacement for the system's own files.
#include "system/system_files.h"

#include "foundation/file.h"

#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

namespace {

void randomBytes(unsigned char* out, size_t n)
{
    ssize_t got = getrandom(out, n, GRND_NONBLOCK);
    if (got == (ssize_t)n) return;
    // No entropy yet: the name only needs to be unlikely to repeat.
    static unsigned long long state = 0;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    state += (unsigned long long)ts.tv_nsec * 6364136223846793005ULL + 1442695040888963407ULL;
    for (size_t i = 0; i < n; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        out[i] = (unsigned char)(state >> 33);
    }
}

}  // namespace

extern "C" {

void system_makeTempPath(char* out, int size)
{
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[31];
    randomBytes(bytes, sizeof bytes);
    char name[32];
    for (int i = 0; i < 31; ++i) name[i] = kAlphabet[bytes[i] % 36];
    name[31] = '\0';
    snprintf(out, (size_t)size, "/System/tmp/%s", name);
}

int system_replaceFile(const char* devicePath, const void* data, int length, int ownerOnly)
{
    const FileBackend* backend = vx_fileGetBackend();
    if (devicePath == nullptr || backend == nullptr || length < 0) return 0;
    SystemAccess scope;
    vx_fileMkdirRaw("/System/tmp");
    vx_fileMkdirForFileRaw(devicePath);
    char temp[64];
    system_makeTempPath(temp, sizeof temp);
    FileHandle* f = vx_fileOpen(temp, kFileWrite | kFileRaw | (ownerOnly ? kFileOwnerOnly : 0));
    if (f == nullptr) return 0;
    bool ok = length == 0 || vx_fileWrite(f, data, (unsigned)length) == length;
    ok = vx_fileClose(f) == 0 && ok;
    ok = ok && backend->rename(temp, devicePath) == 0;
    if (!ok) vx_fileDelete(temp, kFileDeleteRaw);
    return ok ? 1 : 0;
}

}  // extern "C"
