// The notification light's colour rules.
#include "system/status_led.h"

#include <gtest/gtest.h>

extern "C" {
extern uint32_t system_notificationFlags;
}

namespace {

TEST(StatusLED, ColourRules)
{
    struct {
        uint32_t flags;
        int suppressNewGame, suppressCatalog;
        int changes;
        int r, g, b;
    } cases[] = {
        { 0, 0, 0, 1, 0, 0, 0 },
        { 0, 1, 1, 1, 0, 0, 0 },       // no flags: off whatever the settings
        { 1, 0, 0, 1, 255, 0, 255 },
        { 4, 0, 0, 1, 0, 255, 255 },
        { 5, 0, 0, 1, 255, 0, 255 },   // the new-game colour wins
        { 5, 1, 0, 1, 0, 255, 255 },   // unless suppressed
        { 5, 1, 1, 0, 0, 0, 0 },
        { 1, 1, 0, 0, 0, 0, 0 },       // suppressed alone: unchanged
        { 4, 0, 1, 0, 0, 0, 0 },
        { 2, 0, 0, 0, 0, 0, 0 },       // an unknown flag sets nothing
    };
    for (auto& c : cases) {
        int rgb[3] = { -1, -1, -1 };
        EXPECT_EQ(vx_statusLEDColour(c.flags, c.suppressNewGame, c.suppressCatalog, rgb), c.changes) << c.flags;
        if (c.changes) {
            EXPECT_EQ(rgb[0], c.r);
            EXPECT_EQ(rgb[1], c.g);
            EXPECT_EQ(rgb[2], c.b);
        } else {
            EXPECT_EQ(rgb[0], -1);
        }
    }
    system_notificationFlags = 5;
    vx_updateStatusLED(); // the simulator's light shows nothing; it must simply run
    system_notificationFlags = 0;
    vx_updateStatusLED();
}

} // namespace
