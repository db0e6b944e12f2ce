// Stand-in for the display list until the sprite redraw lands: creation,
// background colour, draw offset and the dirty-rect merge, which is all the
// frame layer uses. No sprites are held or drawn.
#include <string.h>

#include "foundation/allocator.h"
#include "graphics/LCDDisplayList.h"

// Keeps the list's settings and an array of screen rects to redraw. The struct starts zeroed, so
// there is no rect array until the first rect is stored, and LCDDisplayList_free releases that
// array before the list itself. A new rect absorbs the stored rects it overlaps or extends, then
// takes one slot; a changed background colour sets the redraw-all flag instead.
LCDDisplayList* LCDDisplayList_new(void)
{
    return (LCDDisplayList*)vx_calloc(1, sizeof(LCDDisplayList));
}

void LCDDisplayList_free(LCDDisplayList* list)
{
    if (!list) return;
    vx_free(list->dirtyRects);
    vx_free(list);
}

void LCDDisplayList_setBackgroundColor(LCDDisplayList* list, int colour)
{
    if (list->backgroundColor == colour) return;
    list->backgroundColor = colour;
    list->flags |= kDisplayListRedrawAll;
}

void LCDDisplayList_setDrawOffset(LCDDisplayList* list, int x, int y)
{
    list->drawOffsetX = x;
    list->drawOffsetY = y;
}

// Strict comparisons keep a shared edge from counting as overlap. Touching rects join only along a
// full common side: x 0..10 and 10..20 merge if both span the same rows, as their union then adds
// no pixels.
static bool merges(LCDIntRect s, LCDIntRect n)
{
    if (s.miny < n.maxy && s.maxy > n.miny && s.minx < n.maxx && s.maxx > n.minx) return true;
    if ((s.miny == n.maxy || s.maxy == n.miny) && s.minx == n.minx && s.maxx == n.maxx) return true;
    if ((s.minx == n.maxx || s.maxx == n.minx) && s.miny == n.miny && s.maxy == n.maxy) return true;
    return false;
}

// Empty rects are refused before storing, so no stored rect can look like a free slot.
static bool isFree(LCDIntRect r)
{
    return r.minx == 0 && r.maxx == 0 && r.miny == 0 && r.maxy == 0;
}

void LCDDisplayList_addDirtyRect(LCDDisplayList* list, LCDIntRect r)
{
    if (r.minx == r.maxx || r.miny == r.maxy) return;
    if (list->flags & (kDisplayListDrawing | kDisplayListAlwaysRedraw)) return;
    if (r.minx > r.maxx) { int t = r.minx; r.minx = r.maxx; r.maxx = t; }
    if (r.miny > r.maxy) { int t = r.miny; r.miny = r.maxy; r.maxy = t; }
    for (int i = 0; i < list->dirtyCount;) {
        LCDIntRect s = list->dirtyRects[i];
        if (isFree(s)) { i++; continue; }
        if (memcmp(&s, &r, sizeof r) == 0) return;
        if (merges(s, r)) {
            r = LCDIntRect_union(s, r);
            memset(&list->dirtyRects[i], 0, sizeof r);
            // The grown rect may now touch slots already passed, so the scan restarts; each merge
            // frees a slot, which bounds the restarts.
            i = 0;
            continue;
        }
        i++;
    }
    for (int i = 0; i < list->dirtyCount; i++)
        if (isFree(list->dirtyRects[i])) {
            list->dirtyRects[i] = r;
            return;
        }
    if (list->dirtyCount == list->dirtyCapacity) {
        int cap = list->dirtyCapacity + 8;
        LCDIntRect* grown = (LCDIntRect*)vx_realloc(list->dirtyRects, sizeof(LCDIntRect) * (size_t)cap);
        if (!grown) return;
        list->dirtyRects = grown;
        list->dirtyCapacity = cap;
    }
    list->dirtyRects[list->dirtyCount++] = r;
}
