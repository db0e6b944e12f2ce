// System sounds. The file data is shared with the audio thread: it is
// replaced and freed only under the sound engine's lock, and the finish
// callback (audio thread, lock held) takes the channel out before freeing.
#include "system/system_sounds.h"
#include "system/system_files.h"

#include "foundation/file.h"
#include "sound/AudioSample.h"
#include "sound/SamplePlayer.h"
#include "sound/SoundLib.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Plays one system sound at a time; a sound's number is its index in this table. loadSoundData
// reads and checks the file before it takes the sound lock, then swaps the new data into the
// single player and adds the channel to the engine. The channel stays there only while a sound
// plays: finished, the next sound or systemSounds_deinit takes it out and frees the data. Until
// systemSounds_init has run, requests are ignored.
const char* const kFiles[kSystemSoundCount] = {
    "01-selection-trimmed.vxa",   "02-selection-reverse-trimmed.vxa", "03-action-trimmed.vxa",
    "04-denial-trimmed.vxa",      "05-alert-trimmed.vxa",             "06-error-trimmed.vxa",
    "12-menu-open-trimmed.vxa",   "13-menu-close-trimmed.vxa",        "14-volume-00-trimmed.vxa",
    "14-volume-01-trimmed.vxa",   "14-volume-02-trimmed.vxa",         "14-volume-03-trimmed.vxa",
    "14-volume-04-trimmed.vxa",   "14-volume-05-trimmed.vxa",         "14-volume-06-trimmed.vxa",
    "14-volume-07-trimmed.vxa",   "14-volume-08-trimmed.vxa",         "14-volume-09-trimmed.vxa",
    "14-volume-10-trimmed.vxa",   "15-screenshot-b-trimmed.vxa",      "17-crank-taken-out-trimmed.vxa",
    "18-crank-put-away-trimmed.vxa", "19-charge-plug-in-trimmed.vxa", "20-charge-unplug-trimmed.vxa",
};
// 8,388,608 bytes. The limit also keeps the size well within int for the casts in readSound.
const int kMaxSoundBytes = 8 << 20;  // a system sound lasts a fraction of a second

SoundChannel channel;
SamplePlayer player;
AudioSample sample;
uint8_t* data = nullptr;  // the whole file; guarded by the sound lock
// The number of the sound now playing, or -1.
int current = -1;
bool ready = false;
int crankSoundsDisabled = 0;
SoundChannel suspensionChannel;

// Audio thread, sound lock held.
void finished(SoundSource*, void*)
{
    SoundLib_lock();
    // The channel must leave the engine before the free, or mixing could go on reading freed
    // samples.
    SoundLib_removeChannel(&channel);
    free(data);
    data = nullptr;
    current = -1;
    SoundLib_unlock();
}

// The file read whole, or null (nothing reported but a short read).
uint8_t* readSound(int n, int* outLength)
{
    char path[96];
    snprintf(path, sizeof path, "/System/Launcher.vxx/systemsfx/%s", kFiles[n]);
    // Lives until the function returns, so the stat, the open and the reads all happen within it.
    SystemAccess scope;
    FileStat st;
    const FileBackend* backend = vx_fileGetBackend();
    // The size is checked before anything is opened or allocated; an empty file is refused here,
    // so malloc is never asked for 0 bytes.
    if (backend == nullptr || backend->stat(path, &st) != 0 || st.isdir || st.size == 0 ||
        st.size > (uint32_t)kMaxSoundBytes)
        return nullptr;
    FileHandle* f = vx_fileOpen(path, kFileReadBundle | kFileRaw);
    if (f == nullptr) return nullptr;
    uint8_t* bytes = (uint8_t*)malloc(st.size);
    int got = 0;
    // A read may return fewer bytes than asked, so it goes on until the size from stat is reached.
    // Zero or a negative result stops it, and the total is checked below.
    while (bytes != nullptr && got < (int)st.size) {
        int r = vx_fileRead(f, bytes + got, st.size - (unsigned)got);
        if (r <= 0) break;
        got += r;
    }
    vx_fileClose(f);
    if (bytes != nullptr && got != (int)st.size) {
        puts("loadSoundData: short read");
        free(bytes);
        return nullptr;
    }
    *outLength = got;
    // The caller owns the buffer. It is null if malloc failed, as the short-read check applies
    // only to a real buffer.
    return bytes;
}

}  // namespace

