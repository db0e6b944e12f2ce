// The runtime's side of the C game interface: the record handed to a C
// game's event handler and the step of every launch that gives a system
// game its extra table. Installed into the system by sim/ at program start.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct GameAPI;
struct GameAPI* vx_getGameAPI(void);
// At every launch, before the game's init event.
void vx_updateSystemAppCallbacks(void);
void vx_initSystemAppCallbacks(void);
// Frees what the interface kept for the running game (every launch does it;
// runtime shutdown calls it).
void gameapi_freeRecords(void);
// Fills (system game) or clears the system-game table and network slots 4-6.
void gameapi_fillSystemApp(int systemGame);

#ifdef __cplusplus
}
#endif
