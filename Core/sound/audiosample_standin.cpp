// Stand-in for the sound engine's AudioSample header until it lands: the
// fields the asset loader touches (format, reference count, capacity, rate,
// data pointer, length) in a header of at most 44 bytes, inline data behind
// it. Weak, so the real functions replace all three together.
#include <stddef.h>
#include <stdint.h>

namespace {
struct StandinSample {
    uint32_t word;     // format in the low 8 bits, references from bit 9
    int32_t capacity;
    uint32_t rate;
    void* parent;
    uint8_t* data;     // null: inline behind the 44-byte header
    uint32_t length;
};
static_assert(sizeof(StandinSample) <= 44, "the record's header is 44 bytes");
} // namespace

extern "C" {

__attribute__((weak)) void AudioSample_init(void* sample, uint32_t length, int format, uint32_t rate)
{
    StandinSample* s = (StandinSample*)sample;
    s->word = (uint32_t)(format & 0xFF) | 512u;
    s->capacity = (int32_t)length;
    s->rate = rate;
    s->parent = nullptr;
    s->data = nullptr;
    s->length = length;
}

__attribute__((weak)) void AudioSample_setData(void* sample, uint8_t* data, int format, uint32_t rate, uint32_t length,
                                               int ownsData)
{
    StandinSample* s = (StandinSample*)sample;
    if (format == 4 || format == 5) // ADPCM data is refused
        return;
    s->word = (s->word & ~0x1FFu) | (uint32_t)(format & 0xFF) | (ownsData ? 0x100u : 0);
    s->rate = rate;
    s->data = data;
    s->length = length;
}

__attribute__((weak)) void AudioSample_getData(void* sample, uint8_t** data, int* format, uint32_t* rate,
                                               uint32_t* length)
{
    StandinSample* s = (StandinSample*)sample;
    if (data) *data = s->data ? s->data : (uint8_t*)sample + 44;
    if (format) *format = (int)(s->word & 0xFF);
    if (rate) *rate = s->rate;
    if (length) *length = s->length;
}
}
