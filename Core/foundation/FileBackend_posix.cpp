// The host file backend over POSIX: device folders live in three host roots
// (data, disk, game). A device path is canonicalised by components before it
// is mapped, so no spelling of it reaches outside its root, and where it
// resolves on the host (symbolic links survive copying and unpacking, so a
// bundle can bring one) must stay in its area: each bundle, each folder
// below /Data, each other disk folder, the game root. Games never reach the
// access token or a grants file. Otherwise the device's sandbox is a warning. Open files sit in
// a fixed table; a game may hold 64 of them at once (the runtime's own opens
// do not count); a game load closes what the previous game left open. GUI
// thread only.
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

enum { kRootSize = 1024, kMaxGameFiles = 64, kFileSlots = 256 };

// How a mapping is checked beyond its area: the guarded files are refused to
// games (anything but a system game and the runtime's raw opens).
enum {
    kNoFollowLast = 1, // the operation acts on the last name itself
    kGuardToken   = 2,
    kGuardGrants  = 4,
    kGuardBoth    = kGuardToken | kGuardGrants,
    kGuardLinks   = 8, // a game's file open: no hard links in writable areas
};

struct Root {
    char path[kRootSize]; // host folder followed by "/", or empty
    char out[kRootSize];  // mapped paths of this root
};

static Root dataRoot, diskRoot, gameRoot;
// Depth of the runtime's own work on system files (game thread only).
static int systemAccessDepth = 0;
static char* gameDataDir; // device path of the running game's data directory

struct OpenFile {
    FILE* fp;
    bool game; // counts against the game's cap
};
static OpenFile openFiles[kFileSlots];
static int openFileCount; // the game's handles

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

// Where a host path lands: the deepest existing ancestor resolved, then the
// rest as written (it does not exist, so it holds no link). With followLast
// off the last name is not followed (remove and rename act on a link
// itself). A name that exists but does not resolve (a dangling or looping
// link) fails: creating through it would land wherever it points.
static bool resolveHost(const char* host, bool followLast, char* out, size_t size)
{
    char probe[PATH_MAX];
    if (snprintf(probe, sizeof probe, "%s", host) >= (int)sizeof probe) {
        errno = ENAMETOOLONG;
        return false;
    }
    size_t n = strlen(probe);
    while (n > 1 && probe[n - 1] == '/')
        probe[--n] = '\0';
    char last[PATH_MAX] = ""; // the name not followed, with its "/"
    char* slash = strrchr(probe, '/');
    if (!followLast && slash != nullptr && slash[1] != '\0') {
        snprintf(last, sizeof last, "%s", slash);
        slash[slash == probe ? 1 : 0] = '\0';
    }
    char whole[PATH_MAX];
    memcpy(whole, probe, strlen(probe) + 1);
    for (;;) {
        char real[PATH_MAX];
        if (realpath(probe, real) != nullptr) {
            const char* rest = whole + strlen(probe); // missing names, each after a "/"
            if (strcmp(real, "/") == 0 && (rest[0] != '\0' || last[0] != '\0'))
                real[0] = '\0';
            if (snprintf(out, size, "%s%s%s", real, rest, last) >= (int)size) {
                errno = ENAMETOOLONG;
                return false;
            }
            return true;
        }
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
        struct stat st;
        if (lstat(probe, &st) == 0) {
            errno = EACCES;
            return false;
        }
        slash = strrchr(probe, '/');
        if (slash == nullptr || (slash == probe && probe[1] == '\0'))
            return false;
        slash[slash == probe ? 1 : 0] = '\0';
    }
}

// The area a mapped path must stay in: a host folder given as its root and
// a canonical path below it. Links may lead anywhere inside their area.
struct Area {
    const char* root; // host root, ends in "/"
    char rel[kRootSize];
};

static bool areaReal(const Area& a, char* out, size_t size)
{
    char real[PATH_MAX];
    if (realpath(a.root, real) == nullptr)
        return false;
    const char* sep = strcmp(real, "/") == 0 || a.rel[0] == '\0' ? "" : "/";
    return snprintf(out, size, "%s%s%s", real, sep, a.rel) < (int)size;
}

