// zlib sections from outside: one-shot inflation into a claimed size and
// the streaming reader with input arriving in pieces of any size.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "foundation/compressed_reader.h"

namespace {

// Sends the same bytes down three paths: one-shot inflation, streaming inflation and the raw input
// reader below them. Each path gets its own Input, so it starts at position 0. The first four
// bytes choose the claimed size, the source's piece size and the streaming buffer size.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos;
    uint8_t piece; // largest read the source gives at once (0: all asked for)
};

int readInput(void* h, void* buf, unsigned int len)
{
    Input* in = (Input*)h;
    size_t n = in->size - in->pos;
    if (n > len)
        n = len;
    if (in->piece != 0 && n > in->piece)
        n = in->piece;
    memcpy(buf, in->data + in->pos, n);
    in->pos += n;
    // Gives 0 once the data is used up, which is how the source signals its end.
    return (int)n;
}

int tellInput(void* h) { return (int)((Input*)h)->pos + 32; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t claimed = (uint32_t)(data[0] | data[1] << 8) % 65536;
    uint8_t piece = data[2];
    uint8_t streamBlock = data[3];
    data += 4;
    size -= 4;

    std::vector<uint8_t> out(claimed);
    Input in = { data, size, 0, piece };
    vx_reader r = { &in, readInput, nullptr };
    vx_readCompressedBlock((unsigned int)size, out.data(), claimed, &r);

    Input s = { data, size, 0, piece };
    vx_reader sr = { &s, readInput, tellInput };
    if (vx_readcompressed_start((unsigned int)size) == 0) {
        // One is added so that the buffer holds 1 to 256 bytes and is never empty.
        std::vector<uint8_t> buf(streamBlock + 1u);
        for (int i = 0; i < 100000; i++) {
            int n = vx_readcompressed(&sr, buf.data(), (unsigned int)buf.size());
            if (n <= 0)
                break;
        }
        vx_readcompressed_end(&sr);
    }

    Input raw = { data, size, 0, piece };
    vx_reader rr = { &raw, readInput, tellInput };
    // The raw reader takes its limit from this count, so it must be set before the loop.
    vx_setCompressedBytesRemaining((unsigned int)size);
    size_t got = 0, total = 0;
    do {
        vx_readCompressedInput(nullptr, &rr, &got);
        total += got;
    } while (got > 0);
    // More bytes than were supplied means that the count was not respected.
    if (total > size)
        __builtin_trap();
    return 0;
}
