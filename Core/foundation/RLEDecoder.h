// RLEDecoder: unpacks the one-bit run-length coding of the built-in
// pictures into packed pixels (eight a byte, first pixel in the top bit,
// colour 1 = set bit). Data: a colour byte, then groups of a 5-bit field
// width w, an 11-bit run count - 1 and the w-bit fields (run f + 1 pixels,
// most significant bit first), zero-padded to a byte. Runs alternate in
// colour. The decoder keeps its place, so a picture can be unpacked in
// slices. The data is outside input: it is never read past its end.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RLEDecoder {
    const uint8_t* data; // next byte to read
    const uint8_t* end;
    int32_t  width;         // field width of the current group
    int32_t  runsLeft;      // runs of the current group not yet read
    int32_t  bitsAvailable; // bits held in the accumulator
    uint32_t accumulator;   // bits read and not used, right-aligned
    int32_t  colour;        // of the current run; non-zero draws set bits, bit 0 flips per run
    int32_t  pending;       // pixels of the current run still due
} RLEDecoder;

void RLEDecoder_init(RLEDecoder* d, const uint8_t* data, int32_t length, int32_t startColour);
// Length of the next run (at least 1), or 0 when no run is left.
int32_t RLEDecoder_nextRun(RLEDecoder* d);
// Fills length bytes with the next length * 8 pixels. 1 when the buffer
// ends on a run boundary or the runs ran out (the rest then takes the
// current colour); 0 when a run continues past it.
int RLEDecoder_decodeRow(RLEDecoder* d, uint8_t* buffer, int32_t length);

#ifdef __cplusplus
}
#endif
