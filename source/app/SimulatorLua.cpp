// The host side of the simulator's Lua functions. Everything a game passes in
// is outside input: paths are confined to one folder, URLs to two schemes and
// to the hosts its permissions allow.
#include "app/SimulatorLua.h"
#include "RuntimeSeam.h"
#include "app/SimulatorSetup.h"
#include "shared/MainWindow.h"
#include "minilua/lauxlib.h"
#include "minilua/lua.h"
#include <curl/curl.h>
#include <future>
#include <wx/app.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/utils.h>

// Turns the calls a game makes on vantorix.simulator into host work: saving a picture, fetching a
// URL, opening a link and ending the program. The bindings for pictures and URLs read their Lua
// arguments and leave path, scheme and permission checks to the host routines further down, so C++
// callers of SimulatorLua_writeBitmap, vc_getURL_cpp and platform_openURLChecked meet the same
// checks. The picture folder, the image accessor and the network check are shared settings that
// the setters replace. An exit call stores its status here and queues the window's close; main
// reads the status after the toolkit's loop, and -1 means no exit was asked for.
int gRequestedExitStatus = -1;

namespace {

// While this is empty, ScreenshotFolder derives the folder from the disk's path on each call.
wxString screenshotFolder;

// The bitmap of a vantorix.graphics.image argument, null for anything else.
LCDBitmap* ImageArgument(lua_State* L, int index)
{
    // luaL_testudata gives null for another kind of userdata instead of raising a Lua error, so a
    // wrong argument does not stop the game's script.
    auto* proxy = static_cast<LuaProxyObject*>(luaL_testudata(L, index, kLuaImageClass));
    return gfx_imageBitmap(proxy);
}
SimulatorLuaImageAccessor imageAccessor = ImageArgument;

// System games are not asked, as for the games' own connections.
int DefaultNetworkPermission(const char* host, int port)
{
    // 2 is the one answer vc_getURL_cpp accepts as permission, so a system game passes without the
    // permission check being called.
    return sim_isSystemGame() ? 2 : permissions_checkNetworkAccess(0, host, port, 0);
}
SimulatorLuaNetworkPermission networkPermission = DefaultNetworkPermission;

wxString ScreenshotFolder()
{
    if (!screenshotFolder.empty())
        return screenshotFolder;
    return SimulatorDiskDir().GetPath(wxPATH_GET_VOLUME) + "/Screenshots";
}

// The last result of getURL, freed at the start of the next call.
std::string urlResult;

// curl calls this for each piece of the body; user points to the target string and its cap. A
// piece that would pass the cap is refused whole: with a cap of 1000 and 900 bytes held, a piece
// of 200 adds nothing.
size_t CollectBody(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<std::pair<std::string*, size_t>*>(user);
    const size_t n = size * count;
    if (sink->first->size() + n > sink->second)
        return 0; // over the cap: curl ends the transfer with a write error
    sink->first->append(data, n);
    return n;
}

int LuaWriteToFile(lua_State* L)
{
    // lua_type is used because it does not convert: a number as the path is turned down here,
    // where lua_tostring alone would accept it. The function returns nothing to Lua, so a script
    // cannot tell a failed write from a good one; the log can.
    if (lua_type(L, 1) != LUA_TUSERDATA || lua_type(L, 2) != LUA_TSTRING)
        return 0;
    LCDBitmap* bitmap = imageAccessor ? imageAccessor(L, 1) : nullptr;
    if (bitmap)
        SimulatorLua_writeBitmap(bitmap, wxString::FromUTF8(lua_tostring(L, 2)));
    return 0;
}

// Returns the body as a Lua string, or nil for a missing argument and for every failure of
// vc_getURL_cpp. The game's script stands still until the fetch has ended.
int LuaGetURL(lua_State* L)
{
    size_t length = 0;
    const char* url = lua_tolstring(L, 1, &length);
    urlResult.clear();
    urlResult.shrink_to_fit();
    std::string body;
    if (url && vc_getURL_cpp(std::string(url, length), &body)) {
        urlResult = std::move(body);
        lua_pushlstring(L, urlResult.data(), urlResult.size());
    } else {
        lua_pushnil(L);
    }
    return 1;
}

// A missing argument or a table makes lua_tostring return null, which platform_openURLChecked
// refuses. Its result is not passed on to the script.
int LuaOpenURL(lua_State* L)
{
    platform_openURLChecked(lua_tostring(L, 1));
    return 0;
}

int LuaExit(lua_State* L)
{
    int isNumber = 0;
    const lua_Integer code = lua_tointegerx(L, 1, &isNumber);
    // The mask keeps the status within 0 to 255, so it cannot be mistaken for the -1 that means
    // none: exit(3) gives 3, exit(-1) gives 255 and exit(256) gives 0. An argument that is not an
    // integer gives 0.
    gRequestedExitStatus = isNumber ? int(code & 0xFF) : 0;
    // The normal close: frame ends, settings saved, runtime shut down.
    if (wxTheApp)
        wxTheApp->CallAfter([] {
            // This runs later from the event loop, after the Lua call that queued it has returned.
            // The window is looked up at that time, so one that is gone or not yet built is
            // skipped.
            if (MainWindow* window = BuiltMainWindow())
                window->RequestClose();
        });
    return 0;
}

} // namespace

