// The screen of the device face: a rounded box (VXLCDBox) holding the image
// window (VXImageWindow) that paints the display image scaled to one decimal
// place and centred. The image is shared with the main window's composite
// image, never copied.
#pragma once
#include "kit/VXBox.h"
#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/sizer.h>

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;

namespace VWX {

// An RGB image kept as a drawing surface across paints and brought up to
// date rectangle by rectangle (a bitmap made from the whole image each time
// costs a conversion of every pixel, twice).
class PictureSurface {
public:
    PictureSurface() = default;
    PictureSurface(const PictureSurface&) = delete;
    PictureSurface& operator=(const PictureSurface&) = delete;
    ~PictureSurface();
    // Copies the image's rectangle in; all of it when the surface was not
    // made from this image (another size, other pixel data).
    void Update(const wxImage& image, const wxRect& rect);
    bool IsFrom(const wxImage& image) const;
    // Draws as the DC draws a bitmap of the image at (x, y), no mask.
    void Draw(wxDC& dc, int x, int y) const;
    // The same on a cairo context, through its own transformation.
    void Paint(cairo_t* cr, int x, int y) const;

private:
    cairo_surface_t* surface = nullptr;
    const unsigned char* data = nullptr;
    wxSize size;
};

class VXImageWindow : public VXBox {
public:
    VXImageWindow(wxWindow* parent, wxWindowID id = wxID_ANY);
    ~VXImageWindow() override;
    void DrawContents(wxPaintEvent& event) override;

    // Scale and top-left position of an image of imageSize in clientSize.
    static double ImageScale(const wxSize& clientSize, const wxSize& imageSize);
    static wxRect ImagePlacement(const wxSize& clientSize, const wxSize& imageSize);
    // The client pixels that show the image's rectangle (with a margin),
    // within the client area.
    static wxRect ClientRectOfImageRect(const wxSize& clientSize, const wxSize& imageSize, const wxRect& imageRect);

    // The image's pixels in imageRect changed: only what shows them is
    // repainted, at the next PaintNow (a whole repaint: Refresh).
    void ImageChanged(const wxRect& imageRect);
    // Paints what is to be repainted now, without waiting for the main loop.
    // The changed parts of the image are drawn straight onto the window, not
    // through the toolkit's repaint of every window under them.
    void PaintNow();
    void Refresh(bool eraseBackground = true, const wxRect* rect = nullptr) override;
    // How many times PaintNow drew changed parts itself.
    unsigned long DirectPaints() const { return directPaints; }

    wxImage image;

private:
    bool PaintChanged();

    wxBitmap buffer;
    PictureSurface picture;
    wxRegion changed; // client pixels to draw at the next PaintNow
    unsigned long directPaints = 0;
};

class VXLCDBox : public VXBox {
public:
    VXLCDBox(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
             const wxSize& size = wxDefaultSize);
    ~VXLCDBox() override;
    void DrawContents(wxPaintEvent& event) override;

    VXImageWindow* GetImageWindow() const { return imageWindow; }
    VXBox* GetMessagePanel() const { return messagePanel; }

    wxSizerItem* imageItem = nullptr;
    VXImageWindow* imageWindow = nullptr;
    wxColour boxColour;
    wxString title, subtitle;
    VXBox* messagePanel = nullptr;

private:
    void OnMessagePanelPaint(wxPaintEvent& event);
};

} // namespace VWX
