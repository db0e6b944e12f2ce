// The sound sub-tables that live in their own files, and what they share.
#pragma once
#include "gameapi/gameapi_internal.h"

extern const VXApiSynth gameapi_soundSynth;
extern const VXApiSequence gameapi_soundSequence;
extern const VXApiEffect gameapi_soundEffect;
extern const VXApiLFO gameapi_soundLFO;
extern const VXApiEnvelope gameapi_soundEnvelope;
extern const VXApiControlSignal gameapi_soundControlSignal;
extern const VXApiTrack gameapi_soundTrack;
extern const VXApiInstrument gameapi_soundInstrument;
extern const VXApiSignal gameapi_soundSignal;

// Out of its channel, then the game's reference released; null ignored.
void gameapi_freeSource(SoundSource* source);

// The game's render callback mixed into the engine's accumulators (the
// custom generator's adapter); exposed for tests. At most `frames` samples
// are mixed, whatever the game answers.
int gameapi_mixGeneratorOutput(int32_t* accumulator, const int32_t* scratch, int count, int frames, int32_t start,
                               int32_t end);
