// The Lua network API (vantorix.network, .http, .https, .tcp) for games of
// SDK 20700 and later. Connection handlers run on the network thread and only
// queue events; on the game loop an event reaches Lua only while its object
// sits in the anchor table (a request or an open in flight), so a callback
// never finds a collected object.
#include "system/web/network.h"
#include "system/web/network_host.h"
#include "system/permissions.h"
#include "system/system.h"
#include "foundation/allocator.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_class.h"
#include "luahost/lua_host.h"
#include "luahost/lua_update.h"

#include "lauxlib.h"
#include "lua.h"

#include <string.h>

#include <atomic>
#include <string>

namespace {
// Lua methods act on a native connection held in a proxy object, whose user values hold the
// script's callbacks. A constructor first asks for network access, yields while the prompt is
// open, and then pushes a proxy that owns its connection. A query or an open stores that proxy in
// a registry table, keyed by the connection's address. Network handlers post an Event; deliver
// looks the proxy up by that address and calls the function in the matching user value, and a
// closed event takes the entry out again. system_registerNetworkAPI has to run first on a new Lua
// state, since it makes the table and the classes.
const char* const kHTTPClass = "vantorix.network.http";
const char* const kTCPClass = "vantorix.network.tcp";
const char* const kLoadYield = "Network access must be requested from vantorix.update()";

enum { kUVRequest = 1, kUVClosed = 2, kUVHeaders = 3, kUVComplete = 4 };  // HTTP user values
enum { kUVOpen = 1 };                                                     // TCP (closed is 2 too)

int anchorRef = LUA_NOREF;
// Outcome of the latest access request, one flag for HTTP and TCP alike: ask clears it, answer or
// an immediate grant sets it, and the continuations read it after the yield.
std::atomic<int> accessGranted{0};
// Registry reference of the function waiting for setEnabled's result, LUA_NOREF when none waits.
// It means something only in the registry of enableState.
int enableRef = LUA_NOREF;
lua_State* enableState = nullptr;

// Keeps the low 32 bits of the address, so 0x120000010 becomes 0x20000010. Two 64-bit addresses
// can share a key, which is why pushAnchored also compares the full pointer.
lua_Integer keyOf(const void* conn) { return (lua_Integer)(uint32_t)(uintptr_t)conn; }

// The table entry is a strong reference, so the collector cannot finalize the proxy, and thereby
// release its connection, while the entry stands. Anchoring the same connection again rewrites the
// same entry.
void anchor(lua_State* L, int index, const void* conn)
{
    // A relative index such as -1 would point at the anchor table once that is pushed, so it is
    // made absolute first.
    index = lua_absindex(L, index);
    lua_rawgeti(L, LUA_REGISTRYINDEX, anchorRef);
    lua_pushvalue(L, index);
    lua_rawseti(L, -2, keyOf(conn));
    lua_pop(L, 1);
}

// Removing an entry that does not exist is harmless. A caller that still needs the proxy must keep
// it on its own stack, as the entry may be the last reference.
void unanchor(lua_State* L, const void* conn)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, anchorRef);
    lua_pushnil(L);
    lua_rawseti(L, -2, keyOf(conn));
    lua_pop(L, 1);
}

// Pushes the anchored object of conn and returns true, or pushes nothing.
bool pushAnchored(lua_State* L, const void* conn)
{
    if (anchorRef == LUA_NOREF) return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, anchorRef);
    lua_rawgeti(L, -1, keyOf(conn));
    lua_remove(L, -2);
    // A missing entry is nil, for which lua_touserdata gives null, so an unanchored connection
    // fails here. conn itself is only compared and not dereferenced, which lets a late event carry
    // the address of a connection already released.
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, -1);
    if (p == nullptr || p->object != conn) {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

// The HTTP connection is idle again (no query running).
bool netStateIdle(HTTPConnection* c) { return __atomic_load_n(&c->state, __ATOMIC_ACQUIRE) == 0; }

// ---- events from the network thread ----
enum EventKind { kHTTPRequest, kHTTPHeaders, kHTTPComplete, kHTTPClosed, kTCPClosed };
// Allocated by post and freed by deliver, or by post itself when the queue refuses it. conn may be
// dereferenced only after pushAnchored has found its proxy.
struct Event {
    void* conn;
    int kind;
};

// Consumes the nargs values on top whether or not a function is stored, so callers need not check
// for a callback before pushing arguments.
void callUservalue(lua_State* L, int object, int uservalue, int nargs)
{
    // The function goes below its arguments, which sit on top.
    lua_getiuservalue(L, object, uservalue);
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        lua_pop(L, 1 + nargs);
        return;
    }
    // With two arguments the stack ends in a, b, function; inserting at -3 turns that into
    // function, a, b, the order lua_pcall expects.
    lua_insert(L, -1 - nargs);
    if (lua_pcallWithErrorHandler(L, nargs, 0) != 0) system_captureLuaError();
}

