// Unpacking a downloaded game archive with minizip, on host paths, on
// whatever thread the download finished on (it touches no library state).
// An archive is outside data: every entry name is checked before anything
// is written (no absolute names, no "." or ".." parts, no backslashes, no
// links), so every output stays below the destination, and the first
// entry must name one bundle folder ("<name>.vxx"). Entries stream through
// one 8192-byte buffer.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/unzip.h>

#include "system/launcher/launcher_library.h"

namespace {

enum { kChunk = 8192, kNameSize = 257, kCancelled = -104 };

bool hasPrefix(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// A name that stays below the folder it is unpacked into.
bool safeEntryName(const char* name)
{
    if (name[0] == '\0' || name[0] == '/' || strchr(name, '\\') != nullptr) return false;
    const char* p = name;
    while (*p) {
        const char* slash = strchr(p, '/');
        size_t n = slash ? (size_t)(slash - p) : strlen(p);
        if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
        if (n == 0 && slash != nullptr) return false;  // "a//b"
        if (slash == nullptr) break;
        p = slash + 1;
    }
    return true;
}

// Unix symbolic links carry their file type in the high half of the
// external attributes of archives made on Unix (version made by, high byte 3).
bool isLink(const unz_file_info64& info)
{
    if ((info.version >> 8) != 3) return false;
    return (((info.external_fa >> 16) & S_IFMT) == S_IFLNK);
}

bool skipped(const char* name)
{
    if (hasPrefix(name, "__")) return true;
    size_t n = strlen(name);
    while (n > 0 && name[n - 1] == '/') --n;
    size_t start = n;
    while (start > 0 && name[start - 1] != '/') --start;
    return name[start] == '.';
}

// Makes every folder of path below base (base exists); a part that exists
// and is not a real folder fails.
bool makeFolders(const char* base, const char* relative, bool lastToo)
{
    char path[PATH_MAX];
    size_t baseLength = strlen(base);
    if (snprintf(path, sizeof path, "%s%s", base, relative) >= (int)sizeof path) return false;
    size_t end = strlen(path);
    for (size_t i = baseLength; i <= end; ++i) {
        bool last = i == end;
        if (!(path[i] == '/' || (last && lastToo))) continue;
        if (last && path[i - 1] == '/') break;
        char saved = path[i];
        path[i] = '\0';
        struct stat st;
        if (lstat(path, &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
        } else if (mkdir(path, 0755) != 0 && errno != EEXIST) {
            return false;
        }
        path[i] = saved;
    }
    return true;
}

struct Unpack {
    unzFile zip;
    const char* destination;  // with a trailing "/"
    char realDestination[PATH_MAX];
    gameDownload_Progress progress;
    gameDownload_Abort abort;
    void* userdata;
    int total;
};

// The output's folder, resolved, lies below the destination (defence in
// depth behind the name checks).
bool insideDestination(const Unpack& u, const char* outputPath)
{
    char folder[PATH_MAX];
    snprintf(folder, sizeof folder, "%s", outputPath);
    char* slash = strrchr(folder, '/');
    if (slash == nullptr) return false;
    *slash = '\0';
    char resolved[PATH_MAX];
    if (realpath(folder, resolved) == nullptr) return false;
    size_t n = strlen(u.realDestination);
    return strncmp(resolved, u.realDestination, n) == 0 && (resolved[n] == '\0' || resolved[n] == '/');
}

int unzipEntry(Unpack& u)
{
    char name[kNameSize];
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(u.zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) return -1;
    if (skipped(name)) return 0;
    if (!safeEntryName(name) || isLink(info)) return -1;
    char out[PATH_MAX];
    if (snprintf(out, sizeof out, "%s%s", u.destination, name) >= (int)sizeof out) return -1;
    size_t n = strlen(name);
    if (name[n - 1] == '/') return makeFolders(u.destination, name, true) ? 0 : -1;
    int r = unzOpenCurrentFile(u.zip);
    if (r != UNZ_OK) {
        printf("UNZIP: Failed to open source file %s\n", name);
        return r;
    }
    if (!makeFolders(u.destination, name, false) || !insideDestination(u, out)) {
        unzCloseCurrentFile(u.zip);
        printf("UNZIP: Failed to open dest file %s\n", out);
        return -1;
    }
    unlink(out);
    int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        unzCloseCurrentFile(u.zip);
        printf("UNZIP: Failed to open dest file %s\n", out);
        return -1;
    }
    static thread_local char buffer[kChunk];
    int result = 0;
    for (;;) {
        int got = unzReadCurrentFile(u.zip, buffer, kChunk);
        if (got < 0) {
            printf("UNZIP: Read failure: %d\n", got);
            result = got;
            break;
        }
        if (got == 0) break;
        ssize_t written = write(fd, buffer, (size_t)got);
        if (written != got) {
            if (written < 0) printf("UNZIP: Write failure: (%s)\n", strerror(errno));
            else printf("UNZIP: Write failure: (%d != %d)\n", (int)written, got);
            result = -1;
            break;
        }
        if (u.progress && !u.progress(u.total, got, u.userdata)) {
            printf("UNZIP: Cancelled by progress callback\n");
            result = kCancelled;
            break;
        }
        if (u.abort && !u.abort(u.userdata)) {
            printf("UNZIP: Cancelled by abort callback\n");
            result = kCancelled;
            break;
        }
    }
    if (close(fd) != 0 && result == 0) result = -1;
    int closed = unzCloseCurrentFile(u.zip);
    return result != 0 ? result : closed;
}

int unzipAll(Unpack& u, char* topName)
{
    // First pass: sizes, and every name checked before anything is written.
    int64_t total = 0;
    unz_global_info64 global;
    if (unzGetGlobalInfo64(u.zip, &global) != UNZ_OK) return 0;
    int r = unzGoToFirstFile(u.zip);
    bool first = true;
    while (r == UNZ_OK) {
        char name[kNameSize];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(u.zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) return 0;
        if (info.size_filename >= sizeof name) {
            printf("UNZIP: Refused entry with a name too long\n");
            return 0;
        }
        if (!safeEntryName(name) || isLink(info)) {
            printf("UNZIP: Refused entry %s\n", name);
            return 0;
        }
        if (first && topName != nullptr) {
            const char* slash = strchr(name, '/');
            if (slash == nullptr) return 0;
            size_t n = (size_t)(slash - name);
            snprintf(topName, 256, "%.*s", (int)n, name);
            // The archive names the folder it installs: it must be one bundle.
            if (!gameDownload_isBundleFolderName(topName)) {
                printf("UNZIP: Refused top folder %s\n", topName);
                return 0;
            }
        }
        first = false;
        total += (int64_t)info.uncompressed_size;
        if (u.abort && !u.abort(u.userdata)) {
            printf("UNZIP: Cancelled by abort() callback\n");
            return 0;
        }
        r = unzGoToNextFile(u.zip);
    }
    if (r != UNZ_END_OF_LIST_OF_FILE || first) return 0;
    u.total = total > INT32_MAX ? INT32_MAX : (int)total;
    if (unzGoToFirstFile(u.zip) != UNZ_OK) return 0;
    for (uint64_t i = 0; i < global.number_entry; ++i) {
        if (unzipEntry(u) != 0) return 0;
        r = unzGoToNextFile(u.zip);
        if (r == UNZ_END_OF_LIST_OF_FILE) break;
        if (r != UNZ_OK) return 0;
    }
    return 1;
}

}  // namespace

extern "C" {

int gameDownload_isBundleFolderName(const char* name)
{
    size_t n = name ? strlen(name) : 0;
    if (n <= 4 || strcasecmp(name + n - 4, ".vxx") != 0) return 0;
    if (strchr(name, '/') != nullptr || strchr(name, '\\') != nullptr) return 0;
    return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

int gameDownload_unzip(const char* zipHostPath, const char* destinationHostPath, char* topName,
                       gameDownload_Progress progress, gameDownload_Abort abort, void* userdata)
{
    if (zipHostPath == nullptr || destinationHostPath == nullptr) return 0;
    if (topName) strcpy(topName, "");
    char destination[PATH_MAX];
    size_t n = strlen(destinationHostPath);
    if (snprintf(destination, sizeof destination, "%s%s", destinationHostPath,
                 n > 0 && destinationHostPath[n - 1] == '/' ? "" : "/") >= (int)sizeof destination)
        return 0;
    mkdir(destination, 0755);
    Unpack u = {};
    u.destination = destination;
    u.progress = progress;
    u.abort = abort;
    u.userdata = userdata;
    if (realpath(destination, u.realDestination) == nullptr) return 0;
    u.zip = unzOpen64(zipHostPath);
    if (u.zip == nullptr) return 0;
    int ok = unzipAll(u, topName);
    unzClose(u.zip);
    return ok;
}

}  // extern "C"
