// The Standard MIDI File loader's byte-level entry, shared with its fuzz
// target: the same parse over a memory image instead of a bundle file.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "sound/SoundSequence.h"

extern "C" {
// Fills an empty sequence from the bytes of a MIDI file; 1 when all of it was read.
int SoundSequence_loadMIDIBytes(SoundSequence* sequence, const uint8_t* bytes, size_t length);
}
