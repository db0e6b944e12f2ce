// The effect header's initialisation; the effect kinds fill in their render.
#include "sound/SoundEffect.h"

extern "C" void SoundEffect_init(SoundEffect* e)
{
    if (e == nullptr) return;
    e->flags &= (uint8_t)~(kEffectAttached | kEffectStereo);
    e->next = nullptr;
    e->render = nullptr;
    e->mixModulator = nullptr;
    e->userdata = nullptr;
    e->mix = 1.0f;
}
