// Text samples of the running game's Lua stack for the CPU sampler. Called
// on the sampler thread with the Lua lock held while the game thread waits
// for it, so the call chain is stable; nothing here allocates. One static
// 512-byte buffer; every write is bounded and what does not fit is cut.
#include <string.h>

#include "foundation/platform.h"
#include "luahost/lua_host.h"

#include "lua.h"

namespace {
char sampleBuffer[512];

char* appendText(char* p, char* end, const char* s)
{
    while (*s != '\0' && p < end - 1) *p++ = *s++;
    if (p < end) *p = '\0';
    return p;
}

char* appendChar(char* p, char* end, char c)
{
    if (p < end - 1) *p++ = c;
    if (p < end) *p = '\0';
    return p;
}

const char* baseName(const char* s)
{
    const char* slash = strrchr(s, '/');
    return slash ? slash + 1 : s;
}
}  // namespace

extern "C" {

char* lua_appendInt(char* p, char* end, int value)
{
    char digits[12];
    int n = 0;
    uint32_t v = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0) p = appendChar(p, end, '-');
    while (n > 0) p = appendChar(p, end, digits[--n]);
    return p;
}

char* lua_appendStackTrace(lua_State* L, char* p, char* end, int samplerForm)
{
    (void)samplerForm;  // the sampler form is the only one
    lua_Debug top;
    if (lua_getstack(L, 0, &top) == 0)  // no function runs
        return appendText(p, end, lua_hostServices.isCollecting && lua_hostServices.isCollecting() ? "GC\n" : "C\n");
    lua_GCInfo gc;
    lua_getgcinfo(L, &gc);
    if (gc.instep) p = appendText(p, end, "GC step\n");
    lua_Debug ar;
    for (int level = 0; lua_getstack(L, level, &ar); ++level) {
        if (!lua_getinfo(L, "Slnt", &ar)) break;
        p = appendText(p, end, baseName(ar.short_src));
        if (ar.currentline > 0) {
            p = appendChar(p, end, ':');
            p = lua_appendInt(p, end, ar.currentline);
        }
        p = appendChar(p, end, ' ');
        if (ar.name != nullptr) {
            const char* how = ar.namewhat ? ar.namewhat : "";
            p = appendChar(p, end, strcmp(how, "metamethod") == 0 ? '_' : (how[0] ? how[0] : '?'));
            p = appendText(p, end, ar.name);
        } else if (strcmp(ar.what, "main") == 0) {
            p = appendChar(p, end, 'M');
        } else if (strcmp(ar.what, "C") == 0) {
            p = appendChar(p, end, '?');
        } else {
            p = appendChar(p, end, 'F');
            p = appendText(p, end, baseName(ar.short_src));
            p = appendChar(p, end, ':');
            p = lua_appendInt(p, end, ar.linedefined);
        }
        if (ar.istailcall) p = appendText(p, end, "\n-t");
        p = appendChar(p, end, '\n');
    }
    return p;
}

const char* lua_sampleStack(lua_State* L)
{
    char* p = sampleBuffer;
    char* end = sampleBuffer + sizeof sampleBuffer;
    *p = '\0';
    lua_GCInfo g;
    lua_getgcinfo(L, &g);
    // The frame statistics are written by the game thread outside the Lua
    // lock: read each word once, atomically.
    int frame = 0;
    float update = 0.0f, gc = 0.0f;
    if (lua_hostServices.frameStats) lua_hostServices.frameStats(&frame, &update, &gc);
    int numbers[8] = {
        (int)platform_getCurrentTimeMilliseconds(),
        frame,
        (int)(update * 1000.0f),
        (int)(gc * 1000.0f),
        g.state,
        (int)(uint32_t)g.totalbytes,
        (int)(uint32_t)g.estimate,
        (int)(uint32_t)g.debt,
    };
    for (int i = 0; i < 8; ++i) {
        p = lua_appendInt(p, end, numbers[i]);
        p = appendChar(p, end, i < 7 ? ' ' : '\n');
    }
    lua_appendStackTrace(L, p, end, 1);
    return sampleBuffer;
}

}  // extern "C"
