// The game archive reader: entry layout edge cases (name lengths, padding,
// compressed entries, asset-only archives), failures with their texts (the
// load's own message survives an empty read-error text), import() once per
// chunk and only while the archive loads, and the environment argument.
#include "sound/AudioSample.h"
#include <gtest/gtest.h>

#include <string>

#include "tools/common/font_builder.h"
#include "foundation/file.h"
#include "graphics/LCDFont.h"
#include "foundation/read_error.h"
#include "harness/runtime_harness.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_class.h"
#include "luahost/lua_host.h"
#include "luahost_test_support.h"
#include "foundation/sdk_version.h"

#include "lauxlib.h"
#include "lua.h"

namespace {

class VXZTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vxh::RuntimeOptions o;
        o.loadGame = false;
        rt_ = std::make_unique<vxh::Runtime>(o);
        bundle_ = rt_->addBundle("/Games/Archive.vxx");
        vx_fileSetBundlePath("/Games/Archive.vxx");
        vx_gameSDKVersion = 30101;
        const char* error = nullptr;
        L = lua_newGameState(&error);
        ASSERT_NE(L, nullptr) << error;
    }
    void TearDown() override
    {
        if (L) lua_close(L);
        gameLuaState = nullptr;
        rt_.reset();
    }

    struct Load {
        int status;
        int pushed;          // values lua_loadVXZ left on the stack
        std::string message; // top value as text, "" when none or not a string
    };
    // Loads an archive file written into the bundle, in a protected call as
    // the launch does; a raised error comes back as status -1.
    Load load(const std::string& file, int env = 0)
    {
        lht::writeFile(bundle_ + "/test.vxz", file);
        FileHandle* f = vx_fileOpen("test.vxz", kFileReadBundle);
        EXPECT_NE(f, nullptr);
        char header[16];
        EXPECT_EQ(vx_fileRead(f, header, 16), 16);
        struct Args {
            FileHandle* f;
            int length;
            int env;
            int status;
        } args{f, (int)file.size() - 16, env, 0};
        int base = lua_gettop(L);
        lua_pushcfunction(L, [](lua_State* L) {
            Args* a = (Args*)lua_touserdata(L, 1);
            lua_remove(L, 1);  // the environment, when given, is now at 1
            a->status = lua_loadVXZ(L, a->f, a->length, a->env != 0 ? 1 : 0);
            if (a->env != 0) lua_remove(L, 1);
            return lua_gettop(L);
        });
        lua_pushlightuserdata(L, &args);
        if (env != 0) lua_pushvalue(L, env);
        int s = lua_pcall(L, env != 0 ? 2 : 1, LUA_MULTRET, 0);
        vx_fileClose(f);
        Load r{s == LUA_OK ? args.status : -1, lua_gettop(L) - base, ""};
        if (r.pushed > 0 && lua_type(L, -1) == LUA_TSTRING) r.message = lua_tostring(L, -1);
        return r;
    }
    // Runs the loaded main function as the launch does: in a thread at
    // stack slot 1, resumed by the frame step.
    int runMain()
    {
        lua_State* co = lua_newthread(L);
        lua_insert(L, 1);
        lua_pushnil(L);  // the launch's error handler slot
        lua_insert(L, 2);
        lua_pushErrorHandler(L);
        lua_replace(L, 2);
        lua_xmove(L, co, 2);
        lua_seterrfunc(co, 1);
        return lua_resumeSuspendedUpdate(L);
    }
    std::string global(const char* name)
    {
        lua_getglobal(L, name);
        std::string s = luaL_tolstring(L, -1, nullptr);
        lua_pop(L, 2);
        return s;
    }

    std::unique_ptr<vxh::Runtime> rt_;
    std::string bundle_;
    lua_State* L = nullptr;
};

