// VXLCDBox and VXImageWindow: the rounded frame and the scaled, centred display image.
#include "kit/VXLCDBox.h"
#include "kit/Theme.h"
#include <cmath>
#include <cstring>
#include <memory>
#include <gtk/gtk.h>
#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>

namespace VWX {

VXImageWindow::VXImageWindow(wxWindow* parent, wxWindowID id) : VXBox(parent, 1, id)
{
    // Its own font and colour: each paint's drawing context asks for them,
    // and the inherited ones are looked up in the theme every time.
    SetOwnFont(GetFont());
    SetOwnForegroundColour(GetForegroundColour());
}

VXImageWindow::~VXImageWindow() = default;

double VXImageWindow::ImageScale(const wxSize& client, const wxSize& img)
{
    if (img.x <= 0 || img.y <= 0)
        return 0.0;
    double s = std::min(double(client.y) / img.y, double(client.x) / img.x);
    return std::round(s * 10.0) / 10.0;
}

wxRect VXImageWindow::ImagePlacement(const wxSize& client, const wxSize& img)
{
    const double scale = ImageScale(client, img);
    const wxSize scaled(int(std::lround(img.x * scale)), int(std::lround(img.y * scale)));
    return CentreInRect(scaled, wxRect(wxPoint(0, 0), client));
}

PictureSurface::~PictureSurface()
{
    if (surface)
        cairo_surface_destroy(surface);
}

bool PictureSurface::IsFrom(const wxImage& image) const
{
    return surface && image.IsOk() && image.GetData() == data && image.GetSize() == size;
}

void PictureSurface::Update(const wxImage& image, const wxRect& rect)
{
    if (!image.IsOk())
        return;
    wxRect area = rect.Intersect(wxRect(image.GetSize()));
    if (!IsFrom(image)) {
        if (surface)
            cairo_surface_destroy(surface);
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.GetWidth(), image.GetHeight());
        data = image.GetData();
        size = image.GetSize();
        area = wxRect(size);
    }
    if (area.IsEmpty())
        return;
    cairo_surface_flush(surface);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = area.y; y < area.y + area.height; ++y) {
        const unsigned char* from = data + (size_t(y) * size.x + area.x) * 3;
        uint32_t* to = reinterpret_cast<uint32_t*>(pixels + size_t(y) * stride) + area.x;
        for (int x = 0; x < area.width; ++x, from += 3)
            to[x] = 0xff000000u | uint32_t(from[0]) << 16 | uint32_t(from[1]) << 8 | from[2];
    }
    cairo_surface_mark_dirty_rectangle(surface, area.x, area.y, area.width, area.height);
}

void PictureSurface::Draw(wxDC& dc, int x, int y) const
{
    wxGraphicsContext* gc = surface ? dc.GetGraphicsContext() : nullptr;
    // The DC's user scale is the context's transformation, as for a bitmap.
    if (gc)
        Paint(static_cast<cairo_t*>(gc->GetNativeContext()), x, y);
}

void PictureSurface::Paint(cairo_t* cr, int x, int y) const
{
    if (!cr || !surface)
        return;
    cairo_save(cr);
    cairo_set_source_surface(cr, surface, x, y);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
}

wxRect VXImageWindow::ClientRectOfImageRect(const wxSize& client, const wxSize& img, const wxRect& imageRect)
{
    const double scale = ImageScale(client, img);
    if (scale <= 0.0)
        return wxRect();
    const wxRect place = ImagePlacement(client, img);
    // As DrawContents draws: the user-space origin is truncated.
    const double ox = int(place.x / scale), oy = int(place.y / scale);
    const int margin = 2; // whatever the scaling reads beside an edge
    const int left = int(std::floor((ox + imageRect.x) * scale)) - margin;
    const int top = int(std::floor((oy + imageRect.y) * scale)) - margin;
    const int right = int(std::ceil((ox + imageRect.GetRight() + 1) * scale)) + margin;
    const int bottom = int(std::ceil((oy + imageRect.GetBottom() + 1) * scale)) + margin;
    return wxRect(wxPoint(left, top), wxPoint(right - 1, bottom - 1)).Intersect(wxRect(client));
}

void VXImageWindow::ImageChanged(const wxRect& imageRect)
{
    if (!image.IsOk())
        return Refresh(true);
    picture.Update(image, imageRect);
    const wxRect area = ClientRectOfImageRect(GetClientSize(), image.GetSize(), imageRect);
    if (!area.IsEmpty())
        changed.Union(area);
}

