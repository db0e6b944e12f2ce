// vantorix.file as a game uses it: a fixture game writes and reads files in
// its data folder and reads its bundle, lists and types files, reads lines
// with every line end, and runs and loads archives (names, sizes, one
// segment only, environments); an archive's file is closed on every error.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/file.h"
#include "host_runtime.h"

namespace {

const char* const kInfo = "bundleID=com.example.files\nvxxversion=30101\n";

class FileAPI : public lht::HostRuntime {
protected:
    void SetUp() override
    {
        lht::HostRuntime::SetUp();
        bundle = rt->addBundle("/Games/Files.vxx", kInfo);
        data = rt->dataRoot() + "/com.example.files";
    }
    // Launches the game whose main chunk is source.
    void start(const std::string& source)
    {
        lht::writeFile(bundle + "/main.vxz", lht::Archive().lua("main", source).file());
        ASSERT_EQ(sim_loadGame(bundle.c_str()), 0) << errorText();
        ASSERT_EQ(rt->runFrames(1), 1) << errorText();  // the first update runs the main chunk
    }
    std::string bundle, data;
};

TEST_F(FileAPI, AFixtureGameWritesAndReadsItsDataFolder)
{
    lht::writeFile(bundle + "/shipped.txt", "from the bundle");
    start(R"(
        assert(vantorix.file.mkdir("notes"))
        local f = assert(vantorix.file.open("notes/a.txt", vantorix.file.kFileWrite))
        wrote = f:write("hello\nworld")
        f:close()
        f = vantorix.file.open("notes/a.txt", vantorix.file.kFileAppend)
        f:write("!")
        f:close()
        f = vantorix.file.open("notes/a.txt")
        line1 = f:readline()
        rest, count = f:read(100)
        f:seek(1)
        tell = f:tell()
        f:close()
        shipped = vantorix.file.open("shipped.txt"):read(4)
        size = vantorix.file.getSize("notes/a.txt")
        exists = vantorix.file.exists("notes/a.txt")
        missing = vantorix.file.getSize("nothing")
        dir = vantorix.file.isdir("notes")
        kind = vantorix.file.getType("notes")
        renamed = vantorix.file.rename("notes/a.txt", "notes/b.txt")
        names = table.concat(vantorix.file.listFiles("notes"), ",")
        local m = vantorix.file.modtime("notes/b.txt")
        year = m.year
        nomod = select("#", vantorix.file.modtime("nothing"))
        closedError = select(2, pcall(function() f:write("x") end))
        deleted = vantorix.file.delete("notes", true)
        function vantorix.update() end
    )");
    EXPECT_EQ(global("wrote"), "11");
    EXPECT_EQ(global("line1"), "hello");
    EXPECT_EQ(global("rest"), "world!");
    EXPECT_EQ(global("count"), "6");
    EXPECT_EQ(global("tell"), "1");
    EXPECT_EQ(global("shipped"), "from");
    EXPECT_EQ(global("size"), "12");
    EXPECT_EQ(global("exists"), "true");
    EXPECT_EQ(global("missing"), "-1");
    EXPECT_EQ(global("dir"), "true");
    EXPECT_EQ(global("kind"), "directory");
    EXPECT_EQ(global("renamed"), "true");
    EXPECT_EQ(global("names"), "b.txt");
    EXPECT_GE(std::stoi(global("year")), 2020);
    EXPECT_EQ(global("nomod"), "0");
    EXPECT_NE(global("closedError").find("file was closed"), std::string::npos);
    EXPECT_EQ(global("deleted"), "true");
    EXPECT_FALSE(std::filesystem::exists(data + "/notes"));
}

// A count far above what the file holds reads what it holds, on the host
// allocator and on a game heap far smaller than the count: the buffer grows
// with the bytes read, not with the count asked.
TEST_F(FileAPI, ReadTakesWhatTheFileHoldsWhateverTheCount)
{
    for (int64_t heapSize : {int64_t(0), int64_t(8) << 20}) {
        rt.reset();
        rt = std::make_unique<vxh::Runtime>(vxh::RuntimeOptions{.heapSize = heapSize, .loadGame = false});
        bundle = rt->addBundle("/Games/Files.vxx", kInfo);
        data = rt->dataRoot() + "/com.example.files";
        std::string bytes;
        for (int i = 0; i < 100000; ++i) bytes += char('a' + i * 7 % 26);
        std::filesystem::create_directories(data);
        lht::writeFile(data + "/big.bin", bytes);
        start("function vantorix.update() end");
        struct Case {
            const char* count;
            size_t got;
        } cases[] = {{"2147483647", 100000}, {"1e30", 100000}, {"100000", 100000},
                     {"70000", 70000},       {"65536", 65536}, {"600", 600}};
        for (const Case& c : cases) {
            std::string got = eval(std::string("(function() local f = vantorix.file.open('big.bin') "
                                               "local s, n = f:read(") + c.count + ") f:close() "
                                               "return n == #s and s or ('nil: ' .. tostring(n)) end)()");
            EXPECT_TRUE(got == bytes.substr(0, c.got))
                << c.count << (heapSize ? " on the game heap" : "") << ": " << got.size() << " bytes, "
                << got.substr(0, 40);
        }
    }
}

TEST_F(FileAPI, ReadlineEndsLinesAtLfCrLfAndLoneCr)
{
    start("function vantorix.update() end");
    struct Case {
        std::string bytes, lines;
    } cases[] = {
        {"a\rb", "a|b|nil"},      {"a\r\nb", "a|b|nil"}, {"", "nil"},
        {"a\n\nb\n", "a||b|nil"}, {"x\r", "x|nil"},      {"\r\r", "||nil"},
    };
    for (const Case& c : cases) {
        lht::writeFile(data + "/lines.txt", c.bytes);
        EXPECT_EQ(eval(R"((function()
            local f = vantorix.file.open("lines.txt")
            local out = {}
            repeat local l = f:readline(); out[#out + 1] = tostring(l) until l == nil
            f:close()
            return table.concat(out, "|") end)())"),
                  c.lines)
            << c.bytes;
    }
}

TEST_F(FileAPI, OpenReadsTheModeOnlyFromExactlyTwoArguments)
{
    start("function vantorix.update() end");
    lht::writeFile(data + "/m.txt", "keep");
    // Three arguments: the mode is ignored and the file opens for reading.
    EXPECT_EQ(eval("vantorix.file.open('m.txt', vantorix.file.kFileWrite, 1):read(10)"), "keep");
    // The system flag 128 is removed from a game's mode: no raw path.
    EXPECT_EQ(eval("vantorix.file.open('/Data/com.example.files/m.txt', 128 + 3)"), "nil");
    EXPECT_EQ(eval("vantorix.file.open('m.txt', nil):read(10)"), "keep");
}

TEST_F(FileAPI, GetTypeReadsTheAssetHeader)
{
    start("function vantorix.update() end");
    struct Case {
        std::string bytes, type;
    } cases[] = {
        {"Vantorix VXZ", "vxz"},   {"Vantorix IMG", "image"}, {"Vantorix IMT", "imagetable"},
        {"Vantorix FNT", "font"},  {"Vantorix AUD", "audio"}, {"Vantorix STR", "strings"},
        {"Vantorix XYZ", "nil"},   {"Hello there!", "nil"},
    };
    for (const Case& c : cases) {
        lht::writeFile(data + "/t.bin", c.bytes + std::string(4, '\0'));
        EXPECT_EQ(eval("vantorix.file.getType('t.bin')"), c.type) << c.bytes;
    }
    lht::writeFile(data + "/t.bin", "Vantorix IMG");  // shorter than 16 bytes
    EXPECT_EQ(eval("vantorix.file.getType('t.bin')"), "nil");
    EXPECT_EQ(eval("vantorix.file.getType('none.bin')"), "nil");
}

TEST_F(FileAPI, RunAndLoadArchives)
{
    start("function vantorix.update() end");
    lht::writeFile(bundle + "/level1.vxz",
                   lht::Archive().lua("helper", "return 5").lua("main", "return import('helper') * 2, 'x'").file());
    lht::writeFile(bundle + "/single.vxz", lht::Archive().lua("main", "local a = ... return (a or 0) + value").file());
    lht::writeFile(bundle + "/packed.vxz", lht::Archive().lua("main", "return value * 3", true).file());
    lht::writeFile(bundle + "/short.vxz", std::string(16, 'V'));
    lht::writeFile(bundle + "/seventeen.vxz", std::string(17, 'V'));

    EXPECT_EQ(eval("select('#', vantorix.file.run('level1'))"), "2");
    EXPECT_EQ(eval("vantorix.file.run('level1.vxz')"), "10");
    EXPECT_EQ(eval("vantorix.file.run('single', {value = 4})"), "4");
    EXPECT_EQ(eval("vantorix.file.load('single', {value = 7})(1)"), "8");
    EXPECT_EQ(eval("vantorix.file.load('packed', {value = 2})()"), "6");
    EXPECT_EQ(eval("type(vantorix.file.load('single'))"), "function");
    // import() is gone again once the run is over.
    EXPECT_NE(eval("import('helper')").find("outside of vxz loading"), std::string::npos);

    struct Case {
        const char* call;
        const char* message;
    } errors[] = {
        {"vantorix.file.run('nothing')", "file not found: nothing.vxz"},
        {"vantorix.file.run('short')", "short.vxz isn't a valid VXZ file"},
        {"vantorix.file.run('seventeen')", "wrong file type"},
        {"vantorix.file.load('level1')", "can only contain one segment"},
        {"vantorix.file.run(string.rep('a', 251))", "path too long"},
    };
    for (const Case& c : errors) EXPECT_NE(eval(c.call).find(c.message), std::string::npos) << c.call;
}

TEST_F(FileAPI, ArchivesAreClosedWhenRunOrLoadFails)
{
    start("function vantorix.update() end");
    // Cut inside the first entry's name: the reader raises mid-entry.
    lht::writeFile(bundle + "/bad.vxz", std::string("Vantorix VXZ\0\0\0\0\x01\x40\x00\x00na", 22));
    lht::writeFile(bundle + "/fails.vxz", lht::Archive().lua("main", "error('inside')").file());
    lht::writeFile(bundle + "/two.vxz", lht::Archive().lua("a", "return 1").lua("main", "return 2").file());
    // The file layer has 64 handle slots: a leak per failure runs them out.
    for (int i = 0; i < 80; ++i) {
        ASSERT_NE(eval("vantorix.file.run('bad')").find("failed"), std::string::npos);
        ASSERT_NE(eval("vantorix.file.run('fails')").find("inside"), std::string::npos);
        ASSERT_NE(eval("vantorix.file.load('two')").find("one segment"), std::string::npos);
        ASSERT_NE(eval("vantorix.file.load('bad')").find("failed"), std::string::npos);
    }
    EXPECT_EQ(eval("vantorix.file.open('bad.vxz') ~= nil"), "true");
}

TEST_F(FileAPI, ListFilesMergesBundleAndDataFolder)
{
    lht::writeFile(bundle + "/b.txt", "1");
    start(R"(
        local f = vantorix.file.open("a.txt", vantorix.file.kFileWrite)
        f:write("x")
        f:close()
        listed = table.concat(vantorix.file.listFiles(), ",")
        none = vantorix.file.listFiles("nowhere")
        function vantorix.update() end
    )");
    EXPECT_NE(global("listed").find("a.txt"), std::string::npos);
    EXPECT_NE(global("listed").find("b.txt"), std::string::npos);
    EXPECT_EQ(global("none"), "nil");
}

}  // namespace

