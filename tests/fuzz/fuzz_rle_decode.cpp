// RLEDecoder over arbitrary data, decoded in slices whose sizes come from
// the first bytes; the buffers are exact-size allocations.
#include "foundation/RLEDecoder.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    int slices = 1 + data[0] % 16;
    int sliceBytes = 1 + data[1] % 64;
    size_t n = size - 2;
    uint8_t* copy = (uint8_t*)malloc(n ? n : 1);
    memcpy(copy, data + 2, n);
    RLEDecoder d;
    RLEDecoder_init(&d, copy, (int32_t)n, data[0] >> 7);
    for (int i = 0; i < slices; ++i) {
        uint8_t* row = (uint8_t*)malloc((size_t)sliceBytes);
        int r = RLEDecoder_decodeRow(&d, row, sliceBytes);
        if ((r != 0 && r != 1) || d.pending < 0 || d.data > d.end)
            abort();
        free(row);
    }
    while (RLEDecoder_nextRun(&d) > 0) {
    }
    free(copy);
    return 0;
}
