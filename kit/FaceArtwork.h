// Embedded device-face artwork: PNG pictures drawn by tools/artwork/draw_face.py
// and compiled into the program. Each picture exists at 1x ("name") and 2x
// ("name@2x"); the 2x one is taken when the window's content scale is above 1.1.
#pragma once
#include <cstddef>
#include <wx/bitmap.h>
#include <wx/window.h>

namespace VWX {

struct ArtworkEntry {
    const char* name;
    const unsigned char* data;
    size_t size;
};
extern const ArtworkEntry kArtwork[]; // ends with a null name

// The picture for the window's density; an invalid bitmap when unknown.
wxBitmap FaceArtwork(const char* name, wxWindow* window = nullptr);

} // namespace VWX
