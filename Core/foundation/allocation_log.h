// The allocation log: every allocation and free of the runtime allocator, in
// call order, with the frame number and the Lua call stack of the moment.
// Meant for the debugging tools; on only while the game heap is used.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AllocationLogPosition {
    struct AllocationLogPosition* next;  // the next outer level
    char* source;                        // own copy of the chunk's source (in the level's block)
    char* name;                          // own copy of the function name, or null (likewise)
    const char* nameKind;                // the interpreter's fixed text ("global", "method"...), or null
    int32_t line;                        // current line, -1 when unknown
} AllocationLogPosition;

typedef struct AllocationLogEntry {
    AllocationLogPosition* positions;  // innermost first; null without a Lua state
    uint64_t size;                     // bytes requested; 0 stands for a free
    void* pointer;                     // the block, null when the allocation failed
    int32_t frame;                     // system_frameNumber at the time
} AllocationLogEntry;

void vx_setAllocationLogging(int flag);
// The entries, read in place (GUI thread), and their count.
int  vx_getAllocationLog(AllocationLogEntry** entries);
void vx_clearAllocationLog(void);

#ifdef __cplusplus
}
#endif
