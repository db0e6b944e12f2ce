// vantorix.datastore: values and images kept across a relaunch of the game,
// the temporary file renamed over the old one only when the whole value was
// written (an encoding error or a failed rename leaves the old value and no
// temporary file), pretty output, and the bundle-id rule of the image calls.
#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/file_internal.h"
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

int logCount(vxh::Runtime& rt, const std::string& text)
{
    int n = 0;
    for (const vxh::LogLine& l : rt.log().lines()) n += l.text.find(text) != std::string::npos;
    return n;
}

// Both results of a call, as "first|second".
std::string both(const std::string& call)
{
    return "(function() local a, b = " + call + " return tostring(a) .. '|' .. tostring(b) end)()";
}

// The user backs up the data folder with hard links (cp -al): the game still
// reads its save, its next write leaves the backup's copy as it was, and the
// token stays refused under any name.
TEST_F(Datastore, AHardLinkedBackupKeepsItsCopyAndTheTokenStaysRefused)
{
    start("");
    namespace fs = std::filesystem;
    const std::string backup = fs::path(rt->diskRoot()).parent_path().string() + "/Backup." + std::to_string(getpid());
    fs::create_directories(backup);
    fs::create_directories(data);
    lht::writeFile(data + "/data.json", "{\"level\":7}");
    ASSERT_EQ(link((data + "/data.json").c_str(), (backup + "/data.json").c_str()), 0);
    const std::string token = rt->diskRoot() + "/System/access_token";
    lht::writeFile(token, "token");
    ASSERT_EQ(link(token.c_str(), (data + "/tok.json").c_str()), 0);

    EXPECT_EQ(eval("vantorix.file.exists('data.json')"), "true");
    EXPECT_EQ(eval("vantorix.datastore.read().level"), "7");
    EXPECT_EQ(eval("vantorix.datastore.write({level = 8})"), "true");
    EXPECT_EQ(lht::readFile(backup + "/data.json"), "{\"level\":7}");
    EXPECT_EQ(eval("vantorix.datastore.read().level"), "8");
    const char* kRefused = "Couldn't open tok.json: Permission denied";
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(eval(both("vantorix.datastore.read('tok')")), std::string("nil|") + kRefused);
        EXPECT_EQ(eval(both("json.decodeFile('tok.json')")), std::string("nil|") + kRefused);
        EXPECT_EQ(eval(both("vantorix.file.open('tok.json')")), "nil|Permission denied");
        EXPECT_EQ(eval(both("vantorix.file.open('/System/access_token')")), "nil|Permission denied");
        EXPECT_EQ(eval(both("vantorix.file.open('tok.json', vantorix.file.kFileAppend)")), "nil|Permission denied");
    }
    EXPECT_EQ(lht::readFile(token), "token");
    EXPECT_EQ(logCount(*rt, kRefused), 1) << "logged once";
    EXPECT_EQ(logCount(*rt, "Couldn't open /System/access_token: Permission denied"), 1);
    fs::remove_all(backup);
}

// A failed read says why: not there, refused, a disk error (even one after
// a whole value was read: a cut text never passes for the whole), bad JSON.
TEST_F(Datastore, ReadsSayWhatWentWrong)
{
    start("");
    namespace fs = std::filesystem;
    fs::create_directories(data);
    lht::writeFile(data + "/bad.json", "{\"a\":");
    lht::writeFile(data + "/spaced.json", "1" + std::string(3000, ' '));
    const std::string token = rt->diskRoot() + "/System/access_token";
    lht::writeFile(token, "token");
    ASSERT_EQ(link(token.c_str(), (data + "/tok.json").c_str()), 0);
    const struct {
        const char* name;
        int failAt; // the failing operation: 2 is the first read, 4 the third
        const char* expected;
    } cases[] = {
        {"none", 0, "nil|file not found: none.json"},
        {"tok", 0, "nil|Couldn't open tok.json: Permission denied"},
        {"bad", 0, "nil|Expected"},
        {"spaced", 2, "nil|Couldn't read spaced.json: I/O error"},
        {"spaced", 3, "nil|Couldn't read spaced.json: I/O error"},
        {"spaced", 4, "nil|Couldn't read spaced.json: I/O error"},
        {"spaced", 0, "1|nil"},
    };
    for (const char* form : {"vantorix.datastore.read('%s')", "json.decodeFile('%s.json')"}) {
        for (const auto& c : cases) {
            char call[128];
            snprintf(call, sizeof call, form, c.name);
            simfs_failOperation(c.failAt, 0);
            std::string got = eval(both(call));
            simfs_failOperation(0, 0);
            if (strcmp(c.name, "bad") == 0)
                EXPECT_EQ(got.rfind("nil|", 0), 0u) << call << ": " << got;
            else
                EXPECT_EQ(got, c.expected) << call;
        }
    }
}

