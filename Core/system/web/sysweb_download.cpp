// Resumable downloads through the system web queue: a file that already
// holds part of the download is continued 16 bytes before its end with a
// Range request; a 416 answer to that range starts it again from 0. Data is
// written on the network thread; the file is closed and the callback runs
// on the game thread. Only a 2xx body reaches the file, and a server that
// ignores the range (200) rewrites it from the start.
#include "system/web/sysweb.h"
#include "system/web/sysweb_internal.h"
#include "system/web/net_internal.h"
#include "foundation/allocator.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace {

// Allocated zeroed by startDownload, then reachable through the connection's userdata, and after
// completion through its delivery. Exactly one of runDownload and dropDownload ends a queued
// record, and both finish in freeDownload.
struct Download {
    // runDownload and dropDownload cast the delivery pointer straight back to Download, which
    // holds only while this field sits at offset 0.
    SyswebDelivery delivery;  // first
    SystemWebDownload w;
    SystemWebDiscard discard;  // userdata of a download dropped undelivered
    int32_t size, status;
    // Set on the network thread when a write comes up short; downloadComplete then reports
    // kNetWriteError instead of the 2xx status.
    uint8_t writeFailed;
    // Meaningful only once w.startTime is nonzero.
    std::chrono::steady_clock::time_point started;
    Download* liveNext;
};

// The download that last took body bytes, for sysweb_getProgress; null until the first bytes
// arrive.
std::atomic<Download*> current{nullptr};
// Downloads queued or running, oldest first: a cancel must reach the
// running one before its first bytes too, or it would run to its end
// and hold up every request behind it.
std::mutex liveMutex;
Download* live = nullptr;

void addLive(Download* d)
{
    std::lock_guard<std::mutex> lock(liveMutex);
    Download** p = &live;
    while (*p) p = &(*p)->liveNext;
    *p = d;
}

// Runs twice for a delivered download, from downloadComplete and again from freeDownload. A record
// no longer in the list is not found, and nothing changes.
void removeLive(Download* d)
{
    std::lock_guard<std::mutex> lock(liveMutex);
    for (Download** p = &live; *p; p = &(*p)->liveNext) {
        if (*p == d) {
            *p = d->liveNext;
            d->liveNext = nullptr;
            return;
        }
    }
}

// The progress counters are plain integers written on the network thread and read by
// sysweb_getProgress, hence the atomic access.
int32_t load(const int32_t& v) { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }
void store(int32_t& v, int32_t x) { __atomic_store_n(&v, x, __ATOMIC_RELEASE); }

void freeDownload(Download* d)
{
    Download* self = d;
    // Clears current only if it still names this record, so a newer download's progress survives.
    // The copy is needed because a failed exchange overwrites its first argument.
    current.compare_exchange_strong(self, nullptr);
    removeLive(d);
    if (d->w.file) vx_fileClose(d->w.file);
    vx_free(d);
}

void runDownload(SyswebDelivery* delivery)
{
    Download* d = (Download*)delivery;
    if (d->w.file) vx_fileClose(d->w.file);
    // Nulled so that freeDownload does not close the file a second time.
    d->w.file = nullptr;
    if (d->w.callback) d->w.callback(d->size, d->status, d->w.userdata);
    freeDownload(d);
}

void dropDownload(SyswebDelivery* delivery)
{
    Download* d = (Download*)delivery;
    // The callback will not run, so this is the one chance to release the userdata.
    if (d->discard) d->discard(d->w.userdata);
    freeDownload(d);
}

// Returning length counts the bytes as taken, while -1 aborts the transfer. A cancel therefore
// takes effect at the next piece of body.
int downloadData(HTTPConnection* c, int status, const uint8_t* data, int length, int contentLength)
{
    Download* d = (Download*)HTTPConnection_getUserdata(c);
    if (d == nullptr) return length;
    if (__atomic_load_n(&d->w.cancelled, __ATOMIC_ACQUIRE)) return -1;
    if (status < 200 || status > 299) return length;  // an error page is not the file
    if (length <= 0) return 0;
    // startTime serves as a flag for the first body bytes. The 416 restart sets it back to 0, so
    // the new answer passes through here again.
    if (d->w.startTime == 0) {
        d->w.startTime = 1;
        d->started = std::chrono::steady_clock::now();
        if (status != 206 && load(d->w.startOffset) > 0) {
            // The whole file came instead of the range.
            vx_fileSeek(d->w.file, 0, SEEK_SET);
            vx_fileTruncate(d->w.file, 0);
            store(d->w.startOffset, 0);
        }
    }
    // Counted before the write, which is why the failure message subtracts length again.
    store(d->w.received, load(d->w.received) + length);
    current.store(d);
    store(d->w.contentLength, contentLength);
    int written = vx_fileWrite(d->w.file, data, (unsigned)length);
    if (written != length) {
        printf("Download write failed after %d bytes\n", load(d->w.received) - length);
        d->writeFailed = 1;
        return -1;
    }
    // With the mark at 0, 131072 received bytes do not flush yet; one more byte does.
    if (load(d->w.received) - d->w.lastFlushMark > 131072) {
        vx_fileFlush(d->w.file);
        d->w.lastFlushMark = load(d->w.received);
    }
    return length;
}

