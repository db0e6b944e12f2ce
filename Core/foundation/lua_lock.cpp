// The process-wide Lua lock. The level count is per thread: only a thread's
// first level touches the shared lock word, nested levels (an API entry
// called while another one runs, the allocator's retry) just count.
// The holder record, the bias and the levels are the interpreter's words
// (lua_lockself, lua_lockbias), so its API boundaries do the biased
// holder's steps in line; they call in here only off that path.
//
// The word is biased to the thread that last held it with nobody waiting:
// that thread keeps the word when its level drops to 0 and takes it back
// with plain loads and stores (its holder record's level says whether it
// is inside). A thread that wants the lock counts itself in the
// interpreter's waiter word, then runs a process-wide barrier (membarrier)
// and looks at the biased holder: an idle holder (a C function making no
// API call, or out of Lua altogether) loses the word at once; an active one
// sees the waiter at its next API boundary or VM instruction and gives the
// word up. The barrier is what lets the holder's side do without fences
// (where membarrier is missing both sides use full fences instead).
#include "foundation/lua_lock.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

std::atomic<int>& vx_luaLockWaiters = lua_lockwaiters;

namespace {

// 0 free, 1 held, 2 held and a thread may be sleeping on it. Constant
// initialised and never destroyed: threads still running while the process
// exits (audio, debugger) may take it after static destructors ran.
constinit std::atomic<int> lockWord{0};

// One per thread that ever took the lock; never freed (a waiter may read
// the record of a thread that has ended), kept reachable through a list.
struct Holder : lua_LockThread {
    Holder* next = nullptr;
};
constinit std::atomic<Holder*> allHolders{nullptr};
std::atomic<lua_LockThread*>& biasHolder = lua_lockbias;
constinit std::atomic<bool> haveMembarrier{false};

constinit thread_local Holder* t_holder = nullptr;

Holder* self()
{
    if (t_holder) return t_holder;
    Holder* h = new Holder;
    h->next = allHolders.load(std::memory_order_relaxed);
    while (!allHolders.compare_exchange_weak(h->next, h, std::memory_order_release, std::memory_order_relaxed)) {
    }
    return t_holder = h;
}

// The holder's side of the barrier pair: free when the waiter's side runs
// membarrier, a full fence otherwise.
inline void lightBarrier()
{
    if (haveMembarrier.load(std::memory_order_relaxed))
        std::atomic_signal_fence(std::memory_order_seq_cst);
    else
        std::atomic_thread_fence(std::memory_order_seq_cst);
}

void heavyBarrier()
{
    if (!haveMembarrier.load(std::memory_order_relaxed) ||
        syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0)
        std::atomic_thread_fence(std::memory_order_seq_cst);
}

void releaseWord()
{
    if (lockWord.exchange(0, std::memory_order_release) == 2)
        lockWord.notify_one();
}

// Takes the word as a plain (unbiased) holder.
[[gnu::noinline]] void acquireWord()
{
    int expected = 0;
    if (lockWord.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        return;
    lua_lockwaiting(1);
    for (;;) {
        heavyBarrier();
        lua_LockThread* o = biasHolder.load(std::memory_order_acquire);
        if (o && o->level.load(std::memory_order_acquire) == 0) {
            if (biasHolder.compare_exchange_strong(o, nullptr, std::memory_order_acq_rel))
                break;  // taken from an idle holder: the word stays held, now by us
            continue;
        }
        // Free, held plainly, or held by an active biased holder that lets
        // us in at its next boundary (and wakes us: the word says 2).
        if (lockWord.exchange(2, std::memory_order_acquire) == 0)
            break;
        lockWord.wait(2, std::memory_order_relaxed);
    }
    lua_lockwaiting(-1);
}

// From level 0 to 1.
inline void take(Holder* me)
{
    if (biasHolder.load(std::memory_order_relaxed) == me) {
        me->level.store(LUA_LOCKLEVEL1 | LUA_LOCKBIASED, std::memory_order_relaxed);
        lightBarrier();
        if (lua_lockwaiters.load(std::memory_order_acquire) == 0 &&
            biasHolder.load(std::memory_order_relaxed) == me)
            return;  // still ours and nobody waits
        // Somebody waits: drop the bias, keeping the word if it is still ours.
        lua_LockThread* expected = me;
        if (biasHolder.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) {
            me->level.store(LUA_LOCKLEVEL1, std::memory_order_relaxed);
            return;
        }
        me->level.store(0, std::memory_order_relaxed);
    }
    acquireWord();
    me->level.store(LUA_LOCKLEVEL1, std::memory_order_relaxed);
}

// The biased holder went idle and then saw a waiter: drop the bias and
// wake the waiter, unless it took the word from us already.
void leaveToWaiter()
{
    lua_LockThread* expected = t_holder;
    if (biasHolder.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
        releaseWord();
}

// Level already at 0.
inline void giveUp(Holder* me)
{
    if (biasHolder.load(std::memory_order_relaxed) == me) {
        lightBarrier();
        if (lua_lockwaiters.load(std::memory_order_acquire) == 0)
            return;  // keep the word, idle
        leaveToWaiter();
        return;
    }
    if (lua_lockwaiters.load(std::memory_order_relaxed) == 0) {
        // Nobody waits: keep the word biased to this thread.
        biasHolder.store(me, std::memory_order_release);
        lightBarrier();
        if (lua_lockwaiters.load(std::memory_order_acquire) == 0)
            return;
        leaveToWaiter();
        return;
    }
    releaseWord();
}

}  // namespace

void lua_lock_global(void)
{
    Holder* me = self();
    // The in-line path leans on the waiter's barrier: without one, every
    // boundary comes here and fences. (Published here, not at the record's
    // birth: a static constructor may lock before the barrier is set up.)
    if (lua_lockself == nullptr && haveMembarrier.load(std::memory_order_relaxed)) lua_lockself = me;
    int word = me->level.load(std::memory_order_relaxed);
    if (word == 0)
        take(me);
    else
        me->level.store(word + LUA_LOCKLEVEL1, std::memory_order_relaxed);
}

void lua_unlock_global(void)
{
    Holder* me = t_holder;
    int word = me ? me->level.load(std::memory_order_relaxed) : 0;
    if (word < LUA_LOCKLEVEL1) return;  // never held by this thread: nothing to release
    if (word >= 2 * LUA_LOCKLEVEL1) {
        me->level.store(word - LUA_LOCKLEVEL1, std::memory_order_relaxed);
        return;
    }
    me->level.store(0, std::memory_order_release);
    giveUp(me);
}

int lua_lockLevel(void) { return t_holder ? t_holder->level.load(std::memory_order_relaxed) / LUA_LOCKLEVEL1 : 0; }

namespace {
// A call asked of whichever thread runs the VM, counted as one waiter so
// that the VM reaches its hand-off point at the next instruction.
constinit std::atomic<void (*)(void)> handOffCall{nullptr};
}  // namespace

int lua_lockRequestHandOffCall(void (*call)(void))
{
    void (*none)(void) = nullptr;
    if (call == nullptr || !handOffCall.compare_exchange_strong(none, call, std::memory_order_acq_rel))
        return 0;
    lua_lockwaiting(1);
    return 1;
}

int lua_lockCancelHandOffCall(void)
{
    if (handOffCall.exchange(nullptr, std::memory_order_acq_rel) == nullptr) return 0;
    lua_lockwaiting(-1);
    return 1;
}

void lua_lockHandOffSlow(void)
{
    if (void (*call)(void) = handOffCall.exchange(nullptr, std::memory_order_acq_rel)) {
        lua_lockwaiting(-1);
        call();
        if (lua_lockwaiters.load(std::memory_order_relaxed) == 0) return;
    }
    Holder* me = t_holder;
    int word = me ? me->level.load(std::memory_order_relaxed) : 0;
    if (word == 0) return;
    int waiting = lua_lockwaiters.load(std::memory_order_relaxed);
    // The bias goes first, while our level still keeps waiters from taking the word.
    lua_LockThread* expected = me;
    biasHolder.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    me->level.store(0, std::memory_order_relaxed);
    releaseWord();
    // The lock is not fair: give a waiter a moment to take it before we
    // retake it ourselves (it leaves the waiter count when it has the lock).
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (lua_lockwaiters.load(std::memory_order_relaxed) >= waiting &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    acquireWord();
    me->level.store(word & ~LUA_LOCKBIASED, std::memory_order_relaxed);  // the same levels, no longer biased
}

namespace {
[[maybe_unused]] const bool installed = [] {
    if (syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0)
        haveMembarrier.store(true, std::memory_order_relaxed);
    lua_setlockhooks(lua_lock_global, lua_unlock_global, lua_lockHandOffSlow);
    lua_setlockleavehook(leaveToWaiter);
    return true;
}();
}
