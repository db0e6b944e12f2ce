// Sample player: plays an AudioSample from memory in segments split at the
// rate modulator's change frame and at a scheduled start. Compressed samples
// decode just ahead of playback into a buffer sized on the game thread; the
// render never allocates (a rate pushed past the buffer decodes in pieces).
// Game-thread changes of a sounding player take the sound mutex.
#include "sound/SamplePlayer.h"

#include <math.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "sound/SoundLib.h"
#include "sound/sound_internal.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Bit 0 of the format tells stereo, so the result is 1 or 2.
int channelsOf(const SamplePlayer* p) { return (AudioSample_getFormat(p->sample) & 1) + 1; }
// The ADPCM state doubles as the marker for a compressed sample. If its buffer could not be
// allocated it still exists, with capacity 0.
bool compressed(const SamplePlayer* p) { return p->adpcm != nullptr; }
int frameCount(SamplePlayer* p) { return p->sample ? (int)AudioSample_getFrameCount(p->sample) : 0; }
bool startHasCome(SamplePlayer* p)
{
    // The signed difference keeps the comparison right when the 32-bit frame counter wraps: start
    // 0xFFFFFFF0 and now 0x10 give 32, so the start has come.
    return (p->playerFlags & kPlayerScheduled) && (int32_t)(SoundLib_getCurrentFrame() - p->startFrame) >= 0;
}
bool playing(const SamplePlayer* p) { return (p->source.flags & kSourcePlaying) != 0; }

// NaN fails both comparisons and becomes 0.
float clamp01(float v) { return v > 1.0f ? 1.0f : (v >= 0.0f ? v : 0.0f); }

int32_t toStep(double v)
{
    // The negated test also catches NaN, which becomes 0. The limits are symmetric so that
    // endOfRange can negate a step without overflow.
    if (!(v > -2147483647.0)) return v != v ? 0 : -2147483647;
    if (v > 2147483647.0) return 2147483647;
    return (int32_t)v;
}

int32_t sampleRateStep(SamplePlayer* p, float rate)
{
    if (p == nullptr) { platform_reportNullArgument("_sampleRate", "p"); return 0; }
    if (p->sample == nullptr) { platform_reportNullArgument("_sampleRate", "p->sample"); return 0; }
    int out = SoundLib_getSampleRate();
    if (out <= 0) return 0;
    // Source frames per output frame in 16.16: a 22050 Hz sample at rate 1 on a 44100 Hz output
    // gives 32768, half a frame.
    return toStep((double)p->sample->sampleRate * ((double)rate * 65536.0) / out);
}

void freeADPCM(SamplePlayer* p)
{
    if (p->adpcm == nullptr) return;
    IMAADPCM_deinit(&p->adpcm->decoder);
    vx_free(p->adpcm->buffer);
    vx_free(p->adpcm);
    p->adpcm = nullptr;
}

// Game thread: room for one block at this step (plus the frame interpolation needs).
void reserveDecodeBuffer(SamplePlayer* p, int32_t step)
{
    if (!compressed(p)) return;
    int64_t s = step < 0 ? -(int64_t)step : step;
    // Frames consumed by one block, rounded up, plus one to interpolate towards. If a block had
    // 100 frames, a step of 0x18000 would need 150 + 1 frames, or 302 samples in stereo.
    int64_t need = (int64_t)channelsOf(p) * (((s * kSoundBlockFrames + 0xFFFF) >> 16) + 1);
    if (need > (1 << 22) || need <= p->adpcm->capacity) return;
    // The audio thread reads this buffer and realloc may move it, so the swap happens under the
    // mutex. On failure the old buffer and its capacity stay in use.
    Lock g(soundLib.mutex);
    int16_t* grown = (int16_t*)vx_realloc(p->adpcm->buffer, (size_t)need * sizeof(int16_t));
    if (grown == nullptr) return;
    p->adpcm->buffer = grown;
    p->adpcm->capacity = (int32_t)need;
}