extern "C" {

void loadSoundData(int n)
{
    // Every failure from here on returns quietly and leaves a sound that is already playing alone,
    // because the old data is replaced only after the new file has passed its checks.
    if (!ready || n < 0 || n >= kSystemSoundCount) return;
    // 20 and 21 are the two crank sounds in kFiles.
    if ((n == 20 || n == 21) && crankSoundsDisabled) return;
    int length = 0;
    uint8_t* bytes = readSound(n, &length);
    if (bytes == nullptr) return;
    // The header: "Vantorix AUD", then the rate (bits 0-23) and format (24-30).
    uint32_t word = length >= 16 ? (uint32_t)bytes[12] | (uint32_t)bytes[13] << 8 | (uint32_t)bytes[14] << 16 |
                                       (uint32_t)bytes[15] << 24
                                 : 0;
    // The four bytes are read lowest first: 44 AC 00 03 in hex gives a rate of 0x00AC44, or 44100,
    // and format 3.
    int format = (int)((word >> 24) & 0x7F);
    uint32_t rate = word & 0xFFFFFF;
    // Bytes per sample frame: 1, 2, 2 and 4 for formats 0 to 3.
    int frameBytes = (format & 1 ? 2 : 1) * (format >= 2 ? 2 : 1);
    // The length test comes first, so memcmp never reads past a short file. The samples must be
    // whole frames: 4002 bytes in format 3 leave a remainder of 2 and are refused.
    if (length <= 16 || memcmp(bytes, "Vantorix AUD", 12) != 0 || format > 3 || rate == 0 ||
        (length - 16) % frameBytes != 0) {
        free(bytes);
        return;
    }
    SoundLib_lock();
    // Data that is still set means the last sound has not finished, so its channel is taken out
    // before its bytes are freed.
    if (data != nullptr) {
        SoundLib_removeChannel(&channel);
        free(data);
    }
    data = bytes;
    current = n;
    // The sample is set up on the bytes after the 16-byte header, and data keeps the start of the
    // buffer because that is the pointer to free.
    AudioSample_initWithData(&sample, data + 16, format, rate, (uint32_t)(length - 16), 0);
    SamplePlayer_setSample(&player, &sample);
    SoundLib_addChannel(&channel);
    SamplePlayer_play(&player, 1, 0, 0.0f, 0.0f, 1.0f);
    SoundLib_unlock();
}

// Returns the old setting so that a caller can put it back later, as the overlay does. It affects
// only sounds requested afterwards.
int system_setCrankSoundsDisabled(int flag)
{
    int previous = crankSoundsDisabled;
    crankSoundsDisabled = flag ? 1 : 0;
    return previous;
}

int system_getCrankSoundsDisabled(void) { return crankSoundsDisabled; }

void systemSounds_init(void)
{
    // A second call tears down first, so the source is not added to the channel twice.
    if (ready) systemSounds_deinit();
    SoundChannel_init(&channel);
    SamplePlayer_init(&player);
    SoundSource_setFinishCallback(&player.source, finished, nullptr);
    SoundChannel_addSource(&channel, &player.source);
    ready = true;
}

void systemSounds_deinit(void)
{
    if (!ready) return;
    // The lock covers the whole teardown, so finished cannot run halfway through and free the same
    // data.
    SoundLib_lock();
    SoundLib_removeChannel(&channel);
    free(data);
    data = nullptr;
    current = -1;
    SoundChannel_removeSource(&channel, &player.source);
    SoundLib_unlock();
    ready = false;
}

int systemSounds_current(void)
{
    // Locked because the audio thread resets current when a sound ends.
    SoundLib_lock();
    int n = current;
    SoundLib_unlock();
    return n;
}

const char* systemSounds_fileName(int n) { return n >= 0 && n < kSystemSoundCount ? kFiles[n] : nullptr; }

// A different channel from the one loadSoundData plays through.
SoundChannel* systemSound_channel(void) { return &suspensionChannel; }

}  // extern "C"
