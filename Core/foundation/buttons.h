// Button state: what is held, pushed and released per frame, the display
// flip, opposite directions, buttons hidden while the menu button is held or
// the runtime is suspended, and a C game's queue of timestamped events.
// GUI thread only.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    kButtonLeft = 1, kButtonRight = 2, kButtonUp = 4, kButtonDown = 8,
    kButtonB = 16, kButtonA = 32, kButtonMenu = 64, kButtonLock = 128
};

// Returns non-zero to keep the queue for the next drain.
typedef int (*VXButtonCallback)(uint32_t button, int pressed, uint32_t when, void* userdata);

void vx_pressButton(uint32_t button);
void vx_releaseButton(uint32_t button);
int  vx_isButtonDown(uint32_t button);
void vx_setButtonFlip(int horizontal, int vertical);
// Unmapped entry points (after the flip).
void vx_buttonDown(uint32_t button);
void vx_buttonUp(uint32_t button);

void vx_latchButtonEvents(void);
void vx_unlatchButtonEvents(void);
void vx_getButtonState(uint32_t* current, uint32_t* pushed, uint32_t* released);
int  vx_buttonWasPushed(uint32_t mask);
void vx_takeSystemButtonEvents(uint32_t* pushed, uint32_t* released);

uint32_t vx_suspendButtons(void);
void vx_resumeButtons(void);
void vx_resetButtons(void);
void vx_repressHeldButtons(void);

void vx_setButtonCallback(VXButtonCallback callback, void* userdata, int capacity);
// Replaces the userdata of callback when it is the installed one; the
// queue and the button state stay as they are.
void vx_rebindButtonCallback(VXButtonCallback callback, void* userdata);
int  vx_getButtonQueueSize(void);
int  vx_drainButtonQueue(void);
// Frees the queue array (runtime shutdown).
void vx_freeButtonQueue(void);

#ifdef __cplusplus
}
#endif