void VXImageWindow::Refresh(bool eraseBackground, const wxRect* rect)
{
    if (!rect)
        changed.Clear(); // the whole repaint draws it
    VXBox::Refresh(eraseBackground, rect);
}

namespace {
// Drawing outside the toolkit's paint reaches the screen on X11; on other
// window systems (Wayland) nothing shows it until the toolkit's next paint.
bool ShowsDrawingOutsidePaint(GdkWindow* window)
{
    GdkDisplay* display = gdk_window_get_display(window);
    return display && std::strcmp(G_OBJECT_TYPE_NAME(display), "GdkX11Display") == 0;
}
} // namespace

// Draws the changed parts as DrawContents draws them: the background, then
// the picture at its scale, clipped to those parts.
bool VXImageWindow::PaintChanged()
{
    GdkWindow* window = GTKGetDrawingWindow();
    if (!window || !image.IsOk() || !IsShownOnScreen() || !gdk_window_is_viewable(window) ||
        !ShowsDrawingOutsidePaint(window))
        return false;
    const wxSize client = GetClientSize(), imgSize = image.GetSize();
    const double scale = ImageScale(client, imgSize);
    if (scale <= 0.0)
        return false;
    if (!picture.IsFrom(image))
        picture.Update(image, wxRect(imgSize));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    cairo_t* cr = gdk_cairo_create(window);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!cr)
        return false;
    for (wxRegionIterator it(changed); it; ++it)
        cairo_rectangle(cr, it.GetX(), it.GetY(), it.GetW(), it.GetH());
    cairo_clip(cr);
    const wxColour background = GetBackgroundColour();
    cairo_set_source_rgb(cr, background.Red() / 255.0, background.Green() / 255.0, background.Blue() / 255.0);
    cairo_paint(cr);
    const wxRect place = ImagePlacement(client, imgSize);
    cairo_scale(cr, scale, scale);
    picture.Paint(cr, int(place.x / scale), int(place.y / scale));
    cairo_destroy(cr);
    directPaints++;
    return true;
}

void VXImageWindow::PaintNow()
{
    if (!changed.IsEmpty()) {
        if (!PaintChanged())
            for (wxRegionIterator it(changed); it; ++it)
                RefreshRect(it.GetRect(), true); // for the toolkit's next repaint
        changed.Clear();
    }
    // The toolkit's Update waits for the window system to catch up first:
    // a round trip per frame that changes nothing drawn.
    GdkWindow* window = GTKGetDrawingWindow();
    if (!window || !IsShownOnScreen())
        return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(window, true);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gdk_display_flush(gdk_window_get_display(window));
}

namespace {
// What the toolkit repaints of the window this time: the paint context's
// clip, rectangle by rectangle (the toolkit's update region is only the box
// around them). The whole client area when the clip is not a set of rectangles.
wxRegion PaintClip(wxPaintDC& dc, const wxSize& client)
{
    wxRegion clip;
    wxGraphicsContext* gc = dc.GetGraphicsContext();
    cairo_t* cr = gc ? static_cast<cairo_t*>(gc->GetNativeContext()) : nullptr;
    cairo_rectangle_list_t* list = cr ? cairo_copy_clip_rectangle_list(cr) : nullptr;
    if (list && list->status == CAIRO_STATUS_SUCCESS) {
        for (int i = 0; i < list->num_rectangles; ++i) {
            const cairo_rectangle_t& r = list->rectangles[i];
            const int x0 = int(std::floor(r.x)), y0 = int(std::floor(r.y));
            const int x1 = int(std::ceil(r.x + r.width)), y1 = int(std::ceil(r.y + r.height));
            clip.Union(x0, y0, x1 - x0, y1 - y0);
        }
    } else {
        clip = wxRegion(0, 0, client.x, client.y);
    }
    if (list)
        cairo_rectangle_list_destroy(list);
    return clip;
}
} // namespace

