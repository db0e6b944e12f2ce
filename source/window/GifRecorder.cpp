// The screen recorder (see GifRecorder.h). The idle timer measures how long
// an unchanged screen stayed up at rate 0, where frames carry no nominal delay.
#include "window/GifRecorder.h"
#include "window/GifWriter.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// The steady clock does not jump when the system time is set, so the difference of two readings is
// never negative.
int64_t SteadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

GifRecorder::GifRecorder() : clock(SteadyMilliseconds) {}

// An empty function falls back to the steady clock, since calling an empty std::function throws.
GifRecorder::GifRecorder(Clock c) : clock(c ? std::move(c) : Clock(SteadyMilliseconds)) {}

bool GifRecorder::IsLight(uint8_t r, uint8_t g, uint8_t b)
{
    // Full green alone gives about 182 and is light; full red gives about 54 and is dark.
    return 0.2126 * r + 0.7152 * g + 0.0722 * b > 128.0;
}

void GifRecorder::Clear()
{
    frames.clear();
    // clear() keeps the capacity, so the memory of a long recording is asked back here.
    frames.shrink_to_fit();
    idleStart = -1;
}

void GifRecorder::AddFrame(const uint8_t* rgb, int width, int height, uint16_t delay)
{
    // A last frame with delay 0 still waits for FinishFrameDelay; a second one behind it is
    // dropped, image included.
    if (delay == 0 && !frames.empty() && frames.back().delay == 0)
        return; // a run of unchanged frames keeps one frame
    Frame f;
    f.delay = delay;
    if (rgb && width > 0 && height > 0) {
        f.width = width;
        f.height = height;
        const size_t rowBytes = (size_t(width) + 7) / 8;
        f.bits.assign(rowBytes * size_t(height), 0);
        // The image has two colours: remember the last one's verdict.
        uint32_t lastColour = 0xFFFFFFFF;
        bool lastLight = false;
        for (int y = 0; y < height; ++y) {
            const uint8_t* px = rgb + size_t(y) * size_t(width) * 3;
            uint8_t* out = f.bits.data() + size_t(y) * rowBytes;
            for (int x = 0; x < width; ++x, px += 3) {
                // Packed into 24 bits, a colour cannot equal the starting 0xFFFFFFFF, so the first
                // pixel is always judged.
                const uint32_t colour = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
                if (colour != lastColour) {
                    lastColour = colour;
                    lastLight = IsLight(px[0], px[1], px[2]);
                }
                // Pixel x = 10 sets mask 0x80 >> 2 = 0x20 in byte 1; dark pixels stay at the
                // assigned 0.
                if (lastLight)
                    out[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
        }
    }
    frames.push_back(std::move(f));
}

void GifRecorder::StartTiming()
{
    // A running timer keeps its start, so repeated calls still measure from the first one.
    if (idleStart < 0)
        idleStart = clock();
}

void GifRecorder::StopTiming()
{
    if (idleStart >= 0)
        FinishFrameDelay();
}

void GifRecorder::FinishFrameDelay()
{
    if (!frames.empty() && frames.back().delay == 0 && idleStart >= 0) {
        const int64_t elapsed = clock() - idleStart;
        // Hundredths of a second, rounded up: 34 ms gives 3.4 and is stored as 4.
        frames.back().delay = uint16_t(int64_t(std::ceil(double(elapsed) / 10.0)));
    }
    idleStart = -1;
}

size_t GifRecorder::PixelBytes() const
{
    size_t total = 0;
    for (const Frame& f : frames)
        total += f.bits.size();
    return total;
}

bool GifRecorder::EncodeFrame(GifWriter* writer, const Frame& frame, uint16_t delay) const
{
    // Asked for anew each time, because gif_add_frame swaps the writer's two buffers. The one
    // returned can hold an older frame, hence the clearing.
    uint8_t* buffer = gif_frameBuffer(writer);
    const int width = frames.front().width, height = frames.front().height;
    std::memset(buffer, 0, size_t(width) * size_t(height));
    // Every frame of one recording has the first one's size (a rotation
    // cancels the recording); anything else keeps only what overlaps.
    const int w = frame.width < width ? frame.width : width;
    const int h = frame.height < height ? frame.height : height;
    const size_t rowBytes = (size_t(frame.width) + 7) / 8;
    for (int y = 0; y < h; ++y) {
        const uint8_t* bits = frame.bits.data() + size_t(y) * rowBytes;
        uint8_t* out = buffer + size_t(y) * size_t(width);
        for (int x = 0; x < w; ++x)
            out[x] = (bits[x >> 3] >> (7 - (x & 7))) & 1;
    }
    return gif_add_frame(writer, delay) == 0;
}

bool GifRecorder::Save(const std::string& path, bool deviceColours)
{
    if (frames.empty())
        return false;
    // The last frame may still have delay 0, and the loop below would skip it.
    if (idleStart >= 0)
        FinishFrameDelay();
    uint8_t palette[6] = {0, 0, 0, 255, 255, 255};
    if (deviceColours) {
        const uint8_t device[6] = {50, 47, 41, 215, 212, 204};
        std::memcpy(palette, device, sizeof palette);
    }
    const Frame& first = frames.front();
    // The first frame sets the size of the whole file, even when its own delay is 0. gif_create
    // takes 16-bit sizes, so 65536 would wrap to 0.
    if (first.width <= 0 || first.height <= 0 || first.width > 65535 || first.height > 65535)
        return false;
    GifWriter* writer = gif_create(path.c_str(), uint16_t(first.width), uint16_t(first.height), palette, 1, -1, 0);
    if (!writer)
        return false;
    bool ok = true;
    const Frame* held = nullptr;
    static const Frame kNone;
    uint32_t heldDelay = 0;
    auto flushHeld = [&] {
        // A merged run longer than the 16-bit delay field is split.
        const Frame& f = held ? *held : kNone;
        // A held delay of 150000 is written as 65535, 65535 and 18930.
        while (heldDelay > 0xFFFF) {
            ok = EncodeFrame(writer, f, 0xFFFF) && ok;
            heldDelay -= 0xFFFF;
        }
        ok = EncodeFrame(writer, f, uint16_t(heldDelay)) && ok;
    };
    for (const Frame& f : frames) {
        if (f.delay == 0)
            continue;
        if (held && held->width > 0 && f.width > 0 && held->width == f.width && held->height == f.height &&
            held->bits == f.bits) {
            heldDelay += f.delay;
        } else {
            if (held)
                flushHeld();
            held = &f;
            heldDelay = f.delay;
        }
    }
    flushHeld();
    // gif_close stands first so that the writer is closed and freed even when a frame failed.
    return gif_close(writer) == 0 && ok;
}
