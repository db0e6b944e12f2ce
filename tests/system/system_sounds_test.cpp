// System sounds through the mixer: a sound's samples reach the mix and its
// end takes the channel out, a second sound cuts the first, crank sounds
// can be switched off, broken or missing files play nothing, the build's
// synthesised files are all there, and the audio thread may mix while the
// game thread starts sounds.
#include "sound/SoundLib.h"
#include "system/system_sounds.h"
#include "system_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using systest::SystemFixture;

struct SoundFixture : SystemFixture {
    SoundFixture()
    {
        systest::writeSystemSounds(rt);
        systemSounds_init();
        mix();  // as the audio thread would: takes up a context switch the start left pending
    }
    // One 256-frame block; the left value of frame i.
    std::vector<int32_t> mix(int* result = nullptr)
    {
        std::vector<int32_t> out(512, 0);
        int r = SoundLib_mix(out.data(), 256);
        if (result) *result = r;
        std::vector<int32_t> left(256);
        for (int i = 0; i < 256; ++i) left[(size_t)i] = out[(size_t)(2 * i)];
        return left;
    }
};

TEST(SystemSounds, ASoundPlaysThroughTheMixerAndEnds)
{
    SoundFixture f;
    loadSoundData(3);
    EXPECT_EQ(systemSounds_current(), 3);
    int audible = 0;
    std::vector<int32_t> left = f.mix(&audible);
    EXPECT_EQ(audible, 1);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(left[(size_t)i], 400 << 8) << i;
    for (int i = 64; i < 256; ++i) ASSERT_EQ(left[(size_t)i], 0) << i;
    EXPECT_EQ(systemSounds_current(), -1) << "the finish took the channel out and freed the data";
    f.mix(&audible);
    EXPECT_EQ(audible, 0);
}

TEST(SystemSounds, ASecondSoundCutsTheFirstOff)
{
    SoundFixture f;
    loadSoundData(0);
    loadSoundData(1);
    EXPECT_EQ(systemSounds_current(), 1);
    EXPECT_EQ(f.mix()[0], 200 << 8) << "only the second sound is heard";
}

TEST(SystemSounds, CrankSoundsCanBeSwitchedOff)
{
    SoundFixture f;
    EXPECT_EQ(system_setCrankSoundsDisabled(1), 0);
    loadSoundData(21);
    loadSoundData(20);
    EXPECT_EQ(systemSounds_current(), -1);
    loadSoundData(22);
    EXPECT_EQ(systemSounds_current(), 22) << "charger sounds still play";
    EXPECT_EQ(system_setCrankSoundsDisabled(0), 1);
    loadSoundData(21);
    EXPECT_EQ(systemSounds_current(), 21);
}

TEST(SystemSounds, MissingOrBrokenFilesPlayNothing)
{
    SoundFixture f;
    std::string dir = "Disk/System/Launcher.vxx/systemsfx/";
    remove((f.rt.diskRoot() + "/System/Launcher.vxx/systemsfx/" + systemSounds_fileName(4)).c_str());
    f.rt.temp().writeFile(dir + systemSounds_fileName(5), "");
    f.rt.temp().writeFile(dir + systemSounds_fileName(6), "Vantorix AUX" + std::string(20, '\0'));
    f.rt.temp().writeFile(dir + systemSounds_fileName(7), systest::audioFile(10, 5, 44100, 4));  // compressed
    f.rt.temp().writeFile(dir + systemSounds_fileName(8), systest::audioFile(10, 5).substr(0, 16 + 7));  // half a frame
    testing::internal::CaptureStdout();
    for (int n : {4, 5, 6, 7, 8, -1, 24}) {
        loadSoundData(n);
        EXPECT_EQ(systemSounds_current(), -1) << n;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a missing sound reports nothing";
    systemSounds_deinit();
    loadSoundData(0);
    EXPECT_EQ(systemSounds_current(), -1) << "not set up";
}

TEST(SystemSounds, TheBuildSynthesisesAllTwentyFour)
{
    std::string dir = std::string(VX_BINARY_DIR) + "/sdk/Disk/System/Launcher.vxx/systemsfx/";
    for (int n = 0; n < kSystemSoundCount; ++n) {
        std::ifstream in(dir + systemSounds_fileName(n), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_GT(bytes.size(), 16u + 2000) << systemSounds_fileName(n);
        EXPECT_EQ(bytes.substr(0, 12), "Vantorix AUD");
        uint32_t word = (uint8_t)bytes[12] | (uint8_t)bytes[13] << 8 | (uint8_t)bytes[14] << 16 | (uint32_t)(uint8_t)bytes[15] << 24;
        EXPECT_EQ(word, (2u << 24) | 44100u) << "16-bit mono at 44,100 Hz";
        EXPECT_EQ(bytes.size() % 2, 0u);
    }
}

TEST(SystemSoundsThreads, TheAudioThreadMixesWhileSoundsStart)
{
    SoundFixture f;
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<int32_t> out(512);
        while (!stop.load()) {
            std::fill(out.begin(), out.end(), 0);
            SoundLib_mix(out.data(), 256);
        }
    });
    for (int i = 0; i < 2000; ++i) loadSoundData(i % kSystemSoundCount);
    stop = true;
    audio.join();
    systemSounds_deinit();
    EXPECT_EQ(systemSounds_current(), -1);
}

}  // namespace
