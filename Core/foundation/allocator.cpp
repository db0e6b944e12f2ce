// The runtime allocator: host allocator by default; with a heap size set,
// the emulated game heap inside one arena, with one emergency Lua collection
// and one retry when a block does not fit (on the host: when the host's
// memory runs low). Bytes in use count the usable sizes of live game-heap
// blocks, and apart those of host blocks. Lock order: the Lua lock before
// the heap mutex.
#include "foundation/allocator.h"
#include "foundation/allocator_internal.h"
#include "foundation/gameheap.h"
#include "foundation/gameheap_internal.h"
#include "foundation/heap_lock.h"
#include "foundation/lua_lock.h"

#include <algorithm>
#include <atomic>
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <malloc.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "lua.h"

vx_HeapMutex vx_heapMutex;

namespace vx_heaplock_detail {

static long futex(std::atomic<int>* word, int op, int value)
{
    return syscall(SYS_futex, reinterpret_cast<int*>(word), op | FUTEX_PRIVATE_FLAG, value, nullptr, nullptr, 0);
}

// A fence on every running thread of the process, this one included.
static bool barrierEverywhere() { return syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0; }

void lockSlow(const void* me)
{
    vx_HeapMutex& m = vx_heapMutex;
    int c = 0;
    if (!m.word.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        // Marks the word contended and sleeps until it is handed back free.
        c = m.word.exchange(2, std::memory_order_acquire);
        while (c != 0) {
            futex(&m.word, FUTEX_WAIT, 2);
            c = m.word.exchange(2, std::memory_order_acquire);
        }
    }
    const void* favoured = m.favoured.load(std::memory_order_relaxed);
    if (favoured == me) {  // it found othersWant raised: in through the word
        m.favouredInside.store(1, std::memory_order_relaxed);
        m.heldByWord = true;
        return;
    }
    if (favoured != nullptr) {
        m.othersWant.store(1, std::memory_order_relaxed);
        // After the barrier the favoured thread either sees othersWant or
        // has its favouredInside visible here.
        barrierEverywhere();
        for (int spins = 0; m.favouredInside.load(std::memory_order_acquire) != 0; ++spins)
            if (spins > 100) sched_yield();
    }
    m.owner.store(me, std::memory_order_relaxed);
    m.depth = 1;
}

void unlockWord()
{
    vx_HeapMutex& m = vx_heapMutex;
    m.othersWant.store(0, std::memory_order_release);
    if (m.word.exchange(0, std::memory_order_release) == 2) futex(&m.word, FUTEX_WAKE, 1);
}

}  // namespace vx_heaplock_detail

void vx_heapFavourThisThread()
{
    static const bool barrierReady =
        syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    if (!barrierReady) return;
    const void* me = &vx_heaplock_detail::threadTag;
    if (vx_heapMutex.favoured.load(std::memory_order_relaxed) == me) return;
    // Changed under the word, with the old favoured thread kept out.
    vx_heaplock_detail::lockSlow(me);
    vx_heapMutex.favoured.store(me, std::memory_order_relaxed);
    // Out as the thread it came in as: through the word.
    vx_heapMutex.owner.store(nullptr, std::memory_order_relaxed);
    vx_heapMutex.depth = 0;
    vx_heaplock_detail::unlockWord();
}

