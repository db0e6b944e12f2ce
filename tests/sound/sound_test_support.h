// Shared pieces of the sound tests: a source that renders a scripted signal,
// a block mixer call, and PCM/ADPCM byte builders.
#pragma once
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "sound/SoundLib.h"
#include "foundation/allocator.h"
#include "sound/sound_internal.h"

namespace sndtest {

// A source whose frame i of every block (counted from its creation) is
// value(i); stereo sources add -value on the right. Not reference counted.
struct ScriptSource {
    SoundSource source;
    std::function<int32_t(int64_t)> value;
    int64_t frame = 0;
    int result = 1;
    int renders = 0;
    bool sawRight = false;

    explicit ScriptSource(std::function<int32_t(int64_t)> f, bool stereo = false) : value(std::move(f))
    {
        SoundSource_init(&source, render, nullptr);
        source.refCount = -1;
        if (stereo) source.flags |= kSourceStereo;
    }
    static int render(SoundSource* s, int32_t* left, int32_t* right, int n)
    {
        ScriptSource* me = (ScriptSource*)s;
        ++me->renders;
        me->sawRight = right != nullptr;
        for (int i = 0; i < n; ++i) {
            int32_t v = me->value(me->frame + i);
            left[i] = vxsound::wrapAdd(left[i], v);
            if (right) right[i] = vxsound::wrapAdd(right[i], (s->flags & kSourceStereo) ? -v : v);
        }
        me->frame += n;
        return me->result;
    }
};

struct Block {
    std::vector<int32_t> out = std::vector<int32_t>(2 * kSoundBlockFrames, 0);
    int result = 0;
    int32_t left(int i) const { return out[2 * i]; }
    int32_t right(int i) const { return out[2 * i + 1]; }
};

inline Block mix(int frames = kSoundBlockFrames)
{
    Block b;
    b.result = SoundLib_mix(b.out.data(), frames);
    return b;
}

// A plain signal header driven by hand: value and change frame per block.
struct HandSignal {
    VXSynthSignal signal{};
    std::vector<std::pair<float, int>> script;  // (value, change frame) per block
    size_t next = 0;
    HandSignal()
    {
        VXSynthSignal_init(&signal);
        signal.step = step;
    }
    static float step(VXSynthSignal* s, int)
    {
        HandSignal* me = (HandSignal*)s;
        if (me->next >= me->script.size()) {
            s->changeFrame = -1;
            return s->value;
        }
        auto [v, c] = me->script[me->next++];
        s->previousValue = s->value;
        s->changeFrame = c;
        return v;
    }
};

inline std::string le16(int v) { return std::string{(char)(v & 0xFF), (char)((v >> 8) & 0xFF)}; }
inline std::string le32(uint32_t v)
{
    return std::string{(char)(v & 0xFF), (char)((v >> 8) & 0xFF), (char)((v >> 16) & 0xFF), (char)(v >> 24)};
}

inline std::string pcm16(const std::vector<int16_t>& s)
{
    std::string out;
    for (int16_t v : s) out += le16(v);
    return out;
}

// A ".vxa" file: magic, rate and format, (block size), data.
inline std::string vxaFile(int format, uint32_t rate, const std::string& data, int blockSize = 0)
{
    std::string f = "Vantorix AUD" + le32((rate & 0xFFFFFF) | ((uint32_t)format << 24));
    if (format >= 4) f += le16(blockSize);
    return f + data;
}

}  // namespace sndtest
