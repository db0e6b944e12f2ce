// The simulator-only Lua functions (vantorix.simulator.writeToFile, getURL,
// openURL, exit) and the host routines behind them, in safe forms: pictures
// are written only below the disk's "Screenshots" folder (relative paths, no
// ".."); URLs are fetched only over http and https, under the game's network
// permission, with a time-out and a size cap, on a worker thread; openURL
// opens only http and https links; exit closes the main window in the normal
// order (settings saved) and the process ends with the game's status.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <wx/string.h>

struct lua_State;
struct LCDBitmap;

// Registers the four functions in the table vantorix.simulator (created when
// missing). The runtime calls it last when it sets up a game's environment.
void RegisterSimulatorLuaFunctions(lua_State* L);

// The folder pictures go to: the disk's "Screenshots" folder.
void SimulatorLua_setScreenshotFolder(const wxString& folder);
// Maps a game's picture path into the Screenshots folder; empty when the path
// is absolute, has a ".." component or is empty.
wxString SimulatorLua_resolvePicturePath(const wxString& path);

// Writes one picture (format by extension). Pixel rows cover width x height
// at stride rowBytes; mask rows (or null) mark opaque pixels. Returns success
// and logs "writeToFile() OK|FAILED: path".
bool vc_graphics_writeToFile_cpp(const wxString& fullPath, const uint8_t* pixels, const uint8_t* mask, int width,
                                 int height, int rowBytes, int leftMargin = 0, int topMargin = 0, int drawnWidth = 0,
                                 int drawnHeight = 0);
// Writes an LCDBitmap below the Screenshots folder.
bool SimulatorLua_writeBitmap(const LCDBitmap* bitmap, const wxString& path);
// How the binding finds the LCDBitmap of an image argument (default: a
// vantorix.graphics.image proxy); null restores the default.
typedef LCDBitmap* (*SimulatorLuaImageAccessor)(lua_State* L, int index);
void SimulatorLua_setImageAccessor(SimulatorLuaImageAccessor accessor);

// Limits of getURL.
constexpr size_t kGetURLMaxBytes = 8u << 20;
constexpr long kGetURLTimeoutSeconds = 10;
// Whether a URL may be fetched or opened: http or https with a host.
bool SimulatorLua_isWebURL(const std::string& url, std::string* host = nullptr, int* port = nullptr);
// Blocking fetch (the transfer itself runs on a worker thread). Returns false
// and leaves out empty for a refused or failed request or an empty body.
bool vc_getURL_cpp(const std::string& url, std::string* out, size_t maxBytes = kGetURLMaxBytes);
// Which hosts a game may reach (default: the runtime's permission check).
typedef int (*SimulatorLuaNetworkPermission)(const char* host, int port);
void SimulatorLua_setNetworkPermission(SimulatorLuaNetworkPermission check);

// Opens an http or https link in the desktop's browser; other links are refused.
bool platform_openURLChecked(const char* url);

// The status the game asked for with vantorix.simulator.exit, -1 when none.
extern int gRequestedExitStatus;
