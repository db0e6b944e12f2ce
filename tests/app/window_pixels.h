// What the window system shows of a window's client area, for GUI tests that
// compare what reaches the screen.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gtk/gtk.h>
#include <vector>
#include <wx/app.h>
#include <wx/time.h>
#include <wx/utils.h>
#include <wx/window.h>

// Runs the event loop until the window system has the window shown at its
// client size, then paints all of it: what the screen shows from then on is
// the window's own painting, whatever exposures are still on their way. The
// minute guards against a hang; false when the window never showed.
inline bool ShowAndPaintWhole(wxWindow* w)
{
    auto shown = [w] {
        GdkWindow* drawing = w->GTKGetDrawingWindow();
        const wxSize size = w->GetClientSize();
        return w->IsShownOnScreen() && drawing && gdk_window_is_viewable(drawing) &&
               gdk_window_get_width(drawing) == size.x && gdk_window_get_height(drawing) == size.y;
    };
    const wxLongLong end = wxGetLocalTimeMillis() + 60000;
    while (!shown() && wxGetLocalTimeMillis() < end) {
        wxTheApp->Yield(true);
        wxMilliSleep(2);
    }
    if (!shown())
        return false;
    GdkWindow* drawing = w->GTKGetDrawingWindow();
    gdk_display_sync(gdk_window_get_display(drawing)); // the server has done all asked of it
    wxTheApp->Yield(true);
    w->Refresh();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(drawing, true);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gdk_display_flush(gdk_window_get_display(drawing));
    return true;
}

// The client area as RGB bytes, row by row (empty when it cannot be read).
// Copied row by row: the tests grab whole windows every frame, and a copy
// pixel by pixel costs seconds in an unoptimised sanitizer build.
inline std::vector<uint8_t> WindowPixels(wxWindow* w)
{
    const wxSize size = w->GetClientSize();
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(w->GTKGetDrawingWindow(), 0, 0, size.x, size.y);
    std::vector<uint8_t> rgb;
    if (!pixbuf)
        return rgb;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const size_t rowBytes = size_t(size.x) * 3;
    rgb.resize(rowBytes * size_t(size.y));
    for (int y = 0; y < size.y; ++y) {
        const guchar* from = pixels + size_t(y) * stride;
        uint8_t* to = rgb.data() + size_t(y) * rowBytes;
        if (channels == 3) {
            memcpy(to, from, rowBytes);
            continue;
        }
        for (int x = 0; x < size.x; ++x, from += channels, to += 3)
            memcpy(to, from, 3);
    }
    g_object_unref(pixbuf);
    return rgb;
}

// How many pixels of two RGB pictures differ (all of the larger one when
// their sizes differ).
inline size_t DifferingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size()) == 0))
        return 0; // the common verdict, in one pass
    size_t n = a.size() == b.size() ? 0 : std::max(a.size(), b.size()) / 3;
    const size_t common = std::min(a.size(), b.size()) / 3 * 3;
    const uint8_t *p = a.data(), *q = b.data();
    for (size_t i = 0; i < common; i += 3)
        n += memcmp(p + i, q + i, 3) != 0;
    return n;
}
