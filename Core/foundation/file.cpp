// The sandboxed game file layer. A game path resolves against the running
// bundle (reads) or the game's data directory (reads first, and all
// writes); it is canonicalised by components and refused (EACCES) when ".."
// climbs out of that folder. Absolute device paths pass unchanged only for
// system games and below "/Shared/"; below "/System/" other games may read,
// but never the device's access token (the backend also refuses it, and the
// grants file, by where a path resolves). The data folder itself is never
// renamed. The data-path buffer is shared: a mapped path stays valid until
// the next mapping. Game thread only.
#include "foundation/file.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/datetime.h"
#include "foundation/file_internal.h"
#include "foundation/platform.h"
#include "foundation/sdk_version.h"

// Turns each game path into a device path and hands the work to the installed FileBackend table.
// Two mappers carry this: vx_fileResolvePath writes the bundle location into the caller's buffer,
// and vx_fileHidePermissions writes the data location into the shared dataPath. Opening, stat and
// listing consult both places, while writes, renames and deletions of sandboxed paths use the data
// side. The backend and the identity hooks must be installed before vx_fileSetDataDirectory, which
// asks whether a system game is running. Failing calls mostly report through errno, so cleanup
// code saves it before making further backend calls.
enum { kPathSize = 256 };

static const FileBackend* backend;
static char bundlePath[kPathSize] = "/System/";
static char dataPath[kPathSize]; // the data directory, mapped paths after dataEnd
// Length of the folder part of dataPath, its closing "/" included. 0 means the game has no data
// folder, and vx_fileHidePermissions then refuses to map anything.
static size_t dataEnd;
// Limits ensureDataDirectory to one mkdir for each vx_fileSetDataDirectory call, which resets it.
static bool dataDirCreated;
static char unknownErrorText[64];

static const char kAccessToken[] = "/System/access_token";

static bool hasPrefix(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// Canonical relative form of a game path (leading "/" and "./" dropped);
// null with errno set when it climbs above its folder or does not fit.
static const char* relativeCanonical(const char* path, char* buf, size_t size)
{
    if (vx_canonicalPath(path, buf, size) < 0)
        return nullptr;
    // The canonical form starts with "/", so one step forward makes it relative: "/img/a" gives
    // "img/a". The result points into buf and lives only as long as buf does.
    return buf + 1; // "" for the folder itself
}

// Canonical absolute device path that keeps a trailing "/".
static const char* deviceCanonical(const char* path, char* buf, size_t size)
{
    // One byte is held back for the "/" that may be put on again below. With "/Shared/x/" the
    // canonical text is "/Shared/x", len 9; the slash goes to index 9 and the terminator to index
    // 10. The test len > 1 keeps the root from becoming "//".
    int len = vx_canonicalPath(path, buf, size - 1);
    if (len < 0)
        return nullptr;
    size_t n = strlen(path);
    if (len > 1 && n > 0 && path[n - 1] == '/') {
        buf[len] = '/';
        buf[len + 1] = '\0';
    }
    return buf;
}

static bool isAccessToken(const char* canonical)
{
    // Both spellings are needed because deviceCanonical keeps a trailing "/".
    return strcmp(canonical, kAccessToken) == 0 || strcmp(canonical, "/System/access_token/") == 0;
}

static bool underShared(const char* canonical)
{
    // Expects a canonical path, so ".." has already been worked out. The slash in the prefix keeps
    // a name such as "/SharedStuff" from matching.
    return strcmp(canonical, "/Shared") == 0 || hasPrefix(canonical, "/Shared/");
}

// --- Set-up -------------------------------------------------------------

void vx_fileSetBackend(const FileBackend* table) { backend = table; }
const FileBackend* vx_fileGetBackend(void) { return backend; }

// Stores the bundle folder with a closing "/", because vx_fileResolvePath joins it to a relative
// path with nothing in between. A null or unusable path is logged and the folder falls back to
// "/System/".
void vx_fileSetBundlePath(const char* devicePath)
{
    char buf[kPathSize];
    // The size passed is one short of the buffer, which leaves room for the slash appended below.
    if (devicePath == nullptr || deviceCanonical(devicePath, buf, sizeof buf - 1) == nullptr) {
        platform_logError("vx_fileSetBundlePath: invalid bundle path");
        snprintf(bundlePath, sizeof bundlePath, "/System/");
        return;
    }
    size_t n = strlen(buf);
    if (buf[n - 1] != '/') {
        buf[n] = '/';
        buf[n + 1] = '\0';
    }
    snprintf(bundlePath, sizeof bundlePath, "%s", buf);
}

const char* vx_fileGetBundlePath(void) { return bundlePath; }
// dataPath doubles as the scratch space of mapped paths: hand out its folder part.
const char* vx_fileGetDataDirectory(void)
{
    // The returned text is overwritten by the next call; a caller that needs it longer must copy
    // it.
    static char folder[kPathSize];
    memcpy(folder, dataPath, dataEnd);
    folder[dataEnd] = '\0';
    return folder;
}

static void setDataDir(const char* dir)
{
    snprintf(dataPath, sizeof dataPath, "%s", dir);
    dataEnd = strlen(dataPath);
}

// A bundle id names a folder below /Data: reverse-domain labels of letters,
// digits, "-" and "_" joined by single dots, so it can name no other folder.
static bool validBundleID(const char* id);

int vx_fileIsValidBundleID(const char* bundleID)
{
    return bundleID != nullptr && validBundleID(bundleID) ? 1 : 0;
}

static bool validBundleID(const char* id)
{
    size_t n = strlen(id);
    // 248 is the longest id that fits: "/Data/" takes 6 characters, the id 248, the closing "/" 1
    // and the terminator 1, which makes exactly kPathSize, 256.
    if (n == 0 || n > 248)
        return false;
    // True while the current label has no character yet. Starting true refuses a leading dot, the
    // test at each dot refuses "a..b", and the final return refuses "a.". "com.example.game"
    // passes.
    bool labelEmpty = true;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)id[i];
        if (c == '.') {
            if (labelEmpty)
                return false;
            labelEmpty = true;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '_') {
            labelEmpty = false;
        } else {
            return false;
        }
    }
    return !labelEmpty;
}

