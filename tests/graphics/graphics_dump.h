// Test helpers for looking at pixels: write a bitmap or a frame as a PBM
// file (for a failing case), read and write pixels ignoring the mask, and
// draw/compare bitmaps as ASCII art ('#' white, '.' black).
#pragma once
#include <string>
#include <vector>

#include "graphics/LCDBitmap.h"
#include "graphics/LCDFrame.h"

namespace gfxtest {

// Writes a P4 PBM (1 = black in PBM, so bits are inverted). Returns success.
bool writePBM(const LCDBitmap* b, const std::string& path);
// Where failure pictures go: $VX_BINARY_DIR/graphics-failures/<name>.pbm.
std::string failurePath(const std::string& name);

int rawPixel(const LCDBitmap* b, int x, int y);        // stored pixel bit of the content
int rawMask(const LCDBitmap* b, int x, int y);         // stored mask bit (1 without mask)
void setRawPixel(LCDBitmap* b, int x, int y, int v);
void setRawMask(LCDBitmap* b, int x, int y, int v);

// Rows of '#' (1) and '.' (0) of a region of the pixel plane.
std::string art(const LCDBitmap* b, int x0, int y0, int w, int h);
std::vector<std::string> artRows(const LCDBitmap* b, int x0, int y0, int w, int h);
// Columns with the pixel set (value 1) in row y, as "a-b,c" ranges, or
// with value 0 when on == 0.
std::string runs(const LCDBitmap* b, int y, int on = 1);
int countPixels(const LCDBitmap* b, int value);

}  // namespace gfxtest
