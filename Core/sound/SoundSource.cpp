// The common source header: initialisation, reference counting, volume and
// the finish callback; and the two sources the channel makes itself (the
// game's callback source and the channel's output replay).
#include "sound/SoundSource.h"

#include <string.h>

#include "foundation/allocator.h"
#include "sound/sound_internal.h"

namespace {
int renderNothing(SoundSource*, int32_t*, int32_t*, int) { return 0; }
float clamp01(float v) { return v > 1.0f ? 1.0f : (v >= 0.0f ? v : 0.0f); }
}  // namespace

extern "C" {

void SoundSource_init(SoundSource* s, SoundSourceRenderFunc render, SoundSourceFreeFunc free)
{
    if (s == nullptr) return;
    s->flags &= (uint8_t)~0x0F;
    s->refCount = 1;
    s->next = nullptr;
    s->leftVolume = s->rightVolume = 1.0f;
    s->free = free;
    s->render = render ? render : renderNothing;
    s->finish = nullptr;
    s->finishUserdata = nullptr;
}

void SoundSource_retain(SoundSource* s)
{
    if (s != nullptr && s->refCount != -1) ++s->refCount;
}

void SoundSource_release(SoundSource* s)
{
    if (s == nullptr || s->refCount == -1) return;
    if (s->refCount == 1) {
        s->refCount = 0;
        if (s->free) s->free(s);
        vx_free(s);
        return;
    }
    if (s->refCount > 1) --s->refCount;
}

void SoundSource_setVolume(SoundSource* s, float left, float right)
{
    if (s == nullptr) return;
    std::lock_guard<std::recursive_mutex> g(soundLib.mutex);
    s->leftVolume = clamp01(left);
    s->rightVolume = clamp01(right);
}

void SoundSource_getVolume(SoundSource* s, float* left, float* right)
{
    if (s == nullptr) return;
    if (left) *left = s->leftVolume;
    if (right) *right = s->rightVolume;
}

int SoundSource_isPlaying(SoundSource* s)
{
    if (s == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> g(soundLib.mutex);  // players stop themselves on the audio thread
    return (s->flags & kSourcePlaying) ? 1 : 0;
}

void SoundSource_setFinishCallback(SoundSource* s, SoundSourceFinishFunc callback, void* userdata)
{
    if (s == nullptr) return;
    std::lock_guard<std::recursive_mutex> g(soundLib.mutex);
    s->finish = callback;
    s->finishUserdata = userdata;
}

}  // extern "C"
