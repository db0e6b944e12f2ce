// The engine's global state: the recursive sound mutex, the channel lists of
// the two contexts and the hand-over of a context switch (the game thread
// writes the requested head and polls, the audio thread adopts it at its next
// block), the running-sequence list, the frame counter and the last error.
#include "sound/SoundLib.h"

#include <initializer_list>

#include "foundation/platform.h"
#include "sound/FilePlayer.h"
#include "sound/SoundSequence.h"
#include "sound/VXSynthSignal.h"
#include "sound/sound_internal.h"

SoundLibState soundLib;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// A second at most; but when no block is mixed for 50 polls the audio output
// is paused or closed, and the switch waits for it to resume anyway.
void waitForSwitch(SoundChannel* wanted)
{
    uint32_t blocks = soundLib.blocksMixed.load();
    int idle = 0;
    for (int i = 0; i < 1000; ++i) {
        {
            Lock g(soundLib.mutex);
            if (soundLib.activeHead == wanted) return;
        }
        platform_sleepMilliseconds(1);
        uint32_t now = soundLib.blocksMixed.load();
        if (now != blocks) {
            blocks = now;
            idle = 0;
        } else if (++idle >= 50) {
            return;
        }
    }
}

struct Init {
    Init()
    {
        SoundChannel_init(&soundLib.defaultChannel);
        soundLib.requestedHead = &soundLib.defaultChannel;
        soundLib.activeHead = &soundLib.defaultChannel;
        soundLib.sampleRate = 44100;
    }
} init;

// While the system's context is mixed, the game's channels stay linked from
// the default channel, out of the mix: what the game lets go of then is
// looked for there too, or a channel's reference would outlive the game.
SoundChannel* setAsideHead()
{
    return soundLib.activeHead != &soundLib.defaultChannel ? &soundLib.defaultChannel : nullptr;
}

}  // namespace