// Compressed jumps: the decoder goes to the block start and decodes up to the frame.
void adpcmJump(SamplePlayer* p, int frame)
{
    SamplePlayerADPCM* a = p->adpcm;
    int ch = channelsOf(p);
    int frameBytes = 2 * ch;
    // Samples still waiting belong to the old position.
    a->waiting = 0;
    // The decoder is addressed in bytes of decoded PCM, two per sample.
    IMAADPCM_seek(&a->decoder, frame * frameBytes);
    int perBlock = IMAADPCM_decodedSize(&a->decoder, IMAADPCM_getBlockSize(&a->decoder));
    if (perBlock <= 0 || a->capacity < ch) return;
    // Rounds down to the first frame of the block. With 1010 decoded bytes per mono block, frame
    // 1200 is byte 2400, in the block that starts at byte 2020, frame 1010; 190 frames are then
    // skipped.
    int blockStart = (int)((int64_t)frame * frameBytes / perBlock * perBlock / frameBytes);
    int skip = (frame - blockStart) * ch;  // samples
    // Whole frames only, so that a stereo pair is never split between two chunks.
    int chunk = a->capacity - a->capacity % ch;
    while (skip > 0) {
        // The skipped samples are decoded into the buffer only to advance the decoder. They are
        // overwritten later, since waiting stays 0.
        int want = skip < chunk ? skip : chunk;
        int got = IMAADPCM_decode(&a->decoder, a->buffer, want * 2);
        if (got <= 0) break;
        skip -= got / 2;
    }
}

void setPosition(SamplePlayer* p, int frame)
{
    int n = frameCount(p);
    if (frame < 0) frame = 0;
    if (n > 0 && frame >= n) frame = n - 1;
    p->position = frame;
    // Position and decoder must move together, because the first buffered sample has to be the one
    // at the position.
    if (compressed(p)) adpcmJump(p, frame);
}

void restoreVolume(SamplePlayer* p)
{
    p->source.leftVolume = p->leftVolume;
    p->source.rightVolume = p->rightVolume;
    p->playerFlags &= (uint8_t)~kPlayerPlayVolumes;
}

// The scheduled start has come (audio thread).
void beginPlay(SamplePlayer* p)
{
    p->source.flags |= kSourcePlaying;
    p->playerFlags &= (uint8_t)~kPlayerScheduled;
    p->phase = 0;
    // One volume above zero is enough for both to replace the player's own: 0.5 and 0 play on the
    // left only, while 0 and 0 mean the player volume. The flag makes setVolume leave the source
    // alone during this play.
    if (p->playLeftVolume > 0.0f || p->playRightVolume > 0.0f) {
        p->source.leftVolume = p->playLeftVolume;
        p->source.rightVolume = p->playRightVolume;
        p->playerFlags |= kPlayerPlayVolumes;
    } else {
        restoreVolume(p);
    }
    int n = frameCount(p);
    int end = p->pendingRangeEnd != 0 ? p->pendingRangeEnd : n;
    // The end is settled first, since the start is then limited by it; this keeps start <= end.
    if (end > n || end < 0) end = n;
    int start = p->pendingRangeStart;
    if (start < 0) start = 0;
    if (start > end) start = end;
    p->rangeStart = start;
    p->rangeEnd = end;
    p->pendingRangeStart = p->pendingRangeEnd = 0;
    // A step of 0 means none was requested, so it is worked out from the player's rate.
    p->step = p->requestedStep != 0 ? p->requestedStep : sampleRateStep(p, p->rate);
    p->requestedStep = 0;
    p->repeat = p->requestedRepeat;
    // A pending offset of 0 counts as none. Without one, a backward play begins on the last frame
    // of the range.
    int position = p->pendingOffset != 0 ? p->pendingOffset : (p->step >= 0 ? start : end - 1);
    p->pendingOffset = 0;
    setPosition(p, position);
}