// Runs on the game loop. The event is copied and freed before anything else, so the early returns
// below leak nothing.
int deliver(void* data)
{
    Event e = *(Event*)data;
    vx_free(data);
    lua_State* L = gameLuaState;
    if (L == nullptr) return 0;
    // The saved top is restored at the end, which drops the proxy and anything a failed callback
    // left behind.
    int top = lua_gettop(L);
    if (pushAnchored(L, e.conn)) {
        int object = lua_gettop(L);
        switch (e.kind) {
        case kHTTPRequest: lua_pushvalue(L, object); callUservalue(L, object, kUVRequest, 1); break;
        case kHTTPHeaders: lua_pushvalue(L, object); callUservalue(L, object, kUVHeaders, 1); break;
        case kHTTPComplete: lua_pushvalue(L, object); callUservalue(L, object, kUVComplete, 1); break;
        case kHTTPClosed:
            // The script may have started another query before this event was delivered; then the
            // connection is not idle and its anchor must stay for the new request's events.
            // Removal comes before the callback because the callback may itself start a query,
            // whose fresh anchor a later removal would delete.
            if (netStateIdle((HTTPConnection*)e.conn)) unanchor(L, e.conn);
            lua_pushvalue(L, object);
            callUservalue(L, object, kUVClosed, 1);
            break;
        case kTCPClosed:
            // Removed before the callback for the same reason: the handler may call open again and
            // anchor the connection anew. The proxy survives the call because it is still on the
            // stack.
            unanchor(L, e.conn);
            lua_pushvalue(L, object);
            callUservalue(L, object, kUVClosed, 1);
            break;
        }
    }
    lua_settop(L, top);
    return 0;
}

// An event is dropped when memory runs out or the queue refuses it. Once queued, the Event belongs
// to deliver and must not be touched here.
void post(void* conn, int kind)
{
    Event* e = (Event*)vx_malloc(sizeof(Event));
    if (e == nullptr) return;
    e->conn = conn;
    e->kind = kind;
    if (system_queueCallback(deliver, e) < 0) vx_free(e);
}
int onRequest(HTTPConnection* c, int, const uint8_t*, int, int)
{
    // The bytes stay buffered until Lua reads them.
    setResponseCallbackPaused(c, 1);
    // The pause set just before is lifted by http_read, after it has taken bytes.
    post(c, kHTTPRequest);
    return 0;
}
void onHeadersRead(HTTPConnection* c, int) { post(c, kHTTPHeaders); }
int onComplete(HTTPConnection* c)
{
    post(c, kHTTPComplete);
    return 1;
}
void onHTTPClosed(HTTPConnection* c) { post(c, kHTTPClosed); }
void onTCPClosed(void* arg) { post(arg, kTCPClosed); }

// ---- arguments and access ----
struct ServerArgs {
    // server and reason point into Lua strings, so they are valid only while those strings stay on
    // the Lua stack.
    const char* server = nullptr;
    int port = 0;
    int usessl = 0;
    const char* reason = nullptr;
};

// HTTP: [server], [port], [usessl], [reason], from position first.
ServerArgs httpArgs(lua_State* L, int first)
{
    ServerArgs a;
    int i = first;
    if (lua_type(L, i) == LUA_TSTRING || lua_isnil(L, i)) {
        if (lua_type(L, i) == LUA_TSTRING) a.server = lua_tostring(L, i);
        ++i;
    }
    // Each argument is taken only if its type fits, otherwise the same position is tried as the
    // next one. new("host", true, "scores") leaves port at 0, sets usessl to 1 and reads "scores"
    // as the reason.
    if (lua_isinteger(L, i)) a.port = (int)lua_tointeger(L, i++);
    if (lua_type(L, i) == LUA_TBOOLEAN) a.usessl = lua_toboolean(L, i++);
    // luaL_tolstring accepts any value and leaves its text on the stack, which keeps reason valid
    // after this function returns.
    if (!lua_isnone(L, i) && !lua_isnil(L, i)) a.reason = luaL_tolstring(L, i, nullptr);
    return a;
}

int pushNil(lua_State* L)
{
    lua_pushnil(L);
    return 1;
}

void answer(int allowed, void*) { accessGranted.store(allowed ? 1 : 0); }

