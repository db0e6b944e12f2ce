// One-bit PNG files of the 400 x 240 screen for the golden-frame tests:
// rows of 52 bytes, most significant bit first, 1 = white (the screen row
// layout, which is also PNG's one-bit grey layout). Written and read with
// libpng; a file of any other shape or depth is refused.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace vxh {

enum { kScreenWidth = 400, kScreenHeight = 240, kScreenRowBytes = 52 };

// Writes 240 rows of 52 bytes; false when the file cannot be written.
bool writeScreenPng(const std::string& path, const std::vector<uint8_t>& rows);
// Reads a file written by writeScreenPng into 240 rows of 52 bytes (pad bits
// zero); false when it is missing or not a 400 x 240 one-bit grey picture.
bool readScreenPng(const std::string& path, std::vector<uint8_t>* rows);
// Pixels (of the 400 per row) that differ.
int differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace vxh
