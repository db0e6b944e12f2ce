// Launch arguments from the command line or a device, as the game sees
// them in vantorix.argv: blanks split words, a backslash takes the next
// character as it is, double quotes group. Whatever the text, argv holds
// the game path then strings of at most 1023 bytes, as many as a plain
// twin of the rules finds, with the same contents.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/sdk_version.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"
#include "system/system.h"

#include "lua.h"

namespace {

// The rules, one character at a time.
std::vector<std::string> twin(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\') {
            if (i + 1 == text.size()) break;
            c = text[++i];
        } else if (c == '"') {
            quoted = !quoted;
            continue;
        } else if (c == ' ' && !quoted) {
            words.push_back(word);
            word.clear();
            continue;
        }
        if (word.size() < 1023) word.push_back(c);
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static lua_State* L = nullptr;
    if (L == nullptr) {
        const char* error = nullptr;
        vx_gameSDKVersion = 30101;
        L = lua_newGameState(&error);
        if (L == nullptr) {
            fprintf(stderr, "no game state: %s\n", error ? error : "?");
            abort();
        }
    }
    std::string text((const char*)data, size);
    text = text.substr(0, text.find('\0'));  // the setting is a C string
    system_setLaunchArgs(text.c_str());
    lua_settop(L, 0);
    lua_pushArgv(L);
    const std::vector<std::string> expected = twin(text);
    lua_getglobal(L, "vantorix");
    if (lua_getfield(L, -1, "argv") != LUA_TTABLE) abort();
    if (lua_rawlen(L, -1) != expected.size() + 1) abort();
    if (lua_rawgeti(L, -1, 1) != LUA_TSTRING) abort();
    lua_pop(L, 1);
    for (size_t i = 0; i < expected.size(); ++i) {
        if (lua_rawgeti(L, -1, (lua_Integer)i + 2) != LUA_TSTRING) abort();
        size_t n = 0;
        const char* s = lua_tolstring(L, -1, &n);
        if (std::string(s, n) != expected[i]) abort();
        lua_pop(L, 1);
    }
    lua_settop(L, 0);
    system_setLaunchArgs(nullptr);
    // This run's tables and strings go now: a run that ends with more
    // allocations than frees makes libFuzzer scan the whole heap for leaks.
    lua_gc(L, LUA_GCCOLLECT);
    return 0;
}
