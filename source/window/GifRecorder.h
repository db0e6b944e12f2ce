// The screen recorder: keeps the frames of a recording in memory and saves
// them as an animated GIF. A display image has only the two display colours,
// so each frame is kept as one bit per pixel (light = 1), 12,000 bytes for the
// 400x240 screen: the 9,000-frame cap costs about 108 MB. Runs of equal frames
// are written once with the summed delay. GUI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class GifRecorder {
public:
    static constexpr size_t kMaxFrames = 9000;

    // The idle timer's clock in milliseconds (tests install their own).
    using Clock = std::function<int64_t()>;
    GifRecorder();
    explicit GifRecorder(Clock clock);

    void Clear();
    // rgb: width x height pixels of 3 bytes; null or an empty size is an
    // invalid image. A delay of 0 means "not known yet".
    void AddFrame(const uint8_t* rgb, int width, int height, uint16_t delay);
    void StartTiming();
    void StopTiming();
    void FinishFrameDelay();
    // False when there is nothing to save or any part of the file could not
    // be written.
    bool Save(const std::string& path, bool deviceColours);

    size_t FrameCount() const { return frames.size(); }
    bool IsEmpty() const { return frames.empty(); }
    bool IsFull() const { return frames.size() >= kMaxFrames; }
    uint16_t FrameDelay(size_t index) const { return frames[index].delay; }
    // Bytes held by the frames' pixels.
    size_t PixelBytes() const;

    // Light when 0.2126 R + 0.7152 G + 0.0722 B > 128.
    static bool IsLight(uint8_t r, uint8_t g, uint8_t b);

private:
    struct Frame {
        int width = 0, height = 0; // 0 x 0: an invalid image
        std::vector<uint8_t> bits; // rows of (width + 7) / 8 bytes, most significant bit leftmost
        uint16_t delay = 0;
    };
    bool EncodeFrame(struct GifWriter* writer, const Frame& frame, uint16_t delay) const;

    std::vector<Frame> frames;
    Clock clock;
    int64_t idleStart = -1; // -1: not timing
};