namespace {

TEST_F(FileAPI, TheOpenFileCapCountsOnlyTheGamesHandles)
{
    lht::writeFile(bundle + "/shipped.txt", "from the bundle");
    lht::writeFile(bundle + "/level.vxz", lht::Archive().lua("main", "return 7").file());
    start("function vantorix.update() end\n"
          "held = {} for i = 1, 64 do held[i] = assert(vantorix.file.open('shipped.txt')) end");
    // The 65th of the game's own is refused; the runtime's loads still work.
    EXPECT_EQ(eval("select(2, vantorix.file.open('shipped.txt'))"), "Too many open files");
    EXPECT_EQ(eval("vantorix.file.run('level')"), "7");
    EXPECT_EQ(eval("select(2, pcall(vantorix.file.run, 'nothere'))"), "file not found: nothere.vxz");
    // Dropped, unclosed file objects are collected before an open fails,
    // but a full collection costs milliseconds on a large heap: at most one
    // a frame. Here the first failing open collects the 64 dropped ones, the
    // 65th of the frame fails, and so does every later one of that frame.
    run("held = nil collectgarbage('stop')");
    rt->runFrames(1);
    const char* kOpenUntilRefused = "(function() for i = 1, 200 do if not vantorix.file.open('shipped.txt') then "
                                    "return i end end return 'all' end)()";
    EXPECT_EQ(eval(kOpenUntilRefused), "65");
    EXPECT_EQ(eval(kOpenUntilRefused), "1");
    EXPECT_EQ(eval("select(2, vantorix.file.open('shipped.txt'))"), "Too many open files");
    rt->runFrames(1);
    EXPECT_EQ(eval(kOpenUntilRefused), "65");
    run("collectgarbage('restart')");
}

}  // namespace