// Chooses the data folder and tells simfs about it in each branch. A system game gets
// "/System/Data/", created at once; other games get "/Data/<id>/", which ensureDataDirectory
// creates only when something is about to be written.
void vx_fileSetDataDirectory(const char* bundleID)
{
    dataDirCreated = false;
    if (vx_fileIsSystemGame()) {
        setDataDir("/System/Data/");
        simfs_setGameDataDir(dataPath);
        if (backend != nullptr)
            backend->mkdir(dataPath);
        dataDirCreated = true;
        return;
    }
    if (bundleID == nullptr || bundleID[0] == '\0' || !validBundleID(bundleID)) {
        // A null or empty id is accepted silently as a game without a data folder; only a
        // malformed id is logged. Either way dataEnd becomes 0 and later writes fail with EACCES.
        if (bundleID != nullptr && bundleID[0] != '\0')
            platform_logError("bundle id \"%.64s\" is not a valid identifier; the game has no data folder", bundleID);
        setDataDir("");
        simfs_setGameDataDir(nullptr);
        return;
    }
    char dir[kPathSize];
    snprintf(dir, sizeof dir, "/Data/%s/", bundleID);
    setDataDir(dir);
    simfs_setGameDataDir(dataPath);
}

static void ensureDataDirectory(void)
{
    if (dataDirCreated || dataEnd == 0)
        return;
    // dataPath may still hold a mapped path, so it is cut back to the folder first. This destroys
    // the last result of vx_fileHidePermissions: callers must either map after this call or keep a
    // copy.
    dataPath[dataEnd] = '\0';
    if (backend != nullptr)
        backend->mkdir(dataPath);
    dataDirCreated = true;
}

// --- Path routines --------------------------------------------------------

static vx_fileGameIdentity identity;
// Fallback for identity. Each question goes to the hook in identity first and comes here only when
// that hook is null, so the two sets can be mixed hook by hook. With neither, the game path is ""
// and the game is not a system game.
static vx_fileGameIdentity runtimeIdentity;

void vx_fileSetRuntimeIdentity(const vx_fileGameIdentity* id)
{
    runtimeIdentity = id != nullptr ? *id : vx_fileGameIdentity{ nullptr, nullptr };
}

void vx_fileSetGameIdentity(const vx_fileGameIdentity* id)
{
    identity = id != nullptr ? *id : vx_fileGameIdentity{ nullptr, nullptr };
}

const char* vx_fileGamePath(void)
{
    if (identity.gamePath) return identity.gamePath();
    return runtimeIdentity.gamePath ? runtimeIdentity.gamePath() : "";
}

int vx_fileIsSystemGameNow(void)
{
    if (identity.isSystemGame) return identity.isSystemGame();
    return runtimeIdentity.isSystemGame ? runtimeIdentity.isSystemGame() : 0;
}

int vx_fileIsSystemGame(void) { return vx_fileIsSystemGameNow(); }

// Judges the path as written, before it is canonicalised: "/Shared/../x" answers 1 here and is
// turned down later by unsandboxedPath. A system game's relative paths still count as sandboxed.
int vx_fileIsUnsandboxed(const char* path)
{
    if (path == nullptr)
        return 0;
    if (vx_fileIsSystemGame() && path[0] == '/')
        return 1;
    return strcmp(path, "/Shared") == 0 || hasPrefix(path, "/Shared/");
}

// The device path an unsandboxed game path stands for: canonical, and for
// other games than system ones still below /Shared.
static const char* unsandboxedPath(const char* path, char* buf, size_t size)
{
    if (deviceCanonical(path, buf, size) == nullptr)
        return nullptr;
    // Checked on the canonical text, since ".." may have led out of "/Shared" after the prefix
    // test on the raw path succeeded.
    if (!vx_fileIsSystemGame() && !underShared(buf)) {
        errno = EACCES;
        return nullptr;
    }
    return buf;
}

