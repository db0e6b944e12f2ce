// A launched Lua game for the sound API's tests, with the mixer driven by
// hand (file players refilled before each block, as the audio callback
// does) and helpers that reach the engine object behind a Lua value.
#pragma once
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_runtime.h"
#include "luahost/lua_class.h"
#include "sound/SoundLib.h"

namespace lht {

// 16-bit mono square wave of the given frames.
inline std::string squarePCM16(int frames)
{
    std::string s;
    for (int i = 0; i < frames; ++i) {
        int16_t v = (int16_t)((i % 20) < 10 ? 8000 : -8000);
        s.push_back((char)(v & 0xFF));
        s.push_back((char)((v >> 8) & 0xFF));
    }
    return s;
}

// A ".vxa" audio file: magic, rate and format word, data.
inline std::string audioFile(int format, uint32_t rate, const std::string& data)
{
    std::string f = "Vantorix AUD";
    uint32_t word = (rate & 0xFFFFFF) | ((uint32_t)format << 24);
    for (int i = 0; i < 4; ++i) f.push_back((char)(word >> (8 * i)));
    return f + data;
}

class SoundGame : public HostRuntime {
protected:
    void SetUp() override
    {
        HostRuntime::SetUp();
        Archive a;
        a.lua("main", "function vantorix.update() end");
        a.entry(5, "beep", squarePCM16(2205), false, (2u << 24) | 22050u);  // 0.1 s
        ASSERT_EQ(launch("/Games/Test.vxx", "bundleID=com.example.sound\nvxxversion=" + sdk() + "\n", a.file()), 0)
            << errorText();
        ASSERT_EQ(rt->runFrames(1), 1) << errorText();
        data = rt->dataRoot() + "/com.example.sound";
        mkdir(data.c_str(), 0755);
    }
    virtual std::string sdk() const { return "30101"; }

    // Mixes frames of output; the peak absolute left value.
    int mix(int frames)
    {
        int peak = 0;
        std::vector<int32_t> out(2 * kSoundBlockFrames);
        for (int done = 0; done < frames; done += kSoundBlockFrames) {
            std::fill(out.begin(), out.end(), 0);
            SoundLib_fillFilePlayerBuffers();
            SoundLib_mix(out.data(), kSoundBlockFrames);
            for (int i = 0; i < kSoundBlockFrames; ++i) peak = std::max(peak, std::abs(out[2 * i]));
        }
        return peak;
    }
    // The engine object behind a Lua proxy value.
    void* objectOf(const std::string& expression)
    {
        lua_State* s = L();
        int top = lua_gettop(s);
        void* o = nullptr;
        if (luaL_loadstring(s, ("return " + expression).c_str()) == LUA_OK && lua_pcall(s, 0, 1, 0) == LUA_OK &&
            lua_type(s, -1) == LUA_TUSERDATA)
            o = ((LuaProxyObject*)lua_touserdata(s, -1))->object;
        lua_settop(s, top);
        return o;
    }
    // Whether the object a test stored in the weak table __weak[1] is still
    // alive after two full collections.
    bool collectAndCheck()
    {
        run("collectgarbage(); collectgarbage()");
        return eval("__weak[1] ~= nil") == "true";
    }
    std::string data;
};

}  // namespace lht