// Renders one segment of s frames at buffer offset `at`; the frames
// rendered, or -1 when a compressed sample cannot play at this rate.
int renderSegment(SamplePlayer* p, int32_t* L, int32_t* R, int at, int s, int done, int c, int n)
{
    int32_t startRate = p->step, endRate = p->step;
    if (VXSynthSignal* M = p->rateModulator) {
        // Up to the change frame the modulator's previous value applies, and from there on its new
        // one. A change frame outside the block leaves just the new value.
        float chosen = (done < c && c < n) ? M->previousValue : M->value;
        endRate = toStep((double)chosen * p->step);
        // An interpolating modulator slides from the value the last segment ended on; the others
        // jump at the segment's start.
        if (M->flags & kSignalInterpolate) startRate = toStep((double)p->lastModulatorValue * p->step);
        else startRate = endRate;
        p->lastModulatorValue = chosen;
    }
    // Change of rate per output frame: from 0x10000 to 0x18000 over 256 frames is 128.
    int32_t rateStep = s > 0 ? (int32_t)(((int64_t)endRate - startRate) / s) : 0;
    int32_t lg = SoundLib_capGain(p->source.leftVolume), rg = SoundLib_capGain(p->source.rightVolume);
    int32_t lt = lg, rt = rg;
    // A fade takes exactly one segment, so its flag is cleared here. If both are set, the fade-out
    // comes first and the fade-in waits for the next segment.
    if (p->playerFlags & kPlayerFadeOut) {
        lt = rt = 0;
        p->playerFlags &= (uint8_t)~kPlayerFadeOut;
    } else if (p->playerFlags & kPlayerFadeIn) {
        lt = lg;
        rt = rg;
        lg = rg = 0;
        p->playerFlags &= (uint8_t)~kPlayerFadeIn;
        // A resumed player counts as playing only from here, when its fade-in is rendered.
        p->source.flags |= kSourcePlaying;
    }
    int format = AudioSample_getFormat(p->sample);
    int32_t* right = R ? R + at : nullptr;
    if (!compressed(p)) {
        uint8_t* data;
        AudioSample_getData(p->sample, &data, nullptr, nullptr, nullptr);
        int start = p->rangeStart, end = p->rangeEnd;
        if (startRate > 0 || startRate == 0) {
            // An offset may lie before the range. The renderer refuses positions below its start,
            // so the start is lowered and playback runs on into the range.
            if (p->position < start) start = p->position;
        } else if (p->position >= end) {
            // The mirror case: playing backwards from beyond the range, the end is raised just
            // enough to include the position.
            end = p->position + 1;
            if (end > frameCount(p)) end = frameCount(p);
        }
        return SoundSource_renderSampleData(L + at, right, s, data, start, end, &p->position, format, startRate,
                                            rateStep, &p->phase, &lg, lt, &rg, rt);
    }
    // The decoder only runs forward, so compressed samples cannot play backwards or stand still.
    if (startRate <= 0 || endRate <= 0) return -1;
    // Decode ahead and render from the buffer, positions relative to the current one.
    SamplePlayerADPCM* a = p->adpcm;
    const int ch = channelsOf(p);
    int rendered = 0;
    int32_t rate = startRate;
    while (rendered < s) {
        // The average rate times the frames left in the whole block, not just this segment, plus
        // the phase, rounded up, plus one frame for interpolation.
        int64_t need = (int64_t)ch * (((((int64_t)startRate + endRate) / 2 * (n - done) + p->phase + 0xFFFF) >> 16) + 1);
        if (need > a->capacity) need = a->capacity - a->capacity % ch;
        if (a->waiting < need) {
            int want = (int)need - a->waiting;
            want -= want % ch;
            int got = IMAADPCM_decode(&a->decoder, a->buffer + a->waiting, want * 2);
            if (got > 0) a->waiting += got / 2;
        }
        // Fewer frames than needed may be waiting, at the end of the data or with a full buffer.
        // The loop plays those and decodes again.
        int have = a->waiting / ch;
        int left = p->rangeEnd - p->position;
        int end = have < left ? have : left;
        if (end <= 0) break;
        int rel = 0;
        // Gains, phase and rate carry over from piece to piece. The renderer spreads the remaining
        // gain change over s - rendered frames, so a fade split into pieces still ends with the
        // segment.
        int k = SoundSource_renderSampleData(L + at + rendered, right ? right + rendered : nullptr, s - rendered,
                                             (const uint8_t*)a->buffer, 0, end, &rel, format, rate, rateStep,
                                             &p->phase, &lg, lt, &rg, rt);
        rate += rateStep * k;
        rendered += k;
        if (rel > 0) {
            // Played frames are dropped and the rest moves to the front, which keeps the first
            // sample at the position.
            a->waiting -= rel * ch;
            memmove(a->buffer, a->buffer + rel * ch, (size_t)a->waiting * sizeof(int16_t));
            p->position += rel;
        }
        // Neither output nor source moved, so another turn would loop forever.
        if (k == 0 && rel == 0) break;
        if (end == left && rel >= end) break;  // the range ended
    }
    return rendered;
}

