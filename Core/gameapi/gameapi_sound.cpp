// The sound table of the C game interface: the top-level entries, channels,
// the generic source table, samples and the two players. Constructors make
// one allocator block per object and let the engine initialise it;
// destructors take the object out of the mixer first. Callbacks the engine
// raises on the audio thread (finish, loop, fade) reach the game on the game
// thread through the deferred-callback queue. Seconds convert to frames
// with the object's own sample rate. Game thread only.
#include "gameapi/gameapi_sound_internal.h"

#include "foundation/allocator.h"
#include "foundation/asset_reader.h"
#include "foundation/platform.h"
#include "foundation/sdk_version.h"
#include "sound/FilePlayer.h"
#include "sound/SamplePlayer.h"
#include "sound/SoundChannel.h"
#include "sound/SoundLib.h"
#include "system/permissions.h"

#include <string.h>

namespace {

// ---- callbacks brought to the game thread ----

// One record per installed callback; it lives until the next launch (a
// replaced callback's record may still be queued).
struct SoundCallbackRecord {
    VXSoundCallback callback;
    void* userdata;
    // Empty until the callback first fires, then set by queueSoundCallback to the source that
    // raised it.
    SoundSource* source;
};

// The record is left alive after the call, because a loop callback can queue the same one again
// and again.
int deliverSoundCallback(void* p)
{
    SoundCallbackRecord* r = (SoundCallbackRecord*)p;
    if (r->callback) r->callback(r->source, r->userdata);
    return 0;
}

void queueSoundCallback(SoundSource* source, void* p)
{
    SoundCallbackRecord* r = (SoundCallbackRecord*)p;
    // Stored before queueing, so the game thread sees the source when it takes the record out.
    // Repeated firing writes the same source again, as a record belongs to one installed callback.
    r->source = source;
    system_queueCallback(deliverSoundCallback, r);
}

// Null when there is no callback (or no memory); userdata is null for games
// older than 20400.
SoundCallbackRecord* newRecord(VXSoundCallback callback, void* userdata)
{
    // Null also serves as the signal to the callers, which then pass the engine neither adapter
    // nor record. Setting a null callback thus clears the one installed before.
    if (callback == nullptr) return nullptr;
    SoundCallbackRecord* r = (SoundCallbackRecord*)gameapi_newRecord(sizeof *r, nullptr);
    if (r == nullptr) return nullptr;
    r->callback = callback;
    r->userdata = vx_gameSDKVersion >= 20400 ? userdata : nullptr;
    r->source = nullptr;
    return r;
}

// The default finish: a player that stops leaves its channel unless it loops.
void defaultFinish(SoundSource* source, void*)
{
    // The flag is read when the finish is raised: a source that is still playing stays in its
    // channel. Players get this at creation, and a finish callback set by the game goes through
    // the same setter and takes its place.
    if ((source->flags & kSourcePlaying) == 0) SoundLib_removeSource(source);
}

// ---- top level ----

int addChannel(SoundChannel* c) { return SoundLib_addChannel(c); }
SoundSource* addSource(AudioSourceFunction callback, void* userdata, int stereo)
{
    return (SoundSource*)SoundLib_addCallbackSource(callback, userdata, stereo);
}

int setMicCallback(VXMicCallback callback, void* userdata, int source)
{
    // A null callback is the way to stop recording.
    if (callback == nullptr) {
        platform_stopMicrophone();
        return 0;
    }
    // Sources 1 and 2 pass through and everything else becomes 3, so both 0 and 7 arrive as 3.
    return platform_startMicrophone(callback, userdata, source == 1 || source == 2 ? source : 3);
}

void getHeadphoneState(int* headphone, int* microphone, void (*changed)(int, int))
{
    platform_getHeadphoneState(headphone, microphone);
    // A null `changed` is passed on too, so a call that only asks for the current state also
    // replaces the callback set earlier.
    platform_setHeadphoneCallback(changed);
}

void setOutputsActive(int headphone, int speaker)
{
    platform_log(0, "vantorix.sound.setOutputsActive(%i, %i) has no effect in the simulator", headphone, speaker);
}

void requestAccess(void (*callback)(int allowed, void* userdata), void* userdata)
{
    int r = vx_requestMicrophoneAccess(nullptr, callback, userdata);
    // When the permission is already decided the game is told here, before requestAccess returns,
    // with 1 for allowed and 0 for everything else. While it is undecided nothing is called here;
    // the request was given the callback and userdata for that case.
    if (r != kPermissionUndecided && callback) callback(r == kPermissionAllowed ? 1 : 0, userdata);
}

// ---- channels ----

SoundChannel* newChannel(void)
{
    SoundChannel* c = (SoundChannel*)vx_malloc(sizeof(SoundChannel));
    if (c == nullptr) return nullptr;
    SoundChannel_init(c);
    // From 11200 on a new channel joins the mixer by itself. For an older game it stays out until
    // the game calls addChannel.
    if (vx_gameSDKVersion >= 11200) SoundLib_addChannel(c);
    return c;
}

void freeChannel(SoundChannel* c)
{
    if (c == nullptr) return;
    // The mixer must let go of the channel first; only then can its contents and finally its block
    // be released.
    SoundLib_removeChannel(c);
    SoundChannel_free(c);
    vx_free(c);
}

SoundSource* channelAddCallbackSource(SoundChannel* c, AudioSourceFunction callback, void* userdata, int stereo)
{
    return (SoundSource*)SoundChannel_addCallbackSource(c, callback, userdata, stereo);
}

// ---- sources ----

void sourceSetFinishCallback(SoundSource* s, VXSoundCallback callback, void* userdata)
{
    SoundCallbackRecord* r = newRecord(callback, userdata);
    // Adapter and record go in as a pair: either both are set or both are null, so
    // queueSoundCallback never receives a null record from here.
    SoundSource_setFinishCallback(s, r ? queueSoundCallback : nullptr, r);
}

// ---- file players ----

FilePlayer* fp_new(void)
{
    FilePlayer* p = (FilePlayer*)vx_malloc(sizeof(FilePlayer));
    if (p == nullptr) return nullptr;
    FilePlayer_init(p);
    // Set after FilePlayer_init so that the initialisation cannot overwrite it.
    SoundSource_setFinishCallback(&p->source, defaultFinish, nullptr);
    return p;
}

void fp_free(FilePlayer* p) { gameapi_freeSource((SoundSource*)p); }
void fp_setBufferLength(FilePlayer* p, float seconds)
{
    // Ignored until the player has a file, a stream or a connection to read from. Zero and
    // negative lengths are ignored as well, and so is NaN, for which the comparison is false.
    if (p && (p->file || p->streamRead || p->http) && seconds > 0) FilePlayer_setBufferLength(p, seconds, 1);
}
void fp_setStreamSource(FilePlayer* p, VXStreamSourceFunction source, void* userdata, float seconds)
{
    if (p == nullptr) return;
    // Uses a fixed 44100 frames per second and not the player's sampleRate, so 0.5 seconds gives
    // 22050 frames. Zero or negative seconds pass 0.
    FilePlayer_setStreamSource(p, source, userdata, seconds > 0 ? (int)(seconds * 44100.0f) : 0);
}
int fp_play(FilePlayer* p, int repeat) { return p ? FilePlayer_play(p, repeat) : 0; }
void fp_stop(FilePlayer* p)
{
    if (p == nullptr) return;
    FilePlayer_stop(p);
    // Going back to frame 0 makes the next play start from the beginning; fp_pause leaves the
    // position alone.
    FilePlayer_seekToFrame(p, 0);
}
void fp_pause(FilePlayer* p)
{
    if (p == nullptr) return;
    FilePlayer_pause(p);
    // A paused player also leaves its channel, so the mixer no longer visits it.
    SoundLib_removeSource(&p->source);
}
void fp_getVolume(FilePlayer* p, float* l, float* r) { SoundSource_getVolume(&p->source, l, r); }
float fp_getLength(FilePlayer* p)
{
    // -1 marks a length that cannot be told, for a null player or one whose sample rate is still
    // 0; the test also prevents a division by zero. With 66150 frames at 44100 the result is 1.5.
    // fp_getOffset uses the same test but answers 0.
    return p && p->sampleRate ? (float)FilePlayer_getLength(p) / (float)p->sampleRate : -1.0f;
}
void fp_setOffset(FilePlayer* p, float seconds)
{
    // The product is cut off towards zero: 1.5 seconds at 44100 is frame 66150. While the sample
    // rate is still 0 every finite offset comes out as frame 0.
    if (p) FilePlayer_seekToFrame(p, (int)((float)p->sampleRate * seconds));
}
float fp_getOffset(FilePlayer* p)
{
    return p && p->sampleRate ? (float)FilePlayer_getOffset(p) / (float)p->sampleRate : 0.0f;
}
void fp_setFinishCallback(FilePlayer* p, VXSoundCallback callback, void* userdata)
{
    // Replaces defaultFinish, also when the callback is null, so from then on a finished player is
    // not taken out of its channel by it.
    sourceSetFinishCallback(&p->source, callback, userdata);
}
void fp_setLoopCallback(FilePlayer* p, VXSoundCallback callback, void* userdata)
{
    SoundCallbackRecord* r = newRecord(callback, userdata);
    // A FilePlayer starts with its SoundSource: the loop adapter's source.
    FilePlayer_setLoopCallback(p, r ? (FilePlayerCallback)(void*)queueSoundCallback : nullptr, r);
}
void fp_fadeVolume(FilePlayer* p, float left, float right, int32_t frames, VXSoundCallback callback, void* userdata)
{
    SoundCallbackRecord* r = newRecord(callback, userdata);
    // The length of the fade is in frames here, not seconds. The cast to the engine's callback
    // type relies on the player starting with its SoundSource, as for the loop callback.
    FilePlayer_fadeVolume(p, left, right, frames, r ? (FilePlayerCallback)(void*)queueSoundCallback : nullptr, r);
}

// ---- samples ----

AudioSample* newSampleBuffer(int bytes)
{
    // A negative size would turn into a huge unsigned one below: -1 would become 4294967295.
    if (bytes < 0) return nullptr;
    // Header and data share one zeroed block, so a new buffer is silent until the game writes to
    // it.
    AudioSample* s = (AudioSample*)vx_calloc(1, AudioSample_sizeForDataLength((uint32_t)bytes));
    if (s == nullptr) return nullptr;
    AudioSample_init(s, (uint32_t)bytes, kFormat16bitStereo, 44100);
    return s;
}

AudioSample* sampleLoad(const char* path)
{
    int size = 0;
    // The loaded block is itself the AudioSample, header included, so no separate object is made.
    // The size is required by the loader but not used here.
    return (AudioSample*)vx_loadDataAtPath(path, kAssetAudio, &size);
}

// Into the sample's own inline storage (a sample over the game's data has
// none); the capacity counts the record's header too.
int loadIntoSample(AudioSample* s, const char* path)
{
    if (s == nullptr || s->capacity <= 0) return 0;
    void* block = s;
    // The size passed on is that of the whole block, header and data. The loader fills the
    // existing block in place, so the game's pointer to the sample stays valid. Its 0 for success
    // becomes 1 for the game.
    int size = (int)AudioSample_sizeForDataLength((uint32_t)s->capacity);
    return vx_loadDataAtPathIntoBuffer(path, kAssetAudio, &block, &size) == 0 ? 1 : 0;
}

AudioSample* newSampleFromData(uint8_t* data, SoundFormat format, uint32_t rate, int bytes, int freeData)
{
    if (bytes < 0) return nullptr;
    // Room for the header alone, since the sample will point at the game's data instead of holding
    // a copy. That data must therefore stay valid as long as the sample uses it.
    AudioSample* s = (AudioSample*)vx_calloc(1, AudioSample_sizeForDataLength(0));
    if (s == nullptr) return nullptr;
    // Ownership of the data passes to the sample only from 20501 on. For older games freeData is
    // ignored and the buffer remains theirs to free.
    AudioSample_initWithData(s, data, format, rate, (uint32_t)bytes, vx_gameSDKVersion >= 20501 && freeData);
    return s;
}

void sampleGetData(AudioSample* s, uint8_t** data, SoundFormat* format, uint32_t* rate, uint32_t* length)
{
    int f = 0;
    // The engine writes the format as an int, so it goes through a local and is converted
    // afterwards. A null `format` is allowed.
    AudioSample_getData(s, data, &f, rate, length);
    if (format) *format = (SoundFormat)f;
}

float sampleGetLength(AudioSample* s)
{
    return s && s->sampleRate ? (float)AudioSample_getFrameCount(s) / (float)s->sampleRate : 0.0f;
}

// ---- sample players ----

SamplePlayer* sp_new(void)
{
    SamplePlayer* p = (SamplePlayer*)vx_malloc(sizeof(SamplePlayer));
    if (p == nullptr) return nullptr;
    SamplePlayer_init(p);
    SoundSource_setFinishCallback(&p->source, defaultFinish, nullptr);
    return p;
}

void sp_free(SamplePlayer* p) { gameapi_freeSource((SoundSource*)p); }
int sp_play(SamplePlayer* p, int repeat, float rate)
{
    if (p == nullptr) return 0;
    // The player's present volumes are handed back to the engine, so that starting it does not
    // change them. The returned 1 means only that the player was not null, not that there was a
    // sample to play.
    SamplePlayer_play(p, repeat, 0, p->leftVolume, p->rightVolume, rate);
    return 1;
}
// Gives 0 for a missing player, a missing sample or a sample without a rate. The functions below
// use that one value both to avoid dividing by zero and to ignore calls that need a sample.
uint32_t sampleRateOf(SamplePlayer* p) { return p && p->sample ? p->sample->sampleRate : 0; }
float sp_getLength(SamplePlayer* p)
{
    uint32_t rate = sampleRateOf(p);
    return rate ? (float)AudioSample_getFrameCount(p->sample) / (float)rate : 0.0f;
}
void sp_setOffset(SamplePlayer* p, float seconds)
{
    // With a rate of 22050, 2 seconds becomes frame 44100. An offset set before the player has a
    // sample is ignored and not remembered.
    if (uint32_t rate = sampleRateOf(p)) SamplePlayer_setOffset(p, (int)((float)rate * seconds));
}
// This and the play range below take effect only once a sample is set; a rate given earlier has to
// be given again.
void sp_setRate(SamplePlayer* p, float rate) { if (sampleRateOf(p)) SamplePlayer_setRate(p, rate); }
void sp_setPlayRange(SamplePlayer* p, int start, int end) { if (sampleRateOf(p)) SamplePlayer_setPlayRange(p, start, end); }
float sp_getOffset(SamplePlayer* p)
{
    if (p == nullptr) {
        // Unlike the other getters here, this one reports a null player before answering 0.
        platform_reportNullArgument("a_getSamplePlayerOffset", "player");
        return 0.0f;
    }
    uint32_t rate = sampleRateOf(p);
    return rate ? (float)SamplePlayer_getOffset(p) / (float)rate : 0.0f;
}
void sp_setFinishCallback(SamplePlayer* p, VXSoundCallback callback, void* userdata)
{
    sourceSetFinishCallback(&p->source, callback, userdata);
}
void sp_setLoopCallback(SamplePlayer* p, VXSoundCallback callback, void* userdata)
{
    SoundCallbackRecord* r = newRecord(callback, userdata);
    // The engine calls this with a SamplePlayer, which queueSoundCallback takes as a SoundSource.
    // That works only while the source is the player's first member.
    SamplePlayer_setLoopCallback(p, r ? (SamplePlayerCallback)(void*)queueSoundCallback : nullptr, r);
}

const VXApiSoundChannel channel = {
    newChannel,
    freeChannel,
    SoundChannel_addSource,
    SoundChannel_removeSource,
    channelAddCallbackSource,
    SoundChannel_addEffect,
    SoundChannel_removeEffect,
    SoundChannel_setVolume,
    SoundChannel_getVolume,
    SoundChannel_setVolumeModulator,
    SoundChannel_getVolumeModulator,
    SoundChannel_setPan,
    SoundChannel_setPanModulator,
    SoundChannel_getPanModulator,
    SoundChannel_getDryLevelSignal,
    SoundChannel_getWetLevelSignal,
    SoundChannel_getOutputAsSource,
};

const VXApiFilePlayer fileplayer = {
    fp_new,
    fp_free,
    FilePlayer_load,
    fp_setBufferLength,
    fp_play,
    FilePlayer_isPlaying,
    fp_pause,
    fp_stop,
    FilePlayer_setVolume,
    fp_getVolume,
    fp_getLength,
    fp_setOffset,
    FilePlayer_setRate,
    FilePlayer_setLoopRange,
    FilePlayer_didUnderrun,
    fp_setFinishCallback,
    fp_setLoopCallback,
    fp_getOffset,
    FilePlayer_getRate,
    FilePlayer_setStopOnUnderrun,
    fp_fadeVolume,
    fp_setStreamSource,
    FilePlayer_setRateModulator,
    FilePlayer_getRateModulator,
};

const VXApiSample sample = {
    newSampleBuffer,
    loadIntoSample,
    sampleLoad,
    newSampleFromData,
    sampleGetData,
    AudioSample_release,
    sampleGetLength,
    AudioSample_decompress,
};

const VXApiSamplePlayer sampleplayer = {
    sp_new,
    sp_free,
    SamplePlayer_setSample,
    sp_play,
    SamplePlayer_isPlaying,
    SamplePlayer_stop,
    SamplePlayer_setVolume,
    SamplePlayer_getVolume,
    sp_getLength,
    sp_setOffset,
    sp_setRate,
    sp_setPlayRange,
    sp_setFinishCallback,
    sp_setLoopCallback,
    sp_getOffset,
    SamplePlayer_getRate,
    SamplePlayer_setPaused,
    SamplePlayer_setRateModulator,
    SamplePlayer_getRateModulator,
};

const VXApiSoundSource source = {
    SoundSource_setVolume,
    SoundSource_getVolume,
    SoundSource_isPlaying,
    sourceSetFinishCallback,
};

}  // namespace

