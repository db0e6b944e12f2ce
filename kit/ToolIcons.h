// Template icons of the memory tools and the sampler, drawn in code: opaque black shapes on
// transparency, tinted by the controls that show them.
#pragma once
#include <functional>
#include <wx/bitmap.h>

namespace VWX {

namespace ToolIcons {
enum Kind { List, Blocks, Refresh, Brush, Chart, Save };
// A square (or, for Refresh, 13:15) icon of the given pixel height.
wxBitmap Make(Kind kind, int height);
// An icon of the given pixel size from a coverage test on the unit square
// (x across, y down, both 0..1).
wxBitmap Draw(int width, int height, const std::function<bool(double x, double y)>& covered);
} // namespace ToolIcons
} // namespace VWX
