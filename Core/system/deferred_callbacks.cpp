// The deferred-callback queue: the one road by which work from other threads
// (network completions, sequence finishes, the end of a recording) and work
// postponed on the game thread reaches the running game, once per frame
// before its update. One mutex guards the two lists; callbacks run without
// it, so they may enqueue (that work runs in the next drain at the earliest).
// A launch closes the queue while it stops the posting threads and drops the
// game heap, so that nothing posted for the old game survives into the next.
#include "system/system.h"
#include "system/system_internal.h"
#include "foundation/PointerArray.h"
#include "foundation/allocator.h"

#include <mutex>

namespace {

struct DeferredCallback {
    uint64_t once;   // 1 one-shot, 0 repeating
    void* callback;  // VXDeferredCallback or VXDeferredValueCallback
    uint64_t argument;  // userdata pointer or the one-shot value
};

std::mutex queueMutex;
// Both lists exist from the first enqueue until a launch tears them down.
bool listsExist = false;
bool closed = false;     // a launch is between its close and its reopen
PointerArray pending;    // queued and not finished, in queueing order
PointerArray work;       // the drain's copy of pending; game thread only
unsigned generation = 0; // bumped by every teardown, so a drain can notice

int enqueue(uint64_t once, void* callback, uint64_t argument)
{
    std::lock_guard<std::mutex> g(queueMutex);
    if (closed) return -1;
    if (!listsExist) {
        PointerArray_init(&pending, 4);
        PointerArray_init(&work, 4);
        listsExist = true;
    }
    DeferredCallback* e = (DeferredCallback*)vx_malloc(sizeof *e);
    if (e == nullptr) return -1;
    e->once = once;
    e->callback = callback;
    e->argument = argument;
    if (PointerArray_push(&pending, e) == 0) {
        vx_free(e);
        return -1;
    }
    return (int)pending.count;
}

// Drops the entries the drain finished (their callback cleared) in one pass:
// removing them one by one costs a search and a shift each, which turns a
// queue that another thread keeps filling into quadratic work.
void dropFinished(void)
{
    std::lock_guard<std::mutex> g(queueMutex);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < pending.count; ++i) {
        DeferredCallback* e = (DeferredCallback*)pending.items[i];
        if (e->callback != nullptr) pending.items[kept++] = e;
        else vx_free(e);
    }
    pending.count = kept;
}

}  // namespace

extern "C" {

int system_queueCallback(VXDeferredCallback callback, void* userdata)
{
    return enqueue(0, (void*)callback, (uint64_t)(uintptr_t)userdata);
}

int system_queueCallbackWithValue(VXDeferredValueCallback callback, int64_t value)
{
    return enqueue(1, (void*)callback, (uint64_t)value);
}

int system_hasCallbackQueue(void)
{
    std::lock_guard<std::mutex> g(queueMutex);
    return listsExist ? 1 : 0;
}

int system_queuedCallbackCount(void)
{
    std::lock_guard<std::mutex> g(queueMutex);
    return listsExist ? (int)pending.count : 0;
}

void system_runQueuedCallbacks(void)
{
    unsigned gen;
    {
        std::lock_guard<std::mutex> g(queueMutex);
        if (!listsExist) return;
        gen = generation;
        for (uint32_t i = 0; i < pending.count; ++i)
            if (PointerArray_push(&work, pending.items[i]) == 0) break;  // the rest waits a frame
    }
    for (uint32_t i = 0; i < work.count; ++i) {
        // A failed callback stops the drain; the rest stays queued untouched.
        if (system_getErrorMessage() != nullptr) break;
        DeferredCallback* e = (DeferredCallback*)work.items[i];
        bool done;
        if (e->once) {
            ((VXDeferredValueCallback)e->callback)((int64_t)e->argument);
            done = true;
        } else {
            done = ((VXDeferredCallback)e->callback)((void*)(uintptr_t)e->argument) != 1;
        }
        {
            // Never expected: only a launch tears the queue down, at the
            // start of a frame; the entry and the work list are gone then.
            std::lock_guard<std::mutex> g(queueMutex);
            if (generation != gen) return;
        }
        if (done) e->callback = nullptr;  // finished: dropped below
    }
    PointerArray_clear(&work);
    dropFinished();
}

// Refuses enqueues until system_reopenCallbackQueue.
void system_closeCallbackQueue(void)
{
    std::lock_guard<std::mutex> g(queueMutex);
    closed = true;
}

void system_reopenCallbackQueue(void)
{
    std::lock_guard<std::mutex> g(queueMutex);
    closed = false;
}

// Frees every queued entry uncalled and drops both lists; the next enqueue
// creates them afresh.
void system_tearDownCallbackQueue(void)
{
    PointerArray oldPending, oldWork;
    {
        std::lock_guard<std::mutex> g(queueMutex);
        if (!listsExist) return;
        oldPending = pending;
        oldWork = work;
        pending = PointerArray{};
        work = PointerArray{};
        listsExist = false;
        ++generation;
    }
    for (uint32_t i = 0; i < oldPending.count; ++i) vx_free(oldPending.items[i]);
    PointerArray_deinit(&oldPending);
    PointerArray_deinit(&oldWork);
}

}  // extern "C"
