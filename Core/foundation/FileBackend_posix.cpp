// The host file backend over POSIX: device folders live in three host roots
// (data, disk, game). A device path is canonicalised by components, then
// walked from its root one folder at a time without following links, and
// every check is made on what was opened, never on a name looked at before:
// nothing a host process swaps in between reaches outside. Each bundle, each
// folder below /Data, each other disk folder and the game root is an area; a
// link inside one is read and followed by the walk itself only while it
// stays in its area. A hard link is the user's (a backup): it is read
// through, and a write through one name of such a file writes a new file
// over that name, so the other names keep what they showed. Games never
// reach the access token or a grants file, by any name (device and inode).
// Otherwise the device's sandbox is a warning. Open files sit in a fixed
// table; a game may hold 64 of them at once (the runtime's own opens do not
// count); a game load closes what the previous game left open. GUI thread
// only.
#include "foundation/file_backend.h"

#include <dirent.h>
#include <stdint.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "foundation/allocator.h"
#include "foundation/file_internal.h"
#include "foundation/platform.h"

enum { kRootSize = 1024, kMaxGameFiles = 64, kFileSlots = 256 };

// How a mapping is checked beyond its area: the guarded files are refused to
// games (anything but a system game and the runtime's raw opens).
enum {
    kGuardToken  = 2,
    kGuardGrants = 4,
    kGuardBoth   = kGuardToken | kGuardGrants,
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

struct HostDir;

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

// A device path's canonical key in key; false with errno set when it has
// none. The key keeps a trailing "/" of the original: "/System/" and
// "/System" go to different roots.
static bool canonicalKey(const char* path, char* key, size_t keySize)
{
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    int len = vx_canonicalPath(path, key, keySize - 1);
    if (len < 0)
        return false;
    size_t plen = strlen(path);
    if (len > 1 && plen > 0 && path[plen - 1] == '/') {
        key[len++] = '/';
        key[len] = '\0';
    }
    return true;
}

// The root a canonical key lives under, the key's part below it (rest), and
// how many leading names of that part form the area it must stay in.
static Root* rootOf(const char* key, const char** rest, int* areaDepth)
{
    *rest = key + 1;
    *areaDepth = 0;
    if (strcmp(key, "/Data") == 0 || hasPrefix(key, "/Data/")) {
        // Each folder below /Data is an area of its own: a game's data
        // folder cannot lead into another's.
        *rest = key[5] == '/' ? key + 6 : key + 5;
        *areaDepth = 1;
        return &dataRoot;
    }
    bool onDisk = false;
    for (const char* f : kDiskFolders)
        onDisk = onDisk || hasPrefix(key, f);
    for (const char* f : kDiskFoldersBare)
        onDisk = onDisk || strcmp(key, f) == 0;
    if (!onDisk)
        return &gameRoot;
    // Every bundle below /Games is its own area; the other folders of the
    // disk are one area each.
    *areaDepth = hasPrefix(key, "/Games/") ? 2 : 1;
    return &diskRoot;
}

// The host path of a device path, for the runtime's own use (no guards).
static const char* mapChecked(const char* path, char* canonical, size_t canonicalSize)
{
    char key[kRootSize];
    if (!canonicalKey(path, key, sizeof key))
        return nullptr;
    if (canonical != nullptr)
        snprintf(canonical, canonicalSize, "%s", key);

    const char* rest;
    int depth;
    Root* root = rootOf(key, &rest, &depth);
    Area area;
    area.rel[0] = '\0';
    if (depth > 0)
        leadingComponents(rest, depth, area.rel, sizeof area.rel);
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
    char resolved[PATH_MAX];
    if (!resolveHost(root->out, true, resolved, sizeof resolved))
        return nullptr;
    if (!underDir(resolved, inside)) {
        errno = EACCES;
        return nullptr;
    }
    return root->out;
}

const char* vx_mapDevicePath(const char* path, char* canonical, size_t canonicalSize)
{
    return mapChecked(path, canonical, canonicalSize);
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

// --- The walk ---------------------------------------------------------------

// Where a device path lives: its root, the canonical path below it (no
// leading or trailing "/"), and how many of its leading names form the area
// it must stay in (the area's own folders may be links the user made: they
// are followed like the root; nothing below them is).
struct Located {
    Root* root;
    char rel[kRootSize];
    int areaDepth;
};

static bool locate(const char* path, char* key, size_t keySize, Located* out)
{
    if (!canonicalKey(path, key, keySize))
        return false;
    const char* rest;
    int depth;
    Root* root = rootOf(key, &rest, &depth);
    if (root->path[0] == '\0') {
        errno = ENOENT; // the application set no such root
        return false;
    }
    size_t n = strlen(rest);
    while (n > 0 && rest[n - 1] == '/')
        n--;
    if (strlen(root->path) + n >= kRootSize) {
        errno = ENAMETOOLONG;
        return false;
    }
    out->root = root;
    memcpy(out->rel, rest, n);
    out->rel[n] = '\0';
    out->areaDepth = depth;
    return true;
}

static void (*walkHook)(const char* devicePath, void* userdata);
static void* walkHookData;

void simfs_setWalkHook(void (*hook)(const char* devicePath, void* userdata), void* userdata)
{
    walkHook = hook;
    walkHookData = userdata;
}

enum { kMaxLinks = 40 };

// A device path walked: the open folder that holds its last name. No link
// below the area's folders is followed by the host; a link met on the way is
// read and spliced into the path, which must stay inside its area.
struct Walk {
    Located loc;
    const char* device = ""; // the device path asked for
    int dir = -1;
    char last[NAME_MAX + 1] = "";
    bool lastFollows = false; // the last name is one of the area's folders
    int links = 0;
    Walk() = default;
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    ~Walk()
    {
        if (dir >= 0)
            close(dir);
    }
};

static bool isLinkAt(int dir, const char* name)
{
    struct stat st;
    return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Replaces the names [start, end) of w->loc.rel, a link in folder dir, with
// what the link holds.
static bool spliceLink(Walk* w, int dir, const char* name, size_t start, size_t end)
{
    if (++w->links > kMaxLinks) {
        errno = ELOOP;
        return false;
    }
    char target[kRootSize];
    ssize_t n = readlinkat(dir, name, target, sizeof target - 1);
    if (n < 0)
        return false;
    target[n] = '\0';
    if (target[0] == '/') { // a host path: not the device's to follow
        errno = EACCES;
        return false;
    }
    const char* rel = w->loc.rel;
    char joined[kRootSize * 2 + 2];
    size_t head = start > 0 ? start - 1 : 0; // the folder of the link, without its "/"
    int j = snprintf(joined, sizeof joined, "/%.*s/%s%s", (int)head, rel, target, rel + end);
    if (j < 0 || j >= (int)sizeof joined) {
        errno = ENAMETOOLONG;
        return false;
    }
    char canonical[kRootSize];
    if (vx_canonicalPath(joined, canonical, sizeof canonical) < 0) {
        if (errno == EACCES)
            return false;
        errno = ENAMETOOLONG;
        return false;
    }
    // The area's leading names must stay as they were.
    const char* c = canonical + 1;
    size_t areaLen = 0;
    for (int d = 0; d < w->loc.areaDepth; d++) {
        while (rel[areaLen] != '\0' && rel[areaLen] != '/')
            areaLen++;
        if (d + 1 < w->loc.areaDepth && rel[areaLen] == '/')
            areaLen++;
    }
    if (areaLen > 0 && (strncmp(c, rel, areaLen) != 0 || (c[areaLen] != '\0' && c[areaLen] != '/'))) {
        errno = EACCES; // leaves the area
        return false;
    }
    memmove(w->loc.rel, c, strlen(c) + 1);
    return true;
}

static int depthOf(const char* rel, size_t end)
{
    int d = 1;
    for (size_t i = 0; i < end; i++)
        d += rel[i] == '/';
    return d;
}

// Opens the folders of w->loc.rel up to its last name.
static bool walkParent(Walk* w)
{
    for (;;) {
        if (w->dir >= 0) {
            close(w->dir);
            w->dir = -1;
        }
        int fd = open(w->loc.root->path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const char* rel = w->loc.rel;
        const char* slash = strrchr(rel, '/');
        size_t parentEnd = slash != nullptr ? (size_t)(slash - rel) : 0;
        size_t i = 0;
        bool spliced = false;
        while (i < parentEnd) {
            size_t j = i;
            while (j < parentEnd && rel[j] != '/')
                j++;
            char name[NAME_MAX + 1];
            if (j - i > NAME_MAX) {
                close(fd);
                errno = ENAMETOOLONG;
                return false;
            }
            memcpy(name, rel + i, j - i);
            name[j - i] = '\0';
            bool follow = depthOf(rel, i) <= w->loc.areaDepth;
            int next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
            if (next < 0) {
                int e = errno;
                if (!follow && isLinkAt(fd, name)) {
                    bool ok = spliceLink(w, fd, name, i, j);
                    e = errno;
                    close(fd);
                    if (!ok) {
                        errno = e;
                        return false;
                    }
                    spliced = true;
                    break;
                }
                close(fd);
                errno = e;
                return false;
            }
            close(fd);
            fd = next;
            i = j + 1;
        }
        if (spliced)
            continue;
        const char* last = slash != nullptr ? slash + 1 : rel;
        if (strlen(last) > NAME_MAX) {
            close(fd);
            errno = ENAMETOOLONG;
            return false;
        }
        w->dir = fd;
        snprintf(w->last, sizeof w->last, "%s", last[0] != '\0' ? last : ".");
        w->lastFollows = last[0] == '\0' || depthOf(rel, (size_t)(last - rel)) <= w->loc.areaDepth;
        if (walkHook != nullptr)
            walkHook(w->device, walkHookData);
        return true;
    }
}

static bool beginWalk(Walk* w, const char* path)
{
    char key[kRootSize];
    if (!locate(path, key, sizeof key, &w->loc))
        return false;
    w->device = path;
    return walkParent(w);
}

// The last name is a link: splices it in and walks again.
static bool followLast(Walk* w)
{
    const char* rel = w->loc.rel;
    size_t end = strlen(rel);
    const char* slash = strrchr(rel, '/');
    size_t start = slash != nullptr ? (size_t)(slash - rel) + 1 : 0;
    if (!spliceLink(w, w->dir, w->last, start, end))
        return false;
    return walkParent(w);
}

// --- The runtime's secrets -----------------------------------------------

// The device's access token and the games' grants files ("Permissions" in
// a folder below /Data) are the system's: a game reaches neither under any
// name. The runtime reaches them with raw opens or inside
// simfs_beginSystemAccess.
static bool guardsApply(int access)
{
    return (access & kGuardBoth) && systemAccessDepth == 0 && !vx_fileIsSystemGameNow();
}

// The place the walk reached is where the token or a grants file lives
// (which may not exist yet: a game may not create one either).
static bool namesGuardedPlace(const Walk& w, int access)
{
    char host[kRootSize * 2];
    snprintf(host, sizeof host, "%s%s", w.loc.root->path, w.loc.rel);
    char place[kRootSize * 2];
    if ((access & kGuardToken) && diskRoot.path[0] != '\0') {
        snprintf(place, sizeof place, "%s%s", diskRoot.path, kAccessToken + 1);
        if (strcmp(host, place) == 0)
            return true;
    }
    if ((access & kGuardGrants) && dataRoot.path[0] != '\0') {
        size_t n = strlen(dataRoot.path);
        if (strncmp(host, dataRoot.path, n) == 0) {
            const char* rest = host + n;
            const char* slash = strchr(rest, '/');
            if (slash != nullptr && slash != rest && strcmp(slash, "/Permissions") == 0)
                return true;
        }
    }
    return false;
}

struct FileId {
    dev_t dev;
    ino_t ino;
};

// The token and every grants file, by device and inode; looked up only for
// a file that has another name or is named like one of them.
struct GuardSet {
    bool loaded = false;
    int count = 0;
    FileId ids[64];
    bool overflow = false; // more grants files than ids: compared one by one
};

static void addId(GuardSet* g, const struct stat& st)
{
    if (g->count < (int)(sizeof g->ids / sizeof g->ids[0]))
        g->ids[g->count++] = { st.st_dev, st.st_ino };
    else
        g->overflow = true;
}

static bool statNoFollow(int dir, const char* a, const char* b, struct stat* st)
{
    int fd = openat(dir, a, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fstatat(fd, b, st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st->st_mode);
    close(fd);
    return ok;
}

// With st null, adds every grants file to g; else whether st is one.
static bool matchesGrants(const struct stat* st, GuardSet* g)
{
    if (dataRoot.path[0] == '\0')
        return false;
    int dfd = open(dataRoot.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return false;
    DIR* d = fdopendir(dfd);
    if (d == nullptr) {
        close(dfd);
        return false;
    }
    bool found = false;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0')))
            continue;
        struct stat p;
        if (!statNoFollow(dirfd(d), e->d_name, "Permissions", &p))
            continue;
        if (st == nullptr) {
            addId(g, p);
        } else if (p.st_dev == st->st_dev && p.st_ino == st->st_ino) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

static void loadGuards(GuardSet* g, int access)
{
    g->loaded = true;
    struct stat st;
    int fd;
    if ((access & kGuardToken) && diskRoot.path[0] != '\0' &&
        (fd = open(diskRoot.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0) {
        if (statNoFollow(fd, "System", "access_token", &st))
            addId(g, st);
        close(fd);
    }
    if (access & kGuardGrants)
        matchesGrants(nullptr, g);
}

static bool isGuardedFile(const struct stat& st, const char* last, int access, GuardSet* g)
{
    if (!S_ISREG(st.st_mode))
        return false;
    bool named = strcmp(last, "access_token") == 0 || strcmp(last, "Permissions") == 0;
    if (!named && st.st_nlink <= 1)
        return false; // its one name was walked: not a secret's
    if (!g->loaded)
        loadGuards(g, access);
    for (int i = 0; i < g->count; i++)
        if (g->ids[i].dev == st.st_dev && g->ids[i].ino == st.st_ino)
            return true;
    return g->overflow && (access & kGuardGrants) && matchesGrants(&st, g);
}

// The walked file, open as fd, is one of the secrets the access guards.
static bool refusedFile(const Walk& w, const struct stat& st, int access)
{
    if (!guardsApply(access))
        return false;
    GuardSet g;
    return namesGuardedPlace(w, access) || isGuardedFile(st, w.last, access, &g);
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

// --- Injected faults (the I/O fault loop) -----------------------------------

static int64_t faultAt;
static int64_t faultCount;
static int faultError;
static bool faultHit;

void simfs_failOperation(int64_t n, int error)
{
    faultAt = n;
    faultCount = 0;
    faultError = error != 0 ? error : EIO;
    faultHit = false;
}

int64_t simfs_operationsCounted(void) { return faultCount; }
int simfs_operationFailed(void) { return faultHit ? 1 : 0; }

// Counts an open, read, write, rename or close; true (errno set) for the
// one chosen to fail.
static bool injectedFault(void)
{
    if (faultAt <= 0 || ++faultCount != faultAt)
        return false;
    faultHit = true;
    errno = faultError;
    return true;
}

static int statLast(Walk* w, struct stat* st)
{
    for (;;) {
        if (fstatat(w->dir, w->last, st, w->lastFollows ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        if (!S_ISLNK(st->st_mode))
            return 0;
        if (!followLast(w))
            return -1;
    }
}

static int backendStat(const char* path, FileStat* out)
{
    checkSandbox(path, 0);
    Walk w;
    struct stat st;
    if (!beginWalk(&w, path) || statLast(&w, &st) != 0)
        return -1;
    if (refusedFile(w, st, kGuardBoth)) {
        errno = EACCES;
        return -1;
    }
    if (out != nullptr)
        fillStat(&st, out);
    return 0;
}

static int backendMkdir(const char* path)
{
    checkSandbox(path, 1);
    Walk w;
    if (!beginWalk(&w, path))
        return -1;
    for (;;) {
        if (guardsApply(kGuardBoth) && namesGuardedPlace(w, kGuardBoth)) {
            errno = EACCES;
            return -1;
        }
        if (mkdirat(w.dir, w.last, 0777) == 0)
            return 0;
        if (errno != EEXIST)
            return -1;
        struct stat st;
        if (fstatat(w.dir, w.last, &st, w.lastFollows ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        if (S_ISDIR(st.st_mode))
            return 0;
        if (!S_ISLNK(st.st_mode)) {
            errno = EEXIST;
            return -1;
        }
        if (!followLast(&w))
            return -1;
    }
}

static int backendRemove(const char* path)
{
    checkSandbox(path, 1);
    Walk w;
    if (!beginWalk(&w, path))
        return -1;
    struct stat st;
    if (fstatat(w.dir, w.last, &st, AT_SYMLINK_NOFOLLOW) != 0) // a link is removed itself, never its target
        return -1;
    // Removing a grants file takes grants away; the token stays.
    if (refusedFile(w, st, kGuardToken)) {
        errno = EACCES;
        return -1;
    }
    return unlinkat(w.dir, w.last, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0 ? 0 : -1;
}

static int backendRename(const char* from, const char* to)
{
    checkSandbox(from, 1);
    checkSandbox(to, 1);
    Walk a, b;
    if (!beginWalk(&a, from) || !beginWalk(&b, to))
        return -1;
    // Both names as themselves: a link is moved or replaced, not followed.
    struct stat st;
    if (fstatat(a.dir, a.last, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (refusedFile(a, st, kGuardBoth) || (guardsApply(kGuardBoth) && namesGuardedPlace(b, kGuardBoth)) ||
        (fstatat(b.dir, b.last, &st, AT_SYMLINK_NOFOLLOW) == 0 && refusedFile(b, st, kGuardBoth))) {
        errno = EACCES;
        return -1;
    }
    if (injectedFault())
        return -1;
    return renameat(a.dir, a.last, b.dir, b.last) == 0 ? 0 : -1;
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

static unsigned linkSerial;

// Writing through one name of a file that has others (a backup made with
// hard links): a new file with the same content takes this name, so every
// other name keeps what it showed. fd is the open file (closed here).
static int breakLink(Walk* w, int fd, const struct stat& st, bool truncate, int accessMode)
{
    char tmp[NAME_MAX + 1];
    int out = -1;
    for (int i = 0; i < 100 && out < 0; i++) {
        snprintf(tmp, sizeof tmp, ".vxlink.%d.%u", (int)getpid(), linkSerial++);
        out = openat(w->dir, tmp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    bool ok = fchmod(out, st.st_mode & 07777) == 0;
    if (ok && !truncate) {
        // Read from the file that was opened: a write-only open gets a
        // reading twin, the same file or nothing.
        int in = fd;
        if (accessMode == O_WRONLY) {
            in = openat(w->dir, w->last, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            struct stat again;
            if (in >= 0 && (fstat(in, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino)) {
                close(in);
                in = -1;
                errno = EAGAIN;
            }
            ok = in >= 0;
        }
        char buf[16384];
        off_t pos = 0;
        while (ok) {
            ssize_t n = pread(in, buf, sizeof buf, pos);
            if (n == 0)
                break;
            ok = n > 0 && write(out, buf, (size_t)n) == n;
            pos += n;
        }
        if (in != fd && in >= 0) {
            int e = errno;
            close(in);
            errno = e;
        }
    }
    if (ok)
        ok = renameat(w->dir, tmp, w->dir, w->last) == 0;
    int e = errno;
    close(fd);
    if (!ok) {
        unlinkat(w->dir, tmp, 0);
        close(out);
        errno = e;
        return -1;
    }
    lseek(out, 0, SEEK_SET);
    return out;
}

// Opens the walked name: read-only, read-write or write-only; create makes a
// missing file, exclusive only a new one, truncate empties it. The checks
// are made on the open file.
static int openWalked(Walk* w, int accessMode, bool create, bool exclusive, bool truncate, int access, bool secret)
{
    mode_t mode = secret ? 0600 : 0666;
    for (int tries = 0;;) {
        if (guardsApply(access) && namesGuardedPlace(*w, access)) {
            errno = EACCES;
            return -1;
        }
        int nofollow = w->lastFollows ? 0 : O_NOFOLLOW;
        bool created = false;
        int fd;
        if (exclusive) {
            fd = openat(w->dir, w->last, accessMode | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            created = fd >= 0;
        } else {
            fd = openat(w->dir, w->last, accessMode | nofollow | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT && create) {
                fd = openat(w->dir, w->last, accessMode | O_CREAT | O_EXCL | nofollow | O_CLOEXEC, mode);
                created = fd >= 0;
            }
        }
        if (fd < 0) {
            int e = errno;
            if (!exclusive && (e == ELOOP || e == EEXIST) && !w->lastFollows && isLinkAt(w->dir, w->last)) {
                if (!followLast(w))
                    return -1;
                continue;
            }
            if (e == EEXIST && !exclusive && ++tries < 3)
                continue; // made by someone else just now: open what is there
            errno = e;
            return -1;
        }
        struct stat st;
        bool statted = fstat(fd, &st) == 0;
        bool refused = statted && refusedFile(*w, st, access);
        if (!statted || refused) {
            int e = errno;
            close(fd);
            if (created)
                unlinkat(w->dir, w->last, 0);
            errno = refused ? EACCES : e;
            return -1;
        }
        bool writing = accessMode != O_RDONLY;
        if (writing && !created && S_ISREG(st.st_mode) && st.st_nlink > 1) {
            fd = breakLink(w, fd, st, truncate, accessMode);
            if (fd < 0)
                return -1;
        } else if (truncate && !created && ftruncate(fd, 0) != 0) {
            int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        if (secret && writing)
            fchmod(fd, 0600);
        return fd;
    }
}

static FileHandle* backendOpen(const char* path, int flags)
{
    bool game = (flags & kFileBackendGame) != 0;
    if (game && openFileCount >= kMaxGameFiles) {
        errno = EMFILE;
        return nullptr;
    }
    if (injectedFault())
        return nullptr;
    bool writing = (flags & (kFileBackendWrite | kFileBackendAppend)) != 0;
    bool noCheck = (flags & kFileBackendNoCheck) != 0;
    if (!noCheck)
        checkSandbox(path, writing);
    Walk w;
    if (!beginWalk(&w, path))
        return nullptr;
    bool secret = (w.loc.root == &diskRoot && strcmp(w.loc.rel, kAccessToken + 1) == 0) ||
                  (flags & kFileBackendOwnerOnly) != 0;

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

    int access = noCheck ? 0 : kGuardBoth;
    bool read = (flags & kFileBackendRead) != 0;
    int fd;
    const char* mode;
    if (flags & kFileBackendAppend) {
        // Appending keeps what is there; with write but not read the file
        // starts empty, as it always has.
        if ((flags & kFileBackendWrite) && !read) {
            fd = openWalked(&w, O_WRONLY, true, false, true, access, secret);
            mode = "w";
        } else {
            fd = openWalked(&w, O_RDWR, true, false, false, access, secret);
            mode = "r+";
        }
        if (fd >= 0 && lseek(fd, 0, SEEK_END) < 0) {
            close(fd);
            fd = -1;
        }
    } else if (flags & kFileBackendWrite) {
        bool exclusive = (flags & kFileBackendExclusive) != 0;
        fd = openWalked(&w, read ? O_RDWR : O_WRONLY, true, exclusive, !read, access, secret);
        mode = read ? "r+" : "w";
    } else {
        fd = openWalked(&w, O_RDONLY, false, false, false, access, secret);
        mode = "r";
    }
    if (fd < 0)
        return nullptr;
    FILE* fp = fdopen(fd, mode);
    if (fp == nullptr) {
        int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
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
    int r = fclose(fp);
    if (injectedFault())
        return -1; // closed all the same
    return r == 0 ? 0 : -1;
}

static int backendRead(FileHandle* f, void* buf, unsigned int len)
{
    OpenFile* slot = slotOf(f);
    if (slot == nullptr)
        return -1;
    if (injectedFault())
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
    if (injectedFault())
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

struct HostDir {
    DIR* dir;
    GuardSet guards; // looked up at the first entry with several names
};

static void* backendOpenDir(const char* path)
{
    checkSandbox(path, 0);
    Walk w;
    if (!beginWalk(&w, path))
        return nullptr;
    int fd;
    for (;;) {
        fd = openat(w.dir, w.last, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (w.lastFollows ? 0 : O_NOFOLLOW));
        if (fd >= 0)
            break;
        if (w.lastFollows || !isLinkAt(w.dir, w.last) || !followLast(&w))
            return nullptr;
    }
    HostDir* hd = (HostDir*)vx_malloc(sizeof(HostDir));
    DIR* d = hd != nullptr ? fdopendir(fd) : nullptr;
    if (d == nullptr) {
        int e = hd == nullptr ? ENOMEM : errno;
        vx_free(hd);
        close(fd);
        errno = e;
        return nullptr;
    }
    new (hd) HostDir();
    hd->dir = d;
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
        struct stat st;
        // A link is listed as itself: its target may lie where the game
        // may not look.
        if (fstatat(dirfd(hd->dir), n, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return 0;
        // Another name of the token or a grants file says nothing of them.
        if (S_ISREG(st.st_mode) && st.st_nlink > 1 && guardsApply(kGuardBoth) &&
            isGuardedFile(st, "", kGuardBoth, &hd->guards))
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
    vx_free(hd);
    return r == 0 ? 0 : -1;
}

static const FileBackend posixBackend = {
    backendDiskSpace, backendStat, backendMkdir, backendRemove, backendRename, backendOpen,
    backendClose, backendRead, backendUnget, backendWrite, backendFlush, backendTell,
    backendSeek, backendTruncate, backendOpenDir, backendReadDir, backendCloseDir,
};

const FileBackend* simfs_posixBackend(void) { return &posixBackend; }
