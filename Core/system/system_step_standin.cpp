// Least form of the system's per-frame step: clears the two overlay bitmaps,
// stamps the frame start, then (unless the device is locked) drains the C
// game's button queue and runs its update callback. A set error message
// makes the step fail, as a failed launch or update does in the real loop.
#include "system/system.h"
#include "system/system_standin.h"
#include "foundation/buttons.h"
#include "foundation/platform.h"
#include "graphics/LCDFrame.h"

#include <stdio.h>
#include <stdarg.h>

int system_frameNumber = 0;
float system_frameStartTime = 0.0f;

namespace {
char errorMessage[1024];
bool hasError = false;
VXCallbackFunction updateCallback = nullptr;
void* updateUserdata = nullptr;
SystemStandinEventHandler eventHandler = nullptr;
void* eventUserdata = nullptr;

uint32_t frameTimes[30];
uint32_t frameTimeSum = 0;
uint32_t lastFrameTime = 0;
int frameTimeIndex = 0;
}

extern "C" {

void system_setErrorMessage(const char* fmt, ...)
{
    if (fmt == nullptr) { hasError = false; errorMessage[0] = '\0'; return; }
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(errorMessage, sizeof errorMessage, fmt, ap);
    va_end(ap);
    hasError = true;
}

const char* system_getErrorMessage(void) { return hasError ? errorMessage : nullptr; }

void system_setUpdateCallback(VXCallbackFunction update, void* userdata)
{
    updateCallback = update;
    updateUserdata = userdata;
}

void system_standinSetEventHandler(SystemStandinEventHandler handler, void* userdata)
{
    eventHandler = handler;
    eventUserdata = userdata;
}

void system_standinSendEvent(int event, uint32_t arg)
{
    if (eventHandler) eventHandler(event, arg, eventUserdata);
}

void system_keyPressed(char key) { system_standinSendEvent(kStandinEventKeyPressed, (uint8_t)key); }
void system_keyReleased(char key) { system_standinSendEvent(kStandinEventKeyReleased, (uint8_t)key); }

void system_startAccelerometer(void) { platform_startAccelerometer(); }
void system_stopAccelerometer(void) { platform_stopAccelerometer(); }

int system_update(void)
{
    LCDFrame* frame = LCD_getFrame();
    LCDFrame_clearUpdateHighlightBitmap(frame);
    LCDFrame_clearCollisionOverlayBitmap(frame);
    system_frameStartTime = platform_getElapsedTime();
    if (system_isDeviceLocked()) return 1;  // the clock face shows; the game waits
    if (hasError) return 0;
    if (updateCallback) {
        if (vx_drainButtonQueue() != 0) vx_unlatchButtonEvents();  // offered again next frame
        else updateCallback(updateUserdata);
    }
    ++system_frameNumber;
    return hasError ? 0 : 1;
}

void system_recordFrameTime(void)
{
    uint32_t now = platform_getCurrentTimeMilliseconds();
    uint32_t d = now - lastFrameTime;
    frameTimeSum += d - frameTimes[frameTimeIndex];
    frameTimes[frameTimeIndex] = d;
    lastFrameTime = now;
    frameTimeIndex = (frameTimeIndex + 1) % 30;
}

void system_runAnimators(void) {}

}  // extern "C"
