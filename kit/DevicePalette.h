// The device face's colours and the appearance record the main window keeps
// (body, shade, lighting factor, the two pixel colours, dark-theme flag).
#pragma once
#include <wx/colour.h>

namespace VWX {

inline const wxColour FaceYellow(255, 192, 50, 255);
inline const wxColour FaceInk(0, 0, 0, 145);
inline const wxColour FaceLightText(232, 232, 232, 255);
inline const wxColour FaceDarkBackground(39, 39, 39, 255);
inline const wxColour FaceLight(215, 212, 204, 255);
inline const wxColour FaceDark(50, 47, 41, 255);

struct DeviceAppearance {
    wxColour body = FaceYellow;
    wxColour shade = FaceInk;
    double lighting = -0.04;
    wxColour lightPixel = FaceLight;
    wxColour darkPixel = FaceDark;
    bool dark = false;
};

} // namespace VWX
