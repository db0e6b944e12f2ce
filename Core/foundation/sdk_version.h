// The running game's SDK version word: 0 at start, reset when a launch
// begins, then set from the bundle's "vxxversion". Behaviour of many
// functions (registration filters, drawing rules, C shims) depends on it.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t vx_gameSDKVersion;

#ifdef __cplusplus
}
#endif
