// AudioSample records: inline, over outside data, or sub-samples that keep
// their parent (and so its data) alive. The reference count lives in the top
// 23 bits of the format word; only a count reaching exactly zero frees.
#include "sound/AudioSample.h"

#include <string.h>

#include "foundation/allocator.h"
#include "sound/IMAADPCM.h"
#include "sound/sound_internal.h"

namespace {

// Manages the life, bytes and frame counts of audio samples. The format, ownership flag and
// reference count share one word, so changes to a live record must mask the part they touch. Code
// that reads the bytes finds them through dataAddress, which hides whether they are inline or
// outside. A sub-sample points into its parent's bytes and holds one reference on it until its own
// release. ADPCM takes its own route: counts come from the block size stored in the data, and
// AudioSample_decompress replaces the data with 16-bit PCM. Counts change by plain arithmetic, so
// threads sharing a sample must serialise.
constexpr uint32_t kOwnsData = 0x100;
// One step of the count, 1 << 9, which leaves the format and ownership bits alone.
constexpr uint32_t kOneReference = 512;

static_assert(sizeof(AudioSample) <= kAudioSampleHeaderSize, "inline data starts at the header size");

// The signed cast makes the shift carry the sign, so one release too many reads as -1 and not as a
// huge count.
int references(const AudioSample* s) { return (int32_t)s->word >> 9; }

uint8_t* dataAddress(AudioSample* s) { return s->data ? s->data : (uint8_t*)s + kAudioSampleHeaderSize; }

uint32_t adpcmBlockSize(AudioSample* s)
{
    const uint8_t* d = dataAddress(s);
    // The first two bytes hold the block size, low byte first: 0x00 0x02 is 512. Data too short
    // for it gives 0, which callers reject before dividing.
    return s->length >= 2 ? (uint32_t)(d[0] | d[1] << 8) : 0;
}

}  // namespace

