// Frame-rate arithmetic of the frame tick: the next period handed to the
// render thread and the GIF delay of a recorded frame. At rate 0 ("as fast as
// possible") both follow the rows repainted: a full 240-row repaint counts as
// 20 ms.
#pragma once
#include <cmath>
#include <cstdint>

// Milliseconds until the next frame event.
inline float NextFramePeriod(float rate, int rows)
{
    if (rate != 0.0f)
        return 1000.0f / rate;
    return float(double(rows) * 0.02 / 240.0 * 1000.0);
}

// Delay of a recorded frame in centiseconds, rounded up.
inline uint16_t RecordingFrameDelay(float rate, int rows)
{
    if (rate > 50.0f)
        return 2;
    if (rate != 0.0f)
        return uint16_t(std::ceil(100.0f / rate));
    return uint16_t(std::ceil(double(rows) * 0.02 / 240.0 * 100.0));
}

// The period as MainFrame::GetFrameInterval reports it: 1.0 at rate 0.
inline float FrameIntervalForRate(float rate)
{
    return rate != 0.0f ? 1000.0f / rate : 1.0f;
}
