// The host file backend over POSIX: device folders live in three host roots
// (data, disk, game). A device path is canonicalised by components before it
// is mapped, so no spelling of it reaches outside its root; in the writable
// areas (/Data, /Shared, /Scores) a symbolic link may not lead out either.
// Inside the roots the device's sandbox is only a warning. Open files sit in
// a fixed table of 64 slots, which is the open-file limit; a game load closes
// what the previous game left open. GUI thread only.
#include "foundation/file_backend.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "foundation/allocator.h"
#include "foundation/file_internal.h"
#include "foundation/platform.h"

enum { kRootSize = 1024, kMaxOpenFiles = 64 };

struct Root {
    char path[kRootSize]; // host folder followed by "/", or empty
    char out[kRootSize];  // mapped paths of this root
};

static Root dataRoot, diskRoot, gameRoot;
static char* gameDataDir; // device path of the running game's data directory

struct OpenFile {
    FILE* fp;
};
static OpenFile openFiles[kMaxOpenFiles];
static int openFileCount;

struct HostDir {
    DIR* dir;
    char* path;
};

static const char kAccessToken[] = "/System/access_token";

static void setRoot(Root* r, const char* hostPath)
{
    r->path[0] = '\0';
    if (hostPath == nullptr)
        return;
    size_t n = strnlen(hostPath, kRootSize - 1);
    memcpy(r->path, hostPath, n);
    r->path[n] = '\0';
    if (n > 0 && r->path[n - 1] != '/' && n + 1 < kRootSize) {
        r->path[n] = '/';
        r->path[n + 1] = '\0';
    }
}

void simfs_setDataRoot(const char* hostPath) { setRoot(&dataRoot, hostPath); }
void simfs_setDiskRoot(const char* hostPath) { setRoot(&diskRoot, hostPath); }
void simfs_setGameRoot(const char* hostPath) { setRoot(&gameRoot, hostPath); }
const char* simfs_getDataRoot(void) { return dataRoot.path; }
const char* simfs_getDiskRoot(void) { return diskRoot.path; }
const char* simfs_getGameRoot(void) { return gameRoot.path; }

void simfs_setGameDataDir(const char* devicePath)
{
    vx_free(gameDataDir);
    gameDataDir = devicePath != nullptr ? vx_strdup(devicePath) : nullptr;
}

void simfs_resetOpenFileCount(void)
{
    for (OpenFile& f : openFiles) {
        if (f.fp != nullptr) {
            fclose(f.fp);
            f.fp = nullptr;
        }
    }
    openFileCount = 0;
}

int simfs_getOpenFileCount(void) { return openFileCount; }

// --- Device paths ---------------------------------------------------------

