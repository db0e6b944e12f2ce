// vantorix.datastore: values and images kept across a relaunch of the game,
// the temporary file renamed over the old one only when the whole value was
// written (an encoding error or a failed rename leaves the old value and no
// temporary file), pretty output, and the bundle-id rule of the image calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host_runtime.h"

namespace {

const char* const kInfo = "bundleID=com.example.store\nvxxversion=30101\n";

class Datastore : public lht::HostRuntime {
protected:
    void SetUp() override
    {
        lht::HostRuntime::SetUp();
        bundle = rt->addBundle("/Games/Store.vxx", kInfo);
        data = rt->dataRoot() + "/com.example.store";
    }
    void start(const std::string& source)
    {
        lht::writeFile(bundle + "/main.vxz", lht::Archive().lua("main", source + "\nfunction vantorix.update() end").file());
        ASSERT_EQ(sim_loadGame(bundle.c_str()), 0) << errorText();
        ASSERT_EQ(rt->runFrames(1), 1) << errorText();  // the first update runs the main chunk
    }
    std::string bundle, data;
};

TEST_F(Datastore, TablesAndImagesSurviveARelaunch)
{
    start(R"(
        assert(vantorix.datastore.write({score = 12, names = {"a", "b"}}) == true)
        assert(vantorix.datastore.write({1, 2, 3}, "levels", true))
        local img = vantorix.graphics.image.new(9, 5, vantorix.graphics.kColorBlack)
        vantorix.graphics.pushContext(img)
        vantorix.graphics.setColor(vantorix.graphics.kColorWhite)
        vantorix.graphics.fillRect(0, 0, 3, 2)
        vantorix.graphics.popContext()
        vantorix.datastore.writeImage(img, "shot.gif")
        vantorix.datastore.writeImage(img, "pics/raw")
    )");
    EXPECT_TRUE(std::filesystem::exists(data + "/data.json"));
    EXPECT_FALSE(std::filesystem::exists(data + "/data.tmp"));
    EXPECT_EQ(lht::readFile(data + "/levels.json"), "[\n\t1,\n\t2,\n\t3\n]");
    EXPECT_EQ(lht::readFile(data + "/images/shot.gif").substr(0, 6), "GIF87a");
    EXPECT_EQ(lht::readFile(data + "/pics/raw").substr(0, 12), "Vantorix IMG");

    start(R"(
        local t = vantorix.datastore.read()
        score, second = t.score, t.names[2]
        levels = #vantorix.datastore.read("levels")
        local img = vantorix.datastore.readImage("pics/raw")
        w, h = img:getSize()
        white, black = img:sample(1, 1), img:sample(5, 4)
        noImage = vantorix.datastore.readImage("none")
        missing = vantorix.datastore.read("none")
        deletedMissing = vantorix.datastore.delete("never")
        deleted = vantorix.datastore.delete("levels")
    )");
    EXPECT_EQ(global("score"), "12");
    EXPECT_EQ(global("second"), "b");
    EXPECT_EQ(global("levels"), "3");
    EXPECT_EQ(global("w") + "x" + global("h"), "9x5");
    EXPECT_EQ(global("white"), "1");
    EXPECT_EQ(global("black"), "0");
    EXPECT_EQ(global("noImage"), "nil");
    EXPECT_EQ(global("missing"), "nil");
    EXPECT_EQ(global("deletedMissing"), "true");
    EXPECT_EQ(global("deleted"), "true");
    EXPECT_FALSE(std::filesystem::exists(data + "/levels.json"));
}

TEST_F(Datastore, AFailedWriteKeepsTheOldValue)
{
    start("vantorix.datastore.write({keep = true})");
    std::string old = lht::readFile(data + "/data.json");
    // An encoding error: the old file stays, the partial temporary file goes.
    EXPECT_NE(eval("vantorix.datastore.write({[{}] = 1})").find("table key must be a number or string"),
              std::string::npos);
    EXPECT_EQ(lht::readFile(data + "/data.json"), old);
    EXPECT_FALSE(std::filesystem::exists(data + "/data.tmp"));
    // A rename that cannot replace the target reports failure.
    std::filesystem::create_directories(data + "/blocked.json/inside");
    EXPECT_EQ(eval("vantorix.datastore.write({1}, 'blocked')"), "false");
    EXPECT_NE(eval("select(2, vantorix.datastore.write({1}, 'blocked'))").find("blocked.json"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(data + "/blocked.json/inside"));
    EXPECT_FALSE(std::filesystem::exists(data + "/blocked.tmp"));
    // A damaged file reads as nil and the decoder's message.
    lht::writeFile(data + "/broken.json", "{\"a\":");
    EXPECT_NE(eval("select(2, vantorix.datastore.read('broken'))").find(" at line 1"), std::string::npos);
    // Names too long for the file name buffers are refused, never cut.
    EXPECT_NE(eval("vantorix.datastore.write({}, string.rep('n', 252))").find("name too long"), std::string::npos);
}

TEST_F(Datastore, ImagesNeedABundleID)
{
    // No valid id in the info file and none derivable from the folder name.
    std::string host = rt->addBundle("/Games/no id!.vxx", "bundleID=not valid\nvxxversion=30101\n");
    lht::writeFile(host + "/main.vxz",
                   lht::Archive().lua("main", "function vantorix.update() end").file());
    ASSERT_EQ(sim_loadGame(host.c_str()), 0) << errorText();
    ASSERT_EQ(rt->runFrames(1), 1) << errorText();
    EXPECT_NE(eval("vantorix.datastore.writeImage(vantorix.graphics.image.new(2, 2), 'a')").find("Must set a valid bundle ID"),
              std::string::npos);
    EXPECT_NE(eval("vantorix.datastore.readImage('a')").find("Must set a valid bundle ID"), std::string::npos);
}

}  // namespace
