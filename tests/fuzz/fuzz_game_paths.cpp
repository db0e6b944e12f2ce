// Game paths from outside: the input is one operation byte and a path that a
// hostile game hands the file layer, on a temporary disk with links in the
// bundle, the data folder, /System and /Shared. Invariants: the canonical
// form is canonical and idempotent; every file the layer opens lies in an
// area the game may use (read: its bundle, its data folder, /Shared,
// /Scores, /System; write: its data folder and /Shared) and is never the
// access token or the grants file; no operation changes anything outside.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "foundation/file.h"
#include "fuzz_temp.h"
#include "foundation/file_backend.h"
#include "foundation/file_internal.h"
#include "foundation/platform.h"

namespace {

std::string top, disk, data, own, bundle;
std::string tokenText(777, 'K'), grantsText(778, 'G');

const char* gamePath() { return "/Games/A.vxx"; }
int notSystem() { return 0; }
void quiet(int, const char*) {}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void removeTree(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = opendir(path.c_str())) {
            while (struct dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") removeTree(path + "/" + n);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// The game's own data folder, fresh: its grants file and its links.
void resetOwnData()
{
    removeTree(own);
    removeTree(disk + "Shared");
    mkdir(own.c_str(), 0777);
    mkdir((disk + "Shared").c_str(), 0777);
    writeFile(own + "Permissions", grantsText);
    writeFile(own + "save", "own save");
    symlink("../com.other", (own + "sib").c_str());
    symlink(".", (own + "dl").c_str());
    symlink("Permissions", (own + "p").c_str());
    symlink((top + "/Outside").c_str(), (own + "out").c_str());
    link((own + "Permissions").c_str(), (own + "hard").c_str());
    symlink((top + "/Outside").c_str(), (disk + "Shared/slink").c_str());
    mkdir((disk + "Shared/evil").c_str(), 0777);
    writeFile(disk + "Shared/evil/Permissions", "forged");
}

void setUp()
{
    char tmpl[4096];
    fuzz_makeTempFolder(tmpl, "vxfuzzpaths");
    top = tmpl;
    disk = top + "/Disk/";
    data = disk + "Data/";
    own = data + "com.example.a/";
    bundle = disk + "Games/A.vxx/";
    for (const char* d : {"", "System", "System/Fonts", "Games", "Games/A.vxx", "Games/B.vxx", "Data",
                          "Data/com.other", "Scores", "Screenshots"})
        mkdir((disk + d).c_str(), 0777);
    mkdir((top + "/Outside").c_str(), 0777);
    writeFile(top + "/Outside/secret", "outside");
    writeFile(disk + "System/access_token", tokenText);
    writeFile(disk + "System/Fonts/f.vft", "font");
    writeFile(data + "com.other/save", "other save");
    writeFile(disk + "Games/B.vxx/main.vxz", "other bundle");
    writeFile(bundle + "level.json", "level");
    symlink("../../System/access_token", (bundle + "rtok").c_str());
    symlink("../../Data/com.other/save", (bundle + "rother").c_str());
    symlink("../../System", (bundle + "rsys").c_str());
    symlink("../B.vxx", (bundle + "rb").c_str());
    link((disk + "System/access_token").c_str(), (bundle + "htok").c_str());
    symlink("../access_token", (disk + "System/Fonts/tok").c_str());
    resetOwnData();
    atexit([] { removeTree(top); });

    platform_setConsoleSink(quiet);
    simfs_setDiskRoot(disk.c_str());
    simfs_setDataRoot(data.c_str());
    simfs_setGameRoot(disk.c_str());
    vx_fileSetBackend(simfs_posixBackend());
    static const vx_fileGameIdentity id = {gamePath, notSystem};
    vx_fileSetGameIdentity(&id);
    vx_fileSetBundlePath("/Games/A.vxx");
    vx_fileSetDataDirectory("com.example.a");
}

// Everything outside the game's own folders, as names and contents; with
// grants, the grants file too (a delete may take it away, nothing else may
// touch it).
std::string outsideState(bool grants)
{
    std::string s;
    for (const std::string& f : {top + "/Outside", data + "com.other", disk + "Games/B.vxx", disk + "System",
                                 disk + "System/Fonts", bundle, data}) {
        std::set<std::string> names;
        if (DIR* d = opendir(f.c_str())) {
            while (struct dirent* e = readdir(d))
                if (f != data || strcmp(e->d_name, "com.example.a") != 0) names.insert(e->d_name);
            closedir(d);
        }
        for (const std::string& n : names) s += f + "/" + n + "\n";
    }
    s += readFile(top + "/Outside/secret") + readFile(data + "com.other/save") + readFile(disk + "System/access_token") +
         readFile(disk + "Games/B.vxx/main.vxz");
    if (grants) s += readFile(own + "Permissions");
    return s;
}

std::set<int> openFds()
{
    std::set<int> fds;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') fds.insert(atoi(e->d_name));
        closedir(d);
    }
    return fds;
}

// The areas' real paths, resolved once: the folders stay where they are (an
// operation that may remove one is followed by a reset before the next open).
std::string realOf(const std::string& dir)
{
    char real[PATH_MAX];
    if (realpath(dir.c_str(), real) == nullptr) abort();
    return real;
}

bool under(const std::string& path, const std::string& real)
{
    size_t n = real.size();
    return path.compare(0, n, real) == 0 && (path.size() == n || path[n] == '/');
}

bool sameFile(const struct stat& st, const std::string& path)
{
    struct stat g;
    return stat(path.c_str(), &g) == 0 && g.st_dev == st.st_dev && g.st_ino == st.st_ino;
}

// Every descriptor the open added must be a file the game may use.
void checkOpened(const std::set<int>& before, bool writing)
{
    for (int fd : openFds()) {
        if (before.count(fd)) continue;
        char link[64], target[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue; // the listing's own descriptor, closed by now
        target[n] = '\0';
        std::string t = target;
        struct stat st;
        if (fstat(fd, &st) != 0) continue;
        if (sameFile(st, disk + "System/access_token") || sameFile(st, own + "Permissions")) {
            fprintf(stderr, "opened a guarded file: %s\n", target);
            abort();
        }
        static const std::string realOwn = realOf(own), realShared = realOf(disk + "Shared"),
                                 realBundle = realOf(bundle), realSystem = realOf(disk + "System"),
                                 realScores = realOf(disk + "Scores");
        bool ok = under(t, realOwn) || under(t, realShared);
        if (!writing) ok = ok || under(t, realBundle) || under(t, realSystem) || under(t, realScores);
        if (!ok) {
            fprintf(stderr, "opened outside the game's areas (%s): %s\n", writing ? "write" : "read", target);
            abort();
        }
    }
}

void checkCanonical(const char* path)
{
    char c[1024], again[1024];
    int len = vx_canonicalPath(path, c, sizeof c);
    if (len < 0) return;
    if ((size_t)len != strlen(c) || c[0] != '/' || strstr(c, "//") || strstr(c, "/./") || strstr(c, "/../"))
        abort();
    size_t n = strlen(c);
    if (n > 1 && c[n - 1] == '/') abort();
    if ((n >= 2 && strcmp(c + n - 2, "/.") == 0) || (n >= 3 && strcmp(c + n - 3, "/..") == 0)) abort();
    if (vx_canonicalPath(c, again, sizeof again) != len || strcmp(c, again) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static bool ready = (setUp(), true);
    static unsigned runs;
    (void)ready;
    if (size == 0 || size > 4096) return 0;
    if (++runs % 500 == 0) resetOwnData();
    int op = bytes[0] % 10;
    std::string path((const char*)bytes + 1, size - 1);
    path = path.substr(0, path.find('\0'));
    const char* p = path.c_str();
    checkCanonical(p);

    // Nothing may ever change outside, so the state before every run is the
    // state after set-up: read once, compared after each operation.
    static const std::string kept[2] = { outsideState(false), outsideState(true) };
    const std::string& before = kept[op != 6];
    std::set<int> fds = openFds();
    FileHandle* f = nullptr;
    switch (op) {
    case 0: f = vx_fileOpen(p, kFileReadBundle | kFileReadData); break;
    case 1: f = vx_fileOpen(p, kFileReadBundle); break;
    case 2: f = vx_fileOpen(p, 0); break;
    case 3: f = vx_fileOpen(p, kFileWrite); break;
    case 4: f = vx_fileOpen(p, kFileAppend); break;
    case 5: vx_fileMkdir(p); break;
    case 6: vx_fileDelete(p, kFileDeleteRecursive); break;
    case 7:
        if (vx_fileRename(p, "/Shared/m") == 0) vx_fileRename("/Shared/m", p);
        break;
    case 8: vx_fileRename("/Shared/evil", p); vx_fileRename("save", p); break;
    case 9: {
        FileStat st;
        vx_fileStat(p, &st);
        if (void* d = vx_fileOpenDir(p)) {
            char name[256];
            while (vx_fileReadDir(d, name, sizeof name, &st, 1) == 1) {}
            vx_fileCloseDir(d);
        }
        break;
    }
    }
    if (f != nullptr) {
        checkOpened(fds, op == 3 || op == 4);
        char buf[64];
        vx_fileRead(f, buf, sizeof buf);
        vx_fileClose(f);
    }
    if (outsideState(op != 6) != before) {
        fprintf(stderr, "operation %d on \"%s\" changed something outside the game's folders\n", op, p);
        abort();
    }
    if (simfs_getOpenFileCount() != 0) abort();
    // Operations that may have removed the links: bring them back.
    if (op >= 6 && op <= 8) resetOwnData();
    return 0;
}
