// Least form of the sound engine until the mixer lands: an output rate, a
// frame counter, the recursive mutex every mix runs under, the channel list
// (the default channel and the added ones, or the pushed channel alone),
// sources rendered at unity gain without pan, and a sample player for
// uncompressed samples played once or looped (nearest-frame resampling, no
// fades, no scheduling ahead). One optional generator stands in for
// everything else a game would play.
#include "sound/SoundLib.h"
#include "sound/sound_standin.h"

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string.h>

namespace {
// Guards the channel lists, the frame counter, the generator pair and the scratch buffers below.
// It has to be recursive because SoundLib_mix holds it while render, finish and generator
// callbacks run, and those may call back into functions here that lock it again on the same
// thread.
std::recursive_mutex soundMutex;
std::atomic<int> sampleRate{44100};
SoundStandinGenerator generator = nullptr;
void* generatorUserdata = nullptr;
uint32_t frameCounter = 0;
std::atomic<int> fillCount{0};
std::atomic<int> resetCount{0};
int channelDepth = 0;
SoundChannel defaultChannel;
SoundChannel* pushedChannel = nullptr;  // while set, the only list mixed
SoundChannel* addedChannels = nullptr;  // after the default channel
SoundChannel* pushedAdded = nullptr;    // added while pushed
// Scratch for one channel at a time, shared by every mixChannel call. Their 256 entries are why
// SoundLib_mix caps its frame count, and they may be touched only with the mutex held.
int32_t left[256], right[256];

using Lock = std::lock_guard<std::recursive_mutex>;

int renderNothing(SoundSource*, int32_t*, int32_t*, int) { return 0; }

// The list a newly added channel joins: while a channel is pushed, additions go to a list of their
// own that the last pop drops, so the regular list is still there afterwards.
SoundChannel** listOf(void) { return pushedChannel ? &pushedAdded : &addedChannels; }

// Sums a channel's sources into the scratch buffers, then adds the result to the interleaved
// output. Needs the mutex held and frames no larger than 256.
int mixChannel(SoundChannel* c, int32_t* out, int frames)
{
    int audible = 0;
    memset(left, 0, sizeof left);
    memset(right, 0, sizeof right);
    for (SoundSource* s = c->sources; s != nullptr;) {
        // Removing a source sets its next to null, so reading the link after the render would cut
        // the walk short when a finish callback takes the source out.
        SoundSource* next = s->next;  // a source may leave its channel while rendering
        audible |= s->render(s, left, right, frames);
        s = next;
    }
    // When no source reported output the caller's buffer stays untouched, and the 0 tells
    // SoundLib_mix that this channel contributed nothing.
    if (!audible) return 0;
    for (int i = 0; i < frames; ++i) {
        out[2 * i] += left[i];
        out[2 * i + 1] += right[i];
    }
    return 1;
}

// Odd formats are stereo, and formats from 2 up hold 16-bit samples: format 0 gives 1 byte, 1
// gives 2, 2 gives 2 and 3 gives 4. Only meaningful for formats 0 to 3.
int bytesPerFrame(int format) { return (format & 1 ? 2 : 1) * (format >= 2 ? 2 : 1); }

// Brings both widths to the same 24-bit scale: the 8-bit value 0x40 becomes 64 * 65536 = 4194304,
// and the 16-bit value 0x4000 becomes 16384 * 256 = 4194304 too. 16-bit data is read byte by byte,
// low byte first, so it needs no alignment.
int32_t sampleValue(const uint8_t* p, int format, int channel)
{
    if (format >= 2) {
        const uint8_t* q = p + 2 * channel;
        return (int32_t)(int16_t)(q[0] | q[1] << 8) << 8;
    }
    return (int32_t)(int8_t)p[channel] << 16;
}

// Adds up to frames output frames to l and r, stepping through the sample in 16.16 fixed point.
// The cast of source relies on SoundSource being the first member of SamplePlayer. Returns
// non-zero only if at least one frame was written.
int renderSamplePlayer(SoundSource* source, int32_t* l, int32_t* r, int frames)
{
    SamplePlayer* p = (SamplePlayer*)source;
    if (!(source->flags & kSoundSourcePlaying) || p->sample == nullptr) return 0;
    AudioSample* s = p->sample;
    int format = (int)(s->word & 0xFF);
    if (format > 3) return 0;  // compressed data waits for the engine
    int size = bytesPerFrame(format);
    // Whole frames only: 7 bytes of 16-bit stereo give a count of 1, and the 3 left over are never
    // read.
    int32_t count = (int32_t)(s->length / (uint32_t)size);
    // A null data pointer means the samples lie in memory directly after the AudioSample record.
    const uint8_t* data = s->data ? s->data : (const uint8_t*)(s + 1);
    int done = 0;
    while (done < frames) {
        if (p->position >= count) {
            // With repeat 3 the first two ends count down to 2 and then 1 and start over, and the
            // third end stops the player, which makes three passes. A repeat of 0 is never
            // decremented and so loops until stopped.
            if (p->repeat != 1) {
                if (p->repeat > 1) --p->repeat;
                p->position = 0;
                // A sample shorter than one frame has nothing to read. With repeat 0 the loop
                // would otherwise spin here forever with the mutex held.
                if (count == 0) break;
                continue;
            }
            // The flag is cleared before the callback runs, so the callback sees a stopped player,
            // and a SamplePlayer_play made from it is not undone afterwards.
            source->flags &= (uint8_t)~kSoundSourcePlaying;
            if (source->finish) source->finish(source, source->finishUserdata);
            break;
        }
        const uint8_t* f = data + (size_t)p->position * (size_t)size;
        int32_t a = sampleValue(f, format, 0), b = format & 1 ? sampleValue(f, format, 1) : a;
        l[done] += (int32_t)((float)a * source->leftVolume);
        r[done] += (int32_t)((float)b * source->rightVolume);
        ++done;
        // The high half of the sum is the whole frames to move and the low half carries over. With
        // a step of 32768 the phase goes 0, 32768, 0 and the position moves on every second output
        // frame, so each source frame is heard twice.
        uint32_t advance = p->phase + (uint32_t)p->step;
        p->position += (int32_t)(advance >> 16);
        p->phase = advance & 0xFFFF;
    }
    return done > 0;
}
}  // namespace

