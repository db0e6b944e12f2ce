// The simulator's Lua functions in their safe forms: confined picture paths,
// the picture writer, getURL's schemes, permission and size cap, openURL's
// schemes, and the bindings from Lua.
#include "app/SimulatorLua.h"
#include "lauxlib.h"
#include "loopback_server.h"
#include "lua.h"
#include "lualib.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <wx/image.h>

namespace fs = std::filesystem;

namespace {
// The process id in the name keeps parallel runs apart, and the destructor clears the folder even
// when a failed ASSERT leaves the test early.
struct TempFolder {
    fs::path path;
    TempFolder() : path(fs::temp_directory_path() / ("vx_simlua_" + std::to_string(getpid()))) { fs::create_directories(path); }
    ~TempFolder() { fs::remove_all(path); }
};
// Stand in for the user's answer to a network request: 2 permits it, 0 refuses it, whatever is
// asked.
int allowAll(const char*, int) { return 2; }
int denyAll(const char*, int) { return 0; }
}

TEST(SimulatorLua, PicturePathsStayInsideTheScreenshotsFolder)
{
    SimulatorLua_setScreenshotFolder("/disk/Screenshots");
    // An empty result means refused. "a/../../x.png" steps into a and then climbs out past the
    // folder; "a\..\x.png" is refused although, read with backslashes as separators, it would end
    // up inside.
    struct Case { const char* path; const char* resolved; } cases[] = {
        {"shot.png", "/disk/Screenshots/shot.png"},
        {"sub/shot.png", "/disk/Screenshots/sub/shot.png"},
        {"/etc/passwd.png", ""},
        {"~/x.png", ""},
        {"../x.png", ""},
        {"a/../../x.png", ""},
        {"a\\..\\x.png", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SimulatorLua_resolvePicturePath(c.path), wxString(c.resolved)) << c.path;
    // The folder is a process-wide setting, so it is cleared for the tests that follow.
    SimulatorLua_setScreenshotFolder("");
}

TEST(SimulatorLua, WritesPicturesWithAndWithoutMask)
{
    TempFolder tmp;
    // One bit per pixel, the highest bit leftmost, and a set bit is white. Ten pixels need two
    // bytes a row, so 0x80 sets pixel (0, 0) and 0x40, the first byte of the second row, sets (1,
    // 1).
    uint8_t pixels[4 * 2] = {0x80, 0, 0x40, 0, 0, 0, 0, 0}; // 10 x 4, stride 2
    const wxString plain = wxString(tmp.path.string()) + "/plain.png";
    ASSERT_TRUE(vc_graphics_writeToFile_cpp(plain, pixels, nullptr, 10, 4, 2));
    // Needed to read the PNG files back; wxImage takes ownership of the handler.
    wxImage::AddHandler(new wxPNGHandler);
    wxImage img(plain, wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(img.IsOk());
    EXPECT_EQ(img.GetWidth(), 10);
    EXPECT_EQ(img.GetHeight(), 4);
    EXPECT_FALSE(img.HasAlpha());
    EXPECT_EQ(img.GetRed(0, 0), 255);
    EXPECT_EQ(img.GetRed(1, 0), 0);
    EXPECT_EQ(img.GetRed(1, 1), 255);

    // A set mask bit means opaque: only pixel (0, 0) gets alpha 255. Without a mask, as above, the
    // picture has no alpha channel at all.
    uint8_t mask[4 * 2] = {0x80, 0, 0, 0, 0, 0, 0, 0};
    const wxString masked = wxString(tmp.path.string()) + "/new/masked.png"; // one missing level is made
    ASSERT_TRUE(vc_graphics_writeToFile_cpp(masked, pixels, mask, 10, 4, 2));
    wxImage m(masked, wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(m.HasAlpha());
    EXPECT_EQ(m.GetAlpha(0, 0), 255);
    EXPECT_EQ(m.GetAlpha(1, 0), 0);

    // Two folder levels are missing here, and only one is ever made.
    EXPECT_FALSE(vc_graphics_writeToFile_cpp(wxString(tmp.path.string()) + "/a/b/deep.png", pixels, nullptr, 10, 4, 2));
    // The file extension chooses the format, so an unknown one fails.
    EXPECT_FALSE(vc_graphics_writeToFile_cpp(wxString(tmp.path.string()) + "/x.unknownformat", pixels, nullptr, 10, 4, 2));
}

TEST(SimulatorLua, OnlyWebURLsAreFetchedOrOpened)
{
    std::string host;
    int port = 0;
    EXPECT_TRUE(SimulatorLua_isWebURL("https://example.org/a?b", &host, &port));
    EXPECT_EQ(host, "example.org");
    // The address names no port, so the default for https is filled in; the next address gives its
    // own.
    EXPECT_EQ(port, 443);
    EXPECT_TRUE(SimulatorLua_isWebURL("http://127.0.0.1:8080/", &host, &port));
    EXPECT_EQ(port, 8080);
    for (const char* bad : {"file:///etc/passwd", "ftp://example.org/", "javascript:alert(1)", "not a url", "", "http://"})
        EXPECT_FALSE(SimulatorLua_isWebURL(bad)) << bad;
    // Only refused addresses are tried, since an accepted one would be opened for real.
    EXPECT_FALSE(platform_openURLChecked("file:///etc/passwd"));
    EXPECT_FALSE(platform_openURLChecked(nullptr));
}

TEST(SimulatorLua, GetURLFetchesWithinPermissionAndCap)
{
    SimulatorLua_setNetworkPermission(allowAll);
    LoopbackServer server(200, "hello there");
    std::string body;
    EXPECT_TRUE(vc_getURL_cpp(server.Url("/a"), &body));
    EXPECT_EQ(body, "hello there");
    // The reply has 11 bytes against a cap of 5. It is dropped whole, not cut, and body, which
    // still held the first reply, is emptied.
    EXPECT_FALSE(vc_getURL_cpp(server.Url("/b"), &body, 5)); // larger than the cap
    EXPECT_TRUE(body.empty());
    // Permission is granted at this point, so it is the scheme that refuses this one.
    EXPECT_FALSE(vc_getURL_cpp("file:///etc/hostname", &body));
    SimulatorLua_setNetworkPermission(denyAll);
    // The server is the same one that answered before, so only the changed permission can make
    // this fail.
    EXPECT_FALSE(vc_getURL_cpp(server.Url("/c"), &body));
    SimulatorLua_setNetworkPermission(nullptr);
}

TEST(SimulatorLua, ErrorStatusAndEmptyBodyGiveNothing)
{
    SimulatorLua_setNetworkPermission(allowAll);
    LoopbackServer missing(404, "nope");
    std::string body;
    // The 404 reply does carry text, but an error status makes the fetch fail regardless.
    EXPECT_FALSE(vc_getURL_cpp(missing.Url(), &body));
    LoopbackServer empty(200, "");
    // Status 200 with no content is also reported as a failure.
    EXPECT_FALSE(vc_getURL_cpp(empty.Url(), &body));
    SimulatorLua_setNetworkPermission(nullptr);
}

TEST(SimulatorLua, BindingsFromLua)
{
    SimulatorLua_setNetworkPermission(allowAll);
    // The explicit length keeps the zero byte; built from the bare literal, the string would end
    // after "a".
    LoopbackServer server(200, std::string("a\0b", 3));
    lua_State* L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    RegisterSimulatorLuaFunctions(L);
    // Passing nil to writeToFile and a file address to openURL must return quietly: a Lua error
    // there would make lua_pcall fail before the three results are returned.
    const std::string script = "local s = vantorix.simulator\n"
                               "local first = s.getURL('" + server.Url("/1") + "')\n"
                               "local second = s.getURL('" + server.Url("/2") + "')\n"
                               "s.writeToFile(nil, 'x.png')\n"
                               "s.openURL('file:///etc/passwd')\n"
                               "return first, second, s.getURL('gopher://x')";
    ASSERT_EQ(luaL_loadstring(L, script.c_str()), LUA_OK) << lua_tostring(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 3, 0), LUA_OK) << lua_tostring(L, -1);
    size_t len = 0;
    // The results sit at -3, -2 and -1 in the order returned. The length must be asked for because
    // the text contains a zero byte, and the pointer is valid only while the value stays on the
    // stack.
    const char* first = lua_tolstring(L, -3, &len);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first, len), std::string("a\0b", 3)); // still valid after the second call
    EXPECT_TRUE(lua_isstring(L, -2));
    // A refused scheme comes back to the script as nil, not as an error.
    EXPECT_TRUE(lua_isnil(L, -1));
    // Frees the strings of this state, so it has to follow the last use of first.
    lua_close(L);
    SimulatorLua_setNetworkPermission(nullptr);
}