// A bundle opened from outside the disk is the device's "/": its top-level
// names that the backend maps to the system's folders are not the bundle's.
static bool namesDeviceFolder(const char* rel)
{
    static const char* const kFolders[] = { "Data", "System", "Screenshots", "Games", "Scores", "Shared" };
    // Compares the whole first component: "Data/x" has n = 4 and matches "Data", while "Database"
    // has n = 8 and does not. The empty path, the bundle folder itself, has n = 0 and matches
    // nothing.
    size_t n = strcspn(rel, "/");
    for (const char* f : kFolders)
        if (strlen(f) == n && strncmp(rel, f, n) == 0)
            return true;
    return false;
}

// Finds the place a path is read from, without looking whether anything is there. With the bundle
// at "/Games/a/", "img/x" becomes "/Games/a/img/x". On failure it returns null with errno set and
// leaves out untouched.
const char* vx_fileResolvePath(const char* path, char* out, int size)
{
    if (path == nullptr || out == nullptr || size <= 1) {
        errno = EINVAL;
        return nullptr;
    }
    char buf[1024];
    if (vx_fileIsUnsandboxed(path)) {
        if (unsandboxedPath(path, buf, sizeof buf) == nullptr)
            return nullptr;
    } else if (hasPrefix(path, "/System/")) {
        // Games read system files (fonts); they stay below /System, and the
        // access token is the system's alone.
        if (deviceCanonical(path, buf, sizeof buf) == nullptr)
            return nullptr;
        // The prefix is tested again because canonicalising can move the path: "/System/../Data/x"
        // has become "/Data/x" by now and is refused.
        if (!hasPrefix(buf, "/System/") || isAccessToken(buf)) {
            errno = EACCES;
            return nullptr;
        }
    } else {
        char rel[1024];
        const char* r = relativeCanonical(path, rel, sizeof rel);
        if (r == nullptr)
            return nullptr;
        if (strcmp(bundlePath, "/") == 0 && namesDeviceFolder(r)) {
            errno = EACCES;
            return nullptr;
        }
        // snprintf returns the length it wanted to write, so a result that would be cut is refused
        // instead of naming a different file.
        if (snprintf(buf, sizeof buf, "%s%s", bundlePath, r) >= (int)sizeof buf) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
    }
    // The path is built in a 1024-byte buffer and measured against the caller's size only here, so
    // out receives either the whole path or nothing.
    if (strlen(buf) >= (size_t)size) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    memcpy(out, buf, strlen(buf) + 1);
    return out;
}

// Maps a game path into the data directory: with "/Data/a/" as the folder, "save/x" becomes
// "/Data/a/save/x". Only the name "Permissions" directly in the folder is swapped;
// "sub/Permissions" stays as it is. The result is dataPath itself, so callers copy it before
// mapping a second path.
const char* vx_fileHidePermissions(const char* path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (dataEnd == 0) {
        errno = EACCES; // no data directory: nowhere to write
        return nullptr;
    }
    char rel[1024];
    const char* r = relativeCanonical(path, rel, sizeof rel);
    if (r == nullptr)
        return nullptr;
    // The system keeps the game's permission grants in "Permissions"; the
    // game's own file of that name lives under another name.
    if (strcmp(r, "Permissions") == 0)
        r = "Persimmons";
    size_t n = strlen(r);
    // At most 255 characters fit beside the terminator. A longer path is refused before the buffer
    // is touched, so an earlier mapping survives the failure.
    if (dataEnd + n >= kPathSize) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    memcpy(dataPath + dataEnd, r, n + 1);
    return dataPath;
}

// --- Files --------------------------------------------------------------

static bool haveBackend(void)
{
    if (backend == nullptr) {
        errno = EINVAL;
        return false;
    }
    return true;
}

static bool backendExists(const char* devicePath)
{
    // Any stat failure counts as "not there", not just a missing file. The backend must be
    // installed.
    FileStat st;
    return backend->stat(devicePath, &st) == 0;
}

static int mkdirWalk(char* path, size_t start);

