// Channels: their source and effect lists (changed under the sound mutex so
// the mixer never walks a half-changed list), volume, pan, modulators, level
// signals, and the callback and output sources a channel creates.
#include "sound/SoundChannel.h"

#include <string.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "sound/sound_internal.h"

using vxsound::wrapAdd;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

void initPlainSignal(VXSynthSignal* s)
{
    // The clearing has to come first, since it would wipe the two fields that do not start at
    // zero.
    memset(s, 0, sizeof *s);
    s->changeFrame = -1;
    s->scale = 1.0f;
}

// The game's 16-bit samples, scaled to mix frames; its own volume is not applied.
int renderCallbackSource(SoundSource* source, int32_t* left, int32_t* right, int frames)
{
    // The cast is valid only while the SoundSource header is the first member of CallbackSource;
    // the output source below depends on the same layout.
    CallbackSource* c = (CallbackSource*)source;
    int16_t* l = soundLib.callbackLeft;
    int16_t* r = soundLib.callbackRight;
    // These two buffers are shared by all callback sources. Clearing them before each call keeps
    // one source's samples from leaking into the next when a callback fills only part of a block
    // or only the left side.
    memset(l, 0, sizeof soundLib.callbackLeft);
    memset(r, 0, sizeof soundLib.callbackRight);
    // A callback that returns 0 counts as silent: whatever it wrote is dropped and the mix buffers
    // stay as they were.
    if (c->callback == nullptr || c->callback(c->userdata, l, r, frames) == 0) return 0;
    // The factor 256 lifts 16-bit samples to the 24-bit level of the mix, so 32767 becomes
    // 8388352. The result is added to what earlier sources left in the buffer.
    for (int i = 0; i < frames; ++i) left[i] = wrapAdd(left[i], l[i] * 256);
    if (right)
        for (int i = 0; i < frames; ++i) right[i] = wrapAdd(right[i], r[i] * 256);
    return 1;
}

// Copies (does not add) the capture over the buffers.
int renderOutputSource(SoundSource* source, int32_t* left, int32_t* right, int frames)
{
    ChannelOutputSource* o = (ChannelOutputSource*)source;
    // Without a valid capture, which includes the time after the channel has been freed, the
    // source reports silence and leaves the buffers alone.
    if (!o->valid) return 0;
    memcpy(left, o->left, (size_t)frames * sizeof(int32_t));
    // A mono capture is written to both sides.
    if (right) memcpy(right, o->stereo ? o->right : o->left, (size_t)frames * sizeof(int32_t));
    return 1;
}

// NaN fails both comparisons and comes out as lo, so a NaN volume becomes 0 and a NaN pan becomes
// -1.
float clamp(float v, float lo, float hi) { return v > hi ? hi : (v >= lo ? v : lo); }

}  // namespace