int vx_canonicalPath(const char* path, char* out, size_t size)
{
    if (path == nullptr || size < 2) {
        errno = EINVAL;
        return -1;
    }
    size_t len = 0;
    const char* p = path;
    while (*p != '\0') {
        while (*p == '/')
            p++;
        const char* start = p;
        while (*p != '\0' && *p != '/')
            p++;
        size_t n = (size_t)(p - start);
        if (n == 0 || (n == 1 && start[0] == '.'))
            continue;
        if (n == 2 && start[0] == '.' && start[1] == '.') {
            if (len == 0) {
                errno = EACCES; // climbs above the top
                return -1;
            }
            while (len > 0 && out[len - 1] != '/')
                len--;
            len--; // the slash itself
            continue;
        }
        if (len + 1 + n >= size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        out[len++] = '/';
        memcpy(out + len, start, n);
        len += n;
    }
    if (len == 0)
        out[len++] = '/';
    out[len] = '\0';
    return (int)len;
}

static bool hasPrefix(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

static bool underDir(const char* path, const char* dir)
{
    size_t n = strlen(dir);
    if (n == 1 && dir[0] == '/')
        return path[0] == '/';
    return strncmp(path, dir, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

// The deepest existing ancestor of host, resolved, must lie inside area.
// A name that exists but does not resolve (a dangling or looping link) is
// refused: creating through it would land wherever it points.
static bool insideArea(const char* host, const char* area)
{
    char areaReal[PATH_MAX];
    if (realpath(area, areaReal) == nullptr)
        return true; // nothing there yet, so nothing can lead out of it
    char probe[kRootSize];
    snprintf(probe, sizeof probe, "%s", host);
    size_t n = strlen(probe);
    while (n > 1 && probe[n - 1] == '/')
        probe[--n] = '\0';
    for (;;) {
        char real[PATH_MAX];
        if (realpath(probe, real) != nullptr)
            return underDir(real, areaReal);
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
        struct stat st;
        if (lstat(probe, &st) == 0)
            return false;
        char* slash = strrchr(probe, '/');
        if (slash == nullptr || slash == probe)
            return false;
        *slash = '\0';
    }
}

static const char* const kDiskFolders[] = { "/System/", "/Screenshots/", "/Games/", "/Scores/", "/Shared/" };
static const char* const kDiskFoldersBare[] = { "/Screenshots", "/Games", "/Scores", "/Shared" };

const char* vx_mapDevicePath(const char* path, char* canonical, size_t canonicalSize)
{
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // The key keeps a trailing "/" of the original: "/System/" and "/System"
    // go to different roots.
    char key[kRootSize];
    int len = vx_canonicalPath(path, key, sizeof key - 1);
    if (len < 0)
        return nullptr;
    size_t plen = strlen(path);
    if (len > 1 && plen > 0 && path[plen - 1] == '/') {
        key[len++] = '/';
        key[len] = '\0';
    }
    if (canonical != nullptr)
        snprintf(canonical, canonicalSize, "%s", key);

    Root* root = &gameRoot;
    const char* rest = key + 1;
    char area[kRootSize + 8];
    area[0] = '\0';
    if (strcmp(key, "/Data") == 0 || hasPrefix(key, "/Data/")) {
        root = &dataRoot;
        rest = key[5] == '/' ? key + 6 : key + 5;
        snprintf(area, sizeof area, "%s", dataRoot.path);
    } else {
        bool disk = false;
        for (const char* f : kDiskFolders)
            disk = disk || hasPrefix(key, f);
        for (const char* f : kDiskFoldersBare)
            disk = disk || strcmp(key, f) == 0;
        if (disk) {
            root = &diskRoot;
            if (underDir(key, "/Shared") || underDir(key, "/Scores"))
                snprintf(area, sizeof area, "%s%.7s", diskRoot.path, key + 1);
        }
    }
    if (root->path[0] == '\0') {
        errno = ENOENT; // the application set no such root
        return nullptr;
    }
    int n = snprintf(root->out, sizeof root->out, "%s%s", root->path, rest);
    if (n < 0 || n >= (int)sizeof root->out) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    if (area[0] != '\0' && !insideArea(root->out, area)) {
        errno = EACCES;
        return nullptr;
    }
    return root->out;
}

const char* map_device_path(const char* path) { return vx_mapDevicePath(path, nullptr, 0); }

// Depth of the runtime's own work on system files (game thread only).
static int systemAccessDepth = 0;

void simfs_beginSystemAccess(void) { ++systemAccessDepth; }
void simfs_endSystemAccess(void)
{
    if (systemAccessDepth > 0) --systemAccessDepth;
}

int sandbox_check(const char* path, int writing)
{
    if (systemAccessDepth > 0)
        return 1;
    const char* game = vx_fileGamePath();
    if (game == nullptr || !hasPrefix(game, "/Games/") || hasPrefix(game, "/System/"))
        return 1;
    if (path == nullptr || path[0] != '/' || strstr(path, "..") != nullptr)
        return 0;
    char bundle[kRootSize];
    snprintf(bundle, sizeof bundle, "%s", game);
    size_t n = strlen(bundle);
    while (n > 1 && bundle[n - 1] == '/')
        bundle[--n] = '\0';
    if (underDir(path, bundle))
        return 1;
    if (gameDataDir != nullptr && gameDataDir[0] != '\0' && hasPrefix(path, gameDataDir))
        return 1;
    if (strcmp(path, "/Data/global.settings") == 0)
        return 1;
    if (hasPrefix(path, "/Shared/") || hasPrefix(path, "/Scores/"))
        return 1;
    if (!writing && (hasPrefix(path, kAccessToken) || hasPrefix(path, "/System/Fonts/")))
        return 1;
    return 0;
}

static void checkSandbox(const char* path, int writing)
{
    if (!sandbox_check(path, writing))
        platform_log(0, "warning: access to %s is not allowed on the device", path);
}

// --- Operations ---------------------------------------------------------

static void fillStat(const struct stat* st, FileStat* out)
{
    out->isdir = S_ISDIR(st->st_mode) ? 1 : 0;
    out->size = st->st_size >= 0x80000000LL ? 0xFFFFFFFFu : (uint32_t)st->st_size;
    struct tm tm;
    time_t t = st->st_mtime;
    if (localtime_r(&t, &tm) == nullptr)
        memset(&tm, 0, sizeof tm);
    out->m_year = tm.tm_year + 1900;
    out->m_month = tm.tm_mon + 1;
    out->m_day = tm.tm_mday;
    out->m_hour = tm.tm_hour;
    out->m_minute = tm.tm_min;
    out->m_second = tm.tm_sec;
}

static void backendDiskSpace(uint64_t* freeBytes, uint64_t* totalBytes)
{
    if (freeBytes != nullptr)
        *freeBytes = 0;
    if (totalBytes != nullptr)
        *totalBytes = 0;
}

static int backendStat(const char* path, FileStat* out)
{
    checkSandbox(path, 0);
    const char* host = map_device_path(path);
    if (host == nullptr)
        return -1;
    struct stat st;
    if (stat(host, &st) != 0)
        return -1;
    if (out != nullptr)
        fillStat(&st, out);
    return 0;
}

static int backendMkdir(const char* path)
{
    checkSandbox(path, 1);
    const char* host = map_device_path(path);
    if (host == nullptr)
        return -1;
    struct stat st;
    if (stat(host, &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    return mkdir(host, 0777) == 0 ? 0 : -1;
}

static int backendRemove(const char* path)
{
    checkSandbox(path, 1);
    const char* host = map_device_path(path);
    if (host == nullptr)
        return -1;
    struct stat st;
    if (lstat(host, &st) != 0) // a link is removed itself, never its target
        return -1;
    return (S_ISDIR(st.st_mode) ? rmdir(host) : unlink(host)) == 0 ? 0 : -1;
}

static int backendRename(const char* from, const char* to)
{
    checkSandbox(from, 1);
    checkSandbox(to, 1);
    const char* host = map_device_path(from);
    if (host == nullptr)
        return -1;
    char first[kRootSize];
    snprintf(first, sizeof first, "%s", host);
    const char* second = map_device_path(to);
    if (second == nullptr)
        return -1;
    return rename(first, second) == 0 ? 0 : -1;
}

static OpenFile* slotOf(FileHandle* f)
{
    OpenFile* slot = (OpenFile*)f;
    if (slot < openFiles || slot >= openFiles + kMaxOpenFiles || slot->fp == nullptr) {
        errno = EBADF;
        return nullptr;
    }
    return slot;
}

// fopen with the mode of the Part's table, through open(2) so that the
// device's access token is created readable by its owner only.
static FILE* hostOpen(const char* host, const char* mode, bool secret)
{
    int flags = O_CLOEXEC;
    if (strcmp(mode, "r") == 0)
        flags |= O_RDONLY;
    else if (strcmp(mode, "r+") == 0)
        flags |= O_RDWR;
    else
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
    int fd = open(host, flags, secret ? 0600 : 0666);
    if (fd < 0)
        return nullptr;
    if (secret && (flags & (O_RDWR | O_WRONLY)) != 0)
        fchmod(fd, 0600);
    FILE* fp = fdopen(fd, mode);
    if (fp == nullptr) {
        int e = errno;
        close(fd);
        errno = e;
    }
    return fp;
}

static FileHandle* backendOpen(const char* path, int flags)
{
    if (openFileCount >= kMaxOpenFiles) {
        errno = EMFILE;
        return nullptr;
    }
    bool writing = (flags & (kFileBackendWrite | kFileBackendAppend)) != 0;
    if (!(flags & kFileBackendNoCheck))
        checkSandbox(path, writing);
    char canonical[kRootSize];
    const char* host = vx_mapDevicePath(path, canonical, sizeof canonical);
    if (host == nullptr)
        return nullptr;
    bool secret = strcmp(canonical, kAccessToken) == 0 || (flags & kFileBackendOwnerOnly) != 0;

    OpenFile* slot = nullptr;
    for (OpenFile& f : openFiles) {
        if (f.fp == nullptr) {
            slot = &f;
            break;
        }
    }
    if (slot == nullptr) { // defensive: the count and the table agree
        errno = EMFILE;
        return nullptr;
    }

    FILE* fp = nullptr;
    const char* writeMode = (flags & kFileBackendRead) ? "r+" : "w";
    if (flags & kFileBackendAppend) {
        fp = hostOpen(host, (flags & kFileBackendWrite) ? writeMode : "r+", secret);
        if (fp != nullptr && fseek(fp, 0, SEEK_END) != 0) {
            fclose(fp);
            fp = nullptr;
        }
        if (fp == nullptr)
            fp = hostOpen(host, "w", secret);
    } else if (flags & kFileBackendWrite) {
        fp = hostOpen(host, writeMode, secret);
    } else {
        fp = hostOpen(host, "r", secret);
    }
    if (fp == nullptr)
        return nullptr;
    slot->fp = fp;
    openFileCount++;
    return slot;
}

static int backendClose(FileHandle* f)
{
    if (f == nullptr)
        return -1;
    OpenFile* slot = slotOf(f);
    if (slot == nullptr)
        return -1;
    openFileCount--;
    FILE* fp = slot->fp;
    slot->fp = nullptr;
    return fclose(fp) == 0 ? 0 : -1;
}

static int backendRead(FileHandle* f, void* buf, unsigned int len)
{
    OpenFile* slot = slotOf(f);
    if (slot == nullptr)
        return -1;
    if (len > INT_MAX)
        len = INT_MAX;
    if (buf == nullptr)
        return fseek(slot->fp, (long)len, SEEK_CUR) == 0 ? (int)len : -1;
    clearerr(slot->fp);
    size_t n = fread(buf, 1, len, slot->fp);
    if (ferror(slot->fp))
        return -1;
    return (int)n;
}

static int backendUnget(FileHandle* f, int byte)
{
    OpenFile* slot = slotOf(f);
    if (slot == nullptr)
        return 0;
    return ungetc(byte & 0xFF, slot->fp) != EOF ? 1 : 0;
}

static int backendWrite(FileHandle* f, const void* buf, unsigned int len)
{
    OpenFile* slot = slotOf(f);
    if (slot == nullptr)
        return -1;
    if (len > INT_MAX)
        len = INT_MAX;
    clearerr(slot->fp);
    size_t n = fwrite(buf, 1, len, slot->fp);
    if (ferror(slot->fp))
        return -1;
    return (int)n;
}

static int backendFlush(FileHandle* f)
{
    OpenFile* slot = slotOf(f);
    if (slot == nullptr)
        return -1;
    return fflush(slot->fp) == 0 ? 0 : -1;
}

static int backendTell(FileHandle* f)
{
    OpenFile* slot = slotOf(f);
    if (slot == nullptr)
        return -1;
    long pos = ftell(slot->fp);
    return pos > INT_MAX ? -1 : (int)pos;
}

static int backendSeek(FileHandle* f, int offset, int whence)
{
    OpenFile* slot = slotOf(f);
    if (slot == nullptr)
        return -1;
    return fseek(slot->fp, offset, whence) == 0 ? 0 : -1;
}

static int backendTruncate(FileHandle* f, int length)
{
    OpenFile* slot = slotOf(f);
    if (slot == nullptr)
        return -1;
    fflush(slot->fp);
    return ftruncate(fileno(slot->fp), length) == 0 ? 0 : -1;
}

static void* backendOpenDir(const char* path)
{
    checkSandbox(path, 0);
    const char* host = map_device_path(path);
    if (host == nullptr)
        return nullptr;
    DIR* d = opendir(host);
    if (d == nullptr)
        return nullptr;
    HostDir* hd = (HostDir*)vx_malloc(sizeof(HostDir));
    char* copy = vx_strdup(host);
    if (hd == nullptr || copy == nullptr) {
        vx_free(hd);
        vx_free(copy);
        closedir(d);
        errno = ENOMEM;
        return nullptr;
    }
    hd->dir = d;
    hd->path = copy;
    return hd;
}

static int backendReadDir(void* dir, char* name, int size, FileStat* out, int showHidden)
{
    HostDir* hd = (HostDir*)dir;
    if (hd == nullptr || name == nullptr || size <= 0) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        struct dirent* e = readdir(hd->dir);
        if (e == nullptr)
            return 0;
        const char* n = e->d_name;
        if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0)
            continue;
        if (n[0] == '.' && !showHidden)
            continue;
        size_t len = strlen(n);
        if (len >= (size_t)size)
            return -1;
        memcpy(name, n, len + 1);
        if (out == nullptr)
            return 1;
        char full[kRootSize];
        int w = snprintf(full, sizeof full, "%s/%s", hd->path, n);
        struct stat st;
        if (w < 0 || w >= (int)sizeof full || stat(full, &st) != 0)
            return 0;
        fillStat(&st, out);
        return 1;
    }
}

static int backendCloseDir(void* dir)
{
    HostDir* hd = (HostDir*)dir;
    if (hd == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int r = closedir(hd->dir);
    vx_free(hd->path);
    vx_free(hd);
    return r == 0 ? 0 : -1;
}

static const FileBackend posixBackend = {
    backendDiskSpace, backendStat, backendMkdir, backendRemove, backendRename, backendOpen,
    backendClose, backendRead, backendUnget, backendWrite, backendFlush, backendTell,
    backendSeek, backendTruncate, backendOpenDir, backendReadDir, backendCloseDir,
};

const FileBackend* simfs_posixBackend(void) { return &posixBackend; }