// Copy-on-write of a bundle file into the data directory. A copy that fails
// part-way is deleted, and the open that asked for it fails.
static bool copyBundleFile(const char* from, const char* to)
{
    FileHandle* in = backend->open(from, kFileBackendRead);
    if (in == nullptr)
        return false;
    char target[kPathSize];
    snprintf(target, sizeof target, "%s", to);
    // The target lies in the data directory, whose path ends in "/", so strrchr finds a slash.
    size_t slash = strrchr(target, '/') - target;
    target[slash] = '\0';
    char parents[kPathSize + 1];
    // The closing "/" makes mkdirWalk stop at the parent folder. For "/Data/a/s/x" the text is
    // "/Data/a/s/" and dataEnd is 8, so only "s" is created; for "/Data/a/x" the walk has nothing
    // to do.
    snprintf(parents, sizeof parents, "%s/", target);
    target[slash] = '/';
    if (mkdirWalk(parents, dataEnd) != 0) {
        backend->close(in);
        return false;
    }
    FileHandle* out = backend->open(target, kFileBackendWrite);
    if (out == nullptr) {
        // Closing the input may change errno, so the reason for the failed open is kept across it.
        int e = errno;
        backend->close(in);
        errno = e;
        return false;
    }
    bool ok = true;
    int e = 0;
    unsigned char* block = (unsigned char*)vx_malloc(4096);
    if (block == nullptr) {
        ok = false;
        e = ENOMEM;
    }
    while (ok) {
        int n = backend->read(in, block, 4096);
        if (n == 0)
            break;
        // A short write counts as a failure too. EIO stands in when the backend left errno at 0,
        // so that the caller does not see an error without a reason.
        if (n < 0 || backend->write(out, block, (unsigned int)n) != n) {
            ok = false;
            e = errno != 0 ? errno : EIO;
        }
    }
    vx_free(block);
    backend->close(in);
    // Closing can still report that data did not reach the disk, so its result decides too. The
    // close runs in every case because it is the left operand; testing ok second keeps the first
    // error.
    if (backend->close(out) != 0 && ok) {
        ok = false;
        e = errno != 0 ? errno : EIO;
    }
    if (!ok) {
        // A partial copy must not stay: reads look in the data directory first, so it would hide
        // the intact bundle file from then on.
        backend->remove(target);
        errno = e;
    }
    return ok;
}

// Picks the place to open from the mode. Raw and unsandboxed paths have one location each. Other
// paths are tried in the data directory before the bundle when reading, and go to the data
// directory when writing. Null comes back with errno set.
FileHandle* vx_fileOpen(const char* path, int mode)
{
    if (path == nullptr || !haveBackend()) {
        errno = EINVAL;
        return nullptr;
    }
    if ((mode & kFileWrite) && (mode & kFileAppend))
        mode &= ~kFileWrite;
    if (mode & kFileRaw)
        return backend->open(path, mode);
    char canonical[1024];
    if (vx_fileIsUnsandboxed(path)) {
        if (unsandboxedPath(path, canonical, sizeof canonical) == nullptr)
            return nullptr;
        return backend->open(canonical, mode);
    }
    // With no direction in the mode, the file is opened for reading, data copy first and bundle
    // second. kFileGameHandle is the one other flag accepted here and is passed along to both
    // opens.
    if ((mode & (kFileReadBundle | kFileReadData | kFileWrite | kFileAppend)) == 0) {
        if ((mode & ~kFileGameHandle) != 0) {
            errno = EINVAL;
            return nullptr;
        }
        int game = mode & kFileGameHandle;
        if (const char* d = vx_fileHidePermissions(path)) {
            if (FileHandle* f = backend->open(d, kFileReadBundle | kFileReadData | game))
                return f;
        }
        if (vx_fileResolvePath(path, canonical, sizeof canonical) == nullptr)
            return nullptr;
        return backend->open(canonical, kFileReadBundle | game);
    }
    // Bundle files are opened with the read flag alone, whatever else the mode asks for.
    const int bundleRead = kFileReadBundle | (mode & kFileGameHandle);
    char b[1024];
    const char* bundle = vx_fileResolvePath(path, b, sizeof b);
    // Later calls overwrite errno, so the reason the bundle path was refused is kept for the error
    // report below.
    int refusal = bundle == nullptr ? errno : 0;
    // Every way through this block returns, so a mode that includes kFileReadData never reaches
    // the copy-on-write code, even if it also asks to write.
    if (mode & kFileReadData) {
        int dataRefusal = 0;
        if (const char* d = vx_fileHidePermissions(path)) {
            if (FileHandle* f = backend->open(d, mode))
                return f;
            int e = errno;
            // A data copy the disk failed to open is there: the bundle's
            // older copy would pass for it.
            if (e != ENOENT && e != ENOTDIR && e != EACCES)
                return nullptr;
            // EACCES still allows the bundle to be tried, but is remembered: if the bundle has no
            // such file either, the caller gets EACCES and not ENOENT.
            dataRefusal = e == EACCES ? EACCES : 0;
        }
        if ((mode & kFileReadBundle) && bundle != nullptr) {
            FileHandle* f = backend->open(bundle, bundleRead);
            // A refused data copy is not a missing one.
            if (f == nullptr && dataRefusal != 0 && errno == ENOENT)
                errno = dataRefusal;
            return f;
        }
        // No data copy, and the bundle path was refused: say why it was.
        if ((mode & kFileReadBundle) && refusal != 0 && errno == ENOENT)
            errno = refusal;
        return nullptr;
    }
    if (mode & (kFileWrite | kFileAppend)) {
        const char* d = vx_fileHidePermissions(path);
        if (d == nullptr)
            return nullptr;
        char data[kPathSize];
        // The mapped path is copied because ensureDataDirectory cuts the shared buffer back to the
        // folder.
        snprintf(data, sizeof data, "%s", d);
        // A file found only in the bundle is copied first, so that an append continues from its
        // contents while the bundle stays unchanged. If the copy fails, nothing is opened.
        if (!backendExists(data) && bundle != nullptr && backendExists(bundle)) {
            ensureDataDirectory();
            if (!copyBundleFile(bundle, data))
                return nullptr;
        }
        ensureDataDirectory();
        return backend->open(data, mode);
    }
    if (bundle == nullptr)
        return nullptr;
    return backend->open(bundle, bundleRead);
}