namespace {

std::atomic<int64_t> heapSize{0};
char* arenaBase = nullptr;
char* arenaEnd = nullptr;
char* heapBreak = nullptr;  // null until the first growth
// Written only under the heap lock (a plain load and store), read anywhere.
std::atomic<int64_t> bytesInUse{0};

inline void countInUse(int64_t delta)
{
    bytesInUse.store(bytesInUse.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

// One emergency collection (no finalizers, no shrinking), never from inside
// a collection step: an allocation made by the collector itself fails plainly.
int defaultCollector(lua_State* L) { return lua_gcemergency(L); }

std::atomic<vx_HeapCollectFn> collector{defaultCollector};

// Fault injection (tests): off unless failAt is set; one relaxed load then.
std::atomic<int64_t> failAt{0};
std::atomic<int64_t> allocationsCounted{0};
std::atomic<bool> failPersistent{false};
std::atomic<bool> failedOne{false};

inline bool injectFailure()
{
    int64_t at = failAt.load(std::memory_order_relaxed);
    if (at <= 0) return false;
    int64_t n = ++allocationsCounted;
    if (n == at || (n > at && failPersistent.load(std::memory_order_relaxed))) {
        failedOne = true;
        return true;
    }
    return false;
}

inline bool heapOn() { return heapSize.load(std::memory_order_relaxed) > 0; }

inline bool inArena(const void* p)
{
    return p != nullptr && (const char*)p >= arenaBase && (const char*)p < arenaEnd;
}

// The collection touches the game's Lua state, which the Lua lock guards:
// take it (recursive, so the game thread inside Lua code pays one level).
bool collectForRetry()
{
    lua_lock_global();
    lua_State* L = vx_heapHooks.gameState ? vx_heapHooks.gameState() : nullptr;
    bool ran = L != nullptr && collector.load()(L) != 0;
    lua_unlock_global();
    return ran;
}

// ---- the host's headroom ----

constexpr int64_t kHostReserve = int64_t(128) << 20;
constexpr int64_t kHostCheckStep = int64_t(8) << 20;
std::atomic<int64_t> hostInUse{0};
// Requests that keep the bytes in use below this pass without a look.
std::atomic<int64_t> hostNextCheck{0};

// The bytes left under the tightest of the process's limits.
int64_t realHeadroom()
{
    long vm = 0, rss = 0, shared = 0, text = 0, lib = 0, data = 0;
    FILE* f = fopen("/proc/self/statm", "re");
    if (f == nullptr) return INT64_MAX;
    int got = fscanf(f, "%ld %ld %ld %ld %ld %ld", &vm, &rss, &shared, &text, &lib, &data);
    fclose(f);
    if (got != 6) return INT64_MAX;
    const int64_t page = sysconf(_SC_PAGESIZE);
    int64_t room = INT64_MAX;
    struct rlimit r;
    if (getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
        room = std::min(room, (int64_t)r.rlim_cur - vm * page);
    if (getrlimit(RLIMIT_DATA, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
        room = std::min(room, (int64_t)r.rlim_cur - data * page);
    const long physical = sysconf(_SC_PHYS_PAGES);
    if (physical > 0) room = std::min(room, (int64_t)physical * page - rss * page);
    return room;
}

std::atomic<int64_t (*)(void)> headroomProbe{realHeadroom};
thread_local int reserveOpen = 0;

// Whether growing the host blocks in use by growth bytes is refused.
inline bool hostRefuses(int64_t growth)
{
    if (growth <= 0) return false;
    const int64_t after = hostInUse.load(std::memory_order_relaxed) + growth;
    if (after < hostNextCheck.load(std::memory_order_relaxed)) return false;
    if (headroomProbe.load()() < (reserveOpen > 0 ? kHostReserve / 2 : kHostReserve) + growth) return true;
    hostNextCheck.store(after + kHostCheckStep, std::memory_order_relaxed);
    return false;
}

inline void hostCount(void* p, int64_t sign)
{
    if (p) hostInUse.fetch_add(sign * (int64_t)malloc_usable_size(p), std::memory_order_relaxed);
}

void* hostAllocOnce(size_t count, size_t size, bool zeroed)
{
    size_t bytes = 0;
    if (hostRefuses(__builtin_mul_overflow(count, size, &bytes) ? INT64_MAX : (int64_t)bytes)) return nullptr;
    void* p = zeroed ? calloc(count, size) : malloc(size);
    hostCount(p, 1);
    return p;
}

void* hostReallocOnce(void* ptr, size_t size)
{
    const int64_t old = ptr ? (int64_t)malloc_usable_size(ptr) : 0;
    if (hostRefuses((int64_t)size - old)) return nullptr;
    void* p = realloc(ptr, size);
    if (p) hostInUse.fetch_add((int64_t)malloc_usable_size(p) - old, std::memory_order_relaxed);
    return p;
}

}  // namespace

extern "C" {

int64_t vx_hostReserve(void) { return kHostReserve; }
void vx_hostOpenReserve(int on) { reserveOpen += on ? 1 : -1; }
int64_t vx_hostBytesInUse(void) { return hostInUse.load(std::memory_order_relaxed); }

void vx_setHostHeadroomProbe(int64_t (*probe)(void))
{
    headroomProbe.store(probe ? probe : realHeadroom);
    hostNextCheck.store(0);
}

void vx_setHeapCollector(vx_HeapCollectFn fn) { collector.store(fn ? fn : defaultCollector); }

vx_HeapHooks vx_heapHooks = {};

void vx_setHeapHooks(const vx_HeapHooks* hooks) { vx_heapHooks = hooks ? *hooks : vx_HeapHooks{}; }

void vx_failAllocation(int64_t n, int persistent)
{
    failAt.store(0);
    allocationsCounted.store(0);
    failedOne.store(false);
    failPersistent.store(persistent != 0);
    failAt.store(n > 0 ? n : 0);
}

int64_t vx_allocationsCounted(void) { return allocationsCounted.load(); }
int vx_allocationFailed(void) { return failedOne.load() ? 1 : 0; }

// ---- heap control ----

void vx_setHeapSize(int64_t size)
{
    heapSize.store(size, std::memory_order_relaxed);
    free(arenaBase);
    arenaBase = arenaEnd = heapBreak = nullptr;
    if (size > 0) {
        arenaBase = (char*)malloc((size_t)size);
        arenaEnd = arenaBase ? arenaBase + size : nullptr;
    }
}

int64_t vx_getHeapSize(void) { return heapSize.load(std::memory_order_relaxed); }

void vx_heapInit(void)
{
    int64_t size = heapSize.load(std::memory_order_relaxed);
    if (size <= 0) return;
    vx_heapMutex.ready.store(true, std::memory_order_release);
    vx_heapFavourThisThread();
    vx_heapLock();
    gameheap_init();
    free(arenaBase);
    arenaBase = (char*)malloc((size_t)size);
    arenaEnd = arenaBase ? arenaBase + size : nullptr;
    heapBreak = nullptr;
    bytesInUse.store(0);
    vx_heapUnlock();
}

void* vx_heapMoreCore(ptrdiff_t increment)
{
    if (heapSize.load(std::memory_order_relaxed) <= 0) abort();  // only used with an arena
    if (arenaBase == nullptr) return (void*)-1;  // the arena could not be had
    char* lowest = (char*)(((uintptr_t)arenaBase + 4095) & ~(uintptr_t)4095);
    if (heapBreak == nullptr) heapBreak = lowest;
    // The last byte of the arena is never handed out.
    if (increment >= 0 ? increment >= arenaEnd - heapBreak : -increment > heapBreak - lowest)
        return (void*)-1;
    char* old = heapBreak;
    heapBreak += increment;
    return old;
}

void vx_heapLock(void) { vx_heapLockFast(); }

void vx_heapUnlock(void) { vx_heapUnlockFast(); }

int vx_heapGetUsedSize(void)
{
    vx_heapLock();
    int used = heapBreak ? (int)(heapBreak - arenaBase) : 0;
    vx_heapUnlock();
    return used;
}

void* vx_heapGetBase(void) { return arenaBase; }

void vx_getHeapStats(int64_t* inUse, int64_t* size)
{
    if (inUse) *inUse = bytesInUse.load();
    if (size) *size = heapSize.load(std::memory_order_relaxed);
}

// ---- game heap with the retry ----

// An injected failure is a full heap: the collection runs, the retry fails.
static bool injectedHeapFailure()
{
    if (!injectFailure()) return false;
    collectForRetry();
    return true;
}

// The count of bytes in use changes under the same lock as the heap.
using CountedHeap = vx_HeapScope;

static void* countedCalloc(size_t count, size_t size)
{
    CountedHeap g;
    size_t usable = 0;
    void* p = gameheap_callocLocked(count, size, &usable);
    if (p) countInUse((int64_t)usable);
    return p;
}

static void* countedRealloc(void* ptr, size_t size)
{
    CountedHeap g;
    size_t old = 0, usable = 0;
    void* p = gameheap_reallocLocked(ptr, size, &old, &usable);
    if (p) countInUse((int64_t)usable - (int64_t)old);
    return p;
}

// The collection runs outside the heap lock (the Lua lock comes first).
static inline void* heapMalloc(size_t size)
{
    if (injectedHeapFailure()) return nullptr;
    void* p = gameheap_mallocCounted(size, bytesInUse);
    if (p == nullptr && collectForRetry()) p = gameheap_mallocCounted(size, bytesInUse);
    return p;
}

void* vx_heapMalloc(size_t size) { return heapMalloc(size); }

void* vx_heapCalloc(size_t count, size_t size)
{
    if (injectedHeapFailure()) return nullptr;
    void* p = countedCalloc(count, size);
    if (p == nullptr && collectForRetry()) p = countedCalloc(count, size);
    return p;
}

void* vx_heapRealloc(void* ptr, size_t size)
{
    if (ptr == nullptr) return vx_heapMalloc(size);
    if (injectedHeapFailure()) return nullptr;
    void* p = countedRealloc(ptr, size);
    if (p == nullptr && collectForRetry()) p = countedRealloc(ptr, size);
    return p;
}

void vx_heapFree(void* ptr)
{
    if (ptr != nullptr) gameheap_freeCounted(ptr, bytesInUse);
}

// ---- the runtime's allocation functions ----
// A block from outside the arena (made by the host allocator before the heap
// was switched on) still goes back to the host allocator.

// The host's memory running low is a full heap: one collection, one retry.
static void* hostMalloc(size_t count, size_t size, bool zeroed)
{
    void* p = hostAllocOnce(count, size, zeroed);
    if (p == nullptr && collectForRetry()) p = hostAllocOnce(count, size, zeroed);
    return p;
}

static void* hostRealloc(void* ptr, size_t size)
{
    void* p = hostReallocOnce(ptr, size);
    if (p == nullptr && collectForRetry()) p = hostReallocOnce(ptr, size);
    return p;
}

void* vx_malloc(size_t size)
{
    void* p = heapOn() ? heapMalloc(size) : injectFailure() ? nullptr : hostMalloc(1, size ? size : 1, false);
    if (vx_loggingOn()) vx_logAllocation(p, size);
    return p;
}

void* vx_calloc(size_t count, size_t size)
{
    void* p = heapOn()          ? vx_heapCalloc(count, size)
              : injectFailure() ? nullptr
                                : hostMalloc(count ? count : 1, size ? size : 1, true);
    if (vx_loggingOn()) vx_logAllocation(p, count * size);
    return p;
}

void vx_free(void* ptr)
{
    if (heapOn() && inArena(ptr)) {
        gameheap_freeCounted(ptr, bytesInUse);
    } else {
        hostCount(ptr, -1);
        free(ptr);
    }
    if (vx_loggingOn()) vx_logAllocation(ptr, 0);
}

void* vx_realloc(void* ptr, size_t size)
{
    if (size == 0) {  // the C interface frees with realloc(ptr, 0)
        vx_free(ptr);
        return nullptr;
    }
    void* p;
    if (heapOn() && (ptr == nullptr || inArena(ptr))) p = vx_heapRealloc(ptr, size);
    else p = injectFailure() ? nullptr : hostRealloc(ptr, size);
    if (vx_loggingOn()) {
        if (p != nullptr && ptr != nullptr && p != ptr) vx_logAllocation(ptr, 0);
        vx_logAllocation(p, size);
    }
    return p;
}

static void* plainAlloc(size_t size, bool zeroed)
{
    if (heapOn()) return zeroed ? vx_heapCalloc(1, size) : vx_heapMalloc(size);
    if (injectFailure()) return nullptr;
    return hostMalloc(1, size, zeroed);
}

char* vx_strdup(const char* s)
{
    if (s == nullptr) return nullptr;
    size_t n = strlen(s) + 1;
    char* copy = (char*)plainAlloc(n, false);
    if (copy) memcpy(copy, s, n);
    if (vx_loggingOn()) vx_logAllocation(copy, n);
    return copy;
}

char* vx_strndup(const char* s, size_t n)
{
    if (s == nullptr) return nullptr;
    size_t len = strnlen(s, n);
    char* copy = (char*)plainAlloc(len + 1, true);
    if (copy) memcpy(copy, s, len);
    if (vx_loggingOn()) vx_logAllocation(copy, len + 1);
    return copy;
}

int vx_vasprintf(char** out, const char* fmt, va_list ap)
{
    if (out == nullptr || fmt == nullptr) return 0;
    va_list measure;
    va_copy(measure, ap);
    int len = vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (len < 0) return -1;
    char* buf = (char*)plainAlloc((size_t)len + 1, false);
    if (vx_loggingOn()) vx_logAllocation(buf, (size_t)len + 1);
    if (buf == nullptr) return -1;
    vsnprintf(buf, (size_t)len + 1, fmt, ap);
    *out = buf;
    return len;
}

int vx_asprintf(char** out, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int len = vx_vasprintf(out, fmt, ap);
    va_end(ap);
    return len;
}

void* vx_luaAlloc(void* userdata, void* ptr, size_t oldSize, size_t newSize)
{
    (void)userdata;
    (void)oldSize;
    if (newSize == 0) {
        if (ptr) vx_free(ptr);
        return nullptr;
    }
    // most requests are new objects: straight to malloc, not realloc(NULL)
    return ptr == nullptr ? vx_malloc(newSize) : vx_realloc(ptr, newSize);
}

void vx_secureZero(void* ptr, size_t length)
{
    if (ptr == nullptr) return;
    volatile unsigned char* p = (volatile unsigned char*)ptr;
    while (length--) *p++ = 0;
}

}  // extern "C"

namespace {
// Every state made with luaL_newstate allocates like the runtime's own.
[[maybe_unused]] const bool installed = (lua_setdefaultalloc(vx_luaAlloc, nullptr), true);
}