TEST_F(VXZTest, NamesUpTo127CharactersAndPaddingToFileOffsets)
{
    // The first entry starts at 16, its name at 20: "abc" and its NUL end at
    // 23 with no padding; "abcd" is followed by 3 padding bytes.
    lht::Archive a;
    a.lua("abc", "return 1");
    EXPECT_EQ(a.body()[4 + 3], '\0');
    EXPECT_EQ(a.body()[8], '\x1b');  // the chunk starts at file offset 24
    Load r = load(a.file());
    EXPECT_EQ(r.status, 0) << r.message;
    lua_settop(L, 0);

    lht::Archive b;
    b.lua("abcd", "return 2");
    EXPECT_EQ(b.body().substr(8, 4), std::string("\0\0\0\0", 4));
    EXPECT_EQ(b.body()[12], '\x1b');
    r = load(b.file());
    EXPECT_EQ(r.status, 0) << r.message;
    ASSERT_EQ(r.pushed, 1);
    lua_call(L, 0, 1);
    EXPECT_EQ(lua_tointeger(L, -1), 2);
    lua_settop(L, 0);

    std::string name127(127, 'n'), name128(128, 'n');
    lht::Archive c;
    c.lua(name127, "return 3");
    r = load(c.file());
    EXPECT_EQ(r.status, 0) << r.message;
    lua_settop(L, 0);

    lht::Archive d;
    d.entry(1, name128, lht::compile("return 4"));
    r = load(d.file());
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.message, "lua_loadVXZ: section name too big! (offset=16)");
    lua_settop(L, 0);
}

TEST_F(VXZTest, CompressedChunksAndTheMainChunkIsTheLast)
{
    lht::Archive a;
    a.lua("first", "return 'first'", true);
    a.lua("main", "return 'main'", true);
    // A compressed entry's length counts the size word and the zlib data.
    uint32_t length = (uint8_t)a.body()[1] | (uint8_t)a.body()[2] << 8 | (uint8_t)a.body()[3] << 16;
    std::string chunk = lht::compile("return 'first'", "first.lua");
    EXPECT_EQ(length, 4 + lht::deflateText(chunk).size());
    EXPECT_EQ((uint8_t)a.body()[0], 0x81);
    Load r = load(a.file());
    ASSERT_EQ(r.status, 0) << r.message;
    ASSERT_EQ(r.pushed, 1);
    lua_call(L, 0, 1);
    EXPECT_STREQ(lua_tostring(L, -1), "main");
    lua_settop(L, 0);
}

TEST_F(VXZTest, AssetOnlyArchivePushesNothingAndFillsImports)
{
    // An 8 x 1 image: the 16-byte bitmap header and its planes, 32 bytes.
    std::string image(32, '\0');
    image[0] = 8;  // width
    image[2] = 1;  // height
    image[4] = 1;  // row bytes
    image[16] = (char)0xA5;
    lht::Archive a;
    a.entry(2, "images/dot", image);
    a.entry(2, "images/packed", image, true);
    a.entry(5, "sounds/beep", std::string(100, '\x10'), false, (0u << 24) | 22050u);
    Load r = load(a.file());
    EXPECT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(r.pushed, 0);
    EXPECT_EQ(lua_findImport(L, "images/dot"), LUA_TUSERDATA);
    lua_settop(L, 0);
    EXPECT_EQ(lua_findImport(L, "images/packed"), LUA_TUSERDATA);
    lua_settop(L, 0);
    EXPECT_EQ(lua_findImport(L, "sounds/beep"), LUA_TUSERDATA);
    lua_settop(L, 0);
    EXPECT_EQ(lua_findImport(L, "images/none"), LUA_TNIL);
    lua_settop(L, 0);

    // An image record that does not fit its data fails validation.
    std::string broken = image;
    broken[2] = 100;  // 100 rows in 32 bytes
    lht::Archive b;
    b.entry(2, "bad", broken);
    r = load(b.file());
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.message, "lua_loadVXZ: loaded data failed validation at offset 24");
    lua_settop(L, 0);
}


TEST_F(VXZTest, CompressedAudioHasItsFormatWordBeforeTheSizeWord)
{
    std::string pcm;
    for (int i = 0; i < 100; ++i) pcm.push_back((char)(i * 7));
    lht::Archive a;
    a.entry(5, "sounds/beep", pcm, true, (1u << 24) | 22050u);
    // Length: the audio word, the uncompressed-size word and the zlib data.
    uint32_t length = (uint8_t)a.body()[1] | (uint8_t)a.body()[2] << 8 | (uint8_t)a.body()[3] << 16;
    EXPECT_EQ(length, 8 + lht::deflateText(pcm).size());
    Load r = load(a.file());
    ASSERT_EQ(r.status, 0) << r.message;
    ASSERT_EQ(lua_findImport(L, "sounds/beep"), LUA_TUSERDATA);
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, -1);
    uint8_t* data = nullptr;
    int format = -1;
    uint32_t rate = 0, n = 0;
    AudioSample_getData((AudioSample*)p->object, &data, &format, &rate, &n);
    EXPECT_EQ(format, 1);
    EXPECT_EQ(rate, 22050u);
    ASSERT_EQ(n, 100u);
    EXPECT_EQ(std::string((const char*)data, n), pcm);
    lua_settop(L, 0);
}