int downloadComplete(HTTPConnection* c)
{
    Download* d = (Download*)HTTPConnection_getUserdata(c);
    if (d == nullptr) return 1;
    int status = sysweb_resultStatus(c);
    printf("GET returned status %d total %d bytes\n", status, load(d->w.received));
    // The range is the only header a download sends, so non-null headers mean a range was asked
    // for. They are freed below, and a second 416 is then delivered as an ordinary failure.
    if (status == 416 && c->request.headers != nullptr && !__atomic_load_n(&d->w.cancelled, __ATOMIC_ACQUIRE)) {
        // Only a request that asked for a range starts over: a server that
        // answers 416 to everything would otherwise be asked for ever.
        HTTPConnection_dropHost(c);
        printf("Invalid download range, restarting\n");
        vx_fileSeek(d->w.file, 0, SEEK_SET);
        vx_fileTruncate(d->w.file, 0);
        store(d->w.received, 0);
        store(d->w.startOffset, 0);
        // received starts from 0 again; with the old mark kept, flushing would pause until the
        // count had passed it.
        d->w.lastFlushMark = 0;
        d->w.startTime = 0;
        vx_free(c->request.headers);
        c->request.headers = nullptr;
        c->request.headersLength = 0;
        sysweb_startQuery(c);
        // Leaves before the detaching below, so the record stays on the connection for the second
        // attempt.
        return 0;
    }
    // Detached before delivery, because the game thread may free the record while the connection
    // still exists.
    HTTPConnection_setUserdata(c, nullptr);
    c->queueDiscard = nullptr;
    // From here a cancel reaches the next download in line, not this finished one.
    removeLive(d);
    if (d->w.startTime != 0) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - d->started)
                      .count();
        // Bytes per millisecond equal KB/s at 1000 bytes each: 500000 bytes in 250 ms print
        // 2000.00. The test also keeps the division away from zero.
        if (ms > 0) printf("  in %u ms @ %.02f KB/s\n", (unsigned)ms, load(d->w.received) / (double)ms);
    }
    d->status = status;
    d->size = 0;
    // A write failure outranks the connection's error. A cancelled download keeps its 2xx status
    // and reports the partial size: offset 984 plus 500 received gives 1484.
    if (status >= 200 && status <= 299) {
        int error = HTTPConnection_getError(c);
        if (d->writeFailed) d->status = kNetWriteError;
        else if (error < 0 && !__atomic_load_n(&d->w.cancelled, __ATOMIC_ACQUIRE)) d->status = error;  // cut short
        else d->size = load(d->w.startOffset) + load(d->w.received);
    } else if (status == 0) {
        d->status = kNetConnectionFailed;
    }
    if (d->w.file) vx_fileFlush(d->w.file);
    // Must be the last use of d, since delivery may drop and free it at once.
    sysweb_deliver(&d->delivery);
    return 1;
}

void downloadDiscard(HTTPConnection* c)
{
    Download* d = (Download*)HTTPConnection_getUserdata(c);
    HTTPConnection_setUserdata(c, nullptr);
    if (d) dropDownload(&d->delivery);
}

