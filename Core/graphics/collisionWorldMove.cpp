// Moving check with collision responses. Positions are the collide rect's
// top-left corner. Each projection sweeps the rect from its start to the goal
// and sorts what it meets by time of impact; the check resolves the first
// collision by its response and projects again from the touch point.
// The check needs only the first of each projection, so its own projections
// keep just the one that the sorted list would start with, and skip, before
// touching their sprites, the candidates that lie clear of the sweep.
#include <float.h>
#include <math.h>

#include "graphics/collisionWorld.h"

static const float kEpsilon = 0.00001f;

static float signOf(float v) { return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f; }

// Detection against O's rect; fills overlaps, ti, normal and touch.
static bool detect(CollisionInfo* c, float x, float y, float w, float h, LCDRect o, float goalX, float goalY)
{
    float dx = goalX - x, dy = goalY - y;
    LCDRect d = { o.x - x - w, o.y - y - h, o.width + w, o.height + h };
    if (-d.x > kEpsilon && -d.y > kEpsilon && d.x + d.width > kEpsilon && d.y + d.height > kEpsilon) {
        float px = fabsf(d.x) < fabsf(d.x + d.width) ? d.x : d.x + d.width;
        float py = fabsf(d.y) < fabsf(d.y + d.height) ? d.y : d.y + d.height;
        c->ti = -fminf(w, fabsf(px)) * fminf(h, fabsf(py));
        if (dx == 0 && dy == 0) {
            if (fabsf(py) > fabsf(px))
                py = 0;
            else
                px = 0;
            c->normal = CollisionPoint{ signOf(px), signOf(py) };
            c->touch = CollisionPoint{ x + px, y + py };
        } else {
            float t1 = -2147483648.0f, t2 = 1;
            CollisionPoint n1;
            if (!collisionWorld_segmentIntersection(d, 0, 0, dx, dy, &t1, &t2, &n1, nullptr)) return false;
            c->touch = CollisionPoint{ x + dx * t1, y + dy * t1 };
            c->normal = n1;
        }
        c->overlaps = 1;
        return true;
    }
    float t1 = -FLT_MAX, t2 = FLT_MAX;
    CollisionPoint n1;
    if (!collisionWorld_segmentIntersection(d, 0, 0, dx, dy, &t1, &t2, &n1, nullptr)) return false;
    if (!(t1 < 1 && t1 + kEpsilon > 0)) return false;
    c->ti = t1;
    c->touch = CollisionPoint{ x + dx * t1, y + dy * t1 };
    c->normal = n1;
    c->overlaps = 0;
    return true;
}

static float distanceSq(LCDRect s, LCDRect o)
{
    float ax = (s.x - o.x) + (s.width - o.width) / 2;
    float ay = (s.y - o.y) + (s.height - o.height) / 2;
    return ax * ax + ay * ay;
}

// Negative when a sorts before b. Squared distances less than 1 apart tie.
static int compareCollisions(const CollisionInfo* a, const CollisionInfo* b)
{
    if (a->ti < b->ti) return -1;
    if (a->ti > b->ti || a->ti != a->ti || b->ti != b->ti) return 1;
    float diff = distanceSq(a->spriteRect, a->otherRect) - distanceSq(a->spriteRect, b->otherRect);
    if (diff <= -1.0f) return -1;
    if (diff >= 1.0f) return 1;
    return 0;
}

// Whether the check of `item` looks at `o`: not itself, the masks agree,
// and not a sprite the check already met (only the last one after a bounce).
// `stamp` non-zero: what the check met carries it, instead of a scan of the
// visited list that grows with every collision of a crowded move.
static bool mayMeet(const collisionWorldItem* item, const collisionWorldItem* o, const PointerArray* visited,
                    int lastOnly, uint32_t stamp)
{
    if (o == item) return false;
    uint32_t mine = item->sprite->collidesWithMask, theirs = o->sprite->groupMask;
    if ((mine & theirs) == 0 && (mine != 0 || theirs != 0)) return false;
    if (lastOnly) return !(visited->count > 0 && visited->items[visited->count - 1] == o);
    if (stamp) return o->metInCheck != stamp;
    return !PointerArray_contains(visited, o);
}

