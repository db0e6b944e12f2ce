// Least form of the sound engine until the mixer lands: an output rate, a
// frame counter, one optional generator standing in for the channels, the
// depth of the channel stack, and the recursive mutex every mix runs under.
#include "sound/SoundLib.h"
#include "sound/sound_standin.h"

#include <atomic>
#include <mutex>

namespace {
std::recursive_mutex soundMutex;
std::atomic<int> sampleRate{44100};
SoundStandinGenerator generator = nullptr;
void* generatorUserdata = nullptr;
uint64_t frameCounter = 0;
std::atomic<int> fillCount{0};
std::atomic<int> resetCount{0};
int channelDepth = 0;
}

extern "C" {

void SoundLib_initMutex(void) {}  // a static mutex here
void SoundLib_setSampleRate(int rate) { sampleRate.store(rate); }
int SoundLib_getSampleRate(void) { return sampleRate.load(); }

void SoundLib_fillFilePlayerBuffers(void) { ++fillCount; }

int SoundLib_mix(int32_t* buffer, int frames)
{
    std::lock_guard<std::recursive_mutex> g(soundMutex);
    frameCounter += (uint64_t)frames;
    return generator ? generator(buffer, frames, generatorUserdata) : 0;
}

void SoundLib_reset(void)
{
    std::lock_guard<std::recursive_mutex> g(soundMutex);
    frameCounter = 0;
    channelDepth = 0;
    ++resetCount;
}

void SoundLib_standinSetGenerator(SoundStandinGenerator gen, void* userdata)
{
    std::lock_guard<std::recursive_mutex> g(soundMutex);
    generator = gen;
    generatorUserdata = userdata;
}

void SoundChannel_init(SoundChannel*) {}

void SoundLib_pushChannel(SoundChannel*)
{
    std::lock_guard<std::recursive_mutex> g(soundMutex);
    ++channelDepth;
}

void SoundLib_popChannel(void)
{
    std::lock_guard<std::recursive_mutex> g(soundMutex);
    if (channelDepth > 0) --channelDepth;
}

int SoundLib_standinChannelDepth(void)
{
    std::lock_guard<std::recursive_mutex> g(soundMutex);
    return channelDepth;
}

int SoundLib_standinFillCount(void) { return fillCount.load(); }
int SoundLib_standinResetCount(void) { return resetCount.load(); }

}  // extern "C"