extern "C" {

void SoundChannel_init(SoundChannel* ch)
{
    if (ch == nullptr) return;
    // The lists are simply overwritten, not released, so a channel in use has to go through
    // SoundChannel_free before it is initialised again.
    ch->next = nullptr;
    ch->sources = nullptr;
    ch->effects = nullptr;
    ch->pan = 0.0f;
    ch->volume = 1.0f;
    ch->panModulator = nullptr;
    ch->lastPanModulatorValue = 0.0f;
    ch->volumeModulator = nullptr;
    // The remembered modulator values start at 1 for volume and 0 for pan, the same values the
    // modulator setters restore.
    ch->lastVolumeModulatorValue = 1.0f;
    initPlainSignal(&ch->dryLevel);
    initPlainSignal(&ch->wetLevel);
    ch->output = nullptr;
}

void SoundChannel_free(SoundChannel* ch)
{
    if (ch == nullptr) return;
    Lock g(soundLib.mutex);
    SoundSource* s = ch->sources;
    ch->sources = nullptr;
    while (s != nullptr) {
        // The next pointer is read before the release, because releasing may free the source. The
        // flag and link are cleared first as well, so a source that someone else still holds can
        // join another channel.
        SoundSource* next = s->next;
        s->flags &= (uint8_t)~kSourceInChannel;
        s->next = nullptr;
        SoundSource_release(s);
        s = next;
    }
    // A caller may still hold the output source after the channel is gone. Marking the capture
    // invalid makes it render silence from then on, and only the channel's own reference is
    // dropped.
    if (ChannelOutputSource* o = ch->output) {
        ch->output = nullptr;
        o->valid = 0;
        SoundSource_release(&o->source);
    }
}

int SoundChannel_addSource(SoundChannel* ch, SoundSource* source)
{
    if (ch == nullptr) { platform_reportNullArgument("SoundChannel_addSource", "channel"); return 0; }
    if (source == nullptr) { platform_reportNullArgument("SoundChannel_addSource", "source"); return 0; }
    Lock g(soundLib.mutex);
    // Walks the address of each link and not the nodes themselves. The walk finds a source that is
    // already here, which counts as success without a second reference, and otherwise stops at the
    // empty tail link where the new source is stored.
    SoundSource** link = &ch->sources;
    for (; *link != nullptr; link = &(*link)->next)
        if (*link == source) return 1;
    // The list runs through the source's own next pointer, so a source can be in one channel at a
    // time. Linking it into a second would cut the first list short.
    if (source->flags & kSourceInChannel) {
        SoundLib_setError("source is already in a channel");
        return 0;
    }
    // The channel holds its own reference for as long as the source is listed; removeSource and
    // SoundChannel_free give it back.
    SoundSource_retain(source);
    source->next = nullptr;
    source->flags |= kSourceInChannel;
    *link = source;
    return 1;
}

int SoundChannel_removeSource(SoundChannel* ch, SoundSource* source)
{
    if (ch == nullptr) { platform_reportNullArgument("SoundChannel_removeSource", "channel"); return 0; }
    if (source == nullptr) { platform_reportNullArgument("SoundChannel_removeSource", "source"); return 0; }
    Lock g(soundLib.mutex);
    // With the address of the link at hand, the first source and a later one are unlinked in the
    // same way.
    for (SoundSource** link = &ch->sources; *link != nullptr; link = &(*link)->next) {
        if (*link != source) continue;
        *link = source->next;
        // All fields are reset before the release, since that may free the source. The caller must
        // not count on the pointer afterwards unless it holds a reference of its own.
        source->next = nullptr;
        source->flags &= (uint8_t)~kSourceInChannel;
        SoundSource_release(source);
        return 1;
    }
    return 0;
}

CallbackSource* SoundChannel_addCallbackSource(SoundChannel* ch, AudioSourceFunction callback, void* userdata,
                                               int stereo)
{
    if (ch == nullptr) { platform_reportNullArgument("SoundChannel_addCallbackSource", "channel"); return nullptr; }
    CallbackSource* c = (CallbackSource*)vx_calloc(1, sizeof(CallbackSource));
    if (c == nullptr) return nullptr;
    // The header is set up before the flag and the callback are filled in, and the source is
    // complete before it joins the channel, because the mixer may call it as soon as it is listed.
    SoundSource_init(&c->source, renderCallbackSource, nullptr);
    if (stereo) c->source.flags |= kSourceStereo;
    c->callback = callback;
    c->userdata = userdata;
    if (!SoundChannel_addSource(ch, &c->source)) {
        // Nothing else has seen the new source at this point, so it is freed directly and not
        // through its reference count.
        vx_free(c);
        return nullptr;
    }
    return c;
}

int SoundChannel_addEffect(SoundChannel* ch, SoundEffect* effect)
{
    if (ch == nullptr) { platform_reportNullArgument("SoundChannel_addEffect", "channel"); return 0; }
    if (effect == nullptr) { platform_reportNullArgument("SoundChannel_addEffect", "effect"); return 0; }
    Lock g(soundLib.mutex);
    // Adding an attached effect fails even when it is already in this same channel, unlike
    // addSource, which accepts the repeat. No reference is taken, so the effect must outlive its
    // time in the list.
    if (effect->flags & kEffectAttached) {
        SoundLib_setError("effect is already in use");
        return 0;
    }
    // New effects go to the tail, so the list keeps the order in which they were added.
    SoundEffect** link = &ch->effects;
    while (*link != nullptr) link = &(*link)->next;
    effect->next = nullptr;
    effect->flags |= kEffectAttached;
    *link = effect;
    return 1;
}

int SoundChannel_removeEffect(SoundChannel* ch, SoundEffect* effect)
{
    if (ch == nullptr) { platform_reportNullArgument("SoundChannel_removeEffect", "channel"); return 0; }
    if (effect == nullptr) { platform_reportNullArgument("SoundChannel_removeEffect", "effect"); return 0; }
    // An effect that is in no channel is turned away without taking the lock. One attached to a
    // different channel passes this test, is not found below, and keeps its flag.
    if (!(effect->flags & kEffectAttached)) return 0;
    Lock g(soundLib.mutex);
    for (SoundEffect** link = &ch->effects; *link != nullptr; link = &(*link)->next) {
        if (*link != effect) continue;
        *link = effect->next;
        effect->next = nullptr;
        effect->flags &= (uint8_t)~kEffectAttached;
        return 1;
    }
    return 0;
}

void SoundChannel_setVolume(SoundChannel* ch, float volume)
{
    if (ch == nullptr) return;
    Lock g(soundLib.mutex);
    // Values outside the range are limited and not rejected: 1.5 is stored as 1.
    ch->volume = clamp(volume, 0.0f, 1.0f);
}

float SoundChannel_getVolume(SoundChannel* ch) { return ch ? ch->volume : 0.0f; }

void SoundChannel_setPan(SoundChannel* ch, float pan)
{
    if (ch == nullptr) return;
    Lock g(soundLib.mutex);
    ch->pan = clamp(pan, -1.0f, 1.0f);
}

float SoundChannel_getPan(SoundChannel* ch) { return ch ? ch->pan : 0.0f; }

void SoundChannel_setVolumeModulator(SoundChannel* ch, VXSynthSignal* signal)
{
    if (ch == nullptr) return;
    Lock g(soundLib.mutex);
    // Only the pointer is stored, without taking a reference, so the signal has to stay alive
    // while it is set here. The remembered value is reset so that nothing from the previous
    // modulator carries over.
    ch->volumeModulator = signal;
    ch->lastVolumeModulatorValue = 1.0f;
    VXSynthSignal_markInUse(signal);
}

VXSynthSignal* SoundChannel_getVolumeModulator(SoundChannel* ch) { return ch ? ch->volumeModulator : nullptr; }

void SoundChannel_setPanModulator(SoundChannel* ch, VXSynthSignal* signal)
{
    if (ch == nullptr) return;
    Lock g(soundLib.mutex);
    ch->panModulator = signal;
    ch->lastPanModulatorValue = 0.0f;
    VXSynthSignal_markInUse(signal);
}

VXSynthSignal* SoundChannel_getPanModulator(SoundChannel* ch) { return ch ? ch->panModulator : nullptr; }

// Both level signals are part of the channel itself, so these pointers are valid only as long as
// the channel is.
VXSynthSignal* SoundChannel_getDryLevelSignal(SoundChannel* ch) { return ch ? &ch->dryLevel : nullptr; }
VXSynthSignal* SoundChannel_getWetLevelSignal(SoundChannel* ch) { return ch ? &ch->wetLevel : nullptr; }

SoundSource* SoundChannel_getOutputAsSource(SoundChannel* ch)
{
    if (ch == nullptr) { platform_reportNullArgument("SoundChannel_getOutputAsSource", "channel"); return nullptr; }
    Lock g(soundLib.mutex);
    // Later calls return the same source without adding a reference; the caller's share is granted
    // once, when it is made. Zeroed memory means it starts without a valid capture.
    if (ch->output == nullptr) {
        ChannelOutputSource* o = (ChannelOutputSource*)vx_calloc(1, sizeof(ChannelOutputSource));
        if (o == nullptr) return nullptr;
        SoundSource_init(&o->source, renderOutputSource, nullptr);
        // Replaces the count that the initialisation left: one reference for the channel, given
        // back in SoundChannel_free, and one for the caller.
        o->source.refCount = 2;
        ch->output = o;
    }
    return &ch->output->source;
}

}  // extern "C"