// The range ended for a playing player: true to go on with the block.
bool endOfRange(SamplePlayer* p, bool emptyPass)
{
    // A repeat of 1 marks the last pass. An empty pass or an empty range also ends the play, as
    // repeating it would never fill the block.
    if (p->repeat == 1 || emptyPass || p->rangeEnd <= p->rangeStart) {
        p->pendingRangeStart = 0;
        p->source.flags &= (uint8_t)~kSourcePlaying;
        restoreVolume(p);
        if (p->source.finish) p->source.finish(&p->source, p->source.finishUserdata);
        return false;
    }
    if (p->repeat == -1) {
        p->step = -p->step;
        // The forward pass ended one past the last frame, so turning back steps inside the range
        // again.
        if (p->step < 0 && p->position >= p->rangeEnd) p->position = p->rangeEnd - 1;
    } else {
        // Counts down to 1, so 3 gives three passes; 0 is left alone and repeats forever.
        if (p->repeat > 1) --p->repeat;
        setPosition(p, p->step >= 0 ? p->rangeStart : p->rangeEnd - 1);
    }
    // Called after the position or direction is set for the next pass, so changes made by the
    // callback are not overwritten here.
    if (p->loopCallback) p->loopCallback(p, p->loopUserdata);
    return true;
}

}  // namespace