void SimulatorLua_setScreenshotFolder(const wxString& folder) { screenshotFolder = folder; }
// Null puts the default back, so the pointer is not null when LuaWriteToFile calls through it.
void SimulatorLua_setImageAccessor(SimulatorLuaImageAccessor accessor) { imageAccessor = accessor ? accessor : ImageArgument; }
void SimulatorLua_setNetworkPermission(SimulatorLuaNetworkPermission check)
{
    networkPermission = check ? check : DefaultNetworkPermission;
}

wxString SimulatorLua_resolvePicturePath(const wxString& path)
{
    if (path.empty() || path.StartsWith("/") || path.StartsWith("~") || path.Find('\0') != wxNOT_FOUND)
        return wxString();
    wxString normal = path;
    // Backslashes become slashes before the split, so "a\..\b" is caught as well as "a/../b".
    // Whole components are compared, so a name such as "a..b" is still allowed.
    normal.Replace("\\", "/");
    for (const wxString& part : wxSplit(normal, '/', '\0'))
        if (part == "..")
            return wxString();
    return ScreenshotFolder() + "/" + normal;
}

// Converts one-bit rows into a wxImage and saves it. The path is used as given; keeping it inside
// the picture folder is the work of SimulatorLua_resolvePicturePath, which a caller with a game's
// path must use first.
bool vc_graphics_writeToFile_cpp(const wxString& fullPath, const uint8_t* pixels, const uint8_t* mask, int width,
                                 int height, int rowBytes, int left, int top, int drawnWidth, int drawnHeight)
{
    // A drawn size of zero or less means no right or bottom margin: left 4 and width 10 give a
    // drawn width of 14.
    if (drawnWidth <= 0) drawnWidth = left + width;
    if (drawnHeight <= 0) drawnHeight = top + height;
    bool ok = false;
    wxFileName name(fullPath);
    // The stride test keeps each row's reads within its own bytes: a width of 400 needs rowBytes
    // of at least 50.
    if (pixels && width >= 0 && height >= 0 && drawnWidth > 0 && drawnHeight > 0 && rowBytes * 8 >= width) {
        // Margins are transparent, so a picture with margins gets an alpha plane too.
        const bool withAlpha = mask || drawnWidth != width || drawnHeight != height;
        wxImage image(drawnWidth, drawnHeight, true);
        if (withAlpha) {
            image.InitAlpha();
            // Every pixel starts transparent; the loop then sets alpha just for the pixels the
            // bitmap covers, which leaves the margins clear.
            memset(image.GetAlpha(), 0, size_t(drawnWidth) * size_t(drawnHeight));
        }
        for (int y = 0; y < height && top + y < drawnHeight; ++y)
            for (int x = 0; x < width && left + x < drawnWidth; ++x) {
                // The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1 with the
                // bit 0x20. Mask rows share this layout and stride.
                const int bit = 0x80 >> (x & 7);
                const unsigned char v = (pixels[y * rowBytes + x / 8] & bit) ? 255 : 0;
                image.SetRGB(left + x, top + y, v, v, v);
                if (withAlpha)
                    image.SetAlpha(left + x, top + y, !mask || (mask[y * rowBytes + x / 8] & bit) ? 255 : 0);
            }
        name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE | wxPATH_NORM_LONG);
        if (!wxFileName::DirExists(name.GetPath()))
            wxFileName::Mkdir(name.GetPath(), 0777, 0); // one level only
        // Saving as PNG needs its handler registered; the lookup avoids adding a second one.
        // wxImage owns the handler from then on.
        if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
            wxImage::AddHandler(new wxPNGHandler);
        // The silence lasts until this block closes, so the result line must stay outside the
        // block or it would be lost too.
        wxLogNull quiet; // a failure is reported by our own line below
        ok = wxFileName::DirExists(name.GetPath()) && image.SaveFile(name.GetFullPath());
    }
    wxLogMessage("writeToFile() %s: %s", ok ? "OK" : "FAILED", name.GetFullPath());
    return ok;
}