// Out of its channel, then the game's reference goes (the engine frees the
// object with the last one).
void gameapi_freeSource(SoundSource* s)
{
    if (s == nullptr) return;
    // Removal needs a live object, so it comes before the release. The release may not be the last
    // one: while another reference exists the object lives on, silent and outside the mixer.
    SoundLib_removeSource(s);
    SoundSource_release(s);
}

// Nested tables are entered by address and the functions in between by position, so the order has
// to follow the fields of VXApiSound exactly. A game reaches everything in the sound interface
// through this one record.
const VXApiSound gameapi_sound = {
    &channel,
    &fileplayer,
    &sample,
    &sampleplayer,
    &gameapi_soundSynth,
    &gameapi_soundSequence,
    &gameapi_soundEffect,
    &gameapi_soundLFO,
    &gameapi_soundEnvelope,
    &source,
    &gameapi_soundControlSignal,
    &gameapi_soundTrack,
    &gameapi_soundInstrument,
    SoundLib_getCurrentFrame,
    addSource,
    SoundLib_getDefaultChannel,
    addChannel,
    SoundLib_removeChannel,
    setMicCallback,
    getHeadphoneState,
    setOutputsActive,
    SoundLib_removeSource,
    &gameapi_soundSignal,
    SoundLib_getError,
    requestAccess,
};
