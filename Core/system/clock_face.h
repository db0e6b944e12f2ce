// The lock-screen clock: drawn every frame instead of the game while the
// device is locked, in the style of the "lockscreenstyle" setting (analog,
// digital, or a sentence in words), each ending with the status line.
// Game thread only.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct DateTime;

void clockFace_draw(void);
// Battery right-aligned at x 402, y 217, and the Wi-Fi icon, in mode.
void clockFace_drawStatus(int mode);
void clockFace_drawDigital(const struct DateTime* t);
void clockFace_drawAnalog(const struct DateTime* t);
void clockFace_drawWords(const struct DateTime* t);
// The word clock's sentence ("It's half past noon on Monday, June 3rd.").
const char* clockFace_sentence(const struct DateTime* t, char* out, int size);

#ifdef __cplusplus
}
#endif
