// The read-error text: every asset reader leaves the reason of its last
// failure here (one 256-byte buffer, game thread only).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void vx_setReadError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The text, or null when it is empty.
const char* vx_getReadError(void);
void vx_clearReadError(void);

#ifdef __cplusplus
}
#endif
