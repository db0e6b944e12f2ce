// The Lua video classes: videos opened with and without their extension,
// rendered into the screen (every row marked) or an image, frame numbers
// past the end; video streams from a file with their players and metadata
// callback, a stream collected before its metadata arrives, the argument
// rule of new, and the class missing for games older than SDK 20700.
#include <gtest/gtest.h>

#include <string>

#include "gfx_test_support.h"
#include "graphics/video_builder.h"
#include "harness/video_stream_builder.h"

namespace {

// Writes its files straight into the test game's bundle folder, then opens them from Lua inside
// the running game. Tests that need files call start(), write them, and only then run the Lua that
// opens them. The frames come from vstream::picture(i), so the screen can be compared bit by bit
// with what went in.
class LuaVideo : public lht::GfxGame {
protected:
    std::string bundleFile(const std::string& name) { return rt->diskRoot() + "/Games/Test.vxx/" + name; }
    // The three frames hold picture(0), picture(1) and picture(2), so frame n as Lua counts it
    // shows picture(n - 1).
    void writeVideo(const std::string& name)
    {
        videogen::Video v;
        v.width = 400;
        v.height = 240;
        v.rate = 12.5f;
        for (int i = 0; i < 3; ++i) v.frames.push_back({ 1, vstream::picture(i), {} });
        lht::writeFile(bundleFile(name), videogen::asString(videogen::fileBytes(v)));
    }
    void writeStream(const std::string& name, const vstream::Stream& s)
    {
        lht::writeFile(bundleFile(name), std::string(s.bytes.begin(), s.bytes.end()));
    }
    // The picture is packed one bit a pixel, 50 bytes a row, leftmost pixel in the highest bit:
    // pixel (10, 2) is byte 2 * 50 + 1 = 101, bit 7 - 2 = 5. It must hold at least 240 * 50 =
    // 12000 bytes, as its size is not checked.
    bool screenShows(const vstream::Bytes& picture)
    {
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 400; ++x)
                if (px(x, y) != ((picture[(size_t)(y * 50 + x / 8)] >> (7 - x % 8)) & 1)) return false;
        return true;
    }
};

}  // namespace

TEST_F(LuaVideo, VideosOpenWithOrWithoutTheirExtensionAndRender)
{
    start();
    writeVideo("intro.vxv");
    writeVideo("twice.vxv.vxv");
    run("gfx = vantorix.graphics v = gfx.video.new('intro')");
    // select('#', ...) counts returned values, so 0 means new returned nothing at all, not even
    // nil. twice.vxv.vxv does exist, so a loader that added the extension a second time would find
    // it.
    EXPECT_EQ(eval("select('#', gfx.video.new('twice.vxv')) .. ' ' .. select('#', gfx.video.new('nothing'))"), "0 0")
        << "a path ending in .vxv is not tried again";
    EXPECT_EQ(eval("table.concat({v:getSize()}, ',') .. ' ' .. v:getFrameCount() .. ' ' .. v:getFrameRate()"),
              "400,240 3 12.5");

    // Without this, rows left dirty by earlier drawing would count towards the 240 below.
    LCDFrame_clearDirtyRows(LCD_getFrame());
    run("v:useScreenContext() ok = v:renderFrame(2)");
    // renderFrame counts frames from 1 and getCurrentFrame from 0, so rendering frame 2 reads back
    // as 1.
    EXPECT_EQ(eval("tostring(ok) .. ' ' .. v:getCurrentFrame()"), "true 1");
    EXPECT_TRUE(screenShows(vstream::picture(1)));
    int dirty = 0;
    for (int y = 0; y < 240; ++y) dirty += LCDFrame_isDisplayRowDirty(LCD_getFrame(), y);
    EXPECT_EQ(dirty, 240);
    // Frame 4 of 3 gives false and a second value rather than a Lua error.
    EXPECT_EQ(eval("select('#', v:renderFrame(4)) .. ' ' .. tostring(v:renderFrame(4))"), "2 false");

    // Without a context set, the player's own image; an image of another size is refused.
    run("w = gfx.video.new('intro') c = w:getContext() w:renderFrame(3)");
    EXPECT_EQ(eval("table.concat({c:getSize()}, ',') .. ' ' .. tostring(c == w:getContext())"), "400,240 true");
    EXPECT_EQ(eval("c:sample(0, 0) .. c:sample(7, 0)"), "00");
    EXPECT_NE(error("w:setContext(gfx.image.new(10, 10))").find("context size != video size"), std::string::npos);
    run("img = gfx.image.new(400, 240) w:setContext(img) w:renderFrame(1)");
    EXPECT_EQ(eval("tostring(w:getContext() == img)"), "true");
}

