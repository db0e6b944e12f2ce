// Straight-edged and curved primitives. Each reduces its shape to spans for
// LCDBitmap_fillSpan, takes destination, stencil (or null), shape, colour and
// clip rect, returns the touched rect (all zero when nothing was drawn) and
// sets the destination's drawnInto flag when it draws.
#pragma once
#include "graphics/LCDBitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

// One edge walked downwards a row at a time.
typedef struct LineStepper {
    int32_t x;     // current column
    int32_t xEnd;  // column of the lower end; row steps never pass it
    int32_t dx;    // xEnd - start x
    int32_t dy;    // rows from start to end (>= 0)
    int32_t err;
} LineStepper;

void LineStepper_init(LineStepper* s, int x0, int y0, int x1, int y1);
void LineStepper_stepRow(LineStepper* s);
void LineStepper_advance(LineStepper* s, int rows);

LCDIntRect LCDBitmap_fillRect(LCDBitmap* dst, const LCDBitmap* stencil, int x, int y, int width, int height,
                              LCDColorValue colour, LCDIntRect clip);
LCDIntRect LCDBitmap_drawRect(LCDBitmap* dst, const LCDBitmap* stencil, int x, int y, int width, int height,
                              LCDColorValue colour, LCDIntRect clip);
LCDIntRect LCDBitmap_drawLine(LCDBitmap* dst, const LCDBitmap* stencil, int x1, int y1, int x2, int y2, int width,
                              LCDColorValue colour, LCDIntRect clip);
LCDIntRect LCDBitmap_drawThickLine(LCDBitmap* dst, const LCDBitmap* stencil, int x1, int y1, int x2, int y2,
                                   int width, LCDLineCap cap, LCDColorValue colour, LCDIntRect clip);
LCDIntRect LCDBitmap_drawLineOfWidth(LCDBitmap* dst, const LCDBitmap* stencil, int x1, int y1, int x2, int y2,
                                     int width, LCDColorValue colour, LCDIntRect clip);
LCDIntRect LCDBitmap_fillTriangle(LCDBitmap* dst, const LCDBitmap* stencil, int x1, int y1, int x2, int y2, int x3,
                                  int y3, LCDColorValue colour, LCDIntRect clip);
// Chains of 2 or 3 vertices each, from the shared top vertex to the shared
// bottom vertex, y increasing.
LCDIntRect LCDBitmap_fillBetweenChains(LCDBitmap* dst, const LCDBitmap* stencil, const int* leftX, const int* leftY,
                                       int leftCount, const int* rightX, const int* rightY, int rightCount,
                                       LCDColorValue colour, LCDIntRect clip);
// points: n (x, y) pairs. Collinear points are removed from the caller's
// array in place.
LCDIntRect LCDBitmap_fillPolygon(LCDBitmap* dst, const LCDBitmap* stencil, int n, int* points, LCDColorValue colour,
                                 LCDFillRule rule, LCDIntRect clip);
int PolygonVertex_compare(const int* a, const int* b);

// Angles in degrees clockwise from 12 o'clock; equal start and end = whole.
LCDIntRect LCDBitmap_fillEllipse(LCDBitmap* dst, const LCDBitmap* stencil, int x, int y, int width, int height,
                                 float startAngle, float endAngle, LCDColorValue colour, LCDIntRect clip);
LCDIntRect LCDBitmap_drawEllipse(LCDBitmap* dst, const LCDBitmap* stencil, int x, int y, int width, int height,
                                 float startAngle, float endAngle, int lineWidth, LCDColorValue colour,
                                 LCDIntRect clip);
LCDIntRect LCDBitmap_fillRoundRect(LCDBitmap* dst, const LCDBitmap* stencil, int x, int y, int width, int height,
                                   int radius, LCDColorValue colour, LCDIntRect clip);
LCDIntRect LCDBitmap_drawRoundRect(LCDBitmap* dst, const LCDBitmap* stencil, int x, int y, int width, int height,
                                   int radius, int lineWidth, LCDColorValue colour, LCDIntRect clip);

#ifdef __cplusplus
}
#endif