// The device's access token and the games' grants files ("Permissions" in
// a folder below /Data) are the system's: a game reaches neither under any
// name or link. The runtime reaches them with raw opens or inside
// simfs_beginSystemAccess.
static bool isGuardedFile(const char* resolved, int access)
{
    char real[PATH_MAX];
    if ((access & kGuardToken) && realpath(diskRoot.path, real) != nullptr) {
        char token[PATH_MAX + sizeof kAccessToken];
        snprintf(token, sizeof token, "%s%s", strcmp(real, "/") == 0 ? "" : real, kAccessToken);
        if (strcmp(resolved, token) == 0)
            return true;
    }
    if ((access & kGuardGrants) && realpath(dataRoot.path, real) != nullptr) {
        size_t n = strcmp(real, "/") == 0 ? 0 : strlen(real);
        if (strncmp(resolved, real, n) == 0 && resolved[n] == '/') {
            const char* rest = resolved + n + 1;
            const char* slash = strchr(rest, '/');
            if (slash != nullptr && slash != rest && strcmp(slash, "/Permissions") == 0)
                return true;
        }
    }
    return false;
}

// The same file as the token or the running game's grants file: a hard link
// has another name but the same inode.
static bool sameAsGuardedFile(const char* host, bool followLast, int access)
{
    struct stat st;
    if ((followLast ? stat(host, &st) : lstat(host, &st)) != 0 || !S_ISREG(st.st_mode))
        return false;
    char guarded[kRootSize + 300];
    static const int kGuards[] = { kGuardToken, kGuardGrants };
    for (int which : kGuards) {
        if (!(access & which))
            continue;
        if (which == kGuardToken) {
            if (diskRoot.path[0] == '\0')
                continue;
            snprintf(guarded, sizeof guarded, "%s%s", diskRoot.path, kAccessToken + 1);
        } else {
            if (gameDataDir == nullptr || !hasPrefix(gameDataDir, "/Data/") || dataRoot.path[0] == '\0')
                continue;
            snprintf(guarded, sizeof guarded, "%s%.256sPermissions", dataRoot.path, gameDataDir + 6);
        }
        struct stat g;
        if (stat(guarded, &g) == 0 && g.st_dev == st.st_dev && g.st_ino == st.st_ino)
            return true;
    }
    return false;
}

static const char* const kDiskFolders[] = { "/System/", "/Screenshots/", "/Games/", "/Scores/", "/Shared/" };
static const char* const kDiskFoldersBare[] = { "/Screenshots", "/Games", "/Scores", "/Shared" };

// Copies the first count components of a canonical relative path.
static void leadingComponents(const char* rel, int count, char* out, size_t size)
{
    size_t n = 0;
    while (rel[n] != '\0') {
        if (rel[n] == '/' && --count == 0)
            break;
        n++;
    }
    // "Games/" is the area "Games": a trailing "/" would keep the folder
    // itself out of its own area.
    while (n > 0 && rel[n - 1] == '/')
        n--;
    snprintf(out, size, "%.*s", (int)n, rel);
}

static const char* mapChecked(const char* path, char* canonical, size_t canonicalSize, int access)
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
    Area area;
    area.rel[0] = '\0';
    if (strcmp(key, "/Data") == 0 || hasPrefix(key, "/Data/")) {
        // Each folder below /Data is an area of its own: a game's data
        // folder cannot lead into another's.
        root = &dataRoot;
        rest = key[5] == '/' ? key + 6 : key + 5;
        leadingComponents(rest, 1, area.rel, sizeof area.rel);
    } else {
        bool disk = false;
        for (const char* f : kDiskFolders)
            disk = disk || hasPrefix(key, f);
        for (const char* f : kDiskFoldersBare)
            disk = disk || strcmp(key, f) == 0;
        if (disk) {
            // Every bundle below /Games is its own area; the other folders
            // of the disk are one area each.
            root = &diskRoot;
            leadingComponents(rest, hasPrefix(key, "/Games/") ? 2 : 1, area.rel, sizeof area.rel);
        }
    }
    // The areas a game writes to: a hard link there can name a file of the
    // host's that no path check sees.
    bool writableArea = root == &dataRoot || (root == &diskRoot && !hasPrefix(key, "/Games") &&
                                              !hasPrefix(key, "/System/"));
    area.root = root->path;
    if (root->path[0] == '\0') {
        errno = ENOENT; // the application set no such root
        return nullptr;
    }
    int n = snprintf(root->out, sizeof root->out, "%s%s", root->path, rest);
    if (n < 0 || n >= (int)sizeof root->out) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    char inside[PATH_MAX];
    if (!areaReal(area, inside, sizeof inside))
        return root->out; // no root folder yet: nothing below it can lead out
    bool follow = !(access & kNoFollowLast);
    char resolved[PATH_MAX];
    if (!resolveHost(root->out, follow, resolved, sizeof resolved))
        return nullptr;
    if (!underDir(resolved, inside)) {
        errno = EACCES;
        return nullptr;
    }
    if ((access & kGuardBoth) && systemAccessDepth == 0 && !vx_fileIsSystemGameNow() &&
        (isGuardedFile(resolved, access) || sameAsGuardedFile(root->out, follow, access))) {
        errno = EACCES;
        return nullptr;
    }
    struct stat st;
    if ((access & kGuardLinks) && writableArea && systemAccessDepth == 0 && !vx_fileIsSystemGameNow() &&
        stat(resolved, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
        errno = EACCES;
        return nullptr;
    }
    return root->out;
}

