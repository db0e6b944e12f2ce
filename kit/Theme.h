// Colour and theme helpers of the kit: darkness test, HSL lightness shifts,
// control-state colours, bitmap tinting and rescaling for high-density
// screens, centring, font fitting, the GTK theme's dark variant and named
// theme colours (cached for the whole run). GUI thread only.
#pragma once
#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/panel.h>
#include <wx/string.h>
#include <wx/window.h>
#include <vector>

namespace VWX {

bool IsDark(const wxColour& colour);
wxBitmap TintBitmap(const wxBitmap& bitmap, const wxColour& colour);
wxRect CentreInRect(const wxSize& size, const wxRect& rect);
wxBitmap RescaleBitmap(wxBitmap& bitmap, const wxSize& size, double scaleFactor);
wxBitmap BitmapForWindow(wxWindow* window, wxBitmap& bitmap);
// The pixel size BitmapForWindow gives 2x artwork of pixelSize at DPI scale d.
wxSize BitmapSizeForScale(const wxSize& pixelSize, double d);
wxSize LogicalBitmapSize(const wxBitmap& bitmap);
void ColourToHSL(const wxColour& colour, double* h, double* s, double* l, double* a);
wxColour ColourFromHSL(double h, double s, double l, double a);
wxColour AdjustLightness(const wxColour& colour, double amount, double minimum);
wxColour StateColour(const wxColour& colour, int level);
wxColour ShadedBackgroundColour();
void UseDarkThemeVariant(wxWindow* window);
wxPanel* CreateThemedPanel(wxWindow* parent, bool dark);
void StyleDialogButton(wxWindow* button);
bool NearlyEqual(float a, float b);
wxSize FitFontToWidth(wxDC& dc, const wxString& text, wxFont& font, int maxWidth);
wxString MakeUniqueName(const wxString& name, const std::vector<wxString>& names);
wxColour ThemeColour(wxWindow* parent, const wxColour& fallback, const wxString& name, const wxString& variant);

} // namespace VWX
