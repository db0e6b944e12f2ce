// Fixtures of the system tests: bundles written on the harness's temporary
// disk (info file, archive in the compiled layout with one Lua chunk), and
// in-process C games installed through the game-library loader seam.
#pragma once
#include "foundation/platform.h"
#include "sim/sim.h"
#include "harness/runtime_harness.h"
#include "system/system.h"
#include "system/system_sounds.h"

#include "lauxlib.h"
#include "lua.h"

#include <stdint.h>
#include <string.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace systest {

// The 16-byte compiled-asset header of the given kind text (" VXZ", " IMG").
inline std::string assetHeader(const char* kind, uint32_t bodySize)
{
    std::string h = "Vantorix";
    h.append(kind, 4);
    for (int i = 0; i < 4; ++i) h.push_back((char)((bodySize >> (8 * i)) & 0xFF));
    return h;
}

inline int collectChunk(lua_State*, const void* p, size_t n, void* ud)
{
    ((std::string*)ud)->append((const char*)p, n);
    return 0;
}

// A binary chunk compiled from source by the interpreter.
inline std::string compileChunk(const std::string& source)
{
    lua_State* L = luaL_newstate();
    if (luaL_loadbuffer(L, source.data(), source.size(), "=main") != LUA_OK) {
        std::string message = lua_tostring(L, -1);
        lua_close(L);
        throw std::runtime_error("fixture does not compile: " + message);
    }
    std::string chunk;
    lua_dump(L, collectChunk, &chunk, 0);
    lua_close(L);
    return chunk;
}

// An archive holding one plain Lua-chunk entry named "main".
inline std::string archiveWithMain(const std::string& source)
{
    std::string chunk = compileChunk(source);
    std::string entry;
    uint32_t length = (uint32_t)chunk.size();
    entry.push_back((char)1);
    entry.push_back((char)(length & 0xFF));
    entry.push_back((char)((length >> 8) & 0xFF));
    entry.push_back((char)((length >> 16) & 0xFF));
    entry.append("main", 5);
    while ((16 + entry.size()) % 4 != 0) entry.push_back('\0');
    entry += chunk;
    return assetHeader(" VXZ", (uint32_t)entry.size()) + entry;
}

// A compiled audio file of frames 16-bit mono samples, all of one value.
inline std::string audioFile(int frames, int16_t value, uint32_t rate = 44100, int format = 2)
{
    std::string f = "Vantorix AUD";
    uint32_t word = ((uint32_t)format << 24) | rate;
    for (int i = 0; i < 4; ++i) f.push_back((char)((word >> (8 * i)) & 0xFF));
    for (int i = 0; i < frames; ++i) {
        f.push_back((char)(value & 0xFF));
        f.push_back((char)(((uint16_t)value >> 8) & 0xFF));
    }
    return f;
}

// The 24 system sounds on the test disk; sound n holds the value 100 * (n + 1).
inline void writeSystemSounds(vxh::Runtime& rt, int frames = 64)
{
    for (int n = 0; n < kSystemSoundCount; ++n)
        rt.temp().writeFile(std::string("Disk/System/Launcher.vxx/systemsfx/") + systemSounds_fileName(n),
                            audioFile(frames, (int16_t)(100 * (n + 1))));
}

// An in-process C game: the loader hands its handler to the launch for
// bundles whose path is registered here.
struct CGame {
    std::vector<std::pair<int, uint32_t>> events;
    VXCallbackFunction installUpdateOnInit = nullptr;
    VXCallbackFunction installUpdateOnInitLua = nullptr;
};

inline CGame*& currentCGame()
{
    static CGame* game = nullptr;
    return game;
}

inline std::vector<std::string>& cGameBundles()
{
    static std::vector<std::string> bundles;
    return bundles;
}

inline int cGameHandler(struct GameAPI*, int event, uint32_t arg)
{
    CGame* g = currentCGame();
    if (g == nullptr) return 0;
    g->events.push_back({event, arg});
    if (event == kEventInit && g->installUpdateOnInit) system_setUpdateCallback(g->installUpdateOnInit, g);
    if (event == kEventInitLua && g->installUpdateOnInitLua) system_setUpdateCallback(g->installUpdateOnInitLua, g);
    return 0;
}

inline void* cGameLoader(const char* bundleID, const char* name, const char** outError)
{
    const char* path = system_getGamePath();
    for (const std::string& b : cGameBundles())
        if (path != nullptr && b == path) return (void*)cGameHandler;
    return platform_loadGameLibrary(bundleID, name, outError);
}

inline int idleUpdate(void*) { return 1; }

// A log line of that level beginning with the text (Lua messages may carry a traceback).
inline bool logStartsWith(vxh::Runtime& rt, int level, const std::string& text)
{
    for (const vxh::LogLine& l : rt.log().lines())
        if (l.level == level && l.text.rfind(text, 0) == 0) return true;
    return false;
}

// A runtime with no game launched and no idle C games: every launch is the
// test's own. Bundles in cGameBundles() launch as the C game currentCGame().
class SystemFixture {
public:
    SystemFixture() : rt(options())
    {
        system_setGameLibraryLoader(cGameLoader);
    }
    ~SystemFixture()
    {
        currentCGame() = nullptr;  // the test's game may be gone already
        rt.shutdown();
        cGameBundles().clear();
    }
    static vxh::RuntimeOptions options()
    {
        vxh::RuntimeOptions o;
        o.loadGame = false;
        o.idleCGames = false;
        return o;
    }
    // A C game bundle whose init installs an idle update (a pure C game).
    std::string addCGame(const std::string& devicePath, const std::string& info, CGame* game)
    {
        std::string host = rt.addBundle(devicePath, info);
        cGameBundles().push_back(devicePath);
        currentCGame() = game;
        if (game->installUpdateOnInit == nullptr && game->installUpdateOnInitLua == nullptr)
            game->installUpdateOnInit = idleUpdate;
        return host;
    }
    std::string addLuaGame(const std::string& devicePath, const std::string& info, const std::string& source)
    {
        std::string host = rt.addBundle(devicePath, info);
        rt.temp().writeFile("Disk" + devicePath + "/main.vxz", archiveWithMain(source));
        return host;
    }
    // Loads the bundle as the application does (sim_loadGame); the status.
    int launch(const std::string& devicePath) { return sim_loadGame((rt.diskRoot() + devicePath).c_str()); }

    vxh::Runtime rt;
};

}  // namespace systest