TEST_F(LuaVideo, AStreamFromAFilePlaysItsFramesAndDeliversItsMetadataOnTheNextFrame)
{
    start();
    vstream::Stream st;
    st.data("title=Tide").key(vstream::picture(4)).data("chapter 2").end();
    writeStream("clip.vvs", st);
    // The call with 5 comes after the real callback, and the two entries expected further down
    // mean it must not replace it.
    run("gfx = vantorix.graphics s = gfx.videostream.new('clip') got = {} "
        "s:setMetadataCallback(function(stream, bytes) got[#got + 1] = tostring(stream == s) .. ':' .. bytes end) "
        "s:setMetadataCallback(5) "
        "p = s:getVideoPlayer() p:useScreenContext() s:update()");
    EXPECT_TRUE(screenShows(vstream::picture(4)));
    EXPECT_EQ(eval("s:getBytesRead() .. ' ' .. s:getBufferedFrameCount() .. ' ' .. p:getCurrentFrame()"),
              std::to_string(st.bytes.size()) + " 0 0");
    EXPECT_EQ(eval("#got"), "0") << "metadata waits for the deferred queue";
    ASSERT_EQ(rt->runFrames(1), 1) << errorText();
    EXPECT_EQ(eval("table.concat(got, '|')"), "true:title=Tide|true:chapter 2");

    // The players belong to the stream: collecting their objects frees nothing.
    run("fp = s:getFilePlayer() q = s:getVideoPlayer() q = nil p = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(eval("tostring(fp == s:getFilePlayer()) .. ' ' .. tostring(fp:isPlaying()) .. ' ' .. "
                   "s:getVideoPlayer():getCurrentFrame()"),
              "true false 0");
    // A missing file gives no value, while an argument of the wrong type raises an error.
    EXPECT_EQ(eval("select('#', gfx.videostream.new('missing'))"), "0");
    EXPECT_NE(error("gfx.videostream.new(5)").find("file name or http or tcp object"), std::string::npos);
}

TEST_F(LuaVideo, AStreamCollectedBeforeItsMetadataArrivesDropsItSilently)
{
    start();
    vstream::Stream st;
    st.data("late").end();
    writeStream("clip.vvs", st);
    // update() runs before the stream is dropped, so its metadata is already waiting when the
    // collector takes the stream; the frames run afterwards are when the callback would fire.
    run("called = 0 s = vantorix.graphics.videostream.new('clip.vvs') "
        "s:setMetadataCallback(function() called = called + 1 end) s:update() s = nil collectgarbage() "
        "collectgarbage()");
    ASSERT_EQ(rt->runFrames(2), 2) << errorText();
    EXPECT_EQ(eval("called"), "0");
}

TEST_F(LuaVideo, GamesBeforeSDK20700HaveNoVideoStreams)
{
    // 20600 lies below the limit; the plain video class must still be a table, so only the stream
    // class depends on the version.
    start(20600);
    EXPECT_EQ(eval("tostring(vantorix.graphics.videostream) .. ' ' .. type(vantorix.graphics.video)"), "nil table");
}

// __gc called by hand, with the object or with one of another class, frees
// nothing: only the collector does, once.
TEST_F(LuaVideo, FinalizersCalledByHandFreeNothing)
{
    start();
    writeVideo("intro.vxv");
    vstream::Stream st;
    st.key(vstream::picture(2)).end();
    writeStream("clip.vvs", st);
    run("gfx = vantorix.graphics v = gfx.video.new('intro') s = gfx.videostream.new('clip') "
        "img = gfx.image.new(8, 8) "
        "v:__gc() gfx.video.__gc(img) gfx.video.__gc(s) s:__gc() gfx.videostream.__gc(img) gfx.videostream.__gc(v)");
    run("v:useScreenContext() ok = v:renderFrame(2)");
    EXPECT_EQ(eval("tostring(ok) .. ' ' .. v:getCurrentFrame()"), "true 1");
    EXPECT_TRUE(screenShows(vstream::picture(1)));
    run("p = s:getVideoPlayer() p:useScreenContext() s:update()");
    EXPECT_TRUE(screenShows(vstream::picture(2)));
    EXPECT_EQ(eval("img:getSize()"), "8");
    // The collector now runs its own finalizers on objects whose __gc was already called by hand,
    // so anything released twice would surface inside this test.
    run("v, s, p, img = nil collectgarbage() collectgarbage()");
}
