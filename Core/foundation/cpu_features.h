// What the processor offers beyond the baseline the build targets, probed
// once on first use from any thread: the wide loops that need it are
// chosen at run time. Always 0 off x86.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int cpu_hasAVX2(void);
int cpu_hasAVX512BW(void);

#ifdef __cplusplus
}
#endif