// Returns from the function that uses it, with the given failure value. The do-while wrapper makes
// it a single statement, so it works with a semicolon after it. It also serves the directory
// handles below.
#define CHECK_HANDLE(f, fail)             \
    do {                                  \
        if ((f) == nullptr || !haveBackend()) { \
            errno = EINVAL;               \
            return fail;                  \
        }                                 \
    } while (0)

int vx_fileClose(FileHandle* f)
{
    // Closing null returns -1 without touching errno, which is why it is tested ahead of the
    // macro.
    if (f == nullptr)
        return -1;
    CHECK_HANDLE(f, -1);
    return backend->close(f);
}

int vx_fileRead(FileHandle* f, void* buf, unsigned int len)
{
    CHECK_HANDLE(f, -1);
    return backend->read(f, buf, len);
}

int vx_fileWrite(FileHandle* f, const void* buf, unsigned int len)
{
    CHECK_HANDLE(f, -1);
    if (buf == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return backend->write(f, buf, len);
}

void vx_fileUngetc(FileHandle* f, int byte)
{
    // There is no result to carry an error, so a missing handle or backend is ignored and errno
    // stays as it was.
    if (f == nullptr || backend == nullptr)
        return;
    backend->unget(f, byte);
}

int vx_fileFlush(FileHandle* f)
{
    CHECK_HANDLE(f, -1);
    return backend->flush(f);
}

int vx_fileTell(FileHandle* f)
{
    CHECK_HANDLE(f, -1);
    return backend->tell(f);
}

int vx_fileSeek(FileHandle* f, int offset, int whence)
{
    CHECK_HANDLE(f, -1);
    return backend->seek(f, offset, whence);
}

int vx_fileTruncate(FileHandle* f, int length)
{
    CHECK_HANDLE(f, -1);
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    return backend->truncate(f, length);
}

// --- Paths --------------------------------------------------------------

int vx_fileStat(const char* path, FileStat* st)
{
    if (path == nullptr || !haveBackend()) {
        errno = EINVAL;
        return -1;
    }
    char buf[1024];
    if (vx_fileIsUnsandboxed(path)) {
        if (unsandboxedPath(path, buf, sizeof buf) == nullptr)
            return -1;
        return backend->stat(buf, st);
    }
    // The data copy wins over the bundle, as in vx_fileOpen. Any failure there leads on to the
    // bundle, so the errno a caller sees belongs to the bundle lookup.
    if (dataEnd != 0) {
        if (const char* d = vx_fileHidePermissions(path)) {
            if (backend->stat(d, st) == 0)
                return 0;
        }
    }
    // The limit passed is kPathSize, not the size of buf, so a bundle path of 256 characters or
    // more fails with ENAMETOOLONG.
    if (vx_fileResolvePath(path, buf, kPathSize) == nullptr)
        return -1;
    return backend->stat(buf, st);
}

int vx_fileGetSize(const char* path)
{
    FileStat st;
    if (vx_fileStat(path, &st) != 0)
        return -1;
    return (int)st.size;
}

// Success is 1 here, not 0 as in vx_fileStat. Each output pointer may be null when that field is
// not wanted.
int vx_fileStatDateTime(const char* path, int* year, int* month, int* day, int* hour, int* minute, int* second)
{
    FileStat st;
    if (vx_fileStat(path, &st) != 0)
        return -1;
    if (year) *year = st.m_year;
    if (month) *month = st.m_month;
    if (day) *day = st.m_day;
    if (hour) *hour = st.m_hour;
    if (minute) *minute = st.m_minute;
    if (second) *second = st.m_second;
    return 1;
}

// Gives seconds since 2000-01-01 with the file's fields taken as they stand, without a zone shift:
// 2000-01-02 00:00:00 gives 86400. 0 means failure, but also a date before 2000.
uint32_t vx_fileModificationTime(const char* path)
{
    FileStat st;
    if (vx_fileStat(path, &st) != 0)
        return 0;
    return vx_dateFieldsToEpoch(st.m_year, st.m_month, st.m_day, st.m_hour, st.m_minute, st.m_second, 0, 0)
        .seconds;
}

// Empties a directory: path is a device path in a buffer of kPathSize bytes;
// it is restored before returning. Names that do not fit fail the removal:
// a cut name would stand for another file.
static int removeContents(char* path)
{
    size_t len = strlen(path);
    void* dir = backend->opendir(path);
    if (dir == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // An entry needs a slash, at least one character and the terminator. With len 253 they take
    // indexes 253 to 255, the last that fit; 254 is refused.
    if (len + 2 >= kPathSize) {
        backend->closedir(dir);
        errno = ENAMETOOLONG;
        return -1;
    }
    bool slash = len > 0 && path[len - 1] == '/';
    size_t nameAt = slash ? len : len + 1;
    for (;;) {
        FileStat st;
        // The entry name is written straight into path behind the folder, so path becomes the
        // entry's full path: "/Data/a/s" has len 9 and its names start at index 10. Hidden entries
        // are asked for as well, since one left behind would keep the folder from being removed.
        int r = backend->readdir(dir, path + nameAt, (int)(kPathSize - nameAt), &st, 1);
        if (!slash)
            path[len] = '/';
        if (r == 0)
            break;
        // A link to a folder is removed as a link, never followed: try the
        // plain removal first, and empty only what is a real, full folder.
        bool failed = r < 0;
        if (!failed && backend->remove(path) != 0) {
            // The order matters: a non-folder has already failed its removal and stops here; a
            // folder is emptied, then removed. The inner call restores path to the entry's own
            // name, which the second removal relies on.
            failed = !st.isdir || removeContents(path) != 0 || backend->remove(path) != 0;
        }
        if (failed) {
            // Saved before closedir can change it. ENAMETOOLONG is the fallback for a readdir
            // failure that set no errno.
            int e = errno != 0 ? errno : ENAMETOOLONG;
            path[len] = '\0';
            backend->closedir(dir);
            errno = e;
            return -1;
        }
    }
    path[len] = '\0';
    backend->closedir(dir);
    return 0;
}

// The device path a path operation works on: data path, raw, or unsandboxed.
static const char* operandPath(const char* path, bool raw, char* buf)
{
    // buf must hold kPathSize bytes and path must not be null. Whatever the case, the result is
    // the caller's own copy, which lets vx_fileRename hold two paths although they share one
    // mapping buffer.
    if (raw) {
        if (strlen(path) >= kPathSize) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        memcpy(buf, path, strlen(path) + 1);
        return buf;
    }
    if (vx_fileIsUnsandboxed(path))
        return unsandboxedPath(path, buf, kPathSize);
    const char* d = vx_fileHidePermissions(path);
    if (d == nullptr)
        return nullptr;
    memcpy(buf, d, strlen(d) + 1);
    return buf;
}

int vx_fileDelete(const char* path, int flags)
{
    if (path == nullptr || !haveBackend()) {
        errno = EINVAL;
        return -1;
    }
    char buf[kPathSize];
    // A sandboxed path maps to the data directory only. If the bundle has a file of the same name,
    // reads find that one again once the data copy is gone.
    if (operandPath(path, (flags & kFileDeleteRaw) != 0, buf) == nullptr)
        return -1;
    // A recursive deletion empties a folder first; a plain file goes directly to the removal
    // below. A path that cannot be examined fails here.
    if (flags & kFileDeleteRecursive) {
        FileStat st;
        if (backend->stat(buf, &st) != 0)
            return -1;
        if (st.isdir && removeContents(buf) != 0)
            return -1;
    }
    return backend->remove(buf);
}

int vx_fileRename(const char* from, const char* to)
{
    if (from == nullptr || to == nullptr || !haveBackend()) {
        errno = EINVAL;
        return -1;
    }
    // The data folder itself is never moved or replaced: out of its place
    // it would expose the grants file kept in it, and a folder moved in
    // would bring grants of its own.
    const char* operands[] = { from, to };
    for (const char* p : operands) {
        char rel[1024];
        const char* r = vx_fileIsUnsandboxed(p) ? nullptr : relativeCanonical(p, rel, sizeof rel);
        // An empty relative form means the folder itself, as "." does. When r is null the path is
        // unsandboxed or invalid, and operandPath deals with it below.
        if (r != nullptr && r[0] == '\0') {
            errno = EACCES;
            return -1;
        }
    }
    char first[260];
    char second[kPathSize];
    char tmp[kPathSize];
    if (operandPath(from, false, tmp) == nullptr)
        return -1;
    snprintf(first, sizeof first, "%s", tmp);
    // Only a target in the data directory needs that folder to exist. The call comes before the
    // target is mapped because it cuts the shared buffer.
    if (!vx_fileIsUnsandboxed(to))
        ensureDataDirectory();
    if (operandPath(to, false, second) == nullptr)
        return -1;
    return backend->rename(first, second);
}

// Creates every missing folder of path after position start, then path
// itself unless it ends in "/". path is a writable device path.
static int mkdirWalk(char* path, size_t start)
{
    size_t n = strlen(path);
    for (size_t i = start; i < n; i++) {
        if (path[i] != '/' || i == 0)
            continue;
        // The text is cut just behind the slash, tested or created, and then restored. For
        // "/Data/a/x/y" with start 8 the loop creates "/Data/a/x/", and the last line creates
        // "/Data/a/x/y". On an error the walk stops, and folders already made stay.
        char keep = path[i + 1];
        path[i + 1] = '\0';
        int r = 0;
        if (!backendExists(path))
            r = backend->mkdir(path);
        path[i + 1] = keep;
        if (r != 0)
            return r;
    }
    if (n > 0 && path[n - 1] == '/')
        return 0;
    // The last folder is not tested for existence first, so the caller gets the backend's own
    // answer when it is already there.
    return backend->mkdir(path);
}

int vx_fileMkdir(const char* path)
{
    if (path == nullptr || !haveBackend()) {
        errno = EINVAL;
        return -1;
    }
    // The walk starts at dataEnd and so does not create the data folder itself; it has to be there
    // before. The copy below is needed because mkdirWalk edits its argument.
    ensureDataDirectory();
    const char* d = vx_fileHidePermissions(path);
    if (d == nullptr)
        return -1;
    char buf[kPathSize];
    memcpy(buf, d, strlen(d) + 1);
    return mkdirWalk(buf, dataEnd);
}

int vx_fileMkdirRaw(const char* path)
{
    if (path == nullptr || !haveBackend()) {
        errno = EINVAL;
        return -1;
    }
    char buf[1024];
    if (strlen(path) >= sizeof buf) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(buf, path, strlen(path) + 1);
    return mkdirWalk(buf, buf[0] == '/' ? 1 : 0);
}

// Creates the folder a file will go into, using whichever mkdir function is passed: "save/a/x.txt"
// calls make with "save/a". A name without a slash needs no folder and succeeds at once.
static int mkdirForFile(const char* path, int (*make)(const char*))
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const char* slash = strrchr(path, '/');
    if (slash == nullptr)
        return 0;
    char buf[1024];
    size_t n = (size_t)(slash - path);
    if (n >= sizeof buf) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(buf, path, n);
    buf[n] = '\0';
    if (n == 0)
        return 0; // "/name": the folder is the top one
    return make(buf);
}

int vx_fileMkdirForFile(const char* path) { return mkdirForFile(path, vx_fileMkdir); }
int vx_fileMkdirForFileRaw(const char* path) { return mkdirForFile(path, vx_fileMkdirRaw); }

// Creates one folder and none of its parents, unlike vx_fileMkdir.
int vx_fileMkdirSingle(const char* path)
{
    if (path == nullptr || !haveBackend()) {
        errno = EINVAL;
        return -1;
    }
    char buf[kPathSize];
    if (vx_fileIsUnsandboxed(path)) {
        if (unsandboxedPath(path, buf, sizeof buf) == nullptr)
            return -1;
        return backend->mkdir(buf);
    }
    ensureDataDirectory();
    const char* d = vx_fileHidePermissions(path);
    if (d == nullptr)
        return -1;
    return backend->mkdir(d);
}

void* vx_fileOpenDir(const char* path)
{
    if (path == nullptr || !haveBackend()) {
        errno = EINVAL;
        return nullptr;
    }
    char buf[kPathSize];
    // For a sandboxed path this opens the bundle folder alone; vx_fileListFiles is the call that
    // merges in the data directory.
    if (vx_fileResolvePath(path, buf, sizeof buf) == nullptr)
        return nullptr;
    return backend->opendir(buf);
}

void* vx_fileOpenScoresDir(const char* name)
{
    if (!haveBackend())
        return nullptr;
    char buf[kPathSize];
    char canonical[kPathSize];
    // A null name opens the "/Scores" folder itself.
    if (snprintf(buf, sizeof buf, "/Scores/%s", name != nullptr ? name : "") >= (int)sizeof buf) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    if (deviceCanonical(buf, canonical, sizeof canonical) == nullptr)
        return nullptr;
    // Tested after canonicalising, so a name of "../Data", which turns into "/Data", is refused.
    if (strcmp(canonical, "/Scores") != 0 && !hasPrefix(canonical, "/Scores/")) {
        errno = EACCES;
        return nullptr;
    }
    return backend->opendir(canonical);
}

int vx_fileReadDir(void* dir, char* name, int size, FileStat* st, int showHidden)
{
    CHECK_HANDLE(dir, -1);
    return backend->readdir(dir, name, size, st, showHidden);
}

int vx_fileCloseDir(void* dir)
{
    CHECK_HANDLE(dir, -1);
    return backend->closedir(dir);
}

namespace {
// A growing array that owns both itself and each string in it. vx_fileListFiles frees them,
// including after a collect that ran out of memory.
struct NameList {
    char** names = nullptr;
    int count = 0;
    int capacity = 0;
};
} // namespace

static bool collect(NameList* list, void* dir, int showHidden)
{
    char name[kPathSize];
    FileStat st;
    // One byte of name is kept back for the "/" that marks a folder.
    while (backend->readdir(dir, name, sizeof name - 1, &st, showHidden) == 1) {
        if (list->count == list->capacity) {
            // The result goes into a separate variable because a failed realloc leaves the old
            // block allocated; list->names must still point to it so that it can be freed.
            char** grown = (char**)vx_realloc(list->names, sizeof(char*) * (size_t)(list->capacity + 32));
            if (grown == nullptr)
                return false;
            list->names = grown;
            list->capacity += 32;
        }
        // The mark also keeps a folder and a file of the same name apart when duplicates are
        // dropped.
        if (st.isdir)
            strcat(name, "/");
        char* copy = vx_strdup(name);
        if (copy == nullptr)
            return false;
        list->names[list->count++] = copy;
    }
    return true;
}

static int compareNames(const void* a, const void* b)
{
    // qsort passes pointers to the array elements, which are themselves char pointers, hence the
    // extra dereference. The order is by byte value, so "B" comes before "a".
    return strcmp(*(const char* const*)a, *(const char* const*)b);
}

// Lists bundle and data folder as one sorted set, each name once. The callback runs only after
// both directories are closed and gets copies of the names, which are freed before this function
// returns.
int vx_fileListFiles(const char* path, void (*callback)(const char* name, void* userdata), void* userdata,
                     int showHidden)
{
    if (path == nullptr || !haveBackend()) {
        errno = EINVAL;
        return -1;
    }
    if (vx_gameSDKVersion < 11102)
        showHidden = 1;
    bool unsandboxed = vx_fileIsUnsandboxed(path) != 0;
    // Without its leading slash, a path such as "/System/x" no longer takes the system branch of
    // vx_fileResolvePath and is looked up in the bundle.
    if (!unsandboxed && path[0] == '/')
        path++;
    NameList list;
    bool opened = false;
    bool ok = true;
    char buf[260];
    if (vx_fileResolvePath(path, buf, sizeof buf) != nullptr) {
        if (void* dir = backend->opendir(buf)) {
            opened = true;
            ok = collect(&list, dir, showHidden);
            backend->closedir(dir);
        }
    }
    const char* data = unsandboxed ? nullptr : vx_fileHidePermissions(path);
    // An unsandboxed path leads to the same folder in both rounds, so its names are collected
    // twice; the duplicate test below reduces them to one each.
    if (unsandboxed && unsandboxedPath(path, buf, sizeof buf) != nullptr)
        data = buf;
    if (ok && data != nullptr) {
        if (void* dir = backend->opendir(data)) {
            opened = true;
            ok = collect(&list, dir, showHidden);
            backend->closedir(dir);
        }
    }
    if (ok && opened && list.count > 0) {
        qsort(list.names, (size_t)list.count, sizeof(char*), compareNames);
        for (int i = 0; i < list.count; i++) {
            // Equal names are neighbours after sorting, and only the last of a run is reported:
            // for a, b, b the entry at index 1 is skipped and the one at index 2 is passed on.
            if (i + 1 < list.count && strcmp(list.names[i], list.names[i + 1]) == 0)
                continue;
            if (callback != nullptr)
                callback(list.names[i], userdata);
        }
    }
    for (int i = 0; i < list.count; i++)
        vx_free(list.names[i]);
    vx_free(list.names);
    // Fails only if neither folder could be opened. One that opened but was empty is a success
    // without callbacks.
    if (!opened)
        return -1;
    if (!ok) {
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

void vx_fileGetDiskSpace(uint64_t* freeBytes, uint64_t* totalBytes)
{
    // Without a backend neither output is written, so callers should set both beforehand.
    if (backend != nullptr)
        backend->diskSpace(freeBytes, totalBytes);
}

// --- Errors -------------------------------------------------------------

int vx_fileGetErrno(void) { return errno; }

const char* vx_fileGetLastErrorText(void)
{
    int e = errno;
    // Reading the error also clears it: a second call straight after gives "No error".
    errno = 0;
    switch (e) {
    case 0: return "No error";
    case EPERM: return "Operation not permitted";
    case ENOENT: return "No such file";
    case EIO: return "I/O error";
    case ENXIO: return "No such device or address";
    case EBADF: return "Bad file descriptor";
    case EAGAIN: return "Resource temporarily unavailable";
    case ENOMEM: return "Cannot allocate memory";
    case EACCES: return "Permission denied";
    case EBUSY: return "Resource busy";
    case EEXIST: return "File exists";
    case ENOTDIR: return "Not a directory";
    case EISDIR: return "Is a directory";
    case EINVAL: return "Invalid argument";
    case ENFILE:
    case EMFILE: return "Too many open files";
    case ENOSPC: return "Device out of space";
    case ENAMETOOLONG: return "File name too long";
    default:
        // The text sits in a static buffer and is replaced by the next unknown error.
        snprintf(unknownErrorText, sizeof unknownErrorText, "Unknown error, errno=%d", e);
        return unknownErrorText;
    }
}