PointerArray* collisionWorld_project(collisionWorld* w, collisionWorldItem* item, int lastOnly, float x, float y,
                                     float width, float height, float goalX, float goalY)
{
    if (!w) return nullptr;
    PointerArray* projected = &w->projected;
    PointerArray_clear(projected);
    float l = fminf(goalX, x), t = fminf(goalY, y);
    float r = fmaxf(goalX + width, x + width), b = fmaxf(goalY + height, y + height);
    // The candidates are a list of the check's own: the response callback
    // may run queries, which overwrite the query results.
    PointerArray* candidates =
        collisionWorld_itemsInRectInto(w, collisionWorld_cellRect(w->cellSize, l, t, r - l, b - t), &w->nearby);
    VUVEdadov* self = item->sprite;
    for (uint32_t i = 0; i < candidates->count; i++) {
        collisionWorldItem* o = (collisionWorldItem*)candidates->items[i];
        if (!mayMeet(item, o, &w->visited, lastOnly, 0)) continue;
        CollisionInfo* c = (CollisionInfo*)BlockPool_alloc(&w->collisionPool);
        if (!c) continue;
        *c = CollisionInfo{};
        LCDRect other = { o->x, o->y, o->width, o->height };
        if (!detect(c, x, y, width, height, other, goalX, goalY)) {
            BlockPool_release(&w->collisionPool, c);
            continue;
        }
        c->sprite = item;
        c->other = o;
        c->spriteMet = self;
        c->otherMet = o->sprite;
        c->type = self->collisionResponse ? self->collisionResponse(self, o->sprite) : kCollisionTypeFreeze;
        c->move = CollisionPoint{ goalX - x, goalY - y };
        c->spriteRect = LCDRect{ x, y, width, height };
        c->otherRect = other;
        uint32_t at = 0;
        while (at < projected->count && compareCollisions(c, (const CollisionInfo*)projected->items[at]) >= 0) at++;
        if (!PointerArray_insertAt(projected, c, (int32_t)at)) BlockPool_release(&w->collisionPool, c);
    }
    return projected;
}

static bool fastProjection = true;

int collisionWorld_setFastProjection(int on)
{
    bool was = fastProjection;
    fastProjection = on != 0;
    return was;
}

// collisionWorld_project, keeping only what its sorted list would start
// with: an insertion goes to the front exactly when it sorts before the
// front. The response is asked of every collision met, in the same order.
// Its candidates are its own list, so a query run by a response does not
// change them.
static PointerArray* projectFirst(collisionWorld* w, collisionWorldItem* item, int lastOnly, float x, float y,
                                  float width, float height, float goalX, float goalY)
{
    PointerArray* projected = &w->projected;
    PointerArray_clear(projected);
    float l = fminf(goalX, x), t = fminf(goalY, y);
    float r = fmaxf(goalX + width, x + width), b = fmaxf(goalY + height, y + height);
    CollisionSweep sweep = collisionWorld_sweep(x, y, width, height, goalX, goalY);
    PointerArray* candidates =
        collisionWorld_itemsNearRect(w, collisionWorld_cellRect(w->cellSize, l, t, r - l, b - t), &w->nearby, &sweep);
    VUVEdadov* self = item->sprite;
    CollisionInfo* first = nullptr;
    uint32_t stamp = w->checkStamp;
    for (uint32_t i = 0; i < candidates->count; i++) {
        collisionWorldItem* o = (collisionWorldItem*)candidates->items[i];
        if (!mayMeet(item, o, &w->visited, lastOnly, stamp)) continue;
        CollisionInfo met{};
        LCDRect other = { o->x, o->y, o->width, o->height };
        if (!detect(&met, x, y, width, height, other, goalX, goalY)) continue;
        met.sprite = item;
        met.other = o;
        met.spriteMet = self;
        met.otherMet = o->sprite;
        met.type = self->collisionResponse ? self->collisionResponse(self, o->sprite) : kCollisionTypeFreeze;
        met.move = CollisionPoint{ goalX - x, goalY - y };
        met.spriteRect = LCDRect{ x, y, width, height };
        met.otherRect = other;
        if (first && compareCollisions(&met, first) >= 0) continue;
        if (!first) {
            first = (CollisionInfo*)BlockPool_alloc(&w->collisionPool);
            if (!first) continue;
        }
        *first = met;
    }
    if (first && !PointerArray_push(projected, first)) BlockPool_release(&w->collisionPool, first);
    return projected;
}

static void clearMark(void*, void* value) { ((collisionWorldItem*)value)->metInCheck = 0; }

