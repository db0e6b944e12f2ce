// Standard MIDI Files from outside: the input is a file's bytes, loaded into
// a fresh sequence and then walked (lengths, note lookups, one played block)
// so that whatever the loader built is also sound to use.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "sound/SoundLib.h"
#include "sound/SoundSequence.h"
#include "sound/midifile_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SoundSequence seq;
    SoundSequence_init(&seq);
    SoundSequence_loadMIDIBytes(&seq, data, size);
    SoundSequence_getLength(&seq);
    for (int i = 0; i < SoundSequence_getTrackCount(&seq); ++i) {
        SequenceTrack* t = SoundSequence_getTrackAtIndex(&seq, i);
        if (t == nullptr) continue;
        SequenceTrack_getIndexForStep(t, 100);
        SequenceTrack_getPolyphony(t);
    }
    SoundSequence_setStep(&seq, 0, 0);
    SoundSequence_free(&seq);
    return 0;
}
