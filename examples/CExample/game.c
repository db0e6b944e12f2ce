/* The C example game: a box bounces around the screen and blips at each
 * wall; the D-pad pushes it, A inverts the display, the crank turns its
 * speed. Built by the SDK build into Disk/Games/CExample.vxx/vxex.so:
 *     gcc -std=c99 -shared -fPIC -I sdk/include -o CExample.vxx/vxex.so game.c */
#include "vxapi.h"

#include <stddef.h>

static GameAPI* vx;
static VXSynth* blip;
static float x = 40, y = 40, dx = 3, dy = 2;
static int inverted;

enum { kSize = 24 };

static void bounce(void)
{
    vx->sound->synth->playNote(blip, 880.0f, 0.6f, 0.05f, 0);
}

static int update(void* userdata)
{
    uint32_t current, pushed, released;
    float speed = 1.0f + vx->system->getCrankPosition() / 90.0f;
    (void)userdata;
    vx->system->getButtonState(&current, &pushed, &released);
    if (current & kButtonLeft) dx -= 0.5f;
    if (current & kButtonRight) dx += 0.5f;
    if (current & kButtonUp) dy -= 0.5f;
    if (current & kButtonDown) dy += 0.5f;
    if (pushed & kButtonA) vx->display->setInverted(inverted = !inverted);

    x += dx * speed;
    y += dy * speed;
    if (x < 0 || x > 400 - kSize) {
        dx = -dx;
        x = x < 0 ? 0 : 400 - kSize;
        bounce();
    }
    if (y < 0 || y > 240 - kSize) {
        dy = -dy;
        y = y < 0 ? 0 : 240 - kSize;
        bounce();
    }
    vx->graphics->clear(kColorWhite);
    vx->graphics->drawText("C Example", 9, kASCIIEncoding, 6, 4);
    vx->graphics->fillRect((int)x, (int)y, kSize, kSize, kColorBlack);
    vx->system->drawFPS(370, 4);
    return 1;
}

int eventHandler(GameAPI* api, int event, uint32_t arg)
{
    (void)arg;
    vx = api;
    if (event == kEventInit) {
        blip = vx->sound->synth->newSynth();
        vx->sound->synth->setWaveform(blip, kWaveSquare);
        vx->sound->synth->setRelease(blip, 0.05f);
        vx->sound->channel->addSource(vx->sound->getDefaultChannel(), (SoundSource*)blip);
        vx->system->setUpdateCallback(update, NULL);
    }
    if (event == kEventTerminate && blip) {
        vx->sound->synth->freeSynth(blip);
        blip = NULL;
    }
    return 0;
}