TEST_F(VXZTest, FontsAreValidatedAndBecomeFontObjects)
{
    fontgen::Font f;
    f.height = 9;
    f.glyphs['A'] = fontgen::box(6, 5, 7);
    f.glyphs['B'] = fontgen::box(7, 6, 7);
    std::vector<uint8_t> bytes = fontgen::build(f);
    std::string data(bytes.begin(), bytes.end());
    lht::Archive a;
    a.entry(7, "fonts/small", data);
    a.entry(7, "fonts/packed", data, true);
    Load r = load(a.file());
    ASSERT_EQ(r.status, 0) << r.message;
    for (const char* name : {"fonts/small", "fonts/packed"}) {
        ASSERT_EQ(lua_findImport(L, name), LUA_TUSERDATA) << name;
        LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, -1);
        LCDFont* font = (LCDFont*)p->object;
        EXPECT_EQ(LCDFont_getHeight(font), 9);
        EXPECT_NE(LCDFont_getGlyph(font, 'B'), nullptr);
        lua_settop(L, 0);
    }
    // Cut short, the same font fails validation; its data starts at 32.
    lht::Archive b;
    b.entry(7, "fonts/cut", data.substr(0, data.size() / 2));
    r = load(b.file());
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.message, "lua_loadVXZ: font validation failed at offset 32");
    lua_settop(L, 0);
}

TEST_F(VXZTest, FailuresReturnSixWithTheirTexts)
{
    struct Case {
        const char* what;
        std::string file;
        std::string message;
    };
    std::string chunk = lht::compile("return 1", "m.lua");
    std::vector<Case> cases;
    cases.push_back({"unknown type", lht::Archive().entry(4, "x", "abcd").file(), "unexpected segment type 4 at offset 16"});
    cases.push_back({"type 0 after a chunk", lht::Archive().entry(1, "m", chunk).entry(0, "y", "").file(),
                     "unexpected segment type 0 at offset " + std::to_string(16 + 8 + chunk.size())});
    // Data left over after the chunk (past the first 512-byte piece the
    // reader hands over) is caught by the length check.
    std::string padded = chunk + std::string(700, '\0');
    cases.push_back({"bytes left over", lht::Archive().entry(1, "m", padded).file(),
                     "lua_loadVXZ: 488 bytes loaded, expected " + std::to_string(padded.size())});
    cases.push_back({"compressed entry shorter than its size word",
                     lht::Archive().raw(0x81, 2, "z", "ab").file(), "lua_loadVXZ: entry too short at offset 16"});
    cases.push_back({"length past the end of the archive", lht::Archive().raw(0x02, 5000, "big", "abcd").file(),
                     "lua_loadVXZ: entry runs past the end of the archive at offset 16"});
    std::string huge;
    lht::put32(huge, 0x7FFFFFFF);  // claims 2 GB from a few bytes of zlib data
    huge += lht::deflateText("tiny");
    cases.push_back({"implausible uncompressed size",
                     lht::Archive().raw(0x82, (uint32_t)huge.size(), "img", huge).file(),
                     "lua_loadVXZ: readCompressedBlock failed, uncompressed size too large"});
    for (const Case& c : cases) {
        Load r = load(c.file);
        EXPECT_EQ(r.status, 6) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
        lua_settop(L, 0);
    }
}