extern "C" {

// Meant for a fresh record: it sets the count to 1 and drops any data pointer without freeing it.
// The bytes behind the header are not touched.
void AudioSample_init(AudioSample* s, uint32_t length, int format, uint32_t rate)
{
    if (s == nullptr) return;
    s->word = (uint32_t)(format & 0xFF) | kOneReference;
    s->capacity = (int32_t)length;
    s->sampleRate = rate;
    s->parent = nullptr;
    s->data = nullptr;
    s->length = length;
}

// When ownsData is set, the data must come from the vx_ heap, because release hands it to vx_free.
void AudioSample_initWithData(AudioSample* s, uint8_t* data, int format, uint32_t rate, uint32_t length,
                              int ownsData)
{
    if (s == nullptr) return;
    s->word = (uint32_t)(format & 0xFF) | kOneReference | (ownsData ? kOwnsData : 0);
    s->capacity = 0;
    s->sampleRate = rate;
    s->parent = nullptr;
    s->data = data;
    s->length = length;
}

size_t AudioSample_sizeForDataLength(uint32_t length) { return kAudioSampleHeaderSize + (size_t)length; }

void AudioSample_retain(AudioSample* s)
{
    if (s) s->word += kOneReference;
}

void AudioSample_release(AudioSample* s)
{
    if (s == nullptr) return;
    s->word -= kOneReference;
    if (references(s) != 0) return;
    // Reached only when the last reference goes. Drops the reference taken in
    // AudioSample_newSubsample, which can in turn free the parent and so on up the chain.
    if (s->parent) AudioSample_release(s->parent);
    if ((s->word & kOwnsData) && s->data) vx_free(s->data);
    vx_free(s);
}

int AudioSample_getFormat(AudioSample* s) { return s ? (int)(s->word & 0xFF) : 0; }

void AudioSample_getData(AudioSample* s, uint8_t** data, int* format, uint32_t* rate, uint32_t* length)
{
    if (s == nullptr) return;
    if (data) *data = dataAddress(s);
    if (format) *format = (int)(s->word & 0xFF);
    if (rate) *rate = s->sampleRate;
    if (length) *length = s->length;
}

void AudioSample_setData(AudioSample* s, uint8_t* data, int format, uint32_t rate, uint32_t length, int ownsData)
{
    // The test looks at the new format, not at the one the sample has now.
    if (s == nullptr || SoundFormat_isADPCM(format)) return;
    // Passing the current pointer again must not free it, since it is about to be stored.
    if ((s->word & kOwnsData) && s->data && s->data != data) vx_free(s->data);
    // Clears bits 0-8 only, so the reference count survives.
    s->word = (s->word & ~0x1FFu) | (uint32_t)(format & 0xFF) | (ownsData ? kOwnsData : 0);
    s->sampleRate = rate;
    s->data = data;
    s->length = length;
}

uint32_t AudioSample_getFrameCount(AudioSample* s)
{
    if (s == nullptr) return 0;
    int format = (int)(s->word & 0xFF);
    if (!SoundFormat_isADPCM(format)) return s->length / (uint32_t)SoundFormat_bytesPerFrame(format & 3);
    uint32_t B = adpcmBlockSize(s);
    if (s->length < 3 || B < (format == 5 ? 9u : 5u)) return 0;
    int64_t D = (int64_t)s->length - 2;
    // Rounds up to whole blocks: 1024 bytes in blocks of 512 give 2, 1025 give 3.
    int64_t N = ((int64_t)s->length - 3) / B + 1;
    // The formula matches 4 header bytes per channel, with the header itself yielding one frame.
    // For 1024 bytes in 512-byte blocks, mono gives 2048 - 14 = 2034 and stereo 1024 - 14 = 1010.
    int64_t frames = format == 4 ? 2 * D - 7 * N : D - 7 * N;
    // A very short block can go below zero: 3 mono bytes give 6 - 7 = -1, reported as 0.
    return frames > 0 ? (uint32_t)frames : 0;
}

uint32_t AudioSample_getLength(AudioSample* s)
{
    if (s == nullptr) return 0;
    int format = (int)(s->word & 0xFF);
    if (!SoundFormat_isADPCM(format) || vx_gameSDKVersion >= 11200) return AudioSample_getFrameCount(s);
    uint32_t B = adpcmBlockSize(s);
    if (s->length < 3 || B < (format == 5 ? 9u : 5u)) return 0;
    int64_t D = (int64_t)s->length - 2;
    int64_t N = ((int64_t)s->length - 3) / B + 1;
    // Kept different on purpose for games below the SDK limit: the same 1024 bytes count as 2020
    // mono and 2034 stereo here.
    int64_t frames = format == 4 ? 2 * (D - 7 * N) : 2 * D - 7 * N;
    return frames > 0 ? (uint32_t)frames : 0;
}

// Takes frames start up to but not including end. A start past the data gives null, while a late
// end is cut: 400 to 600 of a 500-frame sample yields 100 frames.
AudioSample* AudioSample_newSubsample(AudioSample* parent, int start, int end)
{
    if (parent == nullptr || start < 0 || start >= end) return nullptr;
    int format = (int)(parent->word & 0xFF);
    uint64_t F = (uint64_t)SoundFormat_bytesPerFrame(format);
    if ((uint64_t)start * F >= parent->length) return nullptr;
    uint64_t last = (uint64_t)end;
    if ((uint64_t)end * F > parent->length) last = parent->length / F;
    AudioSample* s = (AudioSample*)vx_malloc(kAudioSampleHeaderSize);
    if (s == nullptr) return nullptr;
    AudioSample_initWithData(s, dataAddress(parent) + start * F, format, parent->sampleRate,
                             (uint32_t)((last - (uint64_t)start) * F), 0);
    // Retained only once the allocation has succeeded, so the failure path has nothing to undo.
    AudioSample_retain(parent);
    s->parent = parent;
    return s;
}

// PCM input returns 1 unchanged. On failure the sample is left as it was, because its fields
// change only after decoding.
int AudioSample_decompress(AudioSample* s)
{
    if (s == nullptr) return 0;
    int format = (int)(s->word & 0xFF);
    if (!SoundFormat_isADPCM(format)) return 1;
    int channels = format == 5 ? 2 : 1;
    size_t bytes = (size_t)channels * AudioSample_getFrameCount(s) * 2;
    // Keeps the size within int, which the decoder call and the progress counter use.
    if (bytes > 0x7FFFFFF0u) return 0;
    // Asks for at least one byte, so a null result can only mean failure.
    uint8_t* pcm = (uint8_t*)vx_malloc(bytes ? bytes : 1);
    if (pcm == nullptr) return 0;
    IMAADPCMDecoder d;
    IMAADPCM_initDecoder(&d, dataAddress(s), (int)s->length, channels == 2);
    int done = 0;
    while ((size_t)done < bytes) {
        int n = IMAADPCM_decode(&d, (int16_t*)(pcm + done), (int)(bytes - (size_t)done));
        // Without this exit a decoder that makes no progress would loop forever.
        if (n <= 0) break;
        done += n;
    }
    IMAADPCM_deinit(&d);
    if ((size_t)done < bytes) memset(pcm + done, 0, bytes - (size_t)done);  // a bad block keeps what came before
    // The old data is the decoder's input, so it may be freed only now.
    if ((s->word & kOwnsData) && s->data) vx_free(s->data);
    // Format 4 becomes 2 and 5 becomes 3, the 16-bit layouts with the same channels; the reference
    // count is kept.
    s->word = (s->word & ~0x1FFu) | (uint32_t)(format - 2) | kOwnsData;
    s->data = pcm;
    s->length = (uint32_t)bytes;
    return 1;
}

}  // extern "C"