// Returns 0 once queued. On any other result neither callback nor discard runs, so userdata stays
// the caller's.
int startDownload(const char* host, const char* path, const char* fileName, SystemWebDownloadCallback callback,
                  SystemWebDiscard discard, void* userdata, int forceTLS)
{
    // Append mode comes first because it keeps the bytes already there; plain write mode is the
    // fallback.
    FileHandle* file = fileName ? vx_fileOpen(fileName, kFileAppend | kFileRaw) : nullptr;
    if (file == nullptr && fileName) file = vx_fileOpen(fileName, kFileWrite | kFileRaw);
    if (file == nullptr) {
        printf("Failed to open %s: %s\n", fileName ? fileName : "(null)", vx_fileGetLastErrorText());
        return kNetBufferTooSmall;
    }
    int size = vx_fileTell(file);
    int offset = 0;
    char* range = nullptr;
    size_t rangeLength = 0;
    if (size > 0) {
        // A size of 1000 gives 984, a size of 10 gives 0. Stepping back also keeps the range
        // satisfiable when the file is already complete: it asks for the last 16 bytes, not for a
        // position past the end.
        offset = size < 16 ? 0 : size - 16;
        printf("Position %d -> StartSize %d\n", size, offset);
        vx_fileSeek(file, offset, SEEK_SET);
        range = (char*)vx_malloc(48);
        // The longest line, with a ten-digit offset, is 26 characters plus the NUL, well within
        // 48.
        if (range) rangeLength = (size_t)snprintf(range, 48, "Range: bytes=%d-\r\n", offset);
        printf("Resuming download at offset %d\n", offset);
    }
    HTTPConnection* c = sysweb_newConnectionWithTLS(host, path, forceTLS);
    Download* d = (Download*)vx_calloc(1, sizeof(Download));
    if (c == nullptr || d == nullptr || (size > 0 && range == nullptr) ||
        sysweb_fill(c, "GET", range, rangeLength, nullptr, 0) != 0) {
        if (c == nullptr) vx_free(range);
        else HTTPConnection_release(c);
        vx_free(d);
        vx_fileClose(file);
        return c ? kNetOutOfMemory : kNetConnectionFailed;
    }
    // The record comes from vx_calloc, which runs no constructors, so the time point is
    // constructed in place.
    new (&d->started) std::chrono::steady_clock::time_point();
    d->delivery.run = runDownload;
    d->delivery.drop = dropDownload;
    d->w.connection = c;
    d->w.callback = callback;
    d->w.userdata = userdata;
    d->discard = discard;
    d->w.file = file;
    d->w.startOffset = offset;
    HTTPConnection_setUserdata(c, d);
    c->queueDiscard = downloadDiscard;
    HTTPConnection_setRequestCallback(c, downloadData);
    HTTPConnection_setRequestCompleteCallback(c, downloadComplete);
    // Listed before queueing: once queued, the network thread may finish the download, and a late
    // insert could link a freed record.
    addLive(d);
    int r = sysweb_enqueue(c);
    if (r != 0) {
        // Unhooked before the release so that nothing of the connection reaches d, which
        // freeDownload then unlinks and frees, closing the file.
        HTTPConnection_setUserdata(c, nullptr);
        c->queueDiscard = nullptr;
        HTTPConnection_release(c);
        freeDownload(d);
    }
    return r;
}
}  // namespace

// Passes no discard, so a download dropped undelivered ends without any call for its userdata.
int sysweb_download(const char* host, const char* path, const char* fileName, SystemWebDownloadCallback callback,
                    void* userdata)
{
    return startDownload(host, path, fileName, callback, nullptr, userdata, 0);
}

int sysweb_downloadTLS(const char* host, const char* path, const char* fileName, SystemWebDownloadCallback callback,
                       SystemWebDiscard discard, void* userdata)
{
    return startDownload(host, path, fileName, callback, discard, userdata, 1);
}

// With offset 984, a content length of 516 and 100 bytes received, it returns 1084 of 1500.
// Without a positive length, *total gets that raw value and the result leaves the offset out.
int sysweb_getProgress(int* total)
{
    Download* d = current.load();
    if (d == nullptr) {
        if (total) *total = 0;
        return 0;
    }
    int32_t length = load(d->w.contentLength), received = load(d->w.received), start = load(d->w.startOffset);
    if (length > 0) {
        if (total) *total = start + length;
        return start + received;
    }
    if (total) *total = length;
    return received;
}

// Only marks the oldest download; its record is freed later on the usual path. Holding liveMutex
// keeps it alive meanwhile, as freeDownload must pass through removeLive first.
void sysweb_cancel(void)
{
    std::lock_guard<std::mutex> lock(liveMutex);
    if (live) __atomic_store_n(&live->w.cancelled, (uint8_t)1, __ATOMIC_RELEASE);
}
