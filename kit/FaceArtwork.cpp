// FaceArtwork: looking up the embedded pictures by name and content scale.
#include "kit/FaceArtwork.h"
#include "kit/Theme.h"
#include <cstring>
#include <string>
#include <wx/image.h>
#include <wx/mstream.h>

namespace VWX {

// Finds an embedded PNG by exact name, decodes it straight from memory and hands back a bitmap.
// The table search is linear and ends at the null name, and both an unknown name and data that
// fails to decode come back as an invalid bitmap.
static const ArtworkEntry* FindArtwork(const char* name)
{
    for (const ArtworkEntry* e = kArtwork; e->name; ++e)
        if (std::strcmp(e->name, name) == 0)
            return e;
    return nullptr;
}

wxBitmap FaceArtwork(const char* name, wxWindow* window)
{
    const bool dense = window && window->GetContentScaleFactor() > 1.1;
    const ArtworkEntry* entry = dense ? FindArtwork((std::string(name) + "@2x").c_str()) : nullptr;
    if (!entry)
        entry = FindArtwork(name);
    if (!entry)
        return wxBitmap();
    // wxImage can read PNG only once a handler is registered; the test keeps later calls from
    // adding another.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream stream(entry->data, entry->size);
    wxImage image(stream, wxBITMAP_TYPE_PNG);
    if (!image.IsOk())
        return wxBitmap();
    if (!dense)
        return wxBitmap(image);
    wxBitmap bitmap(image, -1, 2.0);
    return BitmapForWindow(window, bitmap);
}

} // namespace VWX
