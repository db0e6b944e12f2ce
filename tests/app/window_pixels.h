// What the window system shows of a window's client area, for GUI tests that
// compare what reaches the screen.
#pragma once
#include <algorithm>
#include <cstdint>
#include <gtk/gtk.h>
#include <vector>
#include <wx/window.h>

// The client area as RGB bytes, row by row (empty when it cannot be read).
inline std::vector<uint8_t> WindowPixels(wxWindow* w)
{
    const wxSize size = w->GetClientSize();
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(w->GTKGetDrawingWindow(), 0, 0, size.x, size.y);
    std::vector<uint8_t> rgb;
    if (!pixbuf)
        return rgb;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
            rgb.insert(rgb.end(), pixels + y * stride + x * channels, pixels + y * stride + x * channels + 3);
    g_object_unref(pixbuf);
    return rgb;
}

// How many pixels of two RGB pictures differ (all of the larger one when
// their sizes differ).
inline size_t DifferingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    size_t n = a.size() == b.size() ? 0 : std::max(a.size(), b.size()) / 3;
    for (size_t i = 0; i + 2 < std::min(a.size(), b.size()); i += 3)
        n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
    return n;
}