// 2 allowed, 1 refused, 0 the prompt is open (the answer comes later).
int ask(bool tcp, const ServerArgs& a)
{
    // Cleared before the request, not after it, because a later clear could wipe out an answer
    // already stored. Without it a grant from an earlier request could be read as this one's.
    accessGranted.store(0);
    int r = tcp ? vx_requestTCPAccess(a.server, a.port, a.usessl, a.reason, answer, nullptr)
                : vx_requestHTTPAccess(a.server, a.port, a.usessl, a.reason, answer, nullptr);
    if (r == kPermissionAllowed) accessGranted.store(1);
    return r == kPermissionAllowed ? 2 : r == kPermissionUndecided ? 0 : 1;
}

int pushNewHTTP(lua_State* L, const ServerArgs& a)
{
    // Takes back the message that httpNewWith sets before it yields on an open prompt.
    system_setLoadYieldMessage(nullptr);
    HTTPConnection* c = HTTPConnection_new(a.server, a.port, a.usessl);
    if (c == nullptr) return pushNil(L);
    // Installed whether or not the script sets a closed callback, since the event it posts is what
    // removes the anchor.
    HTTPConnection_setConnectionClosedCallback(c, onHTTPClosed);
    HTTPConnection_setKeepResponseHeaders(c, 1);
    LuaProxyObject* p = lua_pushObject(L, c, kHTTPClass);
    // The owned flag is what makes http_gc release the connection; without it the connection would
    // outlive its proxy.
    p->sizeAndOwnership |= kLuaProxyOwned;
    return 1;
}

// C locals do not survive a yield, so the arguments are read again from the stack, where they
// still lie from position 1. ctx carries the one thing not found there, whether https.new was
// called.
int httpNewAfterPrompt(lua_State* L, int, lua_KContext ctx)
{
    ServerArgs a = httpArgs(L, 1);
    if (ctx) a.usessl = 1;
    return accessGranted.load() ? pushNewHTTP(L, a) : pushNil(L);
}

// The main chunk runs in a coroutine of its own, which the launch holds at
// the main state's first slot until it ends.
bool inMainChunk(lua_State* L)
{
    if (L == lua_updateCoroutine) return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    lua_State* main = lua_tothread(L, -1);
    lua_pop(L, 1);
    // True only for the coroutine in the main state's slot 1. Code on the main state itself, or in
    // a coroutine the game created, gives false.
    return main != nullptr && main != L && lua_gettop(main) >= 1 && lua_tothread(main, 1) == L;
}

int httpNewWith(lua_State* L, bool forceTLS)
{
    ServerArgs a = httpArgs(L, 1);
    // Set before access is requested, so the user is asked about the same kind of connection that
    // pushNewHTTP will make.
    if (forceTLS) a.usessl = 1;
    // Waiting on the prompt would hold the game's start hostage to it.
    if (inMainChunk(L) && permissions_check(kPermissionNetwork, a.server, a.port) == kPermissionUndecided) {
        // In the main chunk an undecided permission raises an error instead of yielding; once it
        // is decided, http.new works there too.
        lua_pushstring(L, kLoadYield);
        return lua_error(L);
    }
    int r = ask(false, a);
    if (r == 2) return pushNewHTTP(L, a);
    if (r == 0) {
        system_setLoadYieldMessage(kLoadYield);
        // lua_yieldk does not return. When the coroutine is resumed, control goes on in
        // httpNewAfterPrompt, whose results become those of new.
        return lua_yieldk(L, 0, forceTLS ? 1 : 0, httpNewAfterPrompt);
    }
    return pushNil(L);
}

int http_new(lua_State* L) { return httpNewWith(L, false); }
int https_new(lua_State* L) { return httpNewWith(L, true); }

// Serves both classes' requestAccess, which works because they share accessGranted.
int accessAfterPrompt(lua_State* L, int, lua_KContext)
{
    lua_pushboolean(L, accessGranted.load());
    return 1;
}

int http_requestAccess(lua_State* L)
{
    int r = ask(false, httpArgs(L, 1));
    if (r == 0) return lua_yieldk(L, 0, 0, accessAfterPrompt);
    lua_pushboolean(L, r == 2);
    return 1;
}

// Unlike httpArgs, the server is required and the port has a fixed place; only the boolean can be
// left out. new("host", 80, "chat") finds the reason at 3, new("host", 80, true, "chat") at 4. A
// numeric string such as "80" also passes as a port.
ServerArgs tcpArgs(lua_State* L)
{
    ServerArgs a;
    a.server = luaL_checkstring(L, 1);
    a.port = lua_isnumber(L, 2) ? (int)lua_tointeger(L, 2) : 0;
    int reasonAt = 3;
    if (lua_type(L, 3) == LUA_TBOOLEAN) {
        a.usessl = lua_toboolean(L, 3);
        reasonAt = 4;
    }
    if (!lua_isnone(L, reasonAt) && !lua_isnil(L, reasonAt)) a.reason = luaL_tolstring(L, reasonAt, nullptr);
    return a;
}

