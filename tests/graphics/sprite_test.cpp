// Sprite records: defaults, null reports, invalidation rules (what adds a
// dirty rect, what only sets the dirty flag, what changes nothing), bitmap
// and stencil effects on opacity, bounds, and copying with owned stencils.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "graphics/LCDDisplayList.h"
#include "graphics/LCDFrame.h"
#include "graphics/VUVEdadov.h"
#include "graphics_dump.h"
#include "harness/foundation_harness.h"
#include "foundation/sdk_version.h"

namespace {

// Exercises sprite setters, getters, drawing and copying, and judges them by two signals: the
// dirty flag kept on the sprite and the count of dirty rects kept by its display list. Tests that
// care about invalidation start from a settled sprite, make a change, read both signals and settle
// again before the next step. Bitmaps and stencils belong to the test unless ownership is handed
// to a sprite, so sprites let go of them before they are freed. The SDK version is a global; this
// guard swaps it for one scope and puts the old value back on exit, so no later test sees it.
struct SdkVersion {
    uint32_t saved;
    explicit SdkVersion(uint32_t v) : saved(vx_gameSDKVersion) { vx_gameSDKVersion = v; }
    ~SdkVersion() { vx_gameSDKVersion = saved; }
};

// A visible sprite in a list, drawn once at screen rect (10, 30, 20, 40),
// clean: any later change is visible as a dirty rect or flag.
struct Listed {
    // Created by the member initializer, so the list exists before the constructor body adds the
    // sprite to it.
    LCDDisplayList* list = LCDDisplayList_new();
    VUVEdadov s;
    Listed()
    {
        VUVEdadov_init(&s);
        VUVEdadov_setVisible(&s, 1);
        VUVEdadov_setSize(&s, 20, 20);
        // With the default centre of 0.5, a 20 by 20 sprite at (20, 30) has its top left corner at
        // (10, 20). The tests below rely on that origin.
        VUVEdadov_setPosition(&s, 20, 30);
        LCDDisplayList_addSprite(list, &s);
        settle();
    }
    // Stands in for a completed draw: gives the sprite a known old screen area and wipes both
    // signals, so whatever shows up next was caused by the call under test. The rect arguments run
    // minx, maxx, miny, maxy, so this is x 10 to 30 and y 20 to 40, the same area as the sprite's
    // bounds.
    void settle()
    {
        s.screenRect = LCDIntRect_make(10, 30, 20, 40);
        s.flags &= (uint16_t)~kSpriteDirty;
        list->dirtyCount = 0;
    }
    ~Listed()
    {
        // The sprite leaves the list before either is torn down, so the list never holds a sprite
        // that has been deinitialized.
        LCDDisplayList_removeSprite(list, &s);
        VUVEdadov_deinit(&s);
        LCDDisplayList_free(list);
    }
    bool dirty() const { return s.flags & kSpriteDirty; }
    int rects() const { return list->dirtyCount; }
};

TEST(VUVEdadov, InitDefaults)
{
    VUVEdadov s;
    // Fills the record with junk first, so a field that init fails to write shows up as a wrong
    // value instead of passing because the memory was zero.
    memset(&s, 0xAB, sizeof s);
    VUVEdadov_init(&s);
    EXPECT_EQ(s.flags, 0x0604);
    EXPECT_EQ(s.below, nullptr);
    EXPECT_EQ(s.above, nullptr);
    EXPECT_EQ(s.displayList, nullptr);
    EXPECT_EQ(s.zIndex, 0);
    EXPECT_EQ(s.centerX, 0.5f);
    EXPECT_EQ(s.centerY, 0.5f);
    EXPECT_EQ(s.x, 0.0f);
    EXPECT_EQ(s.collideRect.width, 0.0f);
    EXPECT_EQ(s.screenRect.maxx, 0);
    EXPECT_EQ(s.content, nullptr);
    EXPECT_EQ(s.userdata, nullptr);
    EXPECT_FALSE(s.flags & kSpriteVisible) << "creators make it visible themselves";
}

TEST(VUVEdadov, NullSpritesAreReported)
{
    vxh::LogCapture log;
    // Pairs a function name with a call that passes a null sprite. The name is also the prefix of
    // the expected log message, so it must match the function exactly. Getters check their
    // fallback value inside the lambda; note that a null sprite reads as opaque (1) and has draw
    // mode 4.
    struct Case {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        { "VUVEdadov_setPosition", [] { VUVEdadov_setPosition(nullptr, 1, 2); } },
        { "VUVEdadov_setCenter", [] { VUVEdadov_setCenter(nullptr, 1, 2); } },
        { "VUVEdadov_setSize", [] { VUVEdadov_setSize(nullptr, 1, 2); } },
        { "VUVEdadov_setBitmap", [] { EXPECT_EQ(VUVEdadov_setBitmap(nullptr, nullptr), 0); } },
        { "VUVEdadov_getBitmapDrawMode", [] { EXPECT_EQ(VUVEdadov_getBitmapDrawMode(nullptr), 4); } },
        { "VUVEdadov_isOpaque", [] { EXPECT_EQ(VUVEdadov_isOpaque(nullptr), 1); } },
        { "VUVEdadov_getBounds", [] { EXPECT_EQ(VUVEdadov_getBounds(nullptr).width, 0.0f); } },
        { "VUVEdadov_getCollideRect", [] { EXPECT_EQ(VUVEdadov_getCollideRect(nullptr).x, 0.0f); } },
        { "VUVEdadov_getGroupMask", [] { EXPECT_EQ(VUVEdadov_getGroupMask(nullptr), 0u); } },
        { "VUVEdadov_getTag", [] { EXPECT_EQ(VUVEdadov_getTag(nullptr), 0); } },
        { "VUVEdadov_markDirty", [] { VUVEdadov_markDirty(nullptr); } },
        { "VUVEdadov_setStencil", [] { VUVEdadov_setStencil(nullptr, nullptr, 0); } },
        { "VUVEdadov_deinit", [] { VUVEdadov_deinit(nullptr); } },
    };
    for (const Case& c : cases) {
        // Cleared for each case, so a message left by an earlier call cannot satisfy this one.
        log.clear();
        c.call();
        EXPECT_TRUE(log.contains(4, std::string(c.name) + ": non-NULL value required for argument 's'")) << c.name;
    }
    log.clear();
    VUVEdadov_init(nullptr);
    EXPECT_TRUE(log.contains(4, "VUVEdadov_init: non-NULL value required for argument 'sprite'"));
    VUVEdadov s;
    VUVEdadov_init(&s);
    log.clear();
    VUVEdadov_copy(nullptr, nullptr);
    EXPECT_TRUE(log.contains(4, "VUVEdadov_copy: non-NULL value required for argument 'to'"));
    // Both arguments are null here, yet one line is logged: copy stops at the first bad argument.
    EXPECT_EQ(log.lines().size(), 1u) << "the destination is tested first";
    VUVEdadov_copy(&s, nullptr);
    EXPECT_TRUE(log.contains(4, "VUVEdadov_copy: non-NULL value required for argument 'from'"));
}

TEST(VUVEdadov, UnchangedValuesChangeNothing)
{
    Listed t;
    // These calls repeat the values that the fixture or init already set, so neither signal may
    // move.
    VUVEdadov_setPosition(&t.s, 20, 30);
    VUVEdadov_setCenter(&t.s, 0.5f, 0.5f);
    VUVEdadov_setSize(&t.s, 20, 20);
    VUVEdadov_setVisible(&t.s, 1);
    VUVEdadov_setOpaque(&t.s, 0);
    VUVEdadov_setUpdatesEnabled(&t.s, 1);
    EXPECT_FALSE(t.dirty());
    EXPECT_EQ(t.rects(), 0);

    // A change adds the old area and dirties the sprite.
    VUVEdadov_setPosition(&t.s, 21, 30);
    EXPECT_TRUE(t.dirty());
    ASSERT_EQ(t.rects(), 1);
    // The rect added is the screen area from settle, x from 10 and y up to 40, not the area at the
    // new position 21. The old pixels have to be repainted.
    EXPECT_EQ(t.list->dirtyRects[0].minx, 10);
    EXPECT_EQ(t.list->dirtyRects[0].maxy, 40);

    // NaN always counts as a change.
    t.settle();
    VUVEdadov_setPosition(&t.s, NAN, 30);
    EXPECT_TRUE(t.dirty());
    t.settle();
    // The stored x is already NaN, but NaN compares unequal even to itself, so the same call
    // counts as a change again.
    VUVEdadov_setPosition(&t.s, NAN, 30);
    EXPECT_TRUE(t.dirty());
}

TEST(VUVEdadov, WhatOnlySetsTheDirtyFlag)
{
    Listed t;
    // Both bitmaps match the sprite's 20 by 20 size, so swapping them changes the content without
    // changing the bounds.
    LCDBitmap* a = LCDBitmap_new(20, 20, 0);
    LCDBitmap* b = LCDBitmap_new(20, 20, 0);
    EXPECT_EQ(VUVEdadov_setBitmap(&t.s, a), 1);
    EXPECT_TRUE(t.dirty());
    EXPECT_EQ(t.rects(), 0) << "setBitmap adds no dirty rect";
    t.settle();
    // The return value tells whether the bitmap changed: 1 for a new one, 0 when the same pointer
    // is set again.
    EXPECT_EQ(VUVEdadov_setBitmap(&t.s, a), 0);
    EXPECT_FALSE(t.dirty());
    VUVEdadov_setRedrawOnBitmapChange(&t.s, 0);
    EXPECT_EQ(VUVEdadov_setBitmap(&t.s, b), 1);
    EXPECT_FALSE(t.dirty()) << "without redraw on bitmap change";
    VUVEdadov_setRedrawOnBitmapChange(&t.s, 1);

    VUVEdadov_setBitmapDrawMode(&t.s, kDrawModeXOR);
    EXPECT_TRUE(t.dirty());
    EXPECT_EQ(VUVEdadov_getBitmapDrawMode(&t.s), kDrawModeXOR);
    t.settle();
    VUVEdadov_setBitmapFlip(&t.s, kImageFlippedX);
    EXPECT_TRUE(t.dirty());
    t.settle();
    VUVEdadov_setBitmapFlip(&t.s, kImageFlippedX);
    EXPECT_FALSE(t.dirty());
    VUVEdadov_setUpdatesEnabled(&t.s, 0);
    EXPECT_TRUE(t.dirty());
    EXPECT_EQ(t.rects(), 0);

    // Collision attributes and the draw-offset flag touch nothing else.
    t.settle();
    VUVEdadov_setCollisionsEnabled(&t.s, 0);
    VUVEdadov_setIgnoresDrawOffset(&t.s, 1);
    VUVEdadov_setCollideRect(&t.s, LCDRect{ 1, 2, 3, 4 });
    VUVEdadov_setGroupMembershipMask(&t.s, 5);
    VUVEdadov_setCollisionMask(&t.s, 6);
    VUVEdadov_setTag(&t.s, 7);
    EXPECT_FALSE(t.dirty());
    EXPECT_EQ(t.rects(), 0);
    // Masks out two flags and compares once: collisions must now be off and ignoring the draw
    // offset must be on.
    EXPECT_EQ(t.s.flags & (kSpriteCollisionsEnabled | kSpriteIgnoresDrawOffset), kSpriteIgnoresDrawOffset);
    EXPECT_EQ(VUVEdadov_getGroupMask(&t.s), 5u);
    EXPECT_EQ(VUVEdadov_getCollisionMask(&t.s), 6u);
    EXPECT_EQ(VUVEdadov_getTag(&t.s), 7);
    VUVEdadov_clearCollideRect(&t.s);
    EXPECT_EQ(VUVEdadov_getCollideRect(&t.s).height, 0.0f);

    // Clip rects invalidate even when unchanged.
    VUVEdadov_setClipRect(&t.s, LCDIntRect_make(0, 5, 0, 5));
    EXPECT_EQ(t.rects(), 1);
    t.settle();
    VUVEdadov_setClipRect(&t.s, LCDIntRect_make(0, 5, 0, 5));
    EXPECT_EQ(t.rects(), 1);
    EXPECT_TRUE(t.s.flags & kSpriteHasClipRect);
    t.settle();
    VUVEdadov_clearClipRect(&t.s);
    EXPECT_EQ(t.rects(), 1);
    EXPECT_FALSE(t.s.flags & kSpriteHasClipRect);

    // The fixture is destroyed at the end of the test, after the bitmaps are freed, so the sprite
    // drops its pointer first.
    VUVEdadov_setBitmap(&t.s, nullptr);
    LCDBitmap_free(a);
    LCDBitmap_free(b);
}

// Runs one sprite through several bitmaps and checks that size and opacity are derived anew each
// time. A mask or a margin makes the sprite not opaque, and margins count towards its size: 8 + 2
// = 10 wide with the left margin, 4 + 3 = 7 high with the bottom one.
TEST(VUVEdadov, BitmapSetsKindSizeAndOpacity)
{
    VUVEdadov s;
    VUVEdadov_init(&s);
    uint8_t px[16] = {};
    struct Case {
        const char* name;
        LCDBitmap* b;
        int opaque;
        float w, h;
    } cases[] = {
        { "plain", LCDBitmap_new(12, 5, 0), 1, 12, 5 },
        { "masked", LCDBitmap_new(12, 5, 1), 0, 12, 5 },
        { "left margin", LCDBitmap_newWithMargins(px, nullptr, 8, 4, 1, 2, 0, 0, 0), 0, 10, 4 },
        { "bottom margin", LCDBitmap_newWithMargins(px, nullptr, 8, 4, 1, 0, 0, 0, 3), 0, 8, 7 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VUVEdadov_setBitmap(&s, c.b), 1);
        EXPECT_EQ(VUVEdadov_isOpaque(&s), c.opaque) << c.name;
        EXPECT_EQ(s.width, c.w) << c.name;
        EXPECT_EQ(s.height, c.h) << c.name;
        EXPECT_EQ(VUVEdadov_getBitmap(&s), c.b);
        EXPECT_EQ(VUVEdadov_getTilemap(&s), nullptr);
    }
    // The last case left the sprite not opaque, so an opaque bitmap goes back in first; otherwise
    // the check after clearing would prove nothing.
    VUVEdadov_setBitmap(&s, cases[0].b);
    ASSERT_TRUE(VUVEdadov_isOpaque(&s));
    VUVEdadov_setBitmap(&s, nullptr);
    EXPECT_EQ(s.flags & kSpriteKindMask, kSpriteKindNone);
    EXPECT_FALSE(VUVEdadov_isOpaque(&s));
    EXPECT_EQ(VUVEdadov_getBitmap(&s), nullptr);
    for (const Case& c : cases) LCDBitmap_free(c.b);
}

// Checks both sides of the version boundary. From 30100 on, setting or removing a stencil
// recalculates the opaque flag; at 30099 the flag is left as it was. The second half covers who
// frees a stencil.
TEST(VUVEdadov, StencilAndOpacityBySdkVersion)
{
    LCDBitmap* plain = LCDBitmap_new(8, 8, 0);
    LCDBitmap* masked = LCDBitmap_new(8, 8, 1);
    LCDBitmap* stencil = LCDBitmap_new(8, 8, 0);
    VUVEdadov s;
    VUVEdadov_init(&s);
    {
        SdkVersion v(30100);
        VUVEdadov_setBitmap(&s, plain);
        ASSERT_TRUE(VUVEdadov_isOpaque(&s));
        VUVEdadov_setStencil(&s, stencil, 0);
        EXPECT_FALSE(VUVEdadov_isOpaque(&s)) << "a stencil lets the background through";
        VUVEdadov_setStencil(&s, nullptr, 0);
        EXPECT_TRUE(VUVEdadov_isOpaque(&s)) << "recomputed from the bitmap";
        VUVEdadov_setBitmap(&s, masked);
        VUVEdadov_setStencil(&s, stencil, 0);
        VUVEdadov_setStencil(&s, nullptr, 0);
        EXPECT_FALSE(VUVEdadov_isOpaque(&s)) << "a masked bitmap stays not opaque";
        // Switches the sprite away from the bitmap kind and then forces the flag on. With no
        // bitmap to derive opacity from, removing the stencil turns the flag off.
        VUVEdadov_setDrawFunction(&s, nullptr, nullptr);
        VUVEdadov_setOpaque(&s, 1);
        VUVEdadov_setStencil(&s, nullptr, 0);
        EXPECT_FALSE(VUVEdadov_isOpaque(&s)) << "other kinds: cleared";
    }
    {
        SdkVersion v(30099);
        VUVEdadov_setBitmap(&s, plain);
        ASSERT_TRUE(VUVEdadov_isOpaque(&s));
        VUVEdadov_setStencil(&s, stencil, 0);
        EXPECT_TRUE(VUVEdadov_isOpaque(&s)) << "older games keep the flag";
        // The plain bitmap would make the sprite opaque if the flag were recalculated, so a flag
        // that stays off shows that removing the stencil leaves it alone.
        VUVEdadov_setOpaque(&s, 0);
        VUVEdadov_setStencil(&s, nullptr, 0);
        EXPECT_FALSE(VUVEdadov_isOpaque(&s));
    }
    // An owned stencil is freed when replaced, and not when set again.
    LCDBitmap* owned = LCDBitmap_new(8, 8, 0);
    VUVEdadov_setStencil(&s, owned, 1);
    // Same pointer and same ownership: freeing the old stencil here would leave the sprite holding
    // freed memory.
    VUVEdadov_setStencil(&s, owned, 1);
    EXPECT_EQ(s.stencil, owned);
    LCDBitmap_clear(owned, kColorWhite);  // still alive: ASan would report a use after free
    VUVEdadov_setStencil(&s, stencil, 0);  // frees owned
    EXPECT_FALSE(s.flags & kSpriteOwnsStencil);
    VUVEdadov_deinit(&s);
    LCDBitmap_free(plain);
    LCDBitmap_free(masked);
    LCDBitmap_free(stencil);
}

// A callback that draws nothing, for tests that need a sprite of the draw function kind but no
// pixels.
static void noDraw(VUVEdadov*, LCDFrame*, LCDIntRect) {}

// A draw function sprite keeps its user pointer in the storage that other kinds use for draw mode
// and flip. The setters for those two must therefore do nothing for this kind, or they would
// overwrite the pointer, and the getters return 0 instead of reading its bits.
TEST(VUVEdadov, DrawCallbackKeepsItsUserPointer)
{
    VUVEdadov s;
    VUVEdadov_init(&s);
    int token = 0;
    VUVEdadov_setDrawFunction(&s, noDraw, &token);
    VUVEdadov_setBitmapDrawMode(&s, kDrawModeFillBlack);
    VUVEdadov_setBitmapFlip(&s, kImageFlippedXY);
    EXPECT_EQ(s.drawData, &token) << "draw mode and flip share its storage";
    EXPECT_EQ(VUVEdadov_getBitmapDrawMode(&s), 0);
    EXPECT_EQ(VUVEdadov_getBitmapFlip(&s), 0);
    EXPECT_EQ(s.flags & kSpriteKindMask, kSpriteKindDrawFunction);

    // Becoming a bitmap sprite starts from copy mode, unflipped, not from
    // the bits of the old user pointer.
    LCDBitmap* b = LCDBitmap_new(8, 8, 0);
    VUVEdadov_setBitmap(&s, b);
    EXPECT_EQ(VUVEdadov_getBitmapDrawMode(&s), kDrawModeCopy);
    EXPECT_EQ(VUVEdadov_getBitmapFlip(&s), kImageUnflipped);
    VUVEdadov_setBitmapDrawMode(&s, kDrawModeInverted);
    // Even a null tile map changes the kind. Both kinds store a draw mode in the shared field, so
    // it carries over instead of being reset.
    VUVEdadov_setTilemap(&s, nullptr);
    EXPECT_EQ(VUVEdadov_getBitmapDrawMode(&s), kDrawModeInverted) << "bitmap to tile map keeps the mode";
    VUVEdadov_setBitmap(&s, nullptr);
    LCDBitmap_free(b);
}

TEST(VUVEdadov, BoundsAndScreenBounds)
{
    Listed t;
    VUVEdadov_setCenter(&t.s, 0, 0);
    // With the centre at (0, 0) the position equals the rect's corner, x = 5, while the width 10.7
    // is cut to 10.
    VUVEdadov_setBounds(&t.s, LCDRect{ 5, 6, 10.7f, 4.2f });
    EXPECT_EQ(t.s.x, 5.0f);
    EXPECT_EQ(t.s.width, 10.0f);
    VUVEdadov_setCenter(&t.s, 0.5f, 0.5f);
    VUVEdadov_setBounds(&t.s, LCDRect{ 5, 6, 10.7f, 4.2f });
    // Here x = 5 + 5.35 = 10.35, but the stored width is 10, so the left edge reads back as 10.35
    // - 5 = 5.35 and not the 5 that was passed in.
    EXPECT_FLOAT_EQ(t.s.x, 5 + 10.7f * 0.5f) << "the centre moves by the untruncated size";
    EXPECT_FLOAT_EQ(t.s.y, 6 + 4.2f * 0.5f);
    EXPECT_EQ(t.s.width, 10.0f);
    EXPECT_EQ(t.s.height, 4.0f);
    float cx = 0, cy = 0;
    // Either output pointer may be null, so one coordinate can be asked for alone.
    VUVEdadov_getCenter(&t.s, &cx, nullptr);
    VUVEdadov_getCenter(&t.s, nullptr, &cy);
    EXPECT_EQ(cx, 0.5f);
    EXPECT_EQ(cy, 0.5f);

    // Bounds (5.35, 6.1, 10, 4) -> screen rect (5, 15, 6, 10), moved by the offset.
    LCDRect b = VUVEdadov_getBounds(&t.s);
    EXPECT_FLOAT_EQ(b.x, 5.35f);
    LCDDisplayList_setDrawOffset(t.list, 100, -3);
    LCDIntRect r = VUVEdadov_getScreenBounds(&t.s);
    // The edges are cut to whole pixels and then offset: 5 + 100 = 105 and 15 + 100 = 115 across,
    // 6 - 3 = 3 and 10 - 3 = 7 down.
    EXPECT_EQ(r.minx, 105);
    EXPECT_EQ(r.maxx, 115);
    EXPECT_EQ(r.miny, 3);
    EXPECT_EQ(r.maxy, 7);
    VUVEdadov_setIgnoresDrawOffset(&t.s, 1);
    r = VUVEdadov_getScreenBounds(&t.s);
    EXPECT_EQ(r.minx, 5);
    EXPECT_EQ(r.miny, 6);
    VUVEdadov lone;
    VUVEdadov_init(&lone);
    // Gives the sprite a real size, so the all-zero result comes from having no list and not from
    // empty bounds.
    VUVEdadov_setSize(&lone, 5, 5);
    r = VUVEdadov_getScreenBounds(&lone);
    EXPECT_EQ(r.minx | r.maxx | r.miny | r.maxy, 0) << "outside any list";

    // The world collide rect does not include the offset.
    VUVEdadov_setCollideRect(&t.s, LCDRect{ 1, 2, 3, 4 });
    LCDRect c = VUVEdadov_getScreenCollideRect(&t.s);
    // The collide rect is relative to the sprite's top left corner: 5.35 + 1 = 6.35 and 6.1 + 2 =
    // 8.1.
    EXPECT_FLOAT_EQ(c.x, 6.35f);
    EXPECT_FLOAT_EQ(c.y, 8.1f);
    EXPECT_EQ(c.width, 3.0f);
}

TEST(VUVEdadov, MarkDirtyRect)
{
    Listed t;  // bounds origin (10, 20)
    LCDDisplayList_setDrawOffset(t.list, 3, 4);
    VUVEdadov_markDirtyRect(&t.s, LCDRect{ 1.9f, 2.5f, 5.8f, 6 });
    EXPECT_FALSE(t.dirty()) << "the dirty flag is not set";
    ASSERT_EQ(t.rects(), 1);
    LCDIntRect r = t.list->dirtyRects[0];
    EXPECT_EQ(r.minx, 14);
    // Origin and size are cut separately. The left edge is 10 + 3 + 1.9, cut to 14, and the width
    // 5.8 is cut to 5, giving 19. Cutting the true right edge, 20.7, would have given 20.
    EXPECT_EQ(r.maxx, 19);
    EXPECT_EQ(r.miny, 26);
    EXPECT_EQ(r.maxy, 32);

    VUVEdadov lone;
    VUVEdadov_init(&lone);
    VUVEdadov_markDirtyRect(&lone, LCDRect{ 0, 0, 5, 5 });  // nothing to add it to
    EXPECT_FALSE(lone.flags & kSpriteDirty);
}

TEST(VUVEdadov, DrawingAccumulatesOrForgetsTheScreenArea)
{
    LCDFrame* f = LCDFrame_new();
    VUVEdadov s;
    VUVEdadov_init(&s);
    VUVEdadov_setVisible(&s, 1);
    VUVEdadov_setDrawFunction(&s, noDraw, nullptr);
    s.flags |= kSpriteDirty;
    // A made-up old area far from the first draw rect. If the draw merged with it, maxx would be
    // 60 instead of 10.
    s.screenRect = LCDIntRect_make(50, 60, 50, 60);
    VUVEdadov_draw(&s, f, LCDIntRect_make(0, 10, 0, 10));
    EXPECT_EQ(s.screenRect.maxx, 10) << "a dirty sprite starts over";
    EXPECT_FALSE(s.flags & kSpriteDirty);
    VUVEdadov_draw(&s, f, LCDIntRect_make(20, 30, 5, 8));
    // The sprite is clean now, so the second rect is merged with the first: x covers 0 to 30, and
    // y stays 0 to 10 because 5 to 8 lies inside it.
    EXPECT_EQ(s.screenRect.minx, 0);
    EXPECT_EQ(s.screenRect.maxx, 30);
    EXPECT_EQ(s.screenRect.maxy, 10);
    VUVEdadov_draw(&s, f, LCDIntRect_make(0, 0, 0, 0));
    EXPECT_EQ(s.screenRect.maxx, 30) << "an empty draw rect adds nothing";

    // Drawing an invisible sprite forgets its area; invalidating it later adds nothing.
    VUVEdadov_setVisible(&s, 0);
    VUVEdadov_draw(&s, f, LCDIntRect_make(0, 10, 0, 10));
    EXPECT_EQ(s.screenRect.minx | s.screenRect.maxx | s.screenRect.miny | s.screenRect.maxy, 0);
    LCDDisplayList* list = LCDDisplayList_new();
    LCDDisplayList_addSprite(list, &s);
    VUVEdadov_markDirty(&s);
    // markDirty reports the remembered screen area, and the invisible draw has emptied it, so
    // there is nothing to add.
    EXPECT_EQ(list->dirtyCount, 0);
    LCDDisplayList_removeSprite(list, &s);
    LCDDisplayList_free(list);

    // Drawing a bitmap sprite does not count as drawing into its bitmap.
    LCDBitmap* b = LCDBitmap_new(8, 8, 0);
    VUVEdadov_setVisible(&s, 1);
    VUVEdadov_setBitmap(&s, b);
    // Raised by hand so the check below shows that drawing the sprite clears the flag, rather than
    // that it was never set.
    b->flags |= kBitmapDrawnInto;
    VUVEdadov_draw(&s, f, LCDIntRect_make(0, 8, 0, 8));
    EXPECT_FALSE(b->flags & kBitmapDrawnInto);
    VUVEdadov_setBitmap(&s, nullptr);
    LCDBitmap_free(b);
    LCDFrame_free(f);
}

TEST(VUVEdadov, CopyGivesAnOwnedStencilASecondOwner)
{
    LCDBitmap* stencil = LCDBitmap_new(16, 16, 0);
    LCDBitmap_clear(stencil, kColorWhite);
    // One odd pixel in a uniform fill, so comparing the two stencils checks copied pixels and not
    // just a matching background.
    gfxtest::setRawPixel(stencil, 3, 3, 0);
    stencil->stencilFlags = kStencilTiled;
    LCDDisplayList* list = LCDDisplayList_new();
    VUVEdadov a, b;
    VUVEdadov_init(&a);
    VUVEdadov_init(&b);
    VUVEdadov_setPosition(&a, 7, 8);
    VUVEdadov_setStencil(&a, stencil, 1);
    // The source is in a list while it is copied, so the null links checked below show that copy
    // resets them instead of duplicating them.
    LCDDisplayList_addSprite(list, &a);
    VUVEdadov_copy(&b, &a);
    EXPECT_EQ(b.x, 7.0f);
    EXPECT_EQ(b.displayList, nullptr) << "the copy is in no list";
    EXPECT_EQ(b.below, nullptr);
    EXPECT_TRUE(b.flags & kSpriteOwnsStencil);
    ASSERT_NE(b.stencil, nullptr);
    EXPECT_NE(b.stencil, a.stencil) << "each owner has its own stencil";
    EXPECT_EQ(b.stencil->stencilFlags, kStencilTiled);
    EXPECT_EQ(gfxtest::art(b.stencil, 0, 0, 16, 16), gfxtest::art(a.stencil, 0, 0, 16, 16));
    // Both free theirs; ASan reports a double free if they were one.
    LCDDisplayList_removeSprite(list, &a);
    VUVEdadov_deinit(&a);
    // Writes to the copy's stencil after the first owner has freed its own, which would be a use
    // after free if the two shared memory.
    LCDBitmap_clear(b.stencil, kColorBlack);
    VUVEdadov_deinit(&b);

    // A stencil the sprite does not own stays shared.
    LCDBitmap* shared = LCDBitmap_new(8, 8, 0);
    VUVEdadov_init(&a);
    // Ownership is 0, so copy passes on the plain pointer, neither deinit frees it, and the test
    // has to.
    VUVEdadov_setStencil(&a, shared, 0);
    VUVEdadov_copy(&b, &a);
    EXPECT_EQ(b.stencil, shared);
    VUVEdadov_deinit(&a);
    VUVEdadov_deinit(&b);
    LCDBitmap_free(shared);
    LCDDisplayList_free(list);
}

}  // namespace
