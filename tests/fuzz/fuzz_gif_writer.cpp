// The screen recorder's GIF writer with arbitrary sizes, colour depths,
// palettes, loop counts and frames: whatever it is given, it writes a file
// that the plain reader of the tests decodes, and the picture it decodes to
// is the one given (every frame against the previous one; against a
// background index, every pixel of the changed area that is not the
// background).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "../app/gif_decoder.h"
#include "window/GifWriter.h"

namespace {

std::vector<uint8_t> gOut;

ssize_t collect(int, const void* bytes, size_t count)
{
    const uint8_t* b = (const uint8_t*)bytes;
    gOut.insert(gOut.end(), b, b + count);
    return (ssize_t)count;
}

struct Reader {
    const uint8_t* p;
    size_t left;
    uint8_t byte() { return left ? (left--, *p++) : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    gif_setWriteFunction(collect);
    gOut.clear();
    Reader r{data, size};
    const int width = 1 + r.byte() % 48, height = 1 + r.byte() % 48;
    const uint8_t d = r.byte();
    const int depth = (d & 0x80) ? -1 : 1 + d % 8;
    const int colours = depth < 0 ? 2 : 1 << depth;
    const uint8_t b = r.byte();
    const int background = (b & 0x80) ? -1 : b % colours;
    const int loop = (int)(r.byte() | r.byte() << 8) - 2;
    uint8_t palette[256 * 3];
    for (int i = 0; i < colours * 3 && depth > 0; ++i) palette[i] = r.byte();

    GifWriter* g = gif_create("/dev/null", (uint16_t)width, (uint16_t)height, depth > 0 ? palette : nullptr, depth,
                              background, loop);
    if (g == nullptr) abort();  // every argument here is a valid one
    const size_t pixels = (size_t)width * (size_t)height;
    std::vector<uint8_t> last(pixels, 0);
    std::vector<std::vector<uint8_t>> given;
    const int frames = 1 + r.byte() % 4;
    for (int f = 0; f < frames; ++f) {
        uint8_t* buffer = gif_frameBuffer(g);
        // Runs of one value, so frames repeat parts of the one before.
        const int mode = r.byte() % 3;
        for (size_t i = 0; i < pixels;) {
            const size_t run = 1 + r.byte() % 64;
            const uint8_t v = (uint8_t)(r.byte() % colours);
            for (size_t k = 0; k < run && i < pixels; ++k, ++i)
                buffer[i] = mode == 0 ? last[i] : mode == 1 ? v : (uint8_t)((v + k) % colours);
        }
        last.assign(buffer, buffer + pixels);
        given.push_back(last);
        if (gif_add_frame(g, (uint16_t)r.byte()) != 0) abort();
    }
    if (gif_close(g) != 0) abort();

    const gifcheck::File file = gifcheck::Decode(gOut);
    if (!file.ok || file.width != width || file.height != height || file.frames.empty()) abort();
    if (background < 0) {
        if (file.frames.back().canvas != given.back()) abort();
    } else {
        // One decoded frame per frame given; inside its area every pixel
        // that is not the background is the one given.
        if (file.frames.size() != given.size()) abort();
        for (size_t f = 0; f < given.size(); ++f) {
            const gifcheck::Frame& fr = file.frames[f];
            for (int y = fr.top; y < fr.top + fr.height; ++y)
                for (int x = fr.left; x < fr.left + fr.width; ++x) {
                    const size_t i = (size_t)y * (size_t)width + (size_t)x;
                    if (given[f][i] != background && fr.canvas[i] != given[f][i]) abort();
                }
        }
    }
    return 0;
}
