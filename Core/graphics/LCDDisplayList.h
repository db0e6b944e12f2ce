// LCDDisplayList: a frame's sprites in z order and the screen rects to
// redraw. The frame layer only creates the list, sets its background colour
// and draw offset and adds dirty rects; the sprite redraw lives with the list.
#pragma once
#include <stdint.h>
#include "graphics/LCDTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct VUVEdadov;

typedef struct LCDDisplayList {
    int32_t backgroundColor;
    struct VUVEdadov* bottom;
    struct VUVEdadov* top;
    int32_t count;
    int32_t drawOffsetX, drawOffsetY;
    int32_t lastDrawOffsetX, lastDrawOffsetY;
    int32_t dirtyCount;
    int32_t dirtyCapacity;
    LCDIntRect* dirtyRects;
    uint8_t flags;  // bit 0 drawing, bit 1 redraw all, bit 2 always redraw
} LCDDisplayList;

enum {
    kDisplayListDrawing = 0x01,
    kDisplayListRedrawAll = 0x02,
    kDisplayListAlwaysRedraw = 0x04
};

LCDDisplayList* LCDDisplayList_new(void);
void LCDDisplayList_free(LCDDisplayList* list);
void LCDDisplayList_setBackgroundColor(LCDDisplayList* list, int colour);
void LCDDisplayList_setDrawOffset(LCDDisplayList* list, int x, int y);
void LCDDisplayList_addDirtyRect(LCDDisplayList* list, LCDIntRect rect);

#ifdef __cplusplus
}
#endif
