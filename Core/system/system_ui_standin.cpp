// Least forms of the system's own UI until it lands: no system menu, overlay
// or lock-screen clock is ever shown; system sounds are only recorded; menu
// fonts, localised strings and animators hold nothing; the small font draws
// nothing. Weak, so each real part replaces its pieces.
#include "system/system.h"
#include "system/system_services.h"
#include "system/system_standin.h"

#define WEAK extern "C" __attribute__((weak))

namespace {
int soundsPlayed[16];
int soundCount = 0;
int crankSoundsDisabled = 0;
alignas(16) unsigned char systemChannel[256];  // storage for the system's sound channel
}

WEAK void systemMenu_close(int animated) { (void)animated; }
WEAK void systemMenu_reset(void) {}
WEAK int systemMenu_step(void) { return 0; }
WEAK void systemOverlay_setVisible(int flag) { (void)flag; }
WEAK void systemOverlay_close(void) {}
WEAK void clockFace_draw(void) {}

WEAK void systemSound_play(int sound)
{
    if (soundCount < (int)(sizeof soundsPlayed / sizeof soundsPlayed[0])) soundsPlayed[soundCount++] = sound;
}

WEAK int systemSound_standinPlayed(int* out, int capacity)
{
    int n = soundCount < capacity ? soundCount : capacity;
    for (int i = 0; i < n; ++i) out[i] = soundsPlayed[i];
    soundCount = 0;
    return n;
}

WEAK void systemSound_setUp(void) {}
WEAK void systemSound_leaveChannel(void) {}
WEAK struct SoundChannel* systemSound_channel(void) { return (struct SoundChannel*)systemChannel; }
WEAK void system_setCrankSoundsDisabled(int flag) { crankSoundsDisabled = flag; }
WEAK void systemFonts_loadMenuFonts(const char* title, const char* message) { (void)title; (void)message; }
WEAK void systemFonts_forgetMenuFonts(void) {}
WEAK void system_drawSmallText(struct LCDFrame* frame, const char* text, int x, int y)
{
    (void)frame; (void)text; (void)x; (void)y;
}
WEAK void system_runAnimators(void) { animators_step(); }
WEAK void systemMenu_setLabels(int language) { (void)language; }
WEAK void systemAssets_init(void) {}
WEAK void system_lowPowerCallback(void* userdata) { (void)userdata; }
WEAK void LCDFont_resetGlyphRunCache(void) {}
