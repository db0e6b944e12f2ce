// The heap mutex, inline for the allocator's own hot paths. Recursive (the
// allocation log and the memory views take it around heap calls).
// Biased to the thread that set the heap up (the one that runs the game): it
// enters and leaves with plain stores, no locked instruction, because a
// locked instruction waits for every store the game made before it. Any other
// thread takes the shared lock word, tells the favoured thread to keep out,
// pays the fence for both (a process-wide memory barrier) and waits until the
// favoured thread is outside. Without that barrier every thread uses the
// lock word. The favoured thread's nesting depth is favouredInside itself.
// C++ only; C callers use vx_heapLock/vx_heapUnlock.
#pragma once
#include <atomic>

struct vx_HeapMutex {
    std::atomic<int> word{0};                   // 0 free, 1 held, 2 held with waiters
    std::atomic<const void*> owner{nullptr};    // another thread inside through the word, or null
    int depth = 0;                              // its nesting; touched only by it
    bool heldByWord = false;                    // the favoured thread came in through the word
    std::atomic<bool> ready{false};             // set by the first vx_heapInit
    std::atomic<const void*> favoured{nullptr}; // changed only under the word
    std::atomic<int> favouredInside{0};         // its nesting depth; written by it only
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
    const void* me = &vx_heaplock_detail::threadTag;
    if (m.favoured.load(std::memory_order_relaxed) == me) {
        int depth = m.favouredInside.load(std::memory_order_relaxed);
        m.favouredInside.store(depth + 1, std::memory_order_relaxed);
        if (depth != 0) return;
        // Orders only the compiler; the other side's barrier orders the processor.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (m.othersWant.load(std::memory_order_acquire) == 0) return;
        m.favouredInside.store(0, std::memory_order_release);
        vx_heaplock_detail::lockSlow(me);
        return;
    }
    if (!m.ready.load(std::memory_order_acquire)) return;
    // Only this thread ever stores its own tag, so a match means it is inside.
    if (m.owner.load(std::memory_order_relaxed) == me) {
        ++m.depth;
        return;
    }
    vx_heaplock_detail::lockSlow(me);
}

inline void vx_heapUnlockFast()
{
    vx_HeapMutex& m = vx_heapMutex;
    const void* me = &vx_heaplock_detail::threadTag;
    if (m.favoured.load(std::memory_order_relaxed) == me) {
        int depth = m.favouredInside.load(std::memory_order_relaxed) - 1;
        if (depth != 0) {
            m.favouredInside.store(depth, std::memory_order_relaxed);
            return;
        }
        if (m.heldByWord) {
            m.heldByWord = false;
            m.favouredInside.store(0, std::memory_order_relaxed);
            vx_heaplock_detail::unlockWord();
            return;
        }
        m.favouredInside.store(0, std::memory_order_release);
        return;
    }
    if (!m.ready.load(std::memory_order_acquire)) return;
    if (--m.depth != 0) return;
    m.owner.store(nullptr, std::memory_order_relaxed);
    vx_heaplock_detail::unlockWord();
}

// The same for a scope: what the entry found is kept for the exit, so that
// leaving costs one store. The favoured thread's depth is restored, not
// counted down, which holds because scopes nest.
class vx_HeapScope {
public:
    vx_HeapScope()
    {
        vx_HeapMutex& m = vx_heapMutex;
        const void* me = &vx_heaplock_detail::threadTag;
        if (m.favoured.load(std::memory_order_relaxed) != me) {
            vx_heapLockFast();
            entered_ = GENERAL;
            return;
        }
        entered_ = m.favouredInside.load(std::memory_order_relaxed);
        m.favouredInside.store(entered_ + 1, std::memory_order_relaxed);
        if (entered_ != 0) return;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (m.othersWant.load(std::memory_order_acquire) == 0) return;
        m.favouredInside.store(0, std::memory_order_release);
        vx_heaplock_detail::lockSlow(me);
        // Under the word the favour cannot move: it tells how to get out.
        entered_ = m.favoured.load(std::memory_order_relaxed) == me ? WORD : GENERAL;
    }
    ~vx_HeapScope()
    {
        vx_HeapMutex& m = vx_heapMutex;
        if (entered_ >= 0) {
            m.favouredInside.store(entered_, std::memory_order_release);
        } else if (entered_ == GENERAL) {
            vx_heapUnlockFast();
        } else {
            m.heldByWord = false;
            m.favouredInside.store(0, std::memory_order_relaxed);
            vx_heaplock_detail::unlockWord();
        }
    }
    vx_HeapScope(const vx_HeapScope&) = delete;
    vx_HeapScope& operator=(const vx_HeapScope&) = delete;

private:
    enum { GENERAL = -1, WORD = -2 };
    int entered_;  // the favoured thread's depth before, or how it got in
};

// Makes the calling thread the favoured one when the process-wide barrier is
// available; call it holding nothing, while the thread that has the favour
// stays out of the heap (vx_heapInit: the heap is being set up anew).
void vx_heapFavourThisThread();
