// A probe generator for voice, instrument and sequence tests: it adds a
// constant and records the absolute frame at which each note began to sound.
#pragma once
#include <vector>

#include "sound/VXSynth.h"
#include "sound_test_support.h"

namespace sndtest {

struct Probe {
    std::vector<uint32_t> starts;   // played-frame time of each note's first frame
    std::vector<float> notes;       // note numbers given to note-on
    std::vector<uint32_t> increments;
    int releases = 0;
    bool fresh = false;
    int32_t value = 0x100000;

    void attach(VXSynth* v)
    {
        VXSynthGenerator g{};
        g.render = [](VXSynthGenerator* g, int32_t* L, int32_t* R, int n, uint32_t inc, int32_t, int32_t l0, int32_t l1,
                      int32_t r0, int32_t r1) {
            Probe* p = (Probe*)g->state;
            if (p->fresh) {
                p->starts.push_back(SoundLib_getCurrentFrame() + (uint32_t)(L - soundLib.left));
                p->increments.push_back(inc);
                p->fresh = false;
            }
            for (int i = 0; i < n; ++i) {
                L[i] = vxsound::addScaled(L[i], p->value, (int32_t)(l0 + ((int64_t)l1 - l0) * i / n));
                if (R) R[i] = vxsound::addScaled(R[i], p->value, (int32_t)(r0 + ((int64_t)r1 - r0) * i / n));
            }
            return 1;
        };
        g.noteOn = [](VXSynthGenerator* g, float note, float, float) {
            Probe* p = (Probe*)g->state;
            p->fresh = true;
            p->notes.push_back(note);
        };
        g.release = [](VXSynthGenerator* g, int) { ++((Probe*)g->state)->releases; };
        g.dealloc = [](VXSynthGenerator* g) { g->state = nullptr; };  // the test owns the probe
        g.state = this;
        VXSynth_setGeneratorCallbacks(v, &g);
    }
};

// Mixes whole blocks until the played-frame counter reaches `frame`.
inline void mixUntil(uint32_t frame)
{
    while (SoundLib_getCurrentFrame() + kSoundBlockFrames <= frame) mix();
}

}  // namespace sndtest
