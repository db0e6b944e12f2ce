// Temporary files and whole-file replacement for the system's own files.
#include "system/system_files.h"

#include "foundation/file.h"

#include <stdio.h>
#include <string.h>
#include <sys/random.h>

namespace {

// From the kernel's cryptographic source: a name that can be guessed can
// be prepared by someone else.
void randomBytes(unsigned char* out, size_t n)
{
    size_t filled = 0;
    while (filled < n) {
        ssize_t got = getrandom(out + filled, n - filled, 0);
        if (got > 0) filled += (size_t)got;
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
    // Created new: a file already standing under the name is never written through.
    char temp[64];
    FileHandle* f = nullptr;
    for (int tries = 0; f == nullptr && tries < 4; ++tries) {
        system_makeTempPath(temp, sizeof temp);
        f = vx_fileOpen(temp, kFileWrite | kFileRaw | kFileExclusive | (ownerOnly ? kFileOwnerOnly : 0));
    }
    if (f == nullptr) return 0;
    bool ok = length == 0 || vx_fileWrite(f, data, (unsigned)length) == length;
    ok = vx_fileClose(f) == 0 && ok;
    ok = ok && backend->rename(temp, devicePath) == 0;
    if (!ok) vx_fileDelete(temp, kFileDeleteRaw);
    return ok ? 1 : 0;
}

}  // extern "C"