bool SimulatorLua_writeBitmap(const LCDBitmap* b, const wxString& path)
{
    const wxString full = SimulatorLua_resolvePicturePath(path);
    if (full.empty() || !b) {
        wxLogMessage("writeToFile() %s: %s", "FAILED", path);
        return false;
    }
    // Without the flag the mask stays null, and every pixel of the bitmap's own area counts as
    // opaque.
    const uint8_t* mask = (b->flags & kBitmapHasMask) ? LCDBitmap_getMaskPlane(b) : nullptr;
    return vc_graphics_writeToFile_cpp(full, LCDBitmap_getPixelPlane(b), mask, b->width, b->height, b->rowbytes,
                                       b->leftMargin, b->topMargin, b->leftMargin + b->width + b->rightMargin,
                                       b->topMargin + b->height + b->bottomMargin);
}

// Splits the URL with curl's own parser. With no flags set, text without a scheme is refused
// instead of being completed by a guess. The outputs are written only when the URL is accepted.
bool SimulatorLua_isWebURL(const std::string& url, std::string* hostOut, int* portOut)
{
    CURLU* u = curl_url();
    if (!u)
        return false;
    bool ok = false;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && host[0] &&
            (strcmp(scheme, "http") == 0 || strcmp(scheme, "https") == 0)) {
            ok = true;
            if (hostOut)
                *hostOut = host;
            // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none, so the
            // permission check sees 443 for a plain https address.
            if (portOut)
                *portOut = curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port ? atoi(port) : 0;
        }
        // These strings belong to the caller and curl_free accepts null, so a parse that stopped
        // halfway needs no separate path.
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return ok;
}

bool vc_getURL_cpp(const std::string& url, std::string* out, size_t maxBytes)
{
    out->clear();
    std::string host;
    int port = 0;
    if (!SimulatorLua_isWebURL(url, &host, &port)) {
        wxLogMessage("Failed to parse URL: %s", wxString::FromUTF8(url));
        return false;
    }
    if (networkPermission(host.c_str(), port) != 2) {
        wxLogMessage("getURL: the game may not reach %s", wxString::FromUTF8(host));
        return false;
    }
    // The transfer runs on a worker thread; the game's frame waits for it.
    auto task = std::async(std::launch::async, [url, maxBytes] {
        std::string body;
        // The sink holds a pointer to body, so both must live until curl_easy_perform returns.
        std::pair<std::string*, size_t> sink(&body, maxBytes);
        CURL* curl = curl_easy_init();
        if (!curl)
            return std::make_pair(false, body);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // No redirects: the permission was checked for this host only.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, kGetURLTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
        // Keeps curl from using signals for its time-outs, which is needed when transfers run
        // outside the main thread.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // This stops a transfer whose announced length is too large; CollectBody counts the bytes
        // that arrive, which covers a reply that announces none.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBytes));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        long status = 0;
        // Only statuses 200 to 299 count as success, so a redirect such as 302, which is not
        // followed, ends as a failure.
        const bool ok = curl_easy_perform(curl) == CURLE_OK &&
                        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200 &&
                        status < 300;
        curl_easy_cleanup(curl);
        return std::make_pair(ok, body);
    });
    auto [ok, body] = task.get();
    if (!ok) {
        wxLogMessage("getURL failed: %s", wxString::FromUTF8(url));
        return false;
    }
    wxLogMessage("Read %zd bytes.", ssize_t(body.size()));
    if (body.empty())
        return false;
    *out = std::move(body);
    return true;
}

bool platform_openURLChecked(const char* url)
{
    if (!url || !SimulatorLua_isWebURL(url)) {
        wxLogMessage("openURL: only http and https links are opened");
        return false;
    }
    wxBusyCursor busy;
    return wxLaunchDefaultBrowser(wxString::FromUTF8(url));
}

void RegisterSimulatorLuaFunctions(lua_State* L)
{
    static const luaL_Reg functions[] = {
        {"writeToFile", LuaWriteToFile, 0},
        {"getURL", LuaGetURL, 0},
        {"openURL", LuaOpenURL, 0},
        {"exit", LuaExit, 0},
        {nullptr, nullptr, 0},
    };
    // Each lookup leaves one value on the stack. If it is not a table it is popped and replaced by
    // a new one, pushed twice because storing it takes one copy away.
    if (lua_getglobal(L, "vantorix") != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, "vantorix");
    }
    if (lua_getfield(L, -1, "simulator") != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        // The stack is vantorix, new table, new table, so -3 is the vantorix table.
        lua_setfield(L, -3, "simulator");
    }
    // Adds to the table on top of the stack, so other fields already in an existing simulator
    // table are kept.
    luaL_setfuncs(L, functions, 0);
    lua_pop(L, 2);
}
