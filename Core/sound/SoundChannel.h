// SoundChannel: a list of sources and effects mixed together, then given a
// volume and a pan (each optionally modulated) and added to the output. Its
// dry and wet level signals carry the block peaks while they are in use.
// List changes take the sound mutex; volume and pan setters are single stores.
#pragma once
#include <stdint.h>
#include "sound/SoundEffect.h"
#include "sound/SoundSource.h"
#include "sound/VXSynthSignal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SoundChannel SoundChannel;

struct SoundChannel {
    SoundChannel* next;          // the engine's active channel list
    SoundSource* sources;        // in the order added
    SoundEffect* effects;        // in the order added
    float pan;                   // -1 left .. 1 right
    float volume;                // 0..1
    VXSynthSignal* panModulator;
    float lastPanModulatorValue;
    VXSynthSignal* volumeModulator;
    float lastVolumeModulatorValue;
    VXSynthSignal dryLevel;      // plain signals: peaks before and after the effects
    VXSynthSignal wetLevel;
    ChannelOutputSource* output; // made on first request
};

void SoundChannel_init(SoundChannel* channel);
// Detaches and releases every source and drops the output source; the caller frees the channel.
void SoundChannel_free(SoundChannel* channel);
int  SoundChannel_addSource(SoundChannel* channel, SoundSource* source);
int  SoundChannel_removeSource(SoundChannel* channel, SoundSource* source);
CallbackSource* SoundChannel_addCallbackSource(SoundChannel* channel, AudioSourceFunction callback, void* userdata,
                                               int stereo);
int  SoundChannel_addEffect(SoundChannel* channel, SoundEffect* effect);
int  SoundChannel_removeEffect(SoundChannel* channel, SoundEffect* effect);
void SoundChannel_setVolume(SoundChannel* channel, float volume);
float SoundChannel_getVolume(SoundChannel* channel);
void SoundChannel_setPan(SoundChannel* channel, float pan);
float SoundChannel_getPan(SoundChannel* channel);
void SoundChannel_setVolumeModulator(SoundChannel* channel, VXSynthSignal* signal);
VXSynthSignal* SoundChannel_getVolumeModulator(SoundChannel* channel);
void SoundChannel_setPanModulator(SoundChannel* channel, VXSynthSignal* signal);
VXSynthSignal* SoundChannel_getPanModulator(SoundChannel* channel);
VXSynthSignal* SoundChannel_getDryLevelSignal(SoundChannel* channel);
VXSynthSignal* SoundChannel_getWetLevelSignal(SoundChannel* channel);
// Made on the first call with two references (channel and caller); null without memory.
SoundSource* SoundChannel_getOutputAsSource(SoundChannel* channel);

#ifdef __cplusplus
}
#endif