const char* vx_mapDevicePath(const char* path, char* canonical, size_t canonicalSize)
{
    return mapChecked(path, canonical, canonicalSize, 0);
}

const char* map_device_path(const char* path) { return vx_mapDevicePath(path, nullptr, 0); }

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
    const char* host = mapChecked(path, nullptr, 0, kGuardBoth | kGuardLinks);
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
    const char* host = mapChecked(path, nullptr, 0, kGuardBoth);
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
    // Removing a grants file takes grants away; the token stays.
    const char* host = mapChecked(path, nullptr, 0, kNoFollowLast | kGuardToken);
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
    const char* host = mapChecked(from, nullptr, 0, kNoFollowLast | kGuardBoth);
    if (host == nullptr)
        return -1;
    char first[kRootSize];
    snprintf(first, sizeof first, "%s", host);
    const char* second = mapChecked(to, nullptr, 0, kNoFollowLast | kGuardBoth);
    if (second == nullptr)
        return -1;
    return rename(first, second) == 0 ? 0 : -1;
}

static OpenFile* slotOf(FileHandle* f)
{
    OpenFile* slot = (OpenFile*)f;
    if (slot < openFiles || slot >= openFiles + kFileSlots || slot->fp == nullptr) {
        errno = EBADF;
        return nullptr;
    }
    return slot;
}

// fopen for "r", "r+" or (any other mode) "w", through open(2) so that the
// device's access token is created readable by its owner only; exclusive
// "w" creates a new file and fails when one exists.
static FILE* hostOpen(const char* host, const char* mode, bool secret, bool exclusive = false)
{
    int flags = O_CLOEXEC;
    if (strcmp(mode, "r") == 0)
        flags |= O_RDONLY;
    else if (strcmp(mode, "r+") == 0)
        flags |= O_RDWR;
    else
        flags |= O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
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
    bool game = (flags & kFileBackendGame) != 0;
    if (game && openFileCount >= kMaxGameFiles) {
        errno = EMFILE;
        return nullptr;
    }
    bool writing = (flags & (kFileBackendWrite | kFileBackendAppend)) != 0;
    if (!(flags & kFileBackendNoCheck))
        checkSandbox(path, writing);
    char canonical[kRootSize];
    int guard = (flags & kFileBackendNoCheck) ? 0 : kGuardBoth | kGuardLinks;
    const char* host = mapChecked(path, canonical, sizeof canonical, guard);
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
    if (slot == nullptr) { // the runtime's own opens filled the table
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
        fp = hostOpen(host, writeMode, secret, (flags & kFileBackendExclusive) != 0);
    } else {
        fp = hostOpen(host, "r", secret);
    }
    if (fp == nullptr)
        return nullptr;
    slot->fp = fp;
    slot->game = game;
    if (game)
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
    if (slot->game)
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
    const char* host = mapChecked(path, nullptr, 0, kGuardBoth);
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
        // A link is listed as itself: its target may lie where the game
        // may not look.
        if (w < 0 || w >= (int)sizeof full || lstat(full, &st) != 0)
            return 0;
        // Another name of the token or a grants file says nothing of them.
        if (S_ISREG(st.st_mode) && st.st_nlink > 1 && systemAccessDepth == 0 && !vx_fileIsSystemGameNow() &&
            sameAsGuardedFile(full, false, kGuardBoth))
            continue;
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
