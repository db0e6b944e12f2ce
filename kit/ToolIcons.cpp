// The memory tools' icons; see the header. Shapes are coverage tests on the
// unit square, sampled 4x4 per pixel for smooth edges.
#include "kit/ToolIcons.h"

#include <cmath>
#include <wx/image.h>

namespace VWX {

namespace ToolIcons {

namespace {
bool Covered(Kind kind, double x, double y)
{
    switch (kind) {
    case List:  // three bullets and three bars
        for (int i = 0; i < 3; ++i) {
            const double cy = 0.22 + i * 0.28;
            if (std::hypot(x - 0.15, y - cy) < 0.08 || (x > 0.32 && x < 0.92 && std::fabs(y - cy) < 0.05))
                return true;
        }
        return false;
    case Blocks: {  // a heap of blocks: three below, two above, one on top
        const double rows[3][2] = {{0.70, 3}, {0.42, 2}, {0.14, 1}};
        for (const auto& r : rows) {
            const double top = r[0], n = r[1], w = 0.28, start = 0.5 - n * w / 2;
            if (y > top && y < top + 0.24)
                for (int i = 0; i < n; ++i)
                    if (x > start + i * w + 0.02 && x < start + (i + 1) * w - 0.02)
                        return true;
        }
        return false;
    }
    case Refresh: {  // a circular arrow: an open ring and its head
        const double dx = x - 0.5, dy = y - 0.55, r = std::hypot(dx, dy);
        const double a = std::atan2(dy, dx);
        if (r > 0.28 && r < 0.40 && !(a > -1.9 && a < -1.0))
            return true;
        const double hx = 0.58, hy = 0.10;  // the head, pointing right
        return x > hx - 0.02 && x < hx + 0.22 && std::fabs(y - (hy + 0.08)) < (hx + 0.22 - x) * 0.8;
    }
    case Chart: {  // four bars of a level meter on a base line
        if (y > 0.86 && y < 0.94 && x > 0.08 && x < 0.92)
            return true;
        const double tops[4] = {0.55, 0.25, 0.40, 0.10};
        for (int i = 0; i < 4; ++i) {
            const double left = 0.12 + i * 0.2;
            if (x > left && x < left + 0.14 && y > tops[i] && y < 0.84)
                return true;
        }
        return false;
    }
    case Brush:  // a handle and a wide head
        if (x > 0.44 && x < 0.56 && y > 0.05 && y < 0.55)
            return true;
        return x > 0.22 && x < 0.78 && y > 0.55 && y < 0.95 && (y < 0.85 || std::fmod(x * 10, 1.0) < 0.6);
    case Save:  // a tray and an arrow pointing down into it
        if (y > 0.82 && y < 0.94 && x > 0.1 && x < 0.9)
            return true;
        if (x > 0.1 && x < 0.22 && y > 0.6 && y < 0.94)
            return true;
        if (x > 0.78 && x < 0.9 && y > 0.6 && y < 0.94)
            return true;
        if (x > 0.44 && x < 0.56 && y > 0.06 && y < 0.5)
            return true;
        return y >= 0.4 && y < 0.72 && std::fabs(x - 0.5) < (0.72 - y) * 0.9;
    }
    return false;
}
} // namespace

wxBitmap Make(Kind kind, int height)
{
    const int width = kind == Refresh ? height * 13 / 15 : height;
    return Draw(width, height, [kind](double x, double y) { return Covered(kind, x, y); });
}

wxBitmap Draw(int width, int height, const std::function<bool(double x, double y)>& covered)
{
    wxImage image(width, height);
    image.InitAlpha();
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px) {
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    hits += covered((px + (sx + 0.5) / 4) / width, (py + (sy + 0.5) / 4) / height);
            image.SetRGB(px, py, 0, 0, 0);
            image.SetAlpha(px, py, (unsigned char)(hits * 255 / 16));
        }
    return wxBitmap(image);
}

} // namespace ToolIcons
} // namespace VWX
