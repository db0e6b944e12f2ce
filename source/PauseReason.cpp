/*
 * Holds the pause reasons as bits in one atomic word. Queries read it without locking, while each
 * change also passes the resulting paused state to the runtime.
 */
#include "PauseReason.h"
#include "RuntimeSeam.h"
#include <atomic>

namespace {
std::atomic<unsigned> pauseMask{0};
}

bool IsSimulatorPaused() { return pauseMask.load(std::memory_order_relaxed) != 0; }

bool HasPauseReason(int bits) { return (pauseMask.load(std::memory_order_relaxed) & unsigned(bits)) != 0; }

unsigned GetPauseMask() { return pauseMask.load(std::memory_order_relaxed); }

void AddPauseReason(int bits)
{
    // fetch_or returns the old mask, so the bits are applied again to get the new one.
    unsigned mask = pauseMask.fetch_or(unsigned(bits)) | unsigned(bits);
    sim_setPaused(mask != 0 ? 1 : 0);
}

void RemovePauseReason(int bits)
{
    unsigned mask = pauseMask.fetch_and(~unsigned(bits)) & ~unsigned(bits);
    sim_setPaused(mask != 0 ? 1 : 0);
}