// A failed save says why, whichever step failed, and the old value stays.
TEST_F(Datastore, AFailedSaveGivesTheDisksReason)
{
    start("vantorix.datastore.write({level = 3})");
    const std::string old = lht::readFile(data + "/data.json");
    const struct {
        int failAt; // open, write, close, rename of the temporary file
        const char* expected;
    } cases[] = {
        {1, ":1: Couldn't open file at data.tmp: Device out of space"},  // raised
        {2, "false|Couldn't write data.tmp: Device out of space"},
        {3, "false|Couldn't write data.tmp: Device out of space"},
        {4, "false|Couldn't replace data.json: Device out of space"},
    };
    for (const auto& c : cases) {
        simfs_failOperation(c.failAt, ENOSPC);
        std::string got = eval(both("vantorix.datastore.write({level = 7})"));
        simfs_failOperation(0, 0);
        EXPECT_NE(got.find(c.expected), std::string::npos) << c.failAt << ": " << got;
        EXPECT_EQ(lht::readFile(data + "/data.json"), old) << c.failAt;
        EXPECT_FALSE(std::filesystem::exists(data + "/data.tmp")) << c.failAt;
    }
    EXPECT_EQ(logCount(*rt, "Couldn't write data.tmp: Device out of space"), 1);
}

// A name with a NUL byte would be cut at it and stand for another file:
// every call that takes a file name refuses it.
TEST_F(Datastore, NamesWithANulByteAreRefusedEverywhere)
{
    start("img = vantorix.graphics.image.new(2, 2) it = vantorix.graphics.imagetable.new(2) "
          "smp = vantorix.sound.sample.new(1) fp = vantorix.sound.fileplayer.new()");
    const char* const calls[] = {
        "vantorix.file.open(N)",
        "vantorix.file.open(N, vantorix.file.kFileWrite)",
        "vantorix.file.exists(N)",
        "vantorix.file.getSize(N)",
        "vantorix.file.getType(N)",
        "vantorix.file.isdir(N)",
        "vantorix.file.modtime(N)",
        "vantorix.file.mkdir(N)",
        "vantorix.file.delete(N)",
        "vantorix.file.rename(N, 'other')",
        "vantorix.file.rename('save.json', N)",
        "vantorix.file.listFiles(N)",
        "vantorix.file.run(N)",
        "vantorix.file.load(N)",
        "json.decodeFile(N)",
        "json.encodeToFile(N, {1})",
        "vantorix.datastore.write({1}, N)",
        "vantorix.datastore.read(N)",
        "vantorix.datastore.delete(N)",
        "vantorix.datastore.writeImage(img, N)",
        "vantorix.datastore.readImage(N)",
        "vantorix.graphics.image.new(N)",
        "img:load(N)",
        "vantorix.graphics.imageSizeAtPath(N)",
        "vantorix.graphics.imagetable.new(N)",
        "it:load(N)",
        "vantorix.graphics.font.new(N)",
        "vantorix.graphics.font.newFamily({[0] = N})",
        "vantorix.graphics.video.new(N)",
        "vantorix.sound.sample.new(N)",
        "smp:load(N)",
        "smp:save(N)",
        "vantorix.sound.sampleplayer.new(N)",
        "vantorix.sound.fileplayer.new(N)",
        "fp:load(N)",
        "vantorix.display.loadImage(N)",
    };
    std::filesystem::create_directories(data);
    lht::writeFile(data + "/save.json", "{}");
    for (const char* call : calls) {
        std::string code = std::string("(function() local N = 'save.json\\0.evil' return select(2, pcall(function() return ") +
                           call + " end)) end)()";
        EXPECT_NE(eval(code).find("is cut by a NUL character"), std::string::npos) << call << ": " << eval(code);
    }
    EXPECT_EQ(lht::readFile(data + "/save.json"), "{}");
    EXPECT_FALSE(std::filesystem::exists(data + "/save.json.json"));
    EXPECT_FALSE(std::filesystem::exists(data + "/other"));
}

}  // namespace