int pushNewTCP(lua_State* L, const ServerArgs& a)
{
    TCPConnection* c = TCPConnection_new(a.server, a.port, a.usessl);
    if (c == nullptr) return pushNil(L);
    // The closed handler receives nothing but this argument, so the connection is passed as its
    // own argument for onTCPClosed to post.
    TCPConnection_setConnectionClosedCallback(c, onTCPClosed, c);
    LuaProxyObject* p = lua_pushObject(L, c, kTCPClass);
    p->sizeAndOwnership |= kLuaProxyOwned;
    return 1;
}

int tcpNewAfterPrompt(lua_State* L, int, lua_KContext)
{
    return accessGranted.load() ? pushNewTCP(L, tcpArgs(L)) : pushNil(L);
}

int tcp_new(lua_State* L)
{
    ServerArgs a = tcpArgs(L);
    int r = ask(true, a);
    if (r == 2) return pushNewTCP(L, a);
    if (r == 0) return lua_yieldk(L, 0, 0, tcpNewAfterPrompt);
    return pushNil(L);
}

int tcp_requestAccess(lua_State* L)
{
    int r = ask(true, tcpArgs(L));
    if (r == 0) return lua_yieldk(L, 0, 0, accessAfterPrompt);
    lua_pushboolean(L, r == 2);
    return 1;
}

// ---- shared object helpers ----
HTTPConnection* checkHTTP(lua_State* L)
{
    LuaProxyObject* p = (LuaProxyObject*)luaL_checkudata(L, 1, kHTTPClass);
    // object is null once http_gc has released the connection. luaL_error does not return, so
    // callers get a non-null pointer.
    if (p->object == nullptr) luaL_error(L, "the connection is gone");
    return (HTTPConnection*)p->object;
}

TCPConnection* checkTCP(lua_State* L)
{
    LuaProxyObject* p = (LuaProxyObject*)luaL_checkudata(L, 1, kTCPClass);
    if (p->object == nullptr) luaL_error(L, "the connection is gone");
    return (TCPConnection*)p->object;
}

// The connection's error: nil, or its text with the reason an open was refused.
int pushError(lua_State* L, TCPConnection* c, int code)
{
    // A local buffer is enough because lua_pushstring copies the text. HTTP errors come through
    // here too, with the TCP connection embedded in the HTTP one.
    char text[160];
    if (code == 0) lua_pushnil(L);
    else lua_pushstring(L, TCPConnection_describeError(c, code, text, (int)sizeof text));
    return 1;
}

// Success gives true alone; a failure gives false and the error text, so a script can write local
// ok, err = conn:get(path).
int pushResult(lua_State* L, int code)
{
    if (code == 0) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushboolean(L, 0);
    lua_pushstring(L, net_getErrorString(code));
    return 2;
}

// Scripts give seconds, the connection takes milliseconds: 1.5 becomes 1500, and fractions of a
// millisecond are cut off.
int ms(lua_State* L, int index) { return (int)(luaL_checknumber(L, index) * 1000); }

// read([length]) of both classes.
int readWith(lua_State* L, int (*reader)(void*, void*, int), void* conn, int available)
{
    lua_Integer want = luaL_optinteger(L, 2, 0);
    // A missing length or 0 means what is buffered, up to 65536 bytes. With 100000 buffered, no
    // length reads 65536 and a length of 70000 is kept; with 1000 buffered, a length of 200000 is
    // cut to 65536 below.
    int length = want != 0 ? (int)want : (available < 65536 ? available : 65536);
    if (length < 0) length = 0;
    // A read takes what is buffered: a length far above it must not need that
    // much memory (on a small game heap it would fail).
    if (length > 65536 && length > available) length = available > 65536 ? available : 65536;
    char small[512];
    char* buf = small;
    // Lengths up to 511 use the stack buffer; longer ones need the heap, and each exit after this
    // must free it.
    if (length > 511) {
        buf = (char*)vx_malloc((size_t)length);
        if (buf == nullptr) {
            lua_pushnil(L);
            lua_pushstring(L, "out of memory");
            return 2;
        }
    }
    int n = reader(conn, buf, length);
    if (n < 0) {
        if (buf != small) vx_free(buf);
        lua_pushnil(L);
        lua_pushstring(L, net_getErrorString(n));
        return 2;
    }
    // The explicit length keeps zero bytes in binary data. Lua makes its own copy, so the buffer
    // can be freed afterwards; a read of nothing yields an empty string and 0.
    lua_pushlstring(L, buf, (size_t)n);
    lua_pushinteger(L, n);
    if (buf != small) vx_free(buf);
    return 2;
}