void VXImageWindow::DrawContents(wxPaintEvent&)
{
    const wxSize client = GetClientSize();
    if (!image.IsOk()) {
        wxBufferedPaintDC dc(this);
        dc.SetBackground(wxBrush(GetBackgroundColour()));
        dc.Clear();
        return;
    }
    const wxSize imgSize(image.GetWidth(), image.GetHeight());
    const double scale = ImageScale(client, imgSize);
    const wxRect place = ImagePlacement(client, imgSize);
    if (!buffer.IsOk() || buffer.GetSize() != client)
        buffer = wxBitmap(std::max(1, client.x), std::max(1, client.y));
    wxPaintDC window(this);
    {
        // Drawn into the buffer is only what is repainted; the rest of the
        // buffer is not copied to the window.
        wxMemoryDC dc(buffer);
        dc.SetDeviceClippingRegion(PaintClip(window, client));
        if (client.x > 0 && client.y > 0) {
            dc.SetBackground(wxBrush(GetBackgroundColour()));
            dc.Clear();
        }
        if (scale > 0.0) { // else a client area far smaller than the image: background only
            if (!picture.IsFrom(image))
                picture.Update(image, wxRect(image.GetSize()));
            dc.SetUserScale(scale, scale);
            picture.Draw(dc, int(place.x / scale), int(place.y / scale));
        }
    }
    window.DrawBitmap(buffer, 0, 0, false);
}

VXLCDBox::VXLCDBox(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : VXBox(parent, 1, id, pos, size)
{
    rounded = true;
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    imageWindow = new VXImageWindow(this);
    imageItem = sizer->Add(imageWindow, 0, wxALIGN_CENTER | wxALL, 9);
    messagePanel = new VXBox(this, 1);
    messagePanel->Hide();
    messagePanel->Bind(wxEVT_PAINT, &VXLCDBox::OnMessagePanelPaint, this);
    SetSizer(sizer);
}

VXLCDBox::~VXLCDBox() = default;

void VXLCDBox::DrawContents(wxPaintEvent&)
{
    // The picture's repaint at each frame reaches this box too; the image
    // window paints all of it, and the drawing context alone costs more
    // than the picture.
    if (imageWindow && imageWindow->IsShown() && imageWindow->GetRect().Contains(GetUpdateRegion().GetBox()))
        return;
    wxAutoBufferedPaintDC dc(this);
    if (imageItem && imageItem->GetRect() == GetClientRect())
        return; // the image window covers the whole box
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!gc)
        return;
    const wxSize sz = GetClientSize();
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(boxColour.IsOk() ? boxColour : GetBackgroundColour()));
    if (rounded)
        gc->DrawRoundedRectangle(0, 0, sz.x, sz.y, 9.0);
    else
        gc->DrawRectangle(0, 0, sz.x, sz.y);
}

void VXLCDBox::OnMessagePanelPaint(wxPaintEvent&)
{
    static const wxColour bars[7] = {{252, 0, 56},   {98, 0, 254},   {23, 93, 245}, {53, 164, 255},
                                     {29, 223, 78},  {254, 186, 10}, {252, 108, 8}};
    static const wxColour greys[7] = {{0, 0, 0},       {32, 32, 32},    {69, 69, 69},   {109, 109, 109},
                                      {151, 151, 151}, {199, 199, 199}, {236, 236, 236}};
    wxAutoBufferedPaintDC dc(messagePanel);
    const wxSize sz = messagePanel->GetClientSize();
    const wxPoint o = messagePanel->GetClientAreaOrigin();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawRectangle(o.x, o.y, sz.x, sz.y);
    const int barWidth = (sz.x + 6) / 7;
    for (int i = 0; i < 7; ++i) {
        dc.SetBrush(wxBrush(bars[i]));
        dc.DrawRectangle(o.x + i * barWidth, o.y, barWidth, 12);
        dc.SetBrush(wxBrush(greys[i]));
        dc.DrawRectangle(o.x + i * barWidth, o.y + sz.y - 12, barWidth, 12);
    }
    wxFont titleFont = messagePanel->GetFont().Bold().Scaled(8.0f);
    wxFont subtitleFont = messagePanel->GetFont().Scaled(6.0f);
    const wxSize te = FitFontToWidth(dc, title, titleFont, int(0.75 * sz.x));
    const wxSize se = FitFontToWidth(dc, subtitle, subtitleFont, int(0.8 * sz.x));
    wxRect titleRect(0, o.y + 28, sz.x, te.y), subRect(0, o.y + te.y + 39, sz.x, se.y);
    const wxRect both = titleRect.Union(subRect);
    const wxRect centred = CentreInRect(both.GetSize(), wxRect(o, sz));
    titleRect.y = centred.y;
    subRect.y = centred.y + te.y - 1;
    dc.SetTextForeground(*wxBLACK);
    dc.SetFont(titleFont);
    dc.DrawLabel(title, titleRect, wxALIGN_CENTER);
    dc.SetFont(subtitleFont);
    dc.DrawLabel(subtitle, subRect, wxALIGN_CENTER);
}

} // namespace VWX