extern "C" {

void SamplePlayer_init(SamplePlayer* p)
{
    if (p == nullptr) return;
    // Meant for fresh memory: a sample or decoder already held would be overwritten, not released.
    memset(p, 0, sizeof *p);
    SoundSource_init(&p->source, SamplePlayer_render, SamplePlayer_free);
    p->rate = 1.0f;
    p->leftVolume = p->rightVolume = 1.0f;
}

void SamplePlayer_free(SoundSource* source)
{
    // The cast relies on source being the first member of SamplePlayer. The player's own memory is
    // not freed here.
    SamplePlayer* p = (SamplePlayer*)source;
    if (p == nullptr) return;
    if (p->source.flags & kSourceInChannel) SoundLib_removeSource(&p->source);
    Lock g(soundLib.mutex);
    AudioSample_release(p->sample);
    p->sample = nullptr;
    freeADPCM(p);
}

void SamplePlayer_setSample(SamplePlayer* p, AudioSample* sample)
{
    if (p == nullptr) { platform_reportNullArgument("SamplePlayer_setSample", "p"); return; }
    if (sample == nullptr) { platform_reportNullArgument("SamplePlayer_setSample", "s"); return; }
    Lock g(soundLib.mutex);
    // Retained before the old one is released, so setting the same sample again cannot drop its
    // last reference.
    AudioSample_retain(sample);
    AudioSample* old = p->sample;
    p->sample = sample;
    p->rate = 1.0f;
    int format = AudioSample_getFormat(sample);
    if (format & 1) p->source.flags |= kSourceStereo;
    else p->source.flags &= (uint8_t)~kSourceStereo;
    AudioSample_release(old);
    if (!SoundFormat_isADPCM(format)) {
        freeADPCM(p);
        return;
    }
    int ch = (format & 1) + 1;
    if (p->adpcm == nullptr) {
        p->adpcm = (SamplePlayerADPCM*)vx_calloc(1, sizeof(SamplePlayerADPCM));
        if (p->adpcm == nullptr) return;
        int out = SoundLib_getSampleRate();
        // Samples that 512 output frames consume at rate 1: a 22050 Hz mono sample on a 44100 Hz
        // output gets 256. Faster rates grow the buffer in reserveDecodeBuffer.
        int64_t capacity = out > 0 ? (int64_t)ch * sample->sampleRate * 512 / out : 512;
        if (capacity < ch * 2) capacity = ch * 2;
        if (capacity > (1 << 22)) capacity = 1 << 22;
        p->adpcm->buffer = (int16_t*)vx_malloc((size_t)capacity * sizeof(int16_t));
        p->adpcm->capacity = p->adpcm->buffer ? (int32_t)capacity : 0;
    }
    uint8_t* data;
    uint32_t length;
    AudioSample_getData(sample, &data, nullptr, nullptr, &length);
    IMAADPCM_initDecoder(&p->adpcm->decoder, data, (int)length, ch == 2);
    p->adpcm->waiting = 0;
}

AudioSample* SamplePlayer_getSample(SamplePlayer* p) { return p ? p->sample : nullptr; }

void SamplePlayer_play(SamplePlayer* p, int repeat, uint32_t startFrame, float left, float right, float rate)
{
    if (p == nullptr) { platform_reportNullArgument("SamplePlayer_play", "p"); return; }
    if (p->sample == nullptr) { platform_reportNullArgument("SamplePlayer_play", "p->sample"); return; }
    if (p->sample->length == 0 || frameCount(p) == 0) return;  // not even one whole frame
    // A rate of 0 selects the player's own rate.
    int32_t step = sampleRateStep(p, rate != 0.0f ? rate : p->rate);
    reserveDecodeBuffer(p, step);
    Lock g(soundLib.mutex);
    if (!(p->source.flags & kSourceInChannel)) SoundChannel_addSource(SoundLib_getDefaultChannel(), &p->source);
    // Nothing starts here: the audio thread calls beginPlay once startFrame is reached, or at the
    // next render if it has passed. Until then a play already sounding goes on.
    p->playerFlags |= kPlayerScheduled;
    p->playLeftVolume = left;
    p->playRightVolume = right;
    p->startFrame = startFrame;
    p->requestedRepeat = repeat;
    p->requestedStep = step;
}

int SamplePlayer_isPlaying(SamplePlayer* p)
{
    if (p == nullptr) return 0;
    Lock g(soundLib.mutex);
    // A start that is due but not yet rendered counts as playing.
    return playing(p) || startHasCome(p);
}

void SamplePlayer_stop(SamplePlayer* p)
{
    if (p == nullptr) { platform_reportNullArgument("SamplePlayer_stop", "p"); return; }
    Lock g(soundLib.mutex);
    bool was = playing(p);
    p->pendingRangeStart = 0;
    p->source.flags &= (uint8_t)~kSourcePlaying;
    p->playerFlags &= (uint8_t)~(kPlayerScheduled | kPlayerPaused | kPlayerFadeIn);
    // The playing flag is already off; this flag alone gets one more segment rendered, down to
    // silence.
    if (was) p->playerFlags |= kPlayerFadeOut;
    restoreVolume(p);
    if (was && p->source.finish) p->source.finish(&p->source, p->source.finishUserdata);
}

void SamplePlayer_setPaused(SamplePlayer* p, int paused)
{
    if (p == nullptr) { platform_reportNullArgument("SamplePlayer_setPaused", "p"); return; }
    Lock g(soundLib.mutex);
    if (paused && !(p->playerFlags & kPlayerPaused)) {
        p->source.flags &= (uint8_t)~kSourcePlaying;
        p->playerFlags |= kPlayerPaused | kPlayerFadeOut;
    } else if (!paused && (p->playerFlags & kPlayerPaused)) {
        p->playerFlags &= (uint8_t)~kPlayerPaused;
        // Only asks for the fade-in; renderSegment sets the playing flag.
        p->playerFlags |= kPlayerFadeIn;
    }
}

void SamplePlayer_setRate(SamplePlayer* p, float rate)
{
    if (p == nullptr) { platform_reportNullArgument("SamplePlayer_setRate", "p"); return; }
    p->rate = rate;
    if (p->sample == nullptr) return;
    int32_t step = sampleRateStep(p, rate);
    reserveDecodeBuffer(p, step);
    Lock g(soundLib.mutex);
    // beginPlay overwrites the step, so when a start is due or nothing plays, the new one has to
    // wait in requestedStep.
    if (!playing(p) || startHasCome(p)) p->requestedStep = step;
    else p->step = step;
}

float SamplePlayer_getRate(SamplePlayer* p) { return p ? p->rate : 0.0f; }

void SamplePlayer_setRateModulator(SamplePlayer* p, VXSynthSignal* signal)
{
    if (p == nullptr) { platform_reportNullArgument("SamplePlayer_setRateModulator", "p"); return; }
    Lock g(soundLib.mutex);
    p->rateModulator = signal;
    // Starting from the signal's current value keeps the first interpolated segment from sliding
    // up from an old one.
    p->lastModulatorValue = signal ? signal->value : 0.0f;
    VXSynthSignal_markInUse(signal);
}

VXSynthSignal* SamplePlayer_getRateModulator(SamplePlayer* p) { return p ? p->rateModulator : nullptr; }

void SamplePlayer_setPlayRange(SamplePlayer* p, int start, int end)
{
    if (p == nullptr) { platform_reportNullArgument("SamplePlayer_setPlayRange", "p"); return; }
    Lock g(soundLib.mutex);
    if (playing(p)) {
        int n = frameCount(p);
        if (end <= 0 || end > n) end = n;
        if (start < 0) start = 0;
        if (start > end) start = end;
        p->rangeStart = start;
        p->rangeEnd = end;
    } else {
        // Kept as given, since beginPlay limits the range to the sample.
        p->pendingRangeStart = start;
        p->pendingRangeEnd = end;
    }
}

void SamplePlayer_setOffset(SamplePlayer* p, int frame)
{
    if (p == nullptr) { platform_reportNullArgument("SamplePlayer_setOffset", "p"); return; }
    if (p->sample == nullptr) return;
    Lock g(soundLib.mutex);
    if (!playing(p) || startHasCome(p)) p->pendingOffset = frame;
    else setPosition(p, frame);
}

int SamplePlayer_getOffset(SamplePlayer* p)
{
    if (p == nullptr || p->sample == nullptr) return 0;
    Lock g(soundLib.mutex);
    return p->position;
}
int SamplePlayer_getLength(SamplePlayer* p) { return p && p->sample ? (int)AudioSample_getLength(p->sample) : 0; }

void SamplePlayer_setLoopCallback(SamplePlayer* p, SamplePlayerCallback callback, void* userdata)
{
    if (p == nullptr) { platform_reportNullArgument("SamplePlayer_setLoopCallback", "p"); return; }
    Lock g(soundLib.mutex);
    p->loopCallback = callback;
    p->loopUserdata = userdata;
}

void SamplePlayer_setVolume(SamplePlayer* p, float left, float right)
{
    if (p == nullptr) { platform_reportNullArgument("SamplePlayer_setVolume", "p"); return; }
    Lock g(soundLib.mutex);
    p->leftVolume = clamp01(left);
    p->rightVolume = clamp01(right);
    // During a play with its own volumes the new ones are only stored; restoreVolume applies them
    // when it ends.
    if (!(p->playerFlags & kPlayerPlayVolumes)) restoreVolume(p);
}

void SamplePlayer_getVolume(SamplePlayer* p, float* left, float* right)
{
    if (p == nullptr) return;
    if (left) *left = p->leftVolume;
    if (right) *right = p->rightVolume;
}

int SamplePlayer_render(SoundSource* source, int32_t* L, int32_t* R, int n)
{
    SamplePlayer* p = (SamplePlayer*)source;
    if (p->sample == nullptr) return 0;
    int c = -1;
    if (p->rateModulator) {
        // Stepped once per block, before it is split, so the change frame counts from the block's
        // start.
        VXSynthSignal_step(p->rateModulator, n);
        c = p->rateModulator->changeFrame;
    }
    const uint32_t now = SoundLib_getCurrentFrame();
    int done = 0, rendered = 0, emptyPasses = 0;
    while (done < n) {
        int segEnd = (done < c && c < n) ? c : n;
        bool scheduled = (p->playerFlags & kPlayerScheduled) != 0;
        if (scheduled) {
            // A signed distance from the current output frame, so it survives the wrap of the
            // frame counter.
            int32_t ahead = (int32_t)(p->startFrame - (now + (uint32_t)done));
            if (ahead <= 0) {
                beginPlay(p);
                continue;
            }
            if (!playing(p)) {  // silent until the start
                // With 256 frames to fill and a start 100 ahead, the first 100 are skipped and the
                // next turn begins the play; a start beyond the block leaves the rest silent.
                if (ahead >= n - done) return rendered > 0;
                done += ahead;
                continue;
            }
            // The previous play sounds right up to the new start.
            if (ahead < segEnd - done) segEnd = done + ahead;
        } else if (!playing(p) && !(p->playerFlags & (kPlayerFadeOut | kPlayerFadeIn))) {
            return rendered > 0;
        }
        int s = segEnd - done;
        int got = renderSegment(p, L, R, done, s, done, c, n);
        if (got < 0) return 0;
        done += got;
        rendered += got;
        // A range that ends exactly with the block is not handled until the next one, where it
        // shows up as an empty pass.
        if (done >= n) return 1;
        if (got == s && segEnd == c) continue;       // the modulator's change frame
        if (got == s && scheduled) continue;          // the start frame
        if (scheduled) {                              // the previous play ran out before the start
            // Marking it stopped sends the next turn to the silent wait above. Neither finish nor
            // the loop callback runs for the play being replaced.
            p->source.flags &= (uint8_t)~kSourcePlaying;
            continue;
        }
        if (!playing(p)) return rendered > 0;         // a fade ended with the range
        // One empty pass is normal when the last block stopped right at the range end. Two in a
        // row mean nothing can play, and the player is ended instead of looping forever.
        emptyPasses = got == 0 ? emptyPasses + 1 : 0;
        if (!endOfRange(p, emptyPasses > 1)) return rendered > 0;
    }
    return 1;
}

}  // extern "C"