// ---- vantorix.network.http ----
int http_gc(lua_State* L)
{
    // Scripts can reach __gc as an ordinary method, so nothing is released unless
    // lua_collectorFinalizes accepts the call.
    if (!lua_collectorFinalizes(L, http_gc)) return 0;
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, 1);
    if (p != nullptr && LuaProxyObject_ownsObject(p) && p->object != nullptr) {
        HTTPConnection_release((HTTPConnection*)p->object);
        // Cleared so that a second finalization releases nothing and checkHTTP reports the
        // connection as gone.
        p->object = nullptr;
    }
    return 0;
}
int http_close(lua_State* L) { return HTTPConnection_close(checkHTTP(L)), 0; }
int http_setKeepAlive(lua_State* L) { return HTTPConnection_setKeepAlive(checkHTTP(L), lua_toboolean(L, 2)), 0; }
int http_setByteRange(lua_State* L)
{
    HTTPConnection_setByteRange(checkHTTP(L), (int)luaL_checkinteger(L, 2), (int)luaL_checkinteger(L, 3));
    return 0;
}
int http_setConnectTimeout(lua_State* L) { return HTTPConnection_setConnectTimeout(checkHTTP(L), ms(L, 2)), 0; }
int http_setReadTimeout(lua_State* L) { return HTTPConnection_setReadTimeout(checkHTTP(L), ms(L, 2)), 0; }
int http_setReadBufferSize(lua_State* L)
{
    return HTTPConnection_setReadBufferSize(checkHTTP(L), (int)luaL_checkinteger(L, 2)), 0;
}

// (self, path, [headers], [data]) with path at pathAt; argc counts the
// arguments as post sees them (a query's method taken out).
int sendRequest(lua_State* L, HTTPConnection* c, const char* method, int pathAt, int argc)
{
    const char* path = luaL_checkstring(L, pathAt);
    int headersAt = pathAt + 1;
    // Decides whether the argument after the path is headers or the body. GET takes it as headers;
    // for other methods a lone value that is not a table is the body. post(path, "x=1") has argc 3
    // with self, so "x=1" is sent; post(path, nil, "x=1") has argc 4, so nil stands for the
    // headers.
    bool hasHeaders = strcmp(method, "GET") == 0 || argc >= 4 || lua_istable(L, headersAt);
    std::string headers;
    if (hasHeaders) {
        int t = lua_type(L, headersAt);
        if (t == LUA_TTABLE) {
            // A table with a sequence part holds whole lines, otherwise names and values: {"A: 1",
            // "B: 2"} gives "A: 1\r\nB: 2\r\n", and {A = 1} gives "A: 1\r\n". In the first form
            // the loop ends at the first nil, which is then popped.
            if (lua_rawlen(L, headersAt) > 0) {
                for (lua_Integer i = 1; lua_geti(L, headersAt, i) != LUA_TNIL; ++i) {
                    size_t n;
                    const char* line = luaL_tolstring(L, -1, &n);
                    headers.append(line, n).append("\r\n");
                    lua_pop(L, 2);
                }
                lua_pop(L, 1);
            } else {
                lua_pushnil(L);
                while (lua_next(L, headersAt) != 0) {
                    lua_pushvalue(L, -2);
                    const char* k = luaL_tolstring(L, -1, nullptr);
                    // The stack is now key, value, key copy, key text, which puts the value at -3.
                    const char* v = luaL_tolstring(L, -3, nullptr);
                    headers.append(k).append(": ").append(v).append("\r\n");
                    lua_pop(L, 4);  // the key stays for lua_next
                }
            }
        } else if (t == LUA_TSTRING) {
            size_t n;
            const char* text = lua_tolstring(L, headersAt, &n);
            headers.append(text, n);
            // The headers go out as one block, so a last line without a newline gets its
            // terminator here; text already ending in one is left alone.
            if (n > 0 && text[n - 1] != '\n') headers.append("\r\n");
        } else if (t != LUA_TNIL && t != LUA_TNONE) {
            luaL_argerror(L, headersAt, "string or table");
        }
    }
    int bodyAt = hasHeaders ? headersAt + 1 : headersAt;
    size_t bodyLength = 0;
    const char* body = nullptr;
    // The header branches leave the stack as they found it, so lua_gettop still counts only the
    // script's arguments here.
    if (bodyAt <= lua_gettop(L) && !lua_isnil(L, bodyAt)) body = luaL_tolstring(L, bodyAt, &bodyLength);
    int r = HTTPConnection_query(c, method, path, headers.empty() ? nullptr : headers.data(), headers.size(), body,
                                 bodyLength);
    if (r != 0) return pushResult(L, r);
    // Anchoring after the query is early enough, since events posted meanwhile wait until the game
    // loop runs deliver. A refused query returns above without touching the anchor, which may
    // belong to a request still running on this connection.
    anchor(L, 1, c);
    return pushResult(L, 0);
}

