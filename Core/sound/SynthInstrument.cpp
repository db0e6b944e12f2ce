// Instruments: voice choice (free, released longest ago, oldest sounding
// note; on equal frames the earlier voice wins), rendering each busy voice
// under the instrument's volumes, and the finish when the last voice falls
// silent. Voice array changes take the sound mutex; rendering allocates nothing.
#include "sound/SynthInstrument.h"

#include <math.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "sound/sound_internal.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Turns a set of VXSynth voices into one SoundSource that plays notes. Starting a note picks an
// InstrumentVoice, starts its synth and stores the note in currentNote; the voice stays taken
// through its release until render finds the synth done and sets currentNote back to 0. The play
// and note-off calls stamp each voice with the current frame, and the next choice of voice
// compares those stamps. Render and free receive a SoundSource pointer and cast it back, so source
// must stay the first member of SynthInstrument.
bool nullInstrument(SynthInstrument* i, const char* function)
{
    if (i != nullptr) return false;
    platform_reportNullArgument(function, "inst");
    return true;
}

// The signed difference keeps the order right when the frame counter wraps: a = 5 and b =
// 0xFFFFFFFB give 10, so a is later. It holds while the two frames are less than 2^31 apart.
inline int32_t since(uint32_t a, uint32_t b) { return (int32_t)(a - b); }

}  // namespace

