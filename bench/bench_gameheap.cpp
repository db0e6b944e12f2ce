// The emulated game heap against the host allocator on a mixed workload:
// mostly small blocks (fast and small bins) with some large ones (sorted
// bins, splitting, coalescing, trimming), freed in random order. The heap
// benchmarks print vs_host, their time over the host allocator's in the same run.
#include "foundation/allocator.h"
#include "foundation/gameheap.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <random>
#include <vector>

namespace {

struct Op {
    bool alloc;
    size_t size;
    size_t slot;
};

// A fixed program: the same sequence of sizes and frees for both allocators.
std::vector<Op> makeProgram(size_t count, size_t slots)
{
    std::mt19937 rng(42);
    std::vector<Op> ops;
    std::vector<bool> used(slots, false);
    for (size_t i = 0; i < count; ++i) {
        size_t slot = rng() % slots;
        if (used[slot]) {
            ops.push_back({false, 0, slot});
            used[slot] = false;
        } else {
            unsigned r = rng() % 100;
            size_t size = r < 70 ? 8 + rng() % 72 : r < 95 ? 80 + rng() % 1000 : 4096 + rng() % 60000;
            ops.push_back({true, size, slot});
            used[slot] = true;
        }
    }
    for (size_t s = 0; s < slots; ++s)
        if (used[s]) ops.push_back({false, 0, s});
    return ops;
}

const std::vector<Op>& program()
{
    static std::vector<Op> ops = makeProgram(20000, 512);
    return ops;
}

template <class Alloc, class Free>
void runOnce(std::vector<void*>& slots, Alloc alloc, Free release)
{
    for (const Op& op : program()) {
        if (op.alloc) {
            void* p = alloc(op.size);
            if (p) memset(p, 1, op.size < 64 ? op.size : 64);
            slots[op.slot] = p;
        } else {
            release(slots[op.slot]);
            slots[op.slot] = nullptr;
        }
    }
    benchmark::ClobberMemory();
}

template <class Alloc, class Free>
void run(benchmark::State& state, Alloc alloc, Free release)
{
    std::vector<void*> slots(512, nullptr);
    for (auto _ : state) runOnce(slots, alloc, release);
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)program().size());
}

// Each pass of the program through the game heap is followed by one through
// the host allocator; vs_host is the ratio of their summed times, so a load
// swing on the machine touches both alike.
template <class Alloc, class Free>
void runAgainstHost(benchmark::State& state, Alloc alloc, Free release)
{
    using Clock = std::chrono::steady_clock;
    std::vector<void*> slots(512, nullptr);
    Clock::duration heapTime{}, hostTime{};
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        runOnce(slots, alloc, release);
        Clock::time_point t1 = Clock::now();
        runOnce(slots, malloc, free);
        Clock::time_point t2 = Clock::now();
        heapTime += t1 - t0;
        hostTime += t2 - t1;
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)program().size());
    if (hostTime.count() > 0) state.counters["vs_host"] = (double)heapTime.count() / (double)hostTime.count();
}

void BM_GameHeap(benchmark::State& state)
{
    vx_setHeapSize(64 << 20);
    vx_heapInit();
    runAgainstHost(state, gameheap_malloc, gameheap_free);
    vx_setHeapSize(0);
}

void BM_GameHeapThroughVx(benchmark::State& state)
{
    vx_setHeapSize(64 << 20);
    vx_heapInit();
    runAgainstHost(state, vx_malloc, vx_free);
    vx_setHeapSize(0);
}

void BM_HostAllocator(benchmark::State& state) { run(state, malloc, free); }

}  // namespace

BENCHMARK(BM_GameHeap);
BENCHMARK(BM_GameHeapThroughVx);
BENCHMARK(BM_HostAllocator);