TEST_F(VXZTest, AFailingChunkLoadKeepsTheLoadsOwnMessage)
{
    // No read-error text: the message of lua_load itself is the launch error
    // (it must not be replaced by nil).
    std::string bad = "\x1bLua this is no chunk";
    Load r = load(lht::Archive().entry(1, "broken", bad).file());
    EXPECT_EQ(r.status, 6);
    ASSERT_GE(r.pushed, 1);
    ASSERT_EQ(lua_type(L, -1), LUA_TSTRING);
    lua_settop(L, 0);
    ASSERT_NE(luaL_loadbufferx(L, bad.data(), bad.size(), "broken", nullptr), LUA_OK);
    std::string expected = lua_tostring(L, -1);
    lua_settop(L, 0);
    EXPECT_EQ(r.message, expected);
    EXPECT_FALSE(r.message.empty());

    // A compressed chunk whose zlib data is damaged: the reader's reason is on top.
    std::string zdata = lht::deflateText(lht::compile("return 1"));
    zdata[zdata.size() / 2] ^= 0x5A;
    zdata[2] ^= 0x33;
    std::string payload;
    lht::put32(payload, 1000);
    payload += zdata;
    r = load(lht::Archive().raw(0x81, (uint32_t)payload.size(), "z", payload).file());
    EXPECT_EQ(r.status, 6);
    ASSERT_EQ(lua_type(L, -1), LUA_TSTRING);
    EXPECT_FALSE(r.message.empty());
    lua_settop(L, 0);
}

TEST_F(VXZTest, ShortHeaderReadsRaise)
{
    std::string file = lht::Archive().lua("m", "return 1").file();
    // Flags and length are there, the name is not.
    std::string cut = file.substr(0, 16) + std::string("\x01\x10\0\0", 4);
    Load r = load(cut);
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(r.message.find("_readByte: sd_read() failed"), std::string::npos) << r.message;
    lua_settop(L, 0);
}

TEST_F(VXZTest, ImportRunsEachChunkOnceAndOnlyWhileTheArchiveLoads)
{
    lht::Archive a;
    a.lua("a", "runs = (runs or 0) + 1; return 'A', 2");
    a.lua("main", "r1, r2 = import('a.lua'); second = select('#', import('a')); missing = select('#', import('zz'))");
    Load r = load(a.file());
    ASSERT_EQ(r.status, 0) << r.message;
    ASSERT_EQ(r.pushed, 1);
    ASSERT_EQ(runMain(), 0);
    EXPECT_EQ(global("r1"), "A");
    EXPECT_EQ(global("r2"), "2");
    EXPECT_EQ(global("runs"), "1");
    EXPECT_EQ(global("second"), "0");
    EXPECT_EQ(global("missing"), "0");
    ASSERT_EQ(luaL_loadstring(L, "return import('a')"), LUA_OK);
    ASSERT_NE(lua_pcall(L, 0, 1, 0), LUA_OK);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("import() called outside of vxz loading"), std::string::npos);
    lua_settop(L, 0);
}

TEST_F(VXZTest, ImportedChunkErrorsRaiseAndYieldsAreErrors)
{
    lht::Archive a;
    a.lua("bad", "error('inside')");
    a.lua("yields", "coroutine.yield()");
    a.lua("main", "ok1, e1 = pcall(import, 'bad'); ok2, e2 = pcall(import, 'yields')");
    ASSERT_EQ(load(a.file()).status, 0);
    ASSERT_EQ(runMain(), 0);
    EXPECT_EQ(global("ok1"), "false");
    EXPECT_NE(global("e1").find("inside"), std::string::npos);
    EXPECT_EQ(global("ok2"), "false");
    EXPECT_NE(global("e2").find("yielded"), std::string::npos);
}

TEST_F(VXZTest, EnvironmentReachesTheMainChunkAndImportedChunks)
{
    lht::Archive a;
    a.lua("lib", "libSeen = marker");
    a.lua("main", "import('lib'); mainSeen = marker");
    lua_newtable(L);
    lua_pushstring(L, "env");
    lua_setfield(L, -2, "marker");
    lua_getglobal(L, "import");
    lua_setfield(L, -2, "import");
    lua_pushvalue(L, -1);
    lua_setglobal(L, "theEnv");
    Load r = load(a.file(), 1);
    ASSERT_EQ(r.status, 0) << r.message;
    lua_remove(L, 1);
    ASSERT_EQ(runMain(), 0);
    ASSERT_EQ(luaL_loadstring(L, "return theEnv.mainSeen, theEnv.libSeen, mainSeen"), LUA_OK);
    lua_call(L, 0, 3);
    EXPECT_STREQ(lua_tostring(L, 1), "env");
    EXPECT_STREQ(lua_tostring(L, 2), "env");
    EXPECT_TRUE(lua_isnil(L, 3));
    lua_settop(L, 0);
}

}  // namespace
