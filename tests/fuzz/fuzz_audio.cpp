// Sound data from outside: the input is a sample's bytes in memory (the first
// byte picks the format, rate and play range), played through the mixer by a
// sample player, decompressed and decoded in odd pieces; and the same bytes
// as a compiled audio file streamed by a file player. Nothing may read
// outside its data or hang.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "foundation/allocator.h"
#include "fuzz_temp.h"
#include "foundation/file.h"
#include "sound/AudioSample.h"
#include "sound/FilePlayer.h"
#include "sound/IMAADPCM.h"
#include "sound/SamplePlayer.h"
#include "sound/SoundLib.h"

namespace {

// Runs one input through two playback paths, first as a sample in memory and then as a file in a
// temporary bundle. Both drive the same global mixer by hand, block by block. The folders and file
// roots are set up once, and the mixer is reset after each input so that no source carries over.
std::string bundleDir;

void setUp()
{
    char tmpl[4096];
    fuzz_makeTempFolder(tmpl, "vxfuzzaudio");
    std::string top = tmpl;
    // Parents come first, since mkdir creates one level at a time.
    for (const char* d : {"/Disk", "/Disk/Data", "/Disk/Games", "/Disk/Games/F.vxx"}) mkdir((top + d).c_str(), 0777);
    simfs_setDiskRoot((top + "/Disk").c_str());
    simfs_setDataRoot((top + "/Disk/Data").c_str());
    simfs_setGameRoot((top + "/Disk").c_str());
    vx_fileSetBackend(simfs_posixBackend());
    vx_fileSetBundlePath("/Games/F.vxx");
    bundleDir = top + "/Disk/Games/F.vxx/";
}

void mixBlocks(int n)
{
    int32_t out[2 * kSoundBlockFrames];
    for (int i = 0; i < n; ++i) {
        // Filled before each mix, so that a streaming player has data ready for the block.
        SoundLib_fillFilePlayerBuffers();
        memset(out, 0, sizeof out);
        SoundLib_mix(out, kSoundBlockFrames);
    }
}

void playFromMemory(const uint8_t* data, size_t size)
{
    // Four bytes steer the run and the rest is sound data, which may be empty.
    if (size < 4) return;
    int format = data[0] % 6;
    // Ranges from -3.125 to about 4.84, so backward play and a rate of zero both occur.
    float rate = ((int)data[1] - 100) / 32.0f;
    // The range may be reversed or lie past the data: bytes 10 and 5 give start 70 and end 45.
    int start = data[2] * 7, end = data[3] * 9;
    const uint8_t* body = data + 4;
    uint32_t length = (uint32_t)(size - 4);
    AudioSample* s = (AudioSample*)vx_malloc(AudioSample_sizeForDataLength(length));
    AudioSample_init(s, length, format, 8000 + data[1] * 150);
    uint8_t* inline_;
    AudioSample_getData(s, &inline_, nullptr, nullptr, nullptr);
    memcpy(inline_, body, length);
    (void)AudioSample_getLength(s);
    if (AudioSample* sub = AudioSample_newSubsample(s, start, end)) AudioSample_release(sub);

    SamplePlayer* p = (SamplePlayer*)vx_malloc(sizeof(SamplePlayer));
    SamplePlayer_init(p);
    SamplePlayer_setSample(p, s);
    SamplePlayer_setPlayRange(p, start, end);
    SamplePlayer_play(p, data[2] % 4 - 1, 0, 0, 0, rate);
    mixBlocks(4);
    // Starts again from the range's end with the direction flipped.
    SamplePlayer_setOffset(p, end);
    SamplePlayer_setRate(p, -rate);
    mixBlocks(2);
    SamplePlayer_stop(p);
    // Taken out of the mixer before the release, so the mixer does not hold a player that has been
    // given up.
    SoundLib_removeSource(&p->source);
    SoundSource_release(&p->source);

    if (SoundFormat_isADPCM(format)) {
        IMAADPCMDecoder d;
        IMAADPCM_initDecoder(&d, inline_, (int)length, format == 5);
        int16_t buf[600];
        int piece = 2 + data[3] % 37;
        // Format 5 gets multiples of 4: 38 becomes 36, while 2 and 3 become 0 and skip the loop.
        if (format == 5) piece &= ~3;
        for (int i = 0; i < 200 && piece > 0; ++i)
            if (IMAADPCM_decode(&d, buf, piece) <= 0) break;
        // May land far beyond the data, up to 25500.
        IMAADPCM_seek(&d, data[2] * 100);
        IMAADPCM_decode(&d, buf, sizeof buf);
        AudioSample_decompress(s);
    }
    // Released last, since the player and the decoder were both set up on this sample.
    AudioSample_release(s);
}

void playAsFile(const uint8_t* data, size_t size)
{
    FILE* f = fopen((bundleDir + "a.vxa").c_str(), "wb");
    fwrite(data, 1, size, f);
    fclose(f);
    FilePlayer* p = (FilePlayer*)vx_malloc(sizeof(FilePlayer));
    FilePlayer_init(p);
    if (FilePlayer_load(p, "a.vxa")) {
        FilePlayer_setBufferLength(p, 0.01f + (size % 7) / 100.0f, 0);
        // The size check covers bytes 16 and 17. The loop may be reversed, as with 250 and 30,
        // which give 0.5 and 0.1.
        if (size > 20) FilePlayer_setLoopRange(p, data[16] / 500.0f, data[17] / 300.0f);
        if (FilePlayer_play(p, size % 3)) {
            mixBlocks(6);
            FilePlayer_setOffset(p, (size % 5) / 100.0f);
            mixBlocks(3);
            (void)FilePlayer_getOffset(p);
        }
        FilePlayer_stop(p);
        (void)FilePlayer_getLength(p);
    }
    SoundSource_release(&p->source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The comma expression runs the setup once, on the first input.
    static bool ready = (setUp(), SoundLib_reset(), true);
    (void)ready;
    if (size > 1 << 16) return 0;
    playFromMemory(data, size);
    playAsFile(data, size);
    SoundLib_reset();
    return 0;
}
