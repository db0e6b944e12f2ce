// The heap mutex, inline for the allocator's own hot paths: recursive (the
// allocation log and the memory views take it around heap calls), one atomic
// compare-exchange to take it and one exchange to give it back when nobody
// waits; a waiter sleeps on the lock word. C++ only; C callers use
// vx_heapLock/vx_heapUnlock.
#pragma once
#include <atomic>

struct vx_HeapMutex {
    std::atomic<int> word{0};            // 0 free, 1 held, 2 held with waiters
    std::atomic<const void*> owner{nullptr};
    int depth = 0;                       // touched only by the owner
    std::atomic<bool> ready{false};      // set by the first vx_heapInit
};

extern vx_HeapMutex vx_heapMutex;

namespace vx_heaplock_detail {
inline thread_local char threadTag;
void waitForHeapLock();
void wakeHeapLockWaiter();
}  // namespace vx_heaplock_detail

inline void vx_heapLockFast()
{
    if (!vx_heapMutex.ready.load(std::memory_order_acquire)) return;
    const void* me = &vx_heaplock_detail::threadTag;
    // Only this thread ever stores its own tag, so a match means it holds the lock.
    if (vx_heapMutex.owner.load(std::memory_order_relaxed) == me) {
        ++vx_heapMutex.depth;
        return;
    }
    int expected = 0;
    if (!vx_heapMutex.word.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                   std::memory_order_relaxed))
        vx_heaplock_detail::waitForHeapLock();
    vx_heapMutex.owner.store(me, std::memory_order_relaxed);
    vx_heapMutex.depth = 1;
}

inline void vx_heapUnlockFast()
{
    if (!vx_heapMutex.ready.load(std::memory_order_acquire)) return;
    if (--vx_heapMutex.depth != 0) return;
    vx_heapMutex.owner.store(nullptr, std::memory_order_relaxed);
    if (vx_heapMutex.word.exchange(0, std::memory_order_release) == 2) vx_heaplock_detail::wakeHeapLockWaiter();
}
