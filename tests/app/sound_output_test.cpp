// Sound through the real SDL output under its dummy driver, without Lua: the
// device thread pulls the runtime's audio callback, which refills the file
// players and mixes; a sample and a compiled audio file come out bit for bit.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <math.h>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "harness/runtime_harness.h"
#include "sim/sim.h"
#include "sound/FilePlayer.h"
#include "sound/SamplePlayer.h"
#include "sound/SoundLib.h"
#include "system/system.h"

namespace {

// What the device was handed, as 16-bit interleaved stereo.
std::mutex recordedMutex;
std::vector<int16_t> recorded;
std::atomic<int> blocksRecorded{0};
SimAudioCallback runtimeCallback = nullptr;

void recordingCallback(void* userdata, Uint8* stream, int length)
{
    runtimeCallback(userdata, stream, length);
    std::lock_guard<std::mutex> g(recordedMutex);
    if (recorded.size() < 8 * 44100 * 2)
        recorded.insert(recorded.end(), (int16_t*)stream, (int16_t*)(stream + length));
    blocksRecorded++;
}

uint32_t openDevice(int capture, const SimAudioSpec* spec, SimAudioCallback callback, void* userdata)
{
    if (capture) return 0;
    runtimeCallback = callback;
    SDL_AudioSpec want{}, have{};
    want.freq = spec->frequency;
    want.format = AUDIO_S16LSB;
    want.channels = (Uint8)spec->channels;
    want.samples = (Uint16)spec->samples;
    want.callback = recordingCallback;
    want.userdata = userdata;
    return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

const SimAudioHooks kHooks = {
    openDevice, [](uint32_t d, int p) { SDL_PauseAudioDevice(d, p); }, [](uint32_t d) { SDL_LockAudioDevice(d); },
    [](uint32_t d) { SDL_UnlockAudioDevice(d); }, [](uint32_t d) { SDL_CloseAudioDevice(d); }};

std::vector<int16_t> signal(int frames, int channels)
{
    std::vector<int16_t> v;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) v.push_back((int16_t)(2000 + c * 3000 + lrint(1500 * sin(i * 0.013 * (c + 1)))));
    return v;
}

// Waits for the device thread to set a flag (a minute at most: a guard
// against a hang, not a measure).
bool waitFor(std::atomic<int>& flag)
{
    for (int i = 0; i < 60000 && flag.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load() != 0;
}

// A source finishes inside a mix; the block holding its last samples is
// recorded when that mix returns. Waits for one more block to be recorded.
void waitForTheBlockAfter()
{
    const int seen = blocksRecorded.load();
    for (int i = 0; i < 60000 && blocksRecorded.load() <= seen; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The recorded stereo frames from the first non-silent one on, for `frames` frames.
std::vector<int16_t> heard(int frames)
{
    std::lock_guard<std::mutex> g(recordedMutex);
    size_t at = 0;
    while (at < recorded.size() && recorded[at] == 0) ++at;
    at -= at % 2;
    std::vector<int16_t> out;
    for (size_t i = at; i < recorded.size() && out.size() < (size_t)frames * 2; ++i) out.push_back(recorded[i]);
    recorded.clear();
    return out;
}

TEST(SoundOutputThreads, SamplesAndFilesPlayThroughTheDummyDevice)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    sim_setAudioHooks(&kHooks);
    {
        vxh::Runtime rt;
        platform_setSystemVolume(255);
        system_setDeviceLocked(0);  // the game's channels are mixed again
        ASSERT_NE(runtimeCallback, nullptr) << "the runtime opened the output";

        // A 16-bit mono sample from memory.
        const int frames = 11025;
        std::vector<int16_t> mono = signal(frames, 1);
        AudioSample* sample = (AudioSample*)vx_malloc(AudioSample_sizeForDataLength(frames * 2));
        AudioSample_init(sample, frames * 2, kFormat16bitMono, 44100);
        uint8_t* data;
        AudioSample_getData(sample, &data, nullptr, nullptr, nullptr);
        memcpy(data, mono.data(), frames * 2);
        SamplePlayer* player = (SamplePlayer*)vx_malloc(sizeof(SamplePlayer));
        SamplePlayer_init(player);
        SamplePlayer_setSample(player, sample);
        AudioSample_release(sample);
        static std::atomic<int> sampleDone{0};
        SoundSource_setFinishCallback(&player->source, [](SoundSource*, void*) { sampleDone = 1; }, nullptr);
        { std::lock_guard<std::mutex> g(recordedMutex); recorded.clear(); }
        SamplePlayer_play(player, 1, 0, 0, 0, 0);
        ASSERT_TRUE(waitFor(sampleDone)) << "the device thread played the sample to its end";
        waitForTheBlockAfter();
        std::vector<int16_t> out = heard(frames);
        ASSERT_EQ(out.size(), (size_t)frames * 2);
        for (int i = 0; i < frames; ++i) {
            ASSERT_EQ(out[2 * i], mono[i]) << i;
            ASSERT_EQ(out[2 * i + 1], mono[i]) << i;
        }
        SoundLib_removeSource(&player->source);
        SoundSource_release(&player->source);

        // A compiled 16-bit stereo file, streamed from the disk on the device thread.
        std::vector<int16_t> stereo = signal(frames, 2);
        std::string file = "Vantorix AUD";
        uint32_t word = (3u << 24) | 44100u;
        for (int i = 0; i < 4; ++i) file.push_back((char)(word >> (8 * i)));
        file.append((const char*)stereo.data(), stereo.size() * 2);
        std::ofstream(rt.diskRoot() + "/Games/Test.vxx/music.vxa", std::ios::binary) << file;
        FilePlayer* fp = (FilePlayer*)vx_malloc(sizeof(FilePlayer));
        FilePlayer_init(fp);
        static std::atomic<int> fileDone{0};
        SoundSource_setFinishCallback(&fp->source, [](SoundSource*, void*) { fileDone = 1; }, nullptr);
        ASSERT_EQ(FilePlayer_load(fp, "music"), 1);
        ASSERT_EQ(FilePlayer_setBufferLength(fp, 0.05f, 0), 1);  // small: the device thread must refill it
        { std::lock_guard<std::mutex> g(recordedMutex); recorded.clear(); }
        ASSERT_EQ(FilePlayer_play(fp, 1), 1);
        ASSERT_TRUE(waitFor(fileDone)) << "the device thread streamed the file to its end";
        waitForTheBlockAfter();
        out = heard(frames);
        ASSERT_EQ(out.size(), (size_t)frames * 2);
        for (int i = 0; i < frames * 2; ++i) ASSERT_EQ(out[i], stereo[i]) << i;
        EXPECT_EQ(FilePlayer_didUnderrun(fp), 0);
        FilePlayer_stop(fp);
        SoundSource_release(&fp->source);
    }
    sim_setAudioHooks(nullptr);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace
