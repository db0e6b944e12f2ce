// Colour arithmetic follows the usual HSL model in double precision; the GTK
// calls look the theme up by name, so a theme without a dark variant simply
// leaves the window as it is.
#include "kit/Theme.h"
#include <gtk/gtk.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>

namespace VWX {

// Weighs the raw channel values, so pure blue (0.07) is dark and pure green (0.72) is not. A fully
// transparent colour never counts as dark.
bool IsDark(const wxColour& colour)
{
    float luminance = float(colour.Red() / 255.0 * 0.2126 + colour.Green() / 255.0 * 0.7152 +
                            colour.Blue() / 255.0 * 0.0722);
    return 0.5f > luminance && colour.Alpha() != 0;
}

// The shape survives only in the alpha channel: every pixel takes the flat colour, and its old
// alpha is scaled by the colour's, so 128 under a colour alpha of 128 becomes 64. Without an alpha
// channel the colour's alpha is not applied.
wxBitmap TintBitmap(const wxBitmap& bitmap, const wxColour& colour)
{
    if (!bitmap.IsOk())
        return wxBitmap();
    wxImage image = bitmap.ConvertToImage();
    const int n = image.GetWidth() * image.GetHeight();
    unsigned char* rgb = image.GetData();
    for (int i = 0; i < n; ++i) {
        rgb[3 * i] = colour.Red();
        rgb[3 * i + 1] = colour.Green();
        rgb[3 * i + 2] = colour.Blue();
    }
    if (unsigned char* alpha = image.GetAlpha())
        for (int i = 0; i < n; ++i)
            alpha[i] = (unsigned char)(int((alpha[i] / 255.0) * colour.Alpha()));
    return wxBitmap(image, -1, bitmap.GetScaleFactor());
}

wxRect CentreInRect(const wxSize& size, const wxRect& rect)
{
    // floor rounds the same way when size is larger than rect: a difference of -3 gives -2, where
    // a plain cast would give -1.
    int x = rect.x + int(std::floor((rect.width - size.x) * 0.5));
    int y = rect.y + int(std::floor((rect.height - size.y) * 0.5));
    return wxRect(x, y, size.x, size.y);
}

// Replaces the caller's bitmap as well as returning it. The size is in pixels; scaleFactor only
// sets how they map to logical units.
wxBitmap RescaleBitmap(wxBitmap& bitmap, const wxSize& size, double scaleFactor)
{
    wxImage image = bitmap.ConvertToImage();
    image.Rescale(size.x, size.y, wxIMAGE_QUALITY_HIGH);
    bitmap = wxBitmap(image, -1, scaleFactor);
    return bitmap;
}

// Up to a scale of 1.1 the bitmap comes back untouched. Above it the caller's bitmap is replaced,
// so pass the full-size artwork once: at 1.5 a second call would shrink it by 0.75 again.
wxBitmap BitmapForWindow(wxWindow* window, wxBitmap& bitmap)
{
    double d = window ? window->GetDPIScaleFactor() : 1.0;
    double c = window ? window->GetContentScaleFactor() : 1.0;
    if (d <= 1.1)
        return bitmap;
    if (!bitmap.IsOk())
        return wxBitmap();
    return RescaleBitmap(bitmap, BitmapSizeForScale(bitmap.GetSize(), d), std::min(c, 2.0));
}

// At d 1.5, 64 pixels become 48 (64 * 1.5 * 0.5); from 2.0 up the artwork keeps its full size and
// is not enlarged.
wxSize BitmapSizeForScale(const wxSize& size, double d)
{
    if (d <= 1.1 || d >= 2.0)
        return size;
    return wxSize(int(size.x * d * 0.5), int(size.y * d * 0.5));
}

wxSize LogicalBitmapSize(const wxBitmap& bitmap)
{
    double s = bitmap.GetScaleFactor();
    if (s <= 0)
        s = 1.0;
    return wxSize(int(bitmap.GetWidth() / s), int(bitmap.GetHeight() / s));
}

// Outputs lie in 0 to 1, and a null pointer skips that output. Greys give hue and saturation 0.
// Hue is counted in sixths of the circle first: pure green is 1 + 1 = 2, thus 1/3. Pure red comes
// out as 1, not 0, which ColourFromHSL turns into the same colour.
void ColourToHSL(const wxColour& colour, double* hOut, double* sOut, double* lOut, double* aOut)
{
    double r = colour.Red() / 255.0, g = colour.Green() / 255.0, b = colour.Blue() / 255.0;
    double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    double l = (mx + mn) / 2, h = 0, s = 0;
    if (l > 0) {
        double d = mx - mn;
        if (d != 0) {
            // Neither divisor can be 0: d is not 0, so mx is above 0 and mn below 1.
            s = l <= 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
            double rc = (mx - r) / d, gc = (mx - g) / d, bc = (mx - b) / d;
            if (r == mx)
                h = g == mn ? 5 + bc : 1 - gc;
            else if (g == mx)
                h = b == mn ? 1 + rc : 3 - bc;
            else
                h = r == mn ? 3 + gc : 5 - rc;
            h /= 6;
        }
    }
    if (hOut) *hOut = h;
    if (sOut) *sOut = s;
    if (lOut) *lOut = l;
    if (aOut) *aOut = colour.Alpha() / 255.0;
}

// One channel's level for hue t: it rises from m1 over the first sixth of the circle, stays at m2
// up to one half, falls until two thirds and rests at m1. One wrap is enough, since the caller
// shifts a hue of 0 to 1 by at most a third.
static double HueChannel(double m1, double m2, double t)
{
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (6 * t < 1) return m1 + (m2 - m1) * 6 * t;
    if (2 * t < 1) return m2;
    if (3 * t < 2) return m1 + (m2 - m1) * (2.0 / 3.0 - t) * 6;
    return m1;
}

wxColour ColourFromHSL(double h, double s, double l, double a)
{
    h = std::clamp(h, 0.0, 1.0);
    s = std::clamp(s, 0.0, 1.0);
    l = std::clamp(l, 0.0, 1.0);
    unsigned char alpha = a <= 0 ? 0 : a >= 1 ? 255 : (unsigned char)int(a * 255);
    if (s == 0) {
        // The cast truncates, so l 0.5 gives grey 127, and a trip through HSL and back can lose a
        // step.
        unsigned char v = (unsigned char)int(l * 255);
        return wxColour(v, v, v, alpha);
    }
    // m2 and m1 are the highest and lowest channel levels, with l midway: l 0.25 and s 1 give 0.5
    // and 0.
    double m2 = l < 0.5 ? l * (1 + s) : l + s - l * s;
    double m1 = 2 * l - m2;
    return wxColour((unsigned char)int(255 * HueChannel(m1, m2, h + 1.0 / 3)),
                    (unsigned char)int(255 * HueChannel(m1, m2, h)),
                    (unsigned char)int(255 * HueChannel(m1, m2, h - 1.0 / 3)), alpha);
}

// The minimum is a floor for the result even when amount is positive: l 0.05 plus 0.1 with a
// minimum of 0.3 gives 0.3.
wxColour AdjustLightness(const wxColour& colour, double amount, double minimum)
{
    double h, s, l, a;
    ColourToHSL(colour, &h, &s, &l, &a);
    if (minimum < 0)
        minimum = 0;
    double l2 = l + amount;
    l = l2 > 1 ? 1 : std::max(minimum, l2);
    return ColourFromHSL(h, s, l, a);
}

// Level 1 is the stronger step, level 2 the weaker. A translucent colour gains alpha, so 100
// becomes 124 at level 1. Opaque and fully transparent ones shift in lightness instead, dark
// colours up and light ones down.
wxColour StateColour(const wxColour& colour, int level)
{
    if (level != 1 && level != 2)
        return colour;
    const int alphaStep = level == 1 ? 24 : 12;
    const double shift = level == 1 ? 0.13 : 0.11;
    const int alpha = colour.Alpha();
    if (alpha >= 1 && alpha <= 254)
        // The sum is capped: a nearly opaque colour becomes opaque, not wrapped.
        return wxColour(colour.Red(), colour.Green(), colour.Blue(), (unsigned char)std::min(255, alpha + alphaStep));
    return AdjustLightness(colour, IsDark(colour) ? shift : -shift, 0);
}

// Darkens in both cases, dark backgrounds by less: a white one goes from lightness 1 to 0.8, which
// is grey 204.
wxColour ShadedBackgroundColour()
{
    wxColour bg = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    return AdjustLightness(bg, IsDark(bg) ? -0.1 : -0.2, 0);
}

// The provider belongs to GTK, so callers must not unref it; the name string is a copy and is
// freed here. A null or empty variant asks for the plain theme.
static GtkCssProvider* ThemeProvider(const char* variant)
{
    gchar* themeName = nullptr;
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return nullptr;
    g_object_get(settings, "gtk-theme-name", &themeName, nullptr);
    if (!themeName)
        return nullptr;
    GtkCssProvider* provider = gtk_css_provider_get_named(themeName, variant && *variant ? variant : nullptr);
    g_free(themeName);
    return provider;
}

void UseDarkThemeVariant(wxWindow* window)
{
    if (!window)
        return;
    GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
    if (!widget)
        return;
    // The provider goes into this widget's own style context, so it does not reach child widgets;
    // application priority puts it above the theme's own rules.
    if (GtkCssProvider* provider = ThemeProvider("dark"))
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

wxPanel* CreateThemedPanel(wxWindow* parent, bool dark)
{
    wxPanel* panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    if (dark)
        UseDarkThemeVariant(panel);
    return panel;
}

void StyleDialogButton(wxWindow*) {}

bool NearlyEqual(float a, float b) { return std::fabs(a - b) < 0.001f; }

// The caller's font is changed, while the dc gets its old one back. Each step keeps five sixths of
// the size: 12 points, 10, then 8.33. If the loop stops at one of its limits, the returned extent
// can still be wider than maxWidth.
wxSize FitFontToWidth(wxDC& dc, const wxString& text, wxFont& font, int maxWidth)
{
    const wxFont saved = dc.GetFont();
    dc.SetFont(font);
    wxSize extent = dc.GetTextExtent(text);
    // No size fits a width under one pixel; also stop once the font would
    // vanish, so a too-narrow width cannot loop for ever.
    for (int step = 0; extent.x > maxWidth && step < 64 && font.GetFractionalPointSize() > 1.0; ++step) {
        font.SetFractionalPointSize(font.GetFractionalPointSize() * 0.8333333);
        dc.SetFont(font);
        extent = dc.GetTextExtent(text);
    }
    dc.SetFont(saved);
    return extent;
}

// A free name comes back as it is. "Box" becomes "Box 2"; "Box 5" starts at its own number, finds
// it taken and becomes "Box 6" if that is free.
wxString MakeUniqueName(const wxString& name, const std::vector<wxString>& names)
{
    auto taken = [&](const wxString& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    if (!taken(name))
        return name;
    wxString base = name;
    unsigned long n = 2;
    int blank = name.Find(' ', true);
    if (blank != wxNOT_FOUND) {
        const wxString tailText = name.Mid(size_t(blank) + 1);
        const wxScopedCharBuffer tail = tailText.utf8_str();
        char* end = nullptr;
        unsigned long v = std::strtoul(tail.data(), &end, 10);
        // The whole last word must be a number: "Box 2a" stays the base as it is and becomes "Box
        // 2a 2". ULONG_MAX is what strtoul returns on overflow.
        if (end && *end == '\0' && v != ULONG_MAX && tail.length() > 0) {
            base = name.Left(size_t(blank));
            n = v;
        }
    }
    for (;; ++n) {
        wxString candidate = wxString::Format("%s %lu", base, n);
        if (!taken(candidate))
            return candidate;
    }
}

wxColour ThemeColour(wxWindow* parent, const wxColour& fallback, const wxString& name, const wxString& variant)
{
    // The first answer for a name and variant stays for the run, the fallback included, so a later
    // call with another fallback or parent gets the same colour.
    static std::map<wxString, wxColour> cache;
    const wxString key = wxString::Format("%s-%s", name, variant);
    auto found = cache.find(key);
    if (found != cache.end())
        return found->second;
    wxColour result = fallback;
    if (parent) {
        // A throwaway panel supplies a widget whose style context can take the variant's provider
        // without changing the parent's style.
        wxPanel* panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
        GtkWidget* widget = static_cast<GtkWidget*>(panel->GetHandle());
        const wxScopedCharBuffer variantUtf8 = variant.utf8_str(); // variant outlives it
        if (GtkCssProvider* provider = ThemeProvider(variantUtf8.data())) {
            if (widget) {
                GtkStyleContext* context = gtk_widget_get_style_context(widget);
                gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
                GdkRGBA rgba;
                // When the lookup fails, result stays the fallback. GdkRGBA channels run from 0 to
                // 1, hence the factor 255.
                if (gtk_style_context_lookup_color(context, name.utf8_str().data(), &rgba))
                    result = wxColour((unsigned char)int(rgba.red * 255), (unsigned char)int(rgba.green * 255),
                                      (unsigned char)int(rgba.blue * 255), (unsigned char)int(rgba.alpha * 255));
            }
        }
        panel->Destroy(); // removes itself from parent
    }
    cache[key] = result;
    return result;
}

} // namespace VWX
