// See ConsoleCommands.h.
#include "console/ConsoleCommands.h"
#include "RuntimeSeam.h"
#include "minilua/lauxlib.h"
#include "minilua/lua.h"
#include <algorithm>
#include <glib.h>

// ---- history ----

void ConsoleHistory::Add(const wxString& text)
{
    // Only the newest entry is compared, so typing A, B, A keeps three entries while A, A keeps
    // one.
    if (entries.empty() || entries.back() != text)
        entries.push_back(text);
    // At most one entry was added, so dropping one is enough to return from 51 to 50.
    if (entries.size() > Limit)
        entries.erase(entries.begin());
    index = -1;
}

bool ConsoleHistory::Step(bool older, wxString* text)
{
    // The size is made signed so that an empty history gives -1 and the walk does not start. With
    // three entries, stepping older goes 0, 1, 2 and then stays at 2, the oldest.
    const int next = std::min(index + (older ? 1 : -1), int(entries.size()) - 1);
    if (next <= -1) {
        index = -1;
        return false;
    }
    index = next;
    *text = entries[entries.size() - 1 - size_t(index)];
    return true;
}

// ---- search ----

namespace {

// Lower case by Unicode's simple mapping, one character for one, so
// positions stay; the C library's towlower knows only the locale's letters
// (none beyond ASCII in the "C" locale a desktop session may run in).
wxString Lowered(const wxString& text)
{
    wxString out;
    out.reserve(text.length());
    for (wxUniChar c : text)
        out += wxUniChar(g_unichar_tolower(gunichar(c.GetValue())));
    return out;
}

} // namespace

namespace ConsoleSearch {

long Next(const wxString& text, const wxString& needle, long from, long to, bool wrapped)
{
    if (needle.empty())
        return -1;
    const long n = long(text.length());
    long start = (from == to && to == n) || wrapped ? 0 : to;
    start = std::clamp(start, 0L, n);
    // Lowered keeps one character for one, so the position found is valid in the original text
    // too.
    const size_t at = Lowered(text).find(Lowered(needle), size_t(start));
    return at == wxString::npos ? -1 : long(at);
}

long Previous(const wxString& text, const wxString& needle, long from, long to, bool wrapped)
{
    if (needle.empty())
        return -1;
    const long n = long(text.length());
    long end = (from == 0 && to == 0) || wrapped ? n : from;
    end = std::clamp(end, 0L, n);
    const wxString lowered = Lowered(needle);
    // Without this test the subtraction below would wrap round to a huge unsigned position when
    // the needle is longer than the text before end.
    if (size_t(end) < lowered.length())
        return -1;
    // rfind takes the last allowed start, not the end: with end 10 and a needle of 3, a match may
    // start at 7 at the latest.
    const size_t at = Lowered(text).rfind(lowered, size_t(end) - lowered.length());
    return at == wxString::npos ? -1 : long(at);
}

} // namespace ConsoleSearch

// ---- routing ----

ConsoleRoute RouteConsoleCommand(const wxString& command, bool deviceOpen, bool targetIsDevice)
{
    if (command.StartsWith("!")) {
        // An open device takes every "!" line, so "!msg hi" is then sent to it as "msg hi" and
        // does not become a game message.
        if (deviceOpen)
            return {ConsoleRoute::DeviceLine, command.Mid(1)};
        if (command.StartsWith("!msg "))
            return {ConsoleRoute::GameMessage, command.Mid(5)};
        return {ConsoleRoute::Bell, wxString()};
    }
    // This route is chosen whether or not a device is open, and the code after ">" gets no "p "
    // expansion.
    if (command.StartsWith(">"))
        return {ConsoleRoute::DeviceEval, command.Mid(1)};
    wxString code = command;
    // "p x+1" becomes "print(x+1)".
    if (code.StartsWith("p "))
        code = "print(" + code.Mid(2) + ")";
    return {targetIsDevice ? ConsoleRoute::DeviceEval : ConsoleRoute::SimulatorEval, code};
}

// ---- device chunks ----

namespace {

// lua_dump calls this for each piece of the chunk; returning 0 tells it to go on.
int AppendPiece(lua_State*, const void* bytes, size_t length, void* data)
{
    auto* chunk = static_cast<std::vector<unsigned char>*>(data);
    // Room grows to what is needed plus 1024, so small pieces rarely move it.
    if (chunk->size() + length > chunk->capacity())
        chunk->reserve(chunk->size() + length + 1024);
    const auto* p = static_cast<const unsigned char*>(bytes);
    chunk->insert(chunk->end(), p, p + length);
    return 0;
}

} // namespace

// The code is compiled but not run, so the new state needs no libraries.
bool CompileConsoleChunk(const wxString& code, std::vector<unsigned char>* chunk, std::string* error)
{
    chunk->clear();
    lua_State* L = luaL_newstate();
    if (L == nullptr) {
        *error = "not enough memory";
        return false;
    }
    const std::string utf8 = code.utf8_string();
    bool ok = luaL_loadbufferx(L, utf8.data(), utf8.size(), "console", nullptr) == LUA_OK;
    if (!ok) {
        // The message belongs to the state, so it is copied into error before lua_close frees it.
        const char* message = lua_tolstring(L, -1, nullptr);
        *error = message ? message : "";
    } else {
        chunk->reserve(1024);
        lua_lock_global();
        lua_dump(L, AppendPiece, chunk, 0);
        lua_unlock_global();
    }
    lua_close(L);
    return ok;
}

// ---- game evaluation ----

bool EvalConsoleChunk(lua_State* L, const wxString& code, std::string* error)
{
    const int top = lua_gettop(L);
    const std::string utf8 = code.utf8_string();
    int status = luaL_loadbufferx(L, utf8.data(), utf8.size(), "console", nullptr);
    if (status == LUA_OK)
        status = lua_pcallk(L, 0, 0, 0, 0, nullptr);
    // A failed load and a failed run both leave their error value on top of the stack, so one
    // branch reads either. It is copied before lua_settop removes it.
    if (status != LUA_OK) {
        const char* message = lua_tolstring(L, -1, nullptr);
        *error = message ? message : "";
    }
    lua_settop(L, top);
    return status == LUA_OK;
}
