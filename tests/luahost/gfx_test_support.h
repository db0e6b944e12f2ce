// A game launched headless for the graphics binding tests: the system fonts
// of this build tree copied onto the test disk, Lua run between frames in
// the game's state, and the working frame's pixels read back.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "graphics/LCDBitmap.h"
#include "graphics/LCDFrame.h"
#include "host_runtime.h"
#include "luahost/lua_graphics_state.h"

namespace lht {

class GfxGame : public HostRuntime {
protected:
    // Launches an empty game built for the SDK version (after copying the
    // system fonts) and runs its first frame, so the screen starts white.
    void start(int sdk = 30101, const std::string& devicePath = "/Games/Test.vxx",
               const std::string& main = "function vantorix.update() end")
    {
        installFonts();
        ASSERT_EQ(launch(devicePath, "vxxversion=" + std::to_string(sdk) + "\n", Archive().lua("main", main).file()),
                  0)
            << errorText();
        ASSERT_EQ(rt->runFrames(1), 1) << errorText();
    }
    void installFonts()
    {
        namespace fs = std::filesystem;
        fs::path fonts = fs::path(VX_BINARY_DIR) / "sdk/Disk/System/Fonts";
        fs::path target = fs::path(rt->diskRoot()) / "System/Fonts";
        fs::create_directories(target);
        if (fs::exists(fonts))
            for (const auto& e : fs::directory_iterator(fonts))
                fs::copy_file(e.path(), target / e.path().filename(), fs::copy_options::overwrite_existing);
    }
    // The message of an error the statement raises ("" when none).
    std::string error(const std::string& code)
    {
        return eval("select(2, pcall(function() " + code + " end)) or ''");
    }
    LCDBitmap* screen() const { return LCD_getFrame()->bitmap; }
    // 0 black, 1 white of the working frame.
    int px(int x, int y) const { return LCDBitmap_getPixel(screen(), x, y); }
    // Black pixels of the working frame inside [x0, x1) x [y0, y1).
    int blackIn(int x0, int y0, int x1, int y1) const
    {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += px(x, y) == 0;
        return n;
    }
    int black() const { return blackIn(0, 0, 400, 240); }
    void clearScreen() { run("vantorix.graphics.clear(vantorix.graphics.kColorWhite)"); }
};

}  // namespace lht
