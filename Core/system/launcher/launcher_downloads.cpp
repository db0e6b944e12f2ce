// Game downloads: the queue (records told apart by their download state),
// the scheduler that starts one transfer at a time, the transfer of the
// archive over https, unpacking on the thread the transfer finished on, and
// the move into place, which runs on the game thread like every other change
// of the library. The phase word decides, once, whether a cancel or the
// unpacking wins; the install progress is atomic.
#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>

#include <pthread.h>

#include "foundation/allocator.h"
#include "foundation/file.h"
#include "foundation/platform.h"
#include "system/launcher/launcher_download.h"
#include "system/launcher/launcher_internal.h"
#include "system/settings.h"
#include "system/system.h"
#include "system/system_files.h"
#include "system/web/sysweb.h"

namespace {

// downloadGame_callback recognises both texts with strcmp and puts the game back to available
// instead of failed. A refusal or cancel must therefore report exactly these strings.
const char kNoSpace[] = "Not enough space";
const char kCancelled[] = "Download Cancelled";

// The four values fit in the two low bits of the phase word and the serial sits above them.
// Transfer 5 while unpacking is (5 << 2) | 2 = 22. A fifth phase would need a wider shift in
// phaseOf.
enum Phase { kIdle = 0, kTransferring = 1, kUnpacking = 2, kCancelledPhase = 3 };
// The phase of one transfer, tagged with its serial: a late answer of a
// cancelled transfer can never take over the phase of the next one.
uint64_t phaseOf(uint32_t id, Phase p) { return ((uint64_t)id << 2) | (uint64_t)p; }

typedef void (*Completion)(const char* name, int code, const char* message);

// The one transfer the game thread knows of. A non-null completion means it is live. The strings
// belong to this record and forgetTransfer frees them. transferDone and unpack do not read it;
// they work from their Job and the phase word.
struct Transfer {
    Completion completion;
    char* host;
    char* installFolder;  // device paths
    char* unzipFolder;
    char* downloadFile;
    uint32_t id;
};
Transfer transfer;
// The game thread and the transfer's threads both change this by compare-exchange, so only one
// side can leave a given phase and the loser learns of it.
std::atomic<uint64_t> phase{0};
// Incremented before use, so the first transfer has id 1. Id 0 is what a forgotten transfer holds,
// and it matches no job until the counter wraps.
std::atomic<uint32_t> transferSerial{0};
uint32_t lastFinishedCode = 0;
// An owned copy, replaced at each finished download and freed by gameDownload_resetState.
char* lastFinishedMessage = nullptr;

// The job handed from the transfer's thread to the game thread.
struct Job {
    // finishInstall compares this with transfer.id to tell a live answer from one whose transfer
    // was forgotten in the meantime.
    uint32_t id;
    int size;
    int status;
    int unpacked;  // -1 not tried, 0 failed, 1 done
    // Set when a compare-exchange on the phase fails, which means a cancel or a reset got there
    // first.
    bool cancelled;
    // Both host paths are resolved in gameDownload_start, so the transfer and unpacking threads
    // need no device path mapping.
    char unzipHost[1024];
    char downloadHost[1024];
    // The bundle's folder name inside the archive. It holds "undefined" until gameDownload_unzip
    // is given the buffer, and finishInstall builds both ends of the move from it.
    char topName[256];
};

// The system web queue: the link's https asks for TLS whatever its host
// (the queue alone would pick it by service host), and a download dropped
// when networking is switched off frees its job.
void dropJob(void* job) { launcher_freePosted(job); }
int webStart(const char* host, const char* path, const char* deviceFile, gameDownload_TransferDone done, void* job)
{
    return sysweb_downloadTLS(host, path, deviceFile, done, dropJob, job);
}
const GameDownloadTransport kSystemWeb = {webStart, sysweb_cancel, sysweb_getProgress};
GameDownloadTransport transport = kSystemWeb;

char* copyOf(const char* s) { return s ? vx_strdup(s) : nullptr; }

// Leaves the record zeroed, which the rest of the code reads as no transfer: id 0 and a null
// completion. With the phase at 0, a compare-exchange that still expects a tagged phase fails.
void forgetTransfer(void)
{
    vx_free(transfer.host);
    vx_free(transfer.installFolder);
    vx_free(transfer.unzipFolder);
    vx_free(transfer.downloadFile);
    memset(&transfer, 0, sizeof transfer);
    phase = 0;
}

// remove takes files and empty folders alike. A nonzero result ends the walk, so the first failure
// leaves the rest of the tree in place.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Deletes a host folder with its content, never following a link.
void removeHostTree(const char* path)
{
    // FTW_DEPTH visits the content before its folder; without it remove would meet folders that
    // are not empty yet. 16 limits the directories held open at once.
    if (path[0] != '\0') nftw(path, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Fails when the path has no mapping or does not fit with its terminator: a host path of 1024
// characters is refused for a 1024 byte buffer. On failure the output is left as it was.
bool hostPathOf(const char* devicePath, char* out, size_t size)
{
    SystemAccess scope;
    const char* host = map_device_path(devicePath);
    if (host == nullptr || strlen(host) >= size) return false;
    strcpy(out, host);
    return true;
}

// A folder of device path components that are all names (no "." or "..").
bool safeFolder(const char* path)
{
    if (path == nullptr || (strncmp(path, "/Games/", 7) != 0 && strncmp(path, "/System/", 8) != 0)) return false;
    if (strchr(path, '\\') != nullptr) return false;
    // Walks the components after the leading slash. "/Games/../x/" gives "Games", then "..", and
    // is refused. "/Games/User/" gives two plain names, and the trailing slash then leaves p at
    // the terminator, which ends the loop.
    const char* p = path + 1;
    while (*p) {
        const char* slash = strchr(p, '/');
        size_t n = slash ? (size_t)(slash - p) : strlen(p);
        if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
        if (slash == nullptr) break;
        p = slash + 1;
    }
    return true;
}

// Drops one trailing slash before asking for the folder. A plain file of that name is deleted to
// make room, and an existing folder is left untouched.
void ensureFolder(const char* path)
{
    char folder[600];
    snprintf(folder, sizeof folder, "%s", path);
    size_t n = strlen(folder);
    if (n > 1 && folder[n - 1] == '/') folder[n - 1] = '\0';
    SystemAccess scope;
    FileStat st;
    if (launcher_stat(folder, &st) == 0) {
        if (st.isdir) return;
        vx_fileDelete(folder, kFileDeleteRaw);
    }
    vx_fileMkdirRaw(folder);
}

// ---- the game-thread half of an installation ----

int unzipGoesOn(void* userdata) { return phase.load() == phaseOf(((Job*)userdata)->id, kUnpacking); }

// bytes is the size of the latest step and is added up, while total replaces the old value. unpack
// therefore zeroes the counters first. The result is 0 once the phase is no longer unpacking for
// this job's id.
int unzipProgress(int total, int bytes, void* userdata)
{
    gUnzipDone.fetch_add(bytes, std::memory_order_relaxed);
    gUnzipTotal.store(total, std::memory_order_relaxed);
    return unzipGoesOn(userdata);
}

// Moves an old bundle out of the way and deletes it.
void moveAside(const char* bundle, bool system)
{
    char temp[64];
    system_makeTempPath(temp, sizeof temp);
    // Games outside /System use the other temp folder. The first 12 characters, the length of
    // "/System/tmp/", are replaced by "/tmp/", and memmove closes the gap because source and
    // target overlap.
    if (!system) memcpy(temp, "/tmp/", 5), memmove(temp + 5, temp + 12, strlen(temp + 12) + 1);
    const FileBackend* b = vx_fileGetBackend();
    SystemAccess scope;
    // When the rename fails the old bundle stays where it was. Renaming first frees the bundle's
    // path in one step, so a deletion that fails later only leaves remains in the temp folder.
    if (b == nullptr || b->rename(bundle, temp) != 0) {
        printf("%d:%d, %s [%d]\n", -1, errno, bundle, system_isDeviceLocked());
        return;
    }
    if (launcher_deleteTree(temp) != 0) printf("%d:%d, %s [%d]\n", -1, errno, temp, system_isDeviceLocked());
}

// Both tests matter before a delete: a record's path can be a plain folder that holds several
// games, and only an existing folder with the bundle ending may be moved aside.
bool isBundleFolder(const char* path)
{
    FileStat st;
    return launcher_pathEndsWithVXX(path) && launcher_stat(path, &st) == 0 && st.isdir;
}

// Last step of a transfer, run on the game thread through launcher_post. It turns the job's result
// into a code and message, moves an unpacked bundle into place, frees the job and calls the
// completion. A null message means success, and the code is then the transfer's status.
int finishInstall(void* userdata)
{
    Job* job = (Job*)userdata;
    if (job->id != transfer.id || transfer.completion == nullptr) {
        // A transfer that was cancelled and forgotten: only its leftovers remain.
        if (job->unpacked >= 0) removeHostTree(job->unzipHost);
        launcher_freePosted(job);
        return 0;
    }
    LauncherGame* game = gLauncher.currentDownload;
    const char* message = nullptr;
    int code = job->status;
    if (job->unpacked < 0) {
        if (job->cancelled) {
            message = kCancelled;
        } else if (job->status == -16) {
            message = "Please connect to a WiFi network.";
        } else {
            printf("%s:%s err=%d [%d]\n", game ? game->bundleID : "", game ? game->buildNumberString : "",
                   job->status, system_isDeviceLocked());
            printf("downloadGameCallback: Error downloading game. [%d]\n", job->status);
            message = "Error downloading game.";
        }
    } else if (job->unpacked == 0) {
        if (job->cancelled) {
            message = kCancelled;
        } else {
            printf("%s:%s (%d) [%d]\n", game ? game->bundleID : "", game ? game->buildNumberString : "",
                   job->status, system_isDeviceLocked());
            message = "Error unzipping downloaded game";
        }
        removeHostTree(job->unzipHost);
    } else {
        // With an unzip folder "/tmp/unzip/", an install folder "/Games/User/" and a top name
        // "Foo.vxx", this moves "/tmp/unzip/Foo.vxx" to "/Games/User/Foo.vxx". The slash is added
        // only when the install folder lacks one.
        char source[600], destination[600];
        size_t n = strlen(transfer.installFolder);
        snprintf(source, sizeof source, "%s%s", transfer.unzipFolder, job->topName);
        snprintf(destination, sizeof destination, "%s%s%s", transfer.installFolder,
                 n > 0 && transfer.installFolder[n - 1] == '/' ? "" : "/", job->topName);
        bool system = strncmp(transfer.installFolder, "/System/", 8) == 0;
        // Two bundles may be in the way, since the archive's top name can differ from the name in
        // the game's present path. If they are the same folder, the first call has moved it and
        // the next test finds nothing.
        if (game != nullptr && isBundleFolder(game->path) && safeFolder(game->path)) moveAside(game->path, system);
        if (isBundleFolder(destination)) moveAside(destination, system);
        const FileBackend* b = vx_fileGetBackend();
        int r = -1;
        {
            SystemAccess scope;
            vx_fileMkdirForFileRaw(destination);
            r = b ? b->rename(source, destination) : -1;
        }
        if (r != 0) {
            // Kept at once, because the logging calls below can change errno before strerror uses
            // it.
            int e = errno;
            if (game) printf("%s:%s err=%d:%d (%d:%d, %d:%d) [%d]\n", game->bundleID, game->buildNumberString, r, e, 0, 0, 0, 0,
                             system_isDeviceLocked());
            else printf("game==NULL, err=%d:%d (%d:%d, %d:%d) [%d]\n", r, e, 0, 0, 0, 0, system_isDeviceLocked());
            platform_log(0, "Failed to rename %s -> %s, err=%s", source, destination, strerror(e));
            message = "Error installing game.";
            // The transfer itself may have ended with 200, so the status is replaced to keep a
            // failed move from looking like a good code.
            code = -1;
        } else if (game != nullptr) {
            LauncherGame_setInstalledPath(game, destination);
        }
        // The rename took only the top folder, so whatever else the archive held is cleared here,
        // and after a failed move the bundle too.
        removeHostTree(job->unzipHost);
        SystemAccess scope;
        // The archive goes whether or not the move worked. After a failed unpacking it stays, and
        // gameList_downloadGame deletes it when the game is asked for again.
        vx_fileDelete(transfer.downloadFile, kFileDeleteRaw);
    }
    fflush(stdout);
    Completion done = transfer.completion;
    // The name is copied out because the job is freed before the completion runs. The transfer is
    // forgotten before it too, so a completion that starts another download does not have its new
    // record wiped.
    char name[256];
    snprintf(name, sizeof name, "%s", job->topName);
    launcher_freePosted(job);
    forgetTransfer();
    done(name[0] ? name : nullptr, code, message);
    return 0;
}

// ---- the transfer's half ----

// The unpacking runs on a thread of its own, whichever thread the transfer
// finished on, so no frame waits for it. One at a time; the next transfer
// or a launch joins the last one (a cancel stops it at its next chunk).
pthread_t unpacker;
// True while a created thread still has to be joined; a pthread may be joined only once.
bool unpackerStarted = false;

void joinUnpacker(void)
{
    if (!unpackerStarted) return;
    pthread_join(unpacker, nullptr);
    unpackerStarted = false;
}

void post(Job* job)
{
    if (launcher_post(finishInstall, job) < 0) launcher_freePosted(job);  // a launch tore the queue down
}

void unpack(Job* job);
void* unpackThread(void* job)
{
    unpack((Job*)job);
    return nullptr;
}

// Owns the job until post hands it on. It normally runs on its own thread, or on the transfer's
// thread when no thread could be created.
void unpack(Job* job)
{
    gUnzipDone = 0;
    gUnzipTotal = 0;
    // Remains of an earlier attempt would otherwise mix with the new content and be moved into
    // place with it.
    removeHostTree(job->unzipHost);
    job->unpacked = gameDownload_unzip(job->downloadHost, job->unzipHost, job->topName, unzipProgress, unzipGoesOn, job);
    uint64_t expected = phaseOf(job->id, kUnpacking);
    // Leaving the unpacking phase closes the window for a cancel. If the exchange fails, the phase
    // was already changed, and finishInstall then reports a failed unpacking as a cancel instead
    // of an unzip error.
    if (!phase.compare_exchange_strong(expected, phaseOf(job->id, kIdle))) job->cancelled = true;
    post(job);
}

// The transport's answer. A size of at least 1 moves the phase from transferring to unpacking and
// passes the job to the unpacker. With no data, or when the phase has moved on, the job is posted
// with unpacked at -1, so finishInstall reports the status or drops it.
void transferDone(int size, int status, void* userdata)
{
    Job* job = (Job*)userdata;
    job->size = size;
    job->status = status;
    job->unpacked = -1;
    if (job->unzipHost[0] != '\0' && size >= 1) {
        uint64_t expected = phaseOf(job->id, kTransferring);
        if (phase.compare_exchange_strong(expected, phaseOf(job->id, kUnpacking))) {
            // The previous thread has to be joined before its handle is overwritten below. It has
            // already left its unpacking phase or been told to stop.
            joinUnpacker();
            unpackerStarted = pthread_create(&unpacker, nullptr, unpackThread, job) == 0;
            if (!unpackerStarted) unpack(job);
            return;
        }
        job->cancelled = true;
    }
    post(job);
}

// ---- the scheduler and the queue ----

int startNextStep(void*)
{
    gameList_startNextDownload();
    return 0;
}

// Runs when the scheduler finds nothing more to start. It announces the end and calls the list's
// callback once.
int finishQueueStep(void*)
{
    launcher_sendEvent("gameDownloadsFinished");
    gLauncher.currentDownload = nullptr;
    gLauncher.currentDownloadGroup = nullptr;
    gameList_UpdateCallback cb = gLauncher.updateCallback;
    // Cleared before the call, so a callback that starts new downloads can register its successor
    // without losing it.
    gLauncher.updateCallback = nullptr;
    if (cb) cb(0);
    const char* last = settings_getLastGameDownloadPath();
    // The status light is used only while the device is locked. The catalog sets flag 4 and a game
    // outside /System sets flag 1. Other system paths leave both the light and the pending mark
    // alone.
    if (system_isDeviceLocked() && last != nullptr && last[0] && settings_getLastGameDownloadPending()) {
        if (strcmp(last, "/System/Catalog.vxx") == 0) {
            system_setStatusLightFlags(4);
            settings_setLastGameDownloadPending(0);
        } else if (strncmp(last, "/System/", 8) != 0) {
            system_setStatusLightFlags(1);
            settings_setLastGameDownloadPending(0);
        }
    }
    return 0;
}

// Completion of the downloads the scheduler starts. On success the state needs no change here,
// since LauncherGame_setInstalledPath has already set it to none. On an error the state is worked
// out and saved only if it really changed.
void downloadGame_callback(const char* name, int code, const char* message)
{
    (void)name;
    LauncherGame* game = gLauncher.currentDownload;
    if (game == nullptr) return;
    if (message != nullptr) {
        printf("Error in downloadGame_callback: %s [%d]\n\n", message, code);
        fflush(stdout);
        int state = kDownloadFailed;
        // No WiFi (-16), a cancel and a full disk are no fault of the download, so the game is
        // offered again if it has a URL. Other errors, such as a failed unzip, leave it failed.
        if (code == -16 || strcmp(message, kCancelled) == 0 || strcmp(message, kNoSpace) == 0)
            state = game->downloadURL[0] ? kDownloadAvailable : kDownloadNone;
        if (LauncherGame_setDownloadState(game, state, 1)) {
            if (GameGroup* g = launcher_groupOfRecord(game)) {
                GameGroup_saveInfo(game, g);
                GameGroup_markChanged(g, 1);
            }
        }
    }
    lastFinishedCode = (uint32_t)code;
    vx_free(lastFinishedMessage);
    // Copied because the text may live on the caller's stack, as the "ESP Error" message of
    // gameDownload_start does.
    lastFinishedMessage = copyOf(message);
    gLauncher.lastFinished = game;
    gLauncher.currentDownload = nullptr;
    gLauncher.currentDownloadGroup = nullptr;
    launcher_sendDownloadFinished(game, code, message);
    // Queued, not called directly: gameDownload_start can report a refusal before it returns, so a
    // row of refused games would otherwise nest one call deeper for each.
    launcher_queueStep(startNextStep, nullptr);
}

GameGroup* groupAt(uint32_t i) { return (GameGroup*)gLauncher.groups.items[i]; }

// Compares without regard to case and after dropping trailing slashes from the running path. With
// no game running the answer is false.
bool runningGameOwns(LauncherGame* g)
{
    const char* running = system_getGamePath();
    if (running == nullptr || running[0] == '\0') return false;
    size_t n = strlen(running);
    while (n > 1 && running[n - 1] == '/') --n;
    return strncasecmp(g->path, running, n) == 0;
}

}  // namespace

extern "C" {

// Cancel and progress go through whichever table is installed at the time, so change it only while
// no transfer runs; otherwise they reach a transport that did not start it.
void gameDownload_setTransport(const GameDownloadTransport* t) { transport = t ? *t : kSystemWeb; }

// Checks the record, derives the folders and file names, then starts the transfer. Refusals call
// the completion before this function returns, so the caller must have its own state in place
// first. On success the completion comes later, from finishInstall or a cancel.
void gameDownload_start(LauncherGame* game, void (*completion)(const char*, int, const char*))
{
    if (game->downloadURL[0] == '\0' || game->path[0] == '\0') return completion(nullptr, -1, "No URL or download path found");
    uint64_t freeBytes = 0, totalBytes = 0;
    vx_fileGetDiskSpace(&freeBytes, &totalBytes);
    // Archive and unpacked game are on disk together, so both count: 10 MB to fetch and 30 MB
    // installed need 40 MB. Sizes of zero or less count as nothing, and a reading of 0 free bytes
    // skips the test.
    int64_t needed = (int64_t)(game->totalDownloadBytes > 0 ? game->totalDownloadBytes : 0) +
                     (game->diskSize > 0 ? game->diskSize : 0);
    if (freeBytes != 0 && (int64_t)freeBytes < needed) return completion(nullptr, -1, kNoSpace);

    // The folder that will hold the bundle, with a trailing slash. "/Games/User/Foo.vxx" gives
    // "/Games/User/", and "/Games/User" gives the same. The path was checked to be non-empty, so n
    // - 1 is a valid index.
    char install[600];
    size_t n = strlen(game->path);
    if (launcher_pathEndsWithVXX(game->path)) {
        const char* slash = strrchr(game->path, '/');
        snprintf(install, sizeof install, "%.*s", (int)(slash - game->path + 1), game->path);
    } else if (game->path[n - 1] == '/') {
        snprintf(install, sizeof install, "%s", game->path);
    } else {
        snprintf(install, sizeof install, "%s/", game->path);
    }
    // The folder comes from stored files and the service's names: only a
    // folder below "/Games/" or "/System/" of plain names takes a game.
    if (!safeFolder(install)) {
        printf("Refusing to install into %s\n", install);
        return completion(nullptr, -1, "No download path");
    }
    // The list carries no digest of the archive: https is what vouches for it.
    const char* url = game->downloadURL;
    if (strncasecmp(url, "https://", 8) != 0) {
        printf("Refusing a download that is not https: %s\n", url);
        return completion(nullptr, -1, "Error downloading game.");
    }
    // Splits what follows the 8 characters of the scheme. "h/a/b.zip" gives host "h" and request
    // path "/a/b.zip", and the archive is stored as "/tmp/a_b.zip". Without a slash the request
    // path is "/" and the file becomes "download.zip".
    const char* hostStart = url + 8;
    const char* slash = strchr(hostStart, '/');
    char host[256];
    snprintf(host, sizeof host, "%.*s", (int)(slash ? slash - hostStart : (long)strlen(hostStart)), hostStart);
    const char* requestPath = slash ? slash : "/";
    if (host[0] == '\0') return completion(nullptr, -1, "Error downloading game.");

    char fileName[300];
    snprintf(fileName, sizeof fileName, "%s", requestPath + 1);
    for (char* p = fileName; *p; ++p)
        if (*p == '/' || *p == '\\') *p = '_';
    if (fileName[0] == '\0' || strcmp(fileName, ".") == 0 || strcmp(fileName, "..") == 0) strcpy(fileName, "download.zip");
    char downloadFile[320];
    snprintf(downloadFile, sizeof downloadFile, "/tmp/%s", fileName);
    const char* unzip = strncmp(install, "/System/", 8) == 0 ? "/System/tmp/unzip/" : "/tmp/unzip/";

    // The two temp folders come first because the unzip folder lies inside one of them.
    ensureFolder("/System/tmp");
    ensureFolder("/tmp");
    ensureFolder(install);
    ensureFolder(unzip);

    // Until the transport accepts the job it belongs to this function, and the failure paths below
    // free it.
    Job* job = (Job*)launcher_newPosted(sizeof(Job));
    if (job == nullptr) return completion(nullptr, -1, "Error downloading game.");
    strcpy(job->topName, "undefined");
    if (!hostPathOf(unzip, job->unzipHost, sizeof job->unzipHost) ||
        !hostPathOf(downloadFile, job->downloadHost, sizeof job->downloadHost)) {
        launcher_freePosted(job);
        return completion(nullptr, -1, "No download path");
    }
    forgetTransfer();
    transfer.completion = completion;
    transfer.host = copyOf(host);
    transfer.installFolder = copyOf(install);
    transfer.unzipFolder = copyOf(unzip);
    transfer.downloadFile = copyOf(downloadFile);
    transfer.id = ++transferSerial;
    job->id = transfer.id;
    gUnzipDone = 0;
    gUnzipTotal = 0;
    // The id, the phase and the record have to be complete before the start call: the answer may
    // arrive on another thread at once, and transferDone gives up the job's data if the phase is
    // not transferring for its id.
    phase = phaseOf(transfer.id, kTransferring);
    int r = transport.start(host, requestPath, downloadFile, transferDone, job);
    if (r != 0) {
        // The transport refused: it will never answer this job.
        launcher_freePosted(job);
        forgetTransfer();
        char message[64];
        snprintf(message, sizeof message, "ESP Error (%d)", r);
        completion(nullptr, -1, message);
    }
}

// Takes one of two ways. During the transfer the completion is called right here. During unpacking
// only the phase changes, and the completion follows later through finishInstall. Without a
// transfer nothing happens.
void gameDownload_cancel(void)
{
    if (transfer.completion == nullptr) return;
    uint64_t expected = phaseOf(transfer.id, kTransferring);
    if (phase.compare_exchange_strong(expected, phaseOf(transfer.id, kCancelledPhase))) {
        // The phase is switched first, so an answer that arrives while the transport stops loses
        // its exchange in transferDone. Its job is still posted, and finishInstall frees it
        // because the id no longer matches.
        transport.cancel();
        Completion done = transfer.completion;
        forgetTransfer();
        done(nullptr, 0, kCancelled);
        return;
    }
    expected = phaseOf(transfer.id, kUnpacking);
    // The unpacking stops at its next chunk and reports the cancel.
    phase.compare_exchange_strong(expected, phaseOf(transfer.id, kCancelledPhase));
}

// Ends everything without calling the completion. The phase has to change before the join, or the
// join would wait for the whole archive to unpack.
void gameDownload_resetState(void)
{
    // An unpacking still running stops at its next chunk; the answer of a
    // transfer still in flight finds no transfer and is dropped.
    for (Phase p : {kTransferring, kUnpacking}) {
        uint64_t expected = phaseOf(transfer.id, p);
        phase.compare_exchange_strong(expected, phaseOf(transfer.id, kCancelledPhase));
    }
    if (transfer.completion != nullptr) transport.cancel();
    joinUnpacker();
    forgetTransfer();
    vx_free(lastFinishedMessage);
    lastFinishedMessage = nullptr;
}

int gameDownload_getTransferProgress(int* bytes, int* total)
{
    int t = 0;
    int b = transport.progress(&t);
    if (bytes) *bytes = b;
    if (total) *total = t;
    return 0;
}

// Records a finished installation: states, path, info file and group. The name from
// LauncherGame_getBundlePath is freed here, also when there is no game.
void LauncherGame_setInstalledPath(LauncherGame* game, const char* path)
{
    int kind = 0;
    char* name = LauncherGame_getBundlePath(path, &kind);
    if (name == nullptr || game == nullptr) {
        vx_free(name);
        return;
    }
    int changed = 0;
    // A first install outside /System becomes new and gets a fresh date. A first install under
    // /System skips that and falls through to plain installed below. An update of a game still
    // marked new keeps the mark.
    if (game->installedState == kGameNotInstalled) {
        if (!launcher_hasPrefixIgnoreCase(game->path, "/System")) {
            changed |= LauncherGame_setInstalledState(game, kGameInstalledNew, 0);
            changed |= LauncherGame_touchDateAdded(game);
        }
        settings_setLastGameDownloadPath(path);
    }
    if (game->installedState != kGameInstalledNew) changed |= LauncherGame_setInstalledState(game, kGameInstalled, 0);
    changed |= LauncherGame_setDownloadState(game, kDownloadNone, 0);
    changed |= LauncherGame_setPath(game, path, -1);
    GameGroup* group = gameList_getGroup(name, kind, 1);
    vx_free(name);
    changed |= launcher_readInfoFile(game);
    launcher_sendGameEvent("gameInstalledStateChanged", game);
    launcher_sendGameEvent("gameDownloadStateChanged", game);
    if (changed && group != nullptr) {
        // The record moves to the group its new path names.
        GameGroup* old = launcher_groupOfRecord(game);
        if (old != group) {
            if (old) {
                // The record leaves the old group's list, its file and the saved list before it
                // enters the new group at the front, so it is not listed in both.
                PointerArray_remove(&old->games, game);
                LauncherGame_deleteFile(game, old);
                GameGroup_saveList(old);
            }
            PointerArray_insertAt(&group->games, game, 0);
        }
        GameGroup_saveInfo(game, group);
        GameGroup_markChanged(group, 1);
    }
}

// Queues what can be fetched, failed downloads included, and lets the scheduler start. Custom
// groups are skipped. Mode 0 also skips system groups, and mode 2 takes only the visible system
// games. With game sync off, only the testing and system groups are left.
void gameList_checkForUpdates(gameList_UpdateCallback callback, int mode)
{
    gLauncher.updateCallback = callback;
    gLauncher.stopDownloads = false;
    launcher_ensureGroups();
    for (uint32_t i = 0; i < gLauncher.groups.count; ++i) {
        GameGroup* g = groupAt(i);
        if (g->kind == kGroupCustom || (g->kind == kGroupSystem && mode == 0)) continue;
        if (!settings_getGameSync() && g->kind != kGroupTesting && g->kind != kGroupSystem) continue;
        for (uint32_t j = 0; j < g->games.count; ++j) {
            LauncherGame* game = (LauncherGame*)g->games.items[j];
            int s = game->downloadState;
            // Installing would move the bundle of the running game away beneath it, so that game
            // is passed over, as are games marked uninstalled.
            if (runningGameOwns(game) || game->installedState == kGameUninstalled) continue;
            if (s != kDownloadAvailable && s != kDownloadRunning && s != kDownloadFailed) continue;
            if (mode == 2 && g->kind == kGroupSystem && !gameList_isVisibleSystemGame(g->name, game)) continue;
            LauncherGame_setDownloadState(game, kDownloadQueued, 1);
        }
    }
    launcher_queueStep(startNextStep, nullptr);
}

// Does nothing while a download is current, which keeps it to one at a time. Games already marked
// running come first, then queued ones, searched from the end of each group's list. If nothing is
// found or downloads are stopped, the finishing step is queued.
void gameList_startNextDownload(void)
{
    if (gLauncher.currentDownload != nullptr) return;
    LauncherGame* next = nullptr;
    GameGroup* nextGroup = nullptr;
    if (!gLauncher.stopDownloads && gLauncher.groupsReady) {
        for (uint32_t i = 0; i < gLauncher.groups.count && next == nullptr; ++i) {
            GameGroup* g = groupAt(i);
            if (g->kind == kGroupCustom) continue;
            for (uint32_t j = 0; j < g->games.count && next == nullptr; ++j)
                if (((LauncherGame*)g->games.items[j])->downloadState == kDownloadRunning) {
                    next = (LauncherGame*)g->games.items[j];
                    nextGroup = g;
                }
        }
        for (uint32_t i = 0; i < gLauncher.groups.count && next == nullptr; ++i) {
            GameGroup* g = groupAt(i);
            if (g->kind == kGroupCustom) continue;
            // A signed index, because the loop ends when j falls to -1; an unsigned one would wrap
            // around.
            for (int j = (int)g->games.count - 1; j >= 0 && next == nullptr; --j)
                if (((LauncherGame*)g->games.items[j])->downloadState == kDownloadQueued) {
                    next = (LauncherGame*)g->games.items[j];
                    nextGroup = g;
                }
        }
    }
    if (next == nullptr) {
        launcher_queueStep(finishQueueStep, nullptr);
        return;
    }
    LauncherGame_setDownloadState(next, kDownloadRunning, 1);
    // Set before the start call, since a refusal runs downloadGame_callback at once and that
    // returns early when there is no current download.
    gLauncher.currentDownload = next;
    gLauncher.currentDownloadGroup = nextGroup;
    launcher_sendGameEvent("gameDownloadStarted", next);
    gameDownload_start(next, downloadGame_callback);
}

void gameList_downloadGame(LauncherGame* game, gameList_UpdateCallback callback, int now)
{
    gLauncher.updateCallback = callback;
    gLauncher.stopDownloads = false;
    if (game == nullptr) {
        printf("Download Error: NULL game\n");
        fflush(stdout);
        return;
    }
    // The transport resumes a partial file, so after a failure the old archive is deleted and the
    // transfer begins anew.
    if (game->downloadState == kDownloadFailed) LauncherGame_deleteDownloadFile(game);
    if (now) {
        LauncherGame* running = gLauncher.currentDownload;
        if (running != nullptr && running != game && running->downloadState == kDownloadRunning) {
            LauncherGame_setDownloadState(running, kDownloadQueued, 1);
            gameDownload_cancel();
        }
        // Marked running, not queued, so the scheduler's first search finds it ahead of the queue.
        // If the earlier game is still unpacking, the call below returns and this one starts once
        // that game has finished.
        LauncherGame_setDownloadState(game, kDownloadRunning, 1);
    } else if (game->downloadState != kDownloadRunning) {
        LauncherGame_setDownloadState(game, kDownloadQueued, 1);
    }
    gameList_startNextDownload();
}

// Only marks the game; the download begins the next time the scheduler runs.
void gameList_addToDownloadQueue(LauncherGame* game)
{
    if (game != nullptr && game->downloadState != kDownloadRunning) LauncherGame_setDownloadState(game, kDownloadQueued, 1);
}

// A game that is unpacking stays the current download until finishInstall has reported it. A
// queued game only loses its place.
void gameList_cancelDownload(LauncherGame* game)
{
    if (game == nullptr) return;
    if (game == gLauncher.currentDownload) {
        LauncherGame_setDownloadState(game, kDownloadAvailable, 1);
        gameDownload_cancel();
    } else if (game->downloadState == kDownloadQueued) {
        LauncherGame_setDownloadState(game, kDownloadAvailable, 1);
    }
}

void gameList_cancelDownloads(void)
{
    // Set first, so the step queued by the cancelled download finds nothing to start and goes on
    // to finishQueueStep, which calls the waiting callback. The next gameList_checkForUpdates or
    // gameList_downloadGame clears it.
    gLauncher.stopDownloads = true;
    if (LauncherGame* g = gLauncher.currentDownload) {
        LauncherGame_setDownloadState(g, kDownloadAvailable, 1);
        gameDownload_cancel();
    }
    for (uint32_t i = 0; gLauncher.groupsReady && i < gLauncher.groups.count; ++i) {
        GameGroup* g = groupAt(i);
        for (uint32_t j = 0; j < g->games.count; ++j) {
            LauncherGame* game = (LauncherGame*)g->games.items[j];
            if (game->downloadState == kDownloadQueued) LauncherGame_setDownloadState(game, kDownloadAvailable, 1);
        }
    }
}

LauncherGame* gameList_getCurrentDownload(void) { return gLauncher.currentDownload; }

// The two values are read separately while the unpacker may be writing, so they can come from
// different chunks. Good enough for a progress bar, not for deciding that unpacking is done.
void gameList_getUnzipProgress(int* done, int* total)
{
    if (done) *done = gUnzipDone.load(std::memory_order_relaxed);
    if (total) *total = gUnzipTotal.load(std::memory_order_relaxed);
}

void LauncherGame_deleteDownloadFile(LauncherGame* game)
{
    if (game == nullptr || game->downloadURL[0] == '\0') return;
    const char* url = game->downloadURL;
    const char* afterScheme = strstr(url, "://");
    const char* slash = strchr(afterScheme ? afterScheme + 3 : url, '/');
    if (slash == nullptr) return;
    char fileName[300];
    // Must build the name as gameDownload_start does, or the stored archive is missed: "a/b.zip"
    // after the host becomes "/tmp/a_b.zip" in both.
    snprintf(fileName, sizeof fileName, "%s", slash + 1);
    for (char* p = fileName; *p; ++p)
        if (*p == '/' || *p == '\\') *p = '_';
    if (fileName[0] == '\0' || strcmp(fileName, ".") == 0 || strcmp(fileName, "..") == 0) strcpy(fileName, "download.zip");
    char path[320];
    snprintf(path, sizeof path, "/tmp/%s", fileName);
    SystemAccess scope;
    vx_fileDelete(path, kFileDeleteRaw);
}

}  // extern "C"