extern "C" {

void SynthInstrument_init(SynthInstrument* i)
{
    if (i == nullptr) return;
    SoundSource_init(&i->source, SynthInstrument_render, SynthInstrument_free);
    i->source.flags |= kSourceStereo;
    // The pointer is overwritten, not freed, so init belongs on a fresh instrument and not on one
    // that already has voices.
    i->voices = nullptr;
    i->voiceCount = 0;
    i->transpose = 0.0f;
    i->pitchBendRange = 12.0f;
}

SynthInstrument* SynthInstrument_new(void)
{
    SynthInstrument* i = (SynthInstrument*)vx_calloc(1, sizeof(SynthInstrument));
    if (i) SynthInstrument_init(i);
    return i;
}

// Returns 1 when the voice was added, and 0 for a null argument, a synth that already sits in a
// channel, or no memory.
int SynthInstrument_addVoice(SynthInstrument* i, VXSynth* synth, float lowest, float highest, float transpose)
{
    if (i == nullptr || synth == nullptr || (synth->source.flags & kSourceInChannel)) return 0;
    // The larger array is allocated before anything is changed, so a failure leaves both the
    // instrument and the synth as they were.
    auto* grown = (InstrumentVoice*)vx_malloc(sizeof(InstrumentVoice) * (size_t)(i->voiceCount + 1));
    if (grown == nullptr) return 0;
    Lock g(soundLib.mutex);
    for (int k = 0; k < i->voiceCount; ++k) grown[k] = i->voices[k];
    InstrumentVoice& v = grown[i->voiceCount];
    // This reference and the flag set below are both given back in SynthInstrument_free. The flag
    // also makes a second addVoice with the same synth return 0.
    SoundSource_retain(&synth->source);
    synth->source.flags |= kSourceInChannel;
    v.synth = synth;
    v.noteOnFrame = v.noteOffFrame = 0;
    v.lowestNote = lowest;
    v.highestNote = highest;
    v.transpose = transpose;
    v.currentNote = 0.0f;
    vx_free(i->voices);
    i->voices = grown;
    ++i->voiceCount;
    return 1;
}

VXSynth* SynthInstrument_playMIDINote(SynthInstrument* i, float n, float velocity, float length, uint32_t when)
{
    if (nullInstrument(i, "SynthInstrument_playMIDINote")) return nullptr;
    Lock g(soundLib.mutex);
    const uint32_t now = SoundLib_getCurrentFrame();
    InstrumentVoice* chosen = nullptr;
    for (int k = 0; k < i->voiceCount; ++k) {
        InstrumentVoice* v = &i->voices[k];
        if (!(v->lowestNote <= n && n <= v->highestNote)) continue;
        // A free voice ends the search at once, even if a released voice was already picked
        // further up the array.
        if (v->currentNote == 0.0f) {
            chosen = v;
            break;
        }
        // The release must lie before the current frame, so a voice let go in this very frame is
        // not taken here.
        if (v->noteOffFrame != 0 && since(v->noteOffFrame, now) < 0 &&
            (chosen == nullptr || since(v->noteOffFrame, chosen->noteOffFrame) < 0))
            chosen = v;
    }
    // Reached only when no voice in range is free or was released before this frame.
    if (chosen == nullptr)
        for (int k = 0; k < i->voiceCount; ++k) {
            InstrumentVoice* v = &i->voices[k];
            if (!(v->lowestNote <= n && n <= v->highestNote)) continue;
            // Notes begun in this same frame are not stolen, so a chord does not eat itself: with
            // three free voices in range, a fourth note in one frame gets null.
            if (since(v->noteOnFrame, now) < 0 && (chosen == nullptr || since(v->noteOnFrame, chosen->noteOnFrame) < 0))
                chosen = v;
        }
    if (chosen == nullptr) return nullptr;
    // Note 69 is 440 Hz and 12 half steps double it; note 60 without transposes gives 440 *
    // 2^(-9/12), about 261.6 Hz. The transposes change only the pitch: the range test and
    // currentNote use n as given, so noteOff takes the same number as the play call.
    double f = 440.0 * exp2(((double)n + chosen->transpose + i->transpose - 69.0) / 12.0);
    VXSynth_playNote(chosen->synth, (float)f, velocity, length, when);
    // Zero marks the note as held; a stamp left from the previous note would make this voice look
    // released.
    chosen->noteOffFrame = 0;
    chosen->noteOnFrame = now;
    chosen->currentNote = n;
    i->source.flags |= kSourcePlaying;
    return chosen->synth;
}

VXSynth* SynthInstrument_playNote(SynthInstrument* i, float frequency, float velocity, float length, uint32_t when)
{
    if (nullInstrument(i, "SynthInstrument_playNote")) return nullptr;
    float l = 12.0f * log2f(frequency);
    // The constant is 12 * log2(440) - 69, so 440 Hz becomes note 69 and 880 Hz note 81. Other
    // frequencies give fractional notes, which are range-checked and stored as they are.
    float note = (float)((double)l - 36.376316562);
    return SynthInstrument_playMIDINote(i, note, velocity, length, when);
}

void SynthInstrument_setPitchBendRange(SynthInstrument* i, float halfSteps)
{
    if (nullInstrument(i, "SynthInstrument_setPitchBendRange")) return;
    // Voices keep their present bend; the new range counts from the next setPitchBend.
    i->pitchBendRange = halfSteps;
}

void SynthInstrument_setPitchBend(SynthInstrument* i, float bend)
{
    if (nullInstrument(i, "SynthInstrument_setPitchBend")) return;
    // With the default range of 12, a bend of 0.5 raises every voice by 6 half steps.
    for (int k = 0; k < i->voiceCount; ++k) VXSynth_setTranspose(i->voices[k].synth, bend * i->pitchBendRange);
}

void SynthInstrument_setTranspose(SynthInstrument* i, float halfSteps)
{
    if (nullInstrument(i, "SynthInstrument_setTranspose")) return;
    // Read when a note starts, so notes already sounding keep their pitch.
    i->transpose = halfSteps;
}

void SynthInstrument_noteOff(SynthInstrument* i, float note, uint32_t when)
{
    if (nullInstrument(i, "SynthInstrument_noteOff")) return;
    Lock g(soundLib.mutex);
    const uint32_t now = SoundLib_getCurrentFrame();
    for (int k = 0; k < i->voiceCount; ++k) {
        InstrumentVoice* v = &i->voices[k];
        // The match is exact, and several voices may hold the same note; all of them are released.
        // currentNote stays set so that render goes on playing the release.
        if (v->currentNote != note) continue;
        VXSynth_noteOff(v->synth, when);
        // The stamp is the frame of this call, not the frame given in when.
        v->noteOffFrame = now;
    }
}

void SynthInstrument_allNotesOff(SynthInstrument* i, uint32_t when)
{
    if (nullInstrument(i, "SynthInstrument_allNotesOff")) return;
    Lock g(soundLib.mutex);
    const uint32_t now = SoundLib_getCurrentFrame();
    for (int k = 0; k < i->voiceCount; ++k) {
        VXSynth_noteOff(i->voices[k].synth, when);
        // Free voices are stamped too, which does no harm: the choice looks at currentNote first,
        // and a new note clears the stamp.
        i->voices[k].noteOffFrame = now;
    }
}

int SynthInstrument_activeVoiceCount(SynthInstrument* i)
{
    if (nullInstrument(i, "SynthInstrument_activeVoiceCount")) return 0;
    Lock g(soundLib.mutex);
    int count = 0;
    for (int k = 0; k < i->voiceCount; ++k) count += VXSynth_isPlaying(i->voices[k].synth);
    return count;
}

int SynthInstrument_render(SoundSource* source, int32_t* left, int32_t* right, int frames)
{
    SynthInstrument* i = (SynthInstrument*)source;
    if (nullInstrument(i, "SynthInstrument_render")) return 0;
    int result = 0;
    bool sounding = false;
    for (int k = 0; k < i->voiceCount; ++k) {
        InstrumentVoice* v = &i->voices[k];
        if (v->currentNote == 0.0f) continue;
        VXSynth* s = v->synth;
        // The synth renders with the volumes in its own source, so they are multiplied by the
        // instrument's for this one call, 0.5 and 0.5 giving 0.25, and put back after. Left in
        // place, the product would shrink with every block.
        float l = s->source.leftVolume, r = s->source.rightVolume;
        s->source.leftVolume = l * i->source.leftVolume;
        s->source.rightVolume = r * i->source.rightVolume;
        result |= s->source.render(&s->source, left, right, frames);
        s->source.leftVolume = l;
        s->source.rightVolume = r;
        // A synth that is not playing but whose current.start is still set keeps its voice, so a
        // waiting note does not lose it.
        if (VXSynth_isPlaying(s)) sounding = true;
        else if (s->current.start == kSynthNoNote) v->currentNote = 0.0f;
    }
    // The flag is cleared together with the call, so finish does not fire again in the silent
    // blocks that follow.
    if ((i->source.flags & kSourcePlaying) && !sounding && i->source.finish) {
        i->source.finish(&i->source, i->source.finishUserdata);
        i->source.flags &= (uint8_t)~kSourcePlaying;
    }
    return result;
}

void SynthInstrument_free(SoundSource* source)
{
    SynthInstrument* i = (SynthInstrument*)source;
    if (i == nullptr) return;
    for (int k = 0; k < i->voiceCount; ++k) {
        VXSynth* s = i->voices[k].synth;
        // The flag is cleared before the release, since the release may drop the last reference to
        // the synth.
        s->source.flags &= (uint8_t)~kSourceInChannel;
        SoundSource_release(&s->source);
    }
    // Only the array is freed here, not the instrument itself. Resetting the pointer and the count
    // makes a second call do nothing.
    vx_free(i->voices);
    i->voices = nullptr;
    i->voiceCount = 0;
}

}  // extern "C"
