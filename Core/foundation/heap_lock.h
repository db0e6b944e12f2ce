// The heap mutex, inline for the allocator's own hot paths. Recursive (the
// allocation log and the memory views take it around heap calls).
// Biased to the thread that set the heap up (the one that runs the game): it
// enters and leaves with plain stores, no locked instruction, because a
// locked instruction waits for every store the game made before it. Any other
// thread takes the shared lock word, tells the favoured thread to keep out,
// pays the fence for both (a process-wide memory barrier) and waits until the
// favoured thread is outside. Without that barrier every thread uses the
// lock word. C++ only; C callers use vx_heapLock/vx_heapUnlock.
#pragma once
#include <atomic>

struct vx_HeapMutex {
    std::atomic<int> word{0};                   // 0 free, 1 held, 2 held with waiters
    std::atomic<const void*> owner{nullptr};    // the thread inside, or null
    int depth = 0;                              // touched only by the thread inside
    bool heldByWord = false;                    // the same: how it got in
    std::atomic<bool> ready{false};             // set by the first vx_heapInit
    std::atomic<const void*> favoured{nullptr}; // changed only under the word
    std::atomic<int> favouredInside{0};         // written by the favoured thread only
    std::atomic<int> othersWant{0};             // set while another thread holds the word
};

extern vx_HeapMutex vx_heapMutex;

namespace vx_heaplock_detail {
inline thread_local char threadTag;
void lockSlow(const void* me);
void unlockWord();
}  // namespace vx_heaplock_detail

inline void vx_heapLockFast()
{
    vx_HeapMutex& m = vx_heapMutex;
    if (!m.ready.load(std::memory_order_acquire)) return;
    const void* me = &vx_heaplock_detail::threadTag;
    // Only this thread ever stores its own tag, so a match means it is inside.
    if (m.owner.load(std::memory_order_relaxed) == me) {
        ++m.depth;
        return;
    }
    if (m.favoured.load(std::memory_order_relaxed) == me) {
        m.favouredInside.store(1, std::memory_order_relaxed);
        // Orders only the compiler; the other side's barrier orders the processor.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (m.othersWant.load(std::memory_order_acquire) == 0) {
            m.owner.store(me, std::memory_order_relaxed);
            m.depth = 1;
            m.heldByWord = false;
            return;
        }
        m.favouredInside.store(0, std::memory_order_release);
    }
    vx_heaplock_detail::lockSlow(me);
}

inline void vx_heapUnlockFast()
{
    vx_HeapMutex& m = vx_heapMutex;
    if (!m.ready.load(std::memory_order_acquire)) return;
    if (--m.depth != 0) return;
    m.owner.store(nullptr, std::memory_order_relaxed);
    if (m.heldByWord) vx_heaplock_detail::unlockWord();
    else m.favouredInside.store(0, std::memory_order_release);
}

// Makes the calling thread the favoured one when the process-wide barrier is
// available; call it holding nothing.
void vx_heapFavourThisThread();