extern "C" {

void SoundLib_initMutex(void) {}  // the mutex is a static object, ready before main
void SoundLib_lock(void) { soundLib.mutex.lock(); }
void SoundLib_unlock(void) { soundLib.mutex.unlock(); }

void SoundLib_reset(void)
{
    Lock g(soundLib.mutex);
    soundLib.requestedHead = &soundLib.defaultChannel;
    soundLib.activeHead = &soundLib.defaultChannel;
    VXSynthSignal_resetGlobals();
    FilePlayer_clearList();
    soundLib.savedFilePlayers = nullptr;
    soundLib.savedSequences = nullptr;
    soundLib.savedFrameCounter = 0;
    // The former sources live in the game heap that is reset with the engine:
    // dropped, not released.
    SoundChannel_init(&soundLib.defaultChannel);
    soundLib.frameCounter = 0;
    soundLib.sequences = nullptr;
}

void SoundLib_setError(const char* text)
{
    Lock g(soundLib.mutex);
    soundLib.lastError = text;
}

const char* SoundLib_getError(void)
{
    Lock g(soundLib.mutex);
    return soundLib.lastError;
}

void SoundLib_setSampleRate(int rate) { soundLib.sampleRate = rate; }
int SoundLib_getSampleRate(void) { return soundLib.sampleRate.load(std::memory_order_relaxed); }

void SoundLib_fillFilePlayerBuffers(void) { FilePlayer_fillAllOutputBuffers(); }

SoundChannel* SoundLib_getDefaultChannel(void) { return &soundLib.defaultChannel; }

int SoundLib_addChannel(SoundChannel* ch)
{
    if (ch == nullptr) return 0;
    Lock g(soundLib.mutex);
    SoundChannel** link = &soundLib.activeHead;
    for (; *link != nullptr; link = &(*link)->next)
        if (*link == ch) return 0;
    ch->next = nullptr;
    *link = ch;
    return 1;
}

int SoundLib_removeChannel(SoundChannel* ch)
{
    if (ch == nullptr) return 0;
    Lock g(soundLib.mutex);
    if (ch == soundLib.activeHead || ch == &soundLib.defaultChannel) return 0;
    for (SoundChannel* head : {soundLib.activeHead, setAsideHead()}) {
        if (head == nullptr) continue;
        for (SoundChannel** link = &head->next; *link != nullptr; link = &(*link)->next) {
            if (*link != ch) continue;
            *link = ch->next;
            ch->next = nullptr;
            return 1;
        }
    }
    return 0;
}

void SoundLib_pushChannel(SoundChannel* ch)
{
    if (ch == nullptr) { platform_reportNullArgument("SoundLib_pushChannel", "channel"); return; }
    soundLib.requestedHead = ch;
    {
        Lock g(soundLib.mutex);
        if (soundLib.activeHead == ch) return;
    }
    waitForSwitch(ch);
}

void SoundLib_popChannel(void)
{
    soundLib.requestedHead = &soundLib.defaultChannel;
    {
        Lock g(soundLib.mutex);
        if (soundLib.activeHead == &soundLib.defaultChannel) return;
    }
    waitForSwitch(&soundLib.defaultChannel);
}

void SoundLib_resetTime(void) { soundLib.frameCounter = 0; }
uint32_t SoundLib_getCurrentFrame(void) { return soundLib.frameCounter.load(std::memory_order_relaxed); }

CallbackSource* SoundLib_addCallbackSource(AudioSourceFunction callback, void* userdata, int stereo)
{
    Lock g(soundLib.mutex);
    return SoundChannel_addCallbackSource(soundLib.activeHead, callback, userdata, stereo);
}

int SoundLib_removeSource(SoundSource* source)
{
    if (source == nullptr) { platform_reportNullArgument("SoundLib_removeSource", "source"); return 0; }
    Lock g(soundLib.mutex);
    if (!(source->flags & kSourceInChannel)) return 0;
    for (SoundChannel* head : {soundLib.activeHead, setAsideHead()})
        for (SoundChannel* ch = head; ch != nullptr; ch = ch->next)
            if (SoundChannel_removeSource(ch, source)) return 1;
    return 0;
}

int SoundLib_removeEffect(SoundEffect* effect)
{
    if (effect == nullptr) { platform_reportNullArgument("SoundLib_removeEffect", "effect"); return 0; }
    Lock g(soundLib.mutex);
    if (!(effect->flags & kEffectAttached)) return 0;
    for (SoundChannel* head : {soundLib.activeHead, setAsideHead()})
        for (SoundChannel* ch = head; ch != nullptr; ch = ch->next)
            if (SoundChannel_removeEffect(ch, effect)) return 1;
    return 0;
}

void SoundSequence_play(SoundSequence* seq, SoundSequenceFinishFunc finish, void* userdata)
{
    if (seq == nullptr) { platform_reportNullArgument("SoundSequence_play", "seq"); return; }
    Lock g(soundLib.mutex);
    if (seq->passCounter > 0) return;
    seq->passCounter = 1;
    SoundSequence_setTime(seq, seq->time);
    seq->finish = finish;
    seq->finishUserdata = userdata;
    seq->next = soundLib.sequences;
    soundLib.sequences = seq;
}

void SoundSequence_stop(SoundSequence* seq)
{
    if (seq == nullptr) { platform_reportNullArgument("SoundSequence_stop", "seq"); return; }
    Lock g(soundLib.mutex);
    for (SoundSequence** link = &soundLib.sequences; *link != nullptr; link = &(*link)->next) {
        if (*link != seq) continue;
        *link = seq->next;
        seq->next = nullptr;
        if (seq->finish) seq->finish(seq, seq->finishUserdata);
        seq->passCounter = 0;
        return;
    }
}

int32_t SoundLib_capGain(float g)
{
    if (!(g < 7.0f)) return 0x70000000;
    if (g <= -8.0f) return INT32_MIN;  // only a far-out pan modulator gets here
    return (int32_t)(g * 268435456.0f);
}

}  // extern "C"