int http_get(lua_State* L) { return sendRequest(L, checkHTTP(L), "GET", 2, lua_gettop(L)); }
int http_post(lua_State* L) { return sendRequest(L, checkHTTP(L), "POST", 2, lua_gettop(L)); }
int http_query(lua_State* L)
{
    HTTPConnection* c = checkHTTP(L);
    const char* method = luaL_checkstring(L, 2);
    return sendRequest(L, c, method, 3, lua_gettop(L) - 1);
}
int http_getError(lua_State* L)
{
    HTTPConnection* c = checkHTTP(L);
    return pushError(L, &c->tcp, HTTPConnection_getError(c));
}
int http_getProgress(lua_State* L)
{
    int done = 0, total = 0;
    HTTPConnection_getProgress(checkHTTP(L), &done, &total);
    lua_pushinteger(L, done);
    lua_pushinteger(L, total);
    return 2;
}
int http_getBytesAvailable(lua_State* L)
{
    lua_pushinteger(L, HTTPConnection_getBytesAvailable(checkHTTP(L)));
    return 1;
}
int httpReader(void* c, void* buf, int n) { return HTTPConnection_read((HTTPConnection*)c, buf, n); }
int http_read(lua_State* L)
{
    HTTPConnection* c = checkHTTP(L);
    int r = readWith(L, httpReader, c, HTTPConnection_getBytesAvailable(c));
    // Lifted only after the read; doing it earlier could queue another request event for bytes
    // this call is about to take.
    setResponseCallbackPaused(c, 0);
    return r;
}
int http_getResponseStatus(lua_State* L)
{
    lua_pushinteger(L, HTTPConnection_getResponseStatus(checkHTTP(L)));
    return 1;
}
int http_getResponseHeaders(lua_State* L)
{
    char** h = HTTPConnection_getResponseHeaders(checkHTTP(L));
    if (h == nullptr) return 0;
    lua_newtable(L);
    // The array alternates names and values up to a null: A, 1, B, 2, null gives two fields. If a
    // name occurs twice, the later value replaces the earlier one.
    for (int i = 0; h[i] != nullptr && h[i + 1] != nullptr; i += 2) {
        lua_pushstring(L, h[i + 1]);
        lua_setfield(L, -2, h[i]);
    }
    return 1;
}
int http_isAlive(lua_State* L)
{
    lua_pushboolean(L, __atomic_load_n(&checkHTTP(L)->responseKeepAlive, __ATOMIC_ACQUIRE));
    return 1;
}
// Switches the native handler and the stored Lua function together. Any argument but a function
// removes both; an event already queued then finds nil in the user value, and callUservalue
// ignores it.
int setHandler(lua_State* L, int uservalue, void (*install)(HTTPConnection*, bool))
{
    HTTPConnection* c = checkHTTP(L);
    bool on = lua_isfunction(L, 2);
    install(c, on);
    // Drops extra arguments and fills a missing one with nil, so the value to store is exactly at
    // index 2.
    lua_settop(L, 2);
    if (!on) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    lua_setiuservalue(L, 1, uservalue);
    return 0;
}
int http_setRequestCallback(lua_State* L)
{
    return setHandler(L, kUVRequest, [](HTTPConnection* c, bool on) { HTTPConnection_setRequestCallback(c, on ? onRequest : nullptr); });
}
int http_setHeadersReadCallback(lua_State* L)
{
    return setHandler(L, kUVHeaders, [](HTTPConnection* c, bool on) { HTTPConnection_setHeadersReadCallback(c, on ? onHeadersRead : nullptr); });
}
int http_setRequestCompleteCallback(lua_State* L)
{
    return setHandler(L, kUVComplete, [](HTTPConnection* c, bool on) { HTTPConnection_setRequestCompleteCallback(c, on ? onComplete : nullptr); });
}
int http_setConnectionClosedCallback(lua_State* L)
{
    checkHTTP(L);
    // Only the Lua function is stored, because the native handler from pushNewHTTP must stay
    // installed to remove anchors. An argument that is not a function leaves the earlier callback
    // in place.
    if (lua_isfunction(L, 2)) {
        lua_settop(L, 2);
        lua_setiuservalue(L, 1, kUVClosed);
    }
    return 0;
}

