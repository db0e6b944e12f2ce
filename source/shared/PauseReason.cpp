// The reasons live in the runtime beside its paused state (sim_setPauseReasons),
// so the window, the key path and the runtime read one truth.
#include "shared/PauseReason.h"
#include "RuntimeSeam.h"

bool IsSimulatorPaused() { return sim_isPaused() != 0; }

bool HasPauseReason(int bits) { return (sim_getPauseReasons() & unsigned(bits)) != 0; }

unsigned GetPauseMask() { return sim_getPauseReasons(); }

void AddPauseReason(int bits) { sim_setPauseReasons(unsigned(bits), 1); }

void RemovePauseReason(int bits) { sim_setPauseReasons(unsigned(bits), 0); }