extern "C" {

void SoundLib_initMutex(void) {}  // a static mutex here
// Stored atomically, so no lock is needed. A playing sample keeps its old step, because the step
// is worked out in SamplePlayer_play.
void SoundLib_setSampleRate(int rate) { sampleRate.store(rate); }
int SoundLib_getSampleRate(void) { return sampleRate.load(); }
void SoundLib_lock(void) { soundMutex.lock(); }
void SoundLib_unlock(void) { soundMutex.unlock(); }

uint32_t SoundLib_getCurrentFrame(void)
{
    Lock g(soundMutex);
    return frameCounter;
}

void SoundLib_fillFilePlayerBuffers(void) { ++fillCount; }

// Adds the active channels into buffer and returns non-zero if something was added. At most 256
// frames are handled per call, so a caller wanting more has to call again.
int SoundLib_mix(int32_t* buffer, int frames)
{
    Lock g(soundMutex);
    if (frames > 256) frames = 256;
    int result = 0;
    if (pushedChannel) {
        result |= mixChannel(pushedChannel, buffer, frames);
        for (SoundChannel* c = pushedAdded; c != nullptr; c = c->next) result |= mixChannel(c, buffer, frames);
    } else {
        result |= mixChannel(&defaultChannel, buffer, frames);
        for (SoundChannel* c = addedChannels; c != nullptr;) {
            SoundChannel* next = c->next;
            result |= mixChannel(c, buffer, frames);
            c = next;
        }
        // The generator belongs to the unpushed mix and is silent while a channel is pushed.
        if (generator) result |= generator(buffer, frames, generatorUserdata);
    }
    // Time moves on even when nothing was audible, by the capped count: a request for 300 frames
    // advances the counter by 256.
    frameCounter += (uint32_t)frames;
    return result;
}

void SoundLib_reset(void)
{
    Lock g(soundMutex);
    frameCounter = 0;
    channelDepth = 0;
    pushedChannel = nullptr;
    SoundChannel_init(&defaultChannel);
    ++resetCount;
}

void SoundLib_standinSetGenerator(SoundStandinGenerator gen, void* userdata)
{
    // Both values change under the mutex, so a mix cannot pair the new generator with the old
    // userdata.
    Lock g(soundMutex);
    generator = gen;
    generatorUserdata = userdata;
}

void SoundChannel_init(SoundChannel* channel)
{
    if (channel == nullptr) return;
    memset(channel, 0, sizeof *channel);
    channel->volume = 1.0f;
}

// Appends source to the channel's list. Adding it again to the same channel succeeds and changes
// nothing, not even the reference count.
int SoundChannel_addSource(SoundChannel* channel, SoundSource* source)
{
    if (channel == nullptr || source == nullptr) return 0;
    Lock g(soundMutex);
    SoundSource** tail = &channel->sources;
    for (; *tail != nullptr; tail = &(*tail)->next)
        if (*tail == source) return 1;
    // The walk above did not find it here, so the flag means it sits in another channel. A source
    // has a single next link and cannot be in two lists; it must be removed from the other one
    // first.
    if (source->flags & kSoundSourceInChannel) return 0;
    source->next = nullptr;
    source->flags |= kSoundSourceInChannel;
    if (source->referenceCount >= 0) ++source->referenceCount;
    *tail = source;
    return 1;
}

int SoundChannel_removeSource(SoundChannel* channel, SoundSource* source)
{
    if (channel == nullptr || source == nullptr) return 0;
    Lock g(soundMutex);
    // Walking by the address of each link lets the first source and later ones be unlinked the
    // same way.
    for (SoundSource** s = &channel->sources; *s != nullptr; s = &(*s)->next) {
        if (*s != source) continue;
        *s = source->next;
        source->next = nullptr;
        source->flags &= (uint8_t)~kSoundSourceInChannel;
        if (source->referenceCount > 0) --source->referenceCount;  // owners here free their own records
        return 1;
    }
    return 0;
}

int SoundLib_addChannel(SoundChannel* channel)
{
    if (channel == nullptr) return 0;
    Lock g(soundMutex);
    if (channel == &defaultChannel || channel == pushedChannel) return 0;
    SoundChannel** tail = listOf();
    for (; *tail != nullptr; tail = &(*tail)->next)
        if (*tail == channel) return 0;
    channel->next = nullptr;
    *tail = channel;
    return 1;
}

int SoundLib_removeChannel(SoundChannel* channel)
{
    if (channel == nullptr) return 0;
    Lock g(soundMutex);
    // Both lists are searched whatever is pushed now, since the channel may have been added before
    // the push.
    for (SoundChannel** list : {&addedChannels, &pushedAdded})
        for (SoundChannel** c = list; *c != nullptr; c = &(*c)->next)
            if (*c == channel) {
                *c = channel->next;
                channel->next = nullptr;
                return 1;
            }
    return 0;
}

// Every call counts, but only the first non-null channel is installed. After pushing A and then B
// the depth is 2 and A is mixed; one pop leaves A in place, and the second returns to the default
// channel. The installed channel is cleared here, so its sources have to be added after the push.
void SoundLib_pushChannel(SoundChannel* channel)
{
    Lock g(soundMutex);
    ++channelDepth;
    if (channel != nullptr && pushedChannel == nullptr) {
        SoundChannel_init(channel);
        pushedChannel = channel;
        pushedAdded = nullptr;
    }
}

void SoundLib_popChannel(void)
{
    Lock g(soundMutex);
    if (channelDepth > 0) --channelDepth;
    if (channelDepth == 0) {
        pushedChannel = nullptr;
        pushedAdded = nullptr;
    }
}

int SoundLib_standinChannelDepth(void)
{
    Lock g(soundMutex);
    return channelDepth;
}

int SoundLib_standinFillCount(void) { return fillCount.load(); }
int SoundLib_standinResetCount(void) { return resetCount.load(); }

void SoundSource_init(SoundSource* source, SoundSourceRender render, void (*free)(SoundSource*))
{
    // Clears the low four flags, stereo, playing and in-channel among them, and keeps the high
    // ones. The old value is read, so the record must already hold defined memory;
    // SamplePlayer_init zeroes it first.
    source->flags &= 0xF0;
    source->referenceCount = 1;
    source->next = nullptr;
    source->leftVolume = source->rightVolume = 1.0f;
    source->free = free;
    source->render = render ? render : renderNothing;
    source->finish = nullptr;
    source->finishUserdata = nullptr;
}

void SoundSource_setFinishCallback(SoundSource* source, SoundSourceFinishCallback callback, void* userdata)
{
    if (source == nullptr) return;
    source->finish = callback;
    source->finishUserdata = userdata;
}

int SoundSource_isPlaying(SoundSource* source) { return source && (source->flags & kSoundSourcePlaying) ? 1 : 0; }

void AudioSample_initWithData(AudioSample* sample, uint8_t* data, int format, uint32_t rate, uint32_t length,
                              int ownsData)
{
    sample->word = (uint32_t)(format & 0xFF) | (ownsData ? 0x100u : 0) | 512u;
    sample->capacity = 0;
    sample->rate = rate;
    sample->parent = nullptr;
    sample->data = data;
    sample->length = length;
}

void SamplePlayer_init(SamplePlayer* player)
{
    memset(player, 0, sizeof *player);
    SoundSource_init(&player->source, renderSamplePlayer, nullptr);
    player->rate = 1.0f;
    player->repeat = 1;
}

void SamplePlayer_setSample(SamplePlayer* player, AudioSample* sample)
{
    if (player == nullptr || sample == nullptr) return;
    Lock g(soundMutex);
    player->sample = sample;
    player->rate = 1.0f;
    // The lowest bit of the format is set for stereo and has the same value as kSoundSourceStereo,
    // so it can be copied straight into the flags.
    player->source.flags = (uint8_t)((player->source.flags & ~kSoundSourceStereo) | (sample->word & 1));
}

void SamplePlayer_play(SamplePlayer* player, int repeatCount, uint32_t startFrame, float leftVolume,
                       float rightVolume, float rate)
{
    if (player == nullptr || player->sample == nullptr || player->sample->length == 0) return;
    // A player that is in no channel yet is attached to the default one; a player already in a
    // channel stays there.
    if (!(player->source.flags & kSoundSourceInChannel)) SoundChannel_addSource(&defaultChannel, &player->source);
    Lock g(soundMutex);
    // A rate of 0 means the player's own rate.
    float r = rate != 0.0f ? rate : player->rate;
    int output = sampleRate.load();
    // Source frames per output frame in 16.16: a 22050 Hz sample at rate 1 with 44100 Hz output
    // gives 32768, half a frame. An output rate of 0 counts as 44100, which avoids a division by
    // zero.
    player->step = (int32_t)((double)player->sample->rate * (double)r * 65536.0 / (double)(output ? output : 44100));
    player->repeat = repeatCount;
    player->startFrame = startFrame;
    player->position = 0;
    player->phase = 0;
    // When neither side is above zero, the volumes set earlier stay in force.
    if (leftVolume > 0 || rightVolume > 0) {
        player->source.leftVolume = leftVolume;
        player->source.rightVolume = rightVolume;
    }
    player->source.flags |= kSoundSourcePlaying;
}

void SamplePlayer_stop(SamplePlayer* player)
{
    if (player == nullptr) return;
    Lock g(soundMutex);
    bool was = (player->source.flags & kSoundSourcePlaying) != 0;
    player->source.flags &= (uint8_t)~kSoundSourcePlaying;
    // The callback runs only if the player was playing, so stopping twice, or stopping after the
    // sample ran out, does not report the end again.
    if (was && player->source.finish) player->source.finish(&player->source, player->source.finishUserdata);
}

int SamplePlayer_isPlaying(SamplePlayer* player) { return player ? SoundSource_isPlaying(&player->source) : 0; }

}  // extern "C"