// ---- vantorix.network.tcp ----
int tcp_gc(lua_State* L)
{
    if (!lua_collectorFinalizes(L, tcp_gc)) return 0;
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, 1);
    if (p != nullptr && LuaProxyObject_ownsObject(p) && p->object != nullptr) {
        TCPConnection_release((TCPConnection*)p->object);
        p->object = nullptr;
    }
    return 0;
}
int tcp_setConnectTimeout(lua_State* L) { return TCPConnection_setConnectTimeout(checkTCP(L), ms(L, 2)), 0; }
int tcp_setReadTimeout(lua_State* L) { return TCPConnection_setReadTimeout(checkTCP(L), ms(L, 2)), 0; }
int tcp_setReadBufferSize(lua_State* L) { return TCPConnection_setReadBufferSize(checkTCP(L), (int)luaL_checkinteger(L, 2)), 0; }

// Calls into Lua directly instead of posting an event, so it must run on the game loop.
void tcpOpened(TCPConnection* c, int code, void*)
{
    lua_State* L = gameLuaState;
    if (L == nullptr) return;
    int top = lua_gettop(L);
    if (pushAnchored(L, c)) {
        int object = lua_gettop(L);
        // A failed open never gets a closed event: its anchor goes now.
        if (code != 0 || __atomic_load_n(&c->hostSlot, __ATOMIC_ACQUIRE) < 0) unanchor(L, c);
        // Success is judged by the connection holding a host slot, not by code alone. The script's
        // function gets that boolean and then the error text or nil.
        lua_pushboolean(L, __atomic_load_n(&c->hostSlot, __ATOMIC_ACQUIRE) >= 0);
        pushError(L, c, code);
        callUservalue(L, object, kUVOpen, 2);
    }
    lua_settop(L, top);
}

