// Template icons of the memory tools, drawn in code: opaque black shapes on
// transparency, tinted by the controls that show them.
#pragma once
#include <wx/bitmap.h>

namespace ToolIcons {
enum Kind { List, Blocks, Refresh, Brush, Chart };
// A square (or, for Refresh, 13:15) icon of the given pixel height.
wxBitmap Make(Kind kind, int height);
} // namespace ToolIcons
