// The packer's conversions of a game developer's files into the compiled
// files the runtime loads: PNG to an image (".vxi") or, for a strip named
// "name-table-W-H.png", an image table (".vxt"); PCM WAV to a sample
// (".vxa"), IMA ADPCM when asked; BDF to a font (".vft") through the font
// compiler; a folder of PNG frames to a video (".vxv"). Each takes the file's bytes and its name for the error texts,
// and throws vxpack::Error naming the file and what is wrong.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace vxpack {

// Gray thresholded at 50% (white at 128 and up), alpha as the mask
// (opaque at 128 and up); a mask only when some pixel is transparent.
// compressed: the body zlib-coded behind its 16-byte prefix.
std::string imageFile(const std::string& png, const std::string& what, bool compressed);
// Cells of cellWidth x cellHeight, row by row; the grid's columns are the
// strip's width in cells.
std::string imageTableFile(const std::string& png, int cellWidth, int cellHeight, const std::string& what,
                           bool compressed);
// 8 or 16-bit PCM, one or two channels; adpcm: 4-bit IMA ADPCM blocks.
std::string sampleFile(const std::string& wav, const std::string& what, bool adpcm);
// The PNG frames of a folder "name-video-FPS", in order, to a video
// (".vxv"): the first frame a key picture, every 30th one key and
// difference, the others the difference to the frame before. Pixels as
// for images, without a mask. frames holds (name for errors, bytes).
std::string videoFile(const std::vector<std::pair<std::string, std::string>>& frames, float rate,
                      const std::string& what);
// "name-video-FPS" (a folder name): true with the rate and the video's name.
bool videoName(const std::string& folder, std::string* name, float* rate);

// Runs the font compiler (fontc, a program path) on a BDF file.
std::string fontFile(const std::string& fontc, const std::string& bdfPath);

// "name-table-W-H" (a file name without ".png"): true with the cell size
// and the table's name.
bool tableName(const std::string& stem, std::string* name, int* cellWidth, int* cellHeight);

}  // namespace vxpack