int tcp_open(lua_State* L)
{
    TCPConnection* c = checkTCP(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    lua_setiuservalue(L, 1, kUVOpen);
    // Anchored before the open, so that tcpOpened finds the proxy even if it is called before
    // TCPConnection_open returns. An open refused at once takes the anchor out again.
    anchor(L, 1, c);
    int r = TCPConnection_open(c, tcpOpened, nullptr);
    if (r != 0) unanchor(L, c);
    return pushResult(L, r);
}
int tcp_close(lua_State* L) { return TCPConnection_close(checkTCP(L)), 0; }
int tcp_getError(lua_State* L)
{
    TCPConnection* c = checkTCP(L);
    return pushError(L, c, TCPConnection_getError(c));
}
int tcp_getBytesAvailable(lua_State* L)
{
    lua_pushinteger(L, TCPConnection_getBytesAvailable(checkTCP(L)));
    return 1;
}
int tcp_getSentBytesPending(lua_State* L)
{
    lua_pushinteger(L, TCPConnection_getSentBytesPending(checkTCP(L)));
    return 1;
}
int tcpReader(void* c, void* buf, int n) { return TCPConnection_read((TCPConnection*)c, buf, n); }
int tcp_read(lua_State* L)
{
    TCPConnection* c = checkTCP(L);
    return readWith(L, tcpReader, c, TCPConnection_getBytesAvailable(c));
}
int tcp_write(lua_State* L)
{
    TCPConnection* c = checkTCP(L);
    size_t n = 0;
    const char* s = luaL_tolstring(L, 2, &n);
    int r = TCPConnection_write(c, s, (int64_t)n);
    // A result of 0 or more counts as success and is not passed on: 12 gives true, while a
    // negative code gives false and its text.
    return pushResult(L, r < 0 ? r : 0);
}
int tcp_setConnectionClosedCallback(lua_State* L)
{
    checkTCP(L);
    if (lua_isfunction(L, 2)) {
        lua_settop(L, 2);
        // Slot 2 is kUVClosed, where deliver looks for the function of a kTCPClosed event.
        lua_setiuservalue(L, 1, 2);
    }
    return 0;
}

// ---- vantorix.network ----
int network_getStatusLua(lua_State* L)
{
    lua_pushinteger(L, network_getStatus());
    return 1;
}

void enabled(int code)
{
    lua_State* L = gameLuaState;
    // A result can arrive after the game that asked for it has ended. The reference is then
    // useless, since the same number in another state's registry may name something else.
    if (L == nullptr || L != enableState || enableRef == LUA_NOREF) return;
    int top = lua_gettop(L);
    int ref = enableRef;
    // Cleared before the call, so each function runs at most once and may itself call setEnabled
    // with a new one. The function stays alive on the stack after its reference is released.
    enableRef = LUA_NOREF;
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    if (lua_isfunction(L, -1)) {
        if (code == 0) lua_pushnil(L);
        else lua_pushstring(L, net_getErrorString(code));
        if (lua_pcallWithErrorHandler(L, 1, 0) != 0) system_captureLuaError();
    }
    lua_settop(L, top);
}

int network_setEnabledLua(lua_State* L)
{
    int on = lua_toboolean(L, 1);
    int last = lua_gettop(L);
    if (last >= 1 && lua_isfunction(L, last)) {
        // A newer callback replaces a waiting one, which is then not called. The old reference is
        // released only if it was made in this state, because elsewhere the number could free an
        // unrelated entry.
        if (enableRef != LUA_NOREF && enableState == L) luaL_unref(L, LUA_REGISTRYINDEX, enableRef);
        lua_pushvalue(L, last);
        enableRef = luaL_ref(L, LUA_REGISTRYINDEX);
        enableState = L;
    }
    net_setHostCallback(on, enabled);
    return 0;
}

const luaL_Reg kNetwork[] = {
    {"getStatus", network_getStatusLua, 0},
    {"setEnabled", network_setEnabledLua, 0},
    {nullptr, nullptr, 0},
};
const luaL_Const kNetworkConstants[] = {
    {"kStatusNotConnected", LUAL_CONST_INTEGER, {0}, 0},
    {"kStatusConnected", LUAL_CONST_INTEGER, {1}, 0},
    {"kStatusNotAvailable", LUAL_CONST_INTEGER, {2}, 0},
    {nullptr, 0, {0}, 0},
};
// get and loadPath are two names for the same function.
const luaL_Reg kHTTP[] = {
    {"requestAccess", http_requestAccess, 0},
    {"new", http_new, 0},
    {"__gc", http_gc, 0},
    {"close", http_close, 0},
    {"setKeepAlive", http_setKeepAlive, 0},
    {"setByteRange", http_setByteRange, 0},
    {"setConnectTimeout", http_setConnectTimeout, 0},
    {"loadPath", http_get, 0},
    {"get", http_get, 0},
    {"post", http_post, 0},
    {"query", http_query, 0},
    {"getError", http_getError, 0},
    {"getProgress", http_getProgress, 0},
    {"getBytesAvailable", http_getBytesAvailable, 0},
    {"setReadTimeout", http_setReadTimeout, 0},
    {"setReadBufferSize", http_setReadBufferSize, 0},
    {"read", http_read, 0},
    {"getResponseStatus", http_getResponseStatus, 0},
    {"getResponseHeaders", http_getResponseHeaders, 0},
    {"isAlive", http_isAlive, 0},
    {"setRequestCallback", http_setRequestCallback, 0},
    {"setHeadersReadCallback", http_setHeadersReadCallback, 0},
    {"setRequestCompleteCallback", http_setRequestCompleteCallback, 0},
    {"setConnectionClosedCallback", http_setConnectionClosedCallback, 0},
    {nullptr, nullptr, 0},
};
// Only the constructor is needed: https.new returns an object of kHTTPClass, which has the methods
// listed in kHTTP.
const luaL_Reg kHTTPS[] = {
    {"new", https_new, 0},
    {nullptr, nullptr, 0},
};
const luaL_Reg kTCP[] = {
    {"requestAccess", tcp_requestAccess, 0},
    {"new", tcp_new, 0},
    {"__gc", tcp_gc, 0},
    {"setConnectTimeout", tcp_setConnectTimeout, 0},
    {"open", tcp_open, 0},
    {"close", tcp_close, 0},
    {"getError", tcp_getError, 0},
    {"getBytesAvailable", tcp_getBytesAvailable, 0},
    {"getSentBytesPending", tcp_getSentBytesPending, 0},
    {"setReadTimeout", tcp_setReadTimeout, 0},
    {"setReadBufferSize", tcp_setReadBufferSize, 0},
    {"read", tcp_read, 0},
    {"write", tcp_write, 0},
    {"setConnectionClosedCallback", tcp_setConnectionClosedCallback, 0},
    {nullptr, nullptr, 0},
};
}  // namespace

extern "C" void system_registerNetworkAPI(lua_State* L)
{
    lua_newtable(L);
    anchorRef = luaL_ref(L, LUA_REGISTRYINDEX);
    // References left from an earlier state are forgotten rather than released, since their
    // numbers belong to that state's registry.
    enableRef = LUA_NOREF;
    enableState = nullptr;
    registerStaticClass(L, "vantorix.network", kNetwork, kNetworkConstants);
    // The closing 4 matches the highest HTTP slot, kUVComplete, and the 2 for TCP matches
    // kUVClosed; a new callback slot needs the number raised with it.
    registerObjectClass(L, kHTTPClass, kHTTP, nullptr, 4);
    registerStaticClass(L, "vantorix.network.https", kHTTPS, nullptr);
    registerObjectClass(L, kTCPClass, kTCP, nullptr, 2);
}
