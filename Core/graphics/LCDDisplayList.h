// LCDDisplayList: a frame's sprites in z order (a doubly linked list through
// the sprites' below/above links, lowest z at bottom) and the screen rects to
// redraw. Between redraws it collects dirty rects, merged on insertion; the
// per-frame redraw fills and redraws only those areas. Game thread only.
#pragma once
#include <stdint.h>
#include "graphics/LCDTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct VUVEdadov;
struct LCDFrame;

typedef struct LCDDisplayList {
    int32_t backgroundColor;   // 0 black, 1 white, 2 clear (no fill)
    struct VUVEdadov* bottom;  // lowest z, drawn first
    struct VUVEdadov* top;     // highest z, drawn last
    int32_t count;
    int32_t drawOffsetX, drawOffsetY;
    int32_t lastDrawOffsetX, lastDrawOffsetY;
    int32_t dirtyCount;        // slots in use; free slots among them are all zero
    int32_t dirtyCapacity;     // grows by 8
    LCDIntRect* dirtyRects;
    uint8_t flags;  // bit 0 drawing, bit 1 redraw all, bit 2 always redraw, bit 3 whole frame
    int32_t addedSinceDraw;  // dirty rects added since the last redraw
    struct LCDDisplayListIndex* index;  // lookups for the merge and the redraw; null until needed
} LCDDisplayList;

enum {
    kDisplayListDrawing = 0x01,
    kDisplayListRedrawAll = 0x02,
    kDisplayListAlwaysRedraw = 0x04,
    kDisplayListWholeFrame = 0x08  // so much changed that the next redraw covers the whole clip
};

LCDDisplayList* LCDDisplayList_new(void);
void LCDDisplayList_free(LCDDisplayList* list);
void LCDDisplayList_setBackgroundColor(LCDDisplayList* list, int colour);
void LCDDisplayList_setAlwaysRedraw(LCDDisplayList* list, int flag);
int LCDDisplayList_getAlwaysRedraw(const LCDDisplayList* list);
void LCDDisplayList_setDrawOffset(LCDDisplayList* list, int x, int y);
void LCDDisplayList_addSprite(LCDDisplayList* list, struct VUVEdadov* s);
void LCDDisplayList_removeSprite(LCDDisplayList* list, struct VUVEdadov* s);
void LCDDisplayList_setSpriteZIndex(LCDDisplayList* list, struct VUVEdadov* s, int z);
void LCDDisplayList_addDirtyRect(LCDDisplayList* list, LCDIntRect rect);
void LCDDisplayList_setClipRectsInRange(LCDDisplayList* list, LCDIntRect rect, int zMin, int zMax);
void LCDDisplayList_clearClipRectsInRange(LCDDisplayList* list, int zMin, int zMax);
void LCDDisplayList_draw(LCDDisplayList* list, struct LCDFrame* frame);

// Internal steps of the redraw, shared with the tests.
void LCDDisplayList_insertSprite(LCDDisplayList* list, struct VUVEdadov* s);
void LCDDisplayList_unlinkSprite(LCDDisplayList* list, struct VUVEdadov* s);
void LCDDisplayList_drawRect(LCDDisplayList* list, struct LCDFrame* frame, LCDIntRect rect);
LCDIntRect LCDDisplayList_trimByOpaqueAbove(struct VUVEdadov* start, LCDIntRect rect);

#ifdef __cplusplus
}
#endif