// A new mark for the check starting; on wrapping round, no item may keep
// one it could be mistaken for.
static uint32_t nextCheckStamp(collisionWorld* w)
{
    if (++w->checkStamp == 0) {
        HashTable_forEach(&w->itemsBySprite, clearMark, nullptr);
        w->checkStamp = 1;
    }
    return w->checkStamp;
}

static void markMet(collisionWorld* w, collisionWorldItem* o)
{
    PointerArray_push(&w->visited, o);
    o->metInCheck = w->checkStamp;
}

static PointerArray* projectForCheck(collisionWorld* w, collisionWorldItem* item, int lastOnly, float x, float y,
                                     float width, float height, float goalX, float goalY)
{
    if (fastProjection) return projectFirst(w, item, lastOnly, x, y, width, height, goalX, goalY);
    return collisionWorld_project(w, item, lastOnly, x, y, width, height, goalX, goalY);
}

collisionWorldItem* collisionWorld_check(collisionWorld* w, VUVEdadov* s, float goalX, float goalY, float* outX,
                                         float* outY, PointerArray** outCollisions)
{
    collisionWorldItem* item = nullptr;
    if (w) {
        BlockPool_reset(&w->collisionPool);
        PointerArray_clear(&w->collisions);
        item = collisionWorld_findItem(w, s);
    }
    if (!item) {
        if (outX) *outX = goalX;
        if (outY) *outY = goalY;
        if (outCollisions) *outCollisions = w ? &w->collisions : nullptr;
        return nullptr;
    }
    PointerArray_clear(&w->visited);
    nextCheckStamp(w);
    markMet(w, item);
    float x0 = item->x, y0 = item->y, width = item->width, height = item->height;
    PointerArray* p = projectForCheck(w, item, 0, x0, y0, width, height, goalX, goalY);
    int bounces = 0;
    while (p->count > 0) {
        CollisionInfo* c = (CollisionInfo*)p->items[0];
        PointerArray_push(&w->collisions, c);
        markMet(w, c->other);
        for (uint32_t i = 1; i < p->count; i++) BlockPool_release(&w->collisionPool, p->items[i]);
        PointerArray_clear(p);
        bool moving = c->move.x != 0 || c->move.y != 0;  // NaN counts as moving
        if (c->type == kCollisionTypeFreeze) {
            goalX = c->touch.x;
            goalY = c->touch.y;
            break;
        }
        if (c->type == kCollisionTypeOverlap) {
            p = projectForCheck(w, item, 0, x0, y0, width, height, goalX, goalY);
            continue;
        }
        if (c->type == kCollisionTypeBounce) {
            if (++bounces > kCollisionMaxBounces) {
                // Wedged: bouncing on would not end. Stay at the touch point.
                goalX = c->touch.x;
                goalY = c->touch.y;
                c->bounce = CollisionPoint{ goalX, goalY };
                break;
            }
            if (!moving) {
                goalX = c->touch.x;
                goalY = c->touch.y;
            } else {
                float bx = goalX - c->touch.x, by = goalY - c->touch.y;
                if (c->normal.x == 0)
                    by = -by;
                else
                    bx = -bx;
                goalX = c->touch.x + bx;
                goalY = c->touch.y + by;
            }
            c->bounce = CollisionPoint{ goalX, goalY };
            p = projectForCheck(w, item, 1, c->touch.x, c->touch.y, width, height, goalX, goalY);
            continue;
        }
        // Slide, and any other value.
        if (!moving) {
            goalX = c->touch.x;
            goalY = c->touch.y;
        } else if (c->normal.x == 0) {
            goalY = c->touch.y;
        } else {
            goalX = c->touch.x;
        }
        c->slide = CollisionPoint{ goalX, goalY };
        p = projectForCheck(w, item, 0, c->touch.x, c->touch.y, width, height, goalX, goalY);
    }
    if (outX) *outX = goalX;
    if (outY) *outY = goalY;
    if (outCollisions) *outCollisions = &w->collisions;
    return item;
}

int32_t collisionWorld_move(collisionWorld* w, VUVEdadov* s, float goalX, float goalY, float* outX, float* outY,
                            PointerArray** outCollisions)
{
    float x = goalX, y = goalY;
    collisionWorldItem* item = collisionWorld_check(w, s, goalX, goalY, &x, &y, outCollisions);
    if (outX) *outX = x;
    if (outY) *outY = y;
    if (!item) return 0;
    collisionWorld_update(w, item, x, y, item->width, item->height);
    return 1;
}
