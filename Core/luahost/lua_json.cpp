// The Lua JSON module: the runtime's event-driven reader builds Lua values
// on the stack (a list's table is pushed when it opens and filled as its
// members arrive), and a recursive walker drives the streaming writer.
// Tables whose keys are all integers >= 1 become arrays; mixed tables put
// their array part in an "_array" member, which the reader folds back. A
// table met again on its own path and a function have no JSON form: both are
// errors naming the key they sit under, so no save is written without them.
#include "luahost/lua_json.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/file.h"
#include "foundation/json.h"
#include "luahost/lua_file.h"

#include "lauxlib.h"
#include "lua.h"

namespace {

// ---- decoding ----

struct DecodeState {
    lua_State* L;
    char* message;  // first error, vx_malloc'd
    // Freed however the decode ends: a Lua error may unwind past finishDecode.
    ~DecodeState() { vx_free(message); }
};

void onError(JSONDecoder* d, const char* message, int line)
{
    DecodeState* s = (DecodeState*)d->userdata;
    if (s->message == nullptr) vx_asprintf(&s->message, "%s at line %d", message, line);
}

void onBeginList(JSONDecoder* d, const char*, int)
{
    DecodeState* s = (DecodeState*)d->userdata;
    if (!lua_checkstack(s->L, 4)) {
        json_setDecodeResultText(d, "stack overflow");
        return;
    }
    lua_newtable(s->L);
}

// Pushes a scalar; a list is on the stack already.
void pushValue(lua_State* L, const JSONValue& v)
{
    switch (v.type) {
    case kJSONNull: lua_pushnil(L); break;
    case kJSONTrue: lua_pushboolean(L, 1); break;
    case kJSONFalse: lua_pushboolean(L, 0); break;
    case kJSONInteger: lua_pushinteger(L, v.data.intval); break;
    case kJSONFloat: lua_pushnumber(L, v.data.floatval); break;
    case kJSONString: lua_pushstring(L, v.data.stringval); break;
    case kJSONArray:
    case kJSONTable: break;
    default: luaL_error(L, "unexpected value type: %d", (int)v.type);
    }
}

void onItem(JSONDecoder* d, int position, JSONValue v)
{
    lua_State* L = ((DecodeState*)d->userdata)->L;
    pushValue(L, v);
    if (position > 0) lua_rawseti(L, -2, position);
}

void onMember(JSONDecoder* d, const char* key, JSONValue v)
{
    lua_State* L = ((DecodeState*)d->userdata)->L;
    if (strcmp(key, "_array") == 0) {
        if (v.type != kJSONArray && v.type != kJSONTable) luaL_error(L, "_array member must be a table");
        lua_pushnil(L);
        while (lua_next(L, -2) != 0) {
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, -5);
        }
        lua_pop(L, 1);
        return;
    }
    pushValue(L, v);
    lua_setfield(L, -2, key);
}

void* onEndList(JSONDecoder*, const char*, int) { return nullptr; }

JSONDecoder luaDecoder(DecodeState* s)
{
    JSONDecoder d;
    memset(&d, 0, sizeof d);
    d.onError = onError;
    d.onBeginList = onBeginList;
    d.onMember = onMember;
    d.onItem = onItem;
    d.onEndList = onEndList;
    d.userdata = s;
    return d;
}

// A file the decoder reads; a failed read ends the text and is kept, so a
// cut text never passes for the whole.
struct FileSource {
    FileHandle* file;
    int error;
};

int readFile(void* userdata, uint8_t* buffer, int capacity)
{
    FileSource* source = (FileSource*)userdata;
    int n = vx_fileRead(source->file, buffer, (unsigned int)capacity);
    if (n < 0) {
        source->error = errno != 0 ? errno : EIO;
        return 0;
    }
    return n;
}

// Frees a block however the call ends (a Lua error unwinds through here).
struct FreeOnExit {
    void* p;
    ~FreeOnExit() { vx_free(p); }
};

// Pushes the decoded value, or nil and the message; 1 or 2 results.
int finishDecode(lua_State* L, int top, int ok, DecodeState& s)
{
    if (ok) return 1;
    lua_settop(L, top);
    lua_pushnil(L);
    lua_pushstring(L, s.message ? s.message : "decode error");
    return 2;
}

// ---- encoding ----

enum { kPathLimit = kJSONMaxDepth };

struct PathNode {
    const void* table;
    PathNode* up;
};

// The key of the value being encoded, for error messages: a string key (kept
// alive by the table that holds it), an array index, or none at the top.
struct KeyRef {
    const char* name;
    lua_Number number;
    int kind;  // 0 none, 1 string, 2 number
};

struct EncodeState {
    lua_State* L;
    JSONEncoder encoder;
    PathNode* path;
    int depth;
    KeyRef key;
};

void setKey(EncodeState* s, int index)
{
    lua_State* L = s->L;
    if (lua_type(L, index) == LUA_TSTRING) {
        s->key.kind = 1;
        s->key.name = lua_tostring(L, index);
    } else {
        s->key.kind = 2;
        s->key.number = lua_tonumber(L, index);
    }
}

void setIndexKey(EncodeState* s, lua_Integer i)
{
    s->key.kind = 2;
    s->key.number = (lua_Number)i;
}

[[noreturn]] void failAtKey(EncodeState* s, const char* what)
{
    lua_State* L = s->L;
    if (s->key.kind == 1) luaL_error(L, "%s (key '%s')", what, s->key.name);
    lua_Number n = s->key.number;
    if (s->key.kind == 2 && n == floorf(n) && n > -2147483648.0f && n < 2147483647.0f)
        luaL_error(L, "%s (key %d)", what, (int)n);
    if (s->key.kind == 2) luaL_error(L, "%s (key %f)", what, n);
    luaL_error(L, "%s", what);
    abort();  // luaL_error does not return
}

void encodeValue(EncodeState* s);

// Elements 1..count of the table at index t (absolute) as an array.
void encodeArray(EncodeState* s, int t, lua_Integer count)
{
    lua_State* L = s->L;
    json_startArray(&s->encoder);
    for (lua_Integer i = 1; i <= count; ++i) {
        json_addArrayMember(&s->encoder);
        lua_rawgeti(L, t, i);
        setIndexKey(s, i);
        encodeValue(s);
    }
    json_endArray(&s->encoder);
}

// An array key: a number equal to its floor and at least 1 (in range).
bool arrayKey(lua_State* L, int index, lua_Integer* out)
{
    if (lua_type(L, index) != LUA_TNUMBER) return false;
    if (lua_isinteger(L, index)) {
        *out = lua_tointeger(L, index);
        return *out >= 1;
    }
    lua_Number n = lua_tonumber(L, index);
    if (!(n >= 1) || n != floorf(n) || n > 2147483647.0f) return false;
    *out = (lua_Integer)n;
    return true;
}

// The member name of the key at index (not a string key is never converted
// in place, so lua_next stays valid).
void addMemberName(EncodeState* s, int index)
{
    lua_State* L = s->L;
    if (lua_type(L, index) == LUA_TSTRING) {
        size_t len = 0;
        const char* name = lua_tolstring(L, index, &len);
        json_addTableMember(&s->encoder, name, (int)len);
        return;
    }
    if (lua_type(L, index) != LUA_TNUMBER) luaL_error(L, "table key must be a number or string");
    char name[32];
    int n;
    if (lua_isinteger(L, index)) {
        n = snprintf(name, sizeof name, "%i", (int)lua_tointeger(L, index));
    } else {
        lua_Number f = lua_tonumber(L, index);
        if (f > -2147483648.0f && f < 2147483647.0f) n = snprintf(name, sizeof name, "%i", (int)f);
        else n = snprintf(name, sizeof name, "%.14g", (double)f);
    }
    json_addTableMember(&s->encoder, name, n);
}

// Whether the key at index is written as a member after the "_array" part:
// every key but the array keys (those are in "_array"), so that 0, negative
// and fractional keys are not lost.
bool isMemberKey(lua_State* L, int index)
{
    lua_Integer k;
    return !arrayKey(L, index, &k);
}

void encodeTable(EncodeState* s)
{
    lua_State* L = s->L;
    int t = lua_gettop(L);
    const void* self = lua_topointer(L, t);
    for (PathNode* n = s->path; n != nullptr; n = n->up)
        if (n->table == self) failAtKey(s, "table contains itself");
    if (s->depth >= kPathLimit) luaL_error(L, "stack overflow (tables nested deeper than %d)", (int)kPathLimit);
    luaL_checkstack(L, 6, "json: tables nested too deep");
    PathNode node = {self, s->path};
    s->path = &node;
    ++s->depth;

    int keys = 0, arrayKeys = 0;
    lua_Integer maxKey = 0;
    lua_pushnil(L);
    while (lua_next(L, t) != 0) {
        ++keys;
        lua_Integer k;
        if (arrayKey(L, -2, &k)) {
            ++arrayKeys;
            if (k > maxKey) maxKey = k;
        }
        lua_pop(L, 1);
    }

    if (arrayKeys == keys) {
        encodeArray(s, t, maxKey);
    } else {
        json_startTable(&s->encoder);
        if (arrayKeys > 0) {
            json_addTableMember(&s->encoder, "_array", 6);
            encodeArray(s, t, maxKey);
        }
        if (s->encoder.pretty) {
            // Sorted member order: collect the keys, sort with table.sort.
            lua_createtable(L, keys - arrayKeys, 0);
            int list = lua_gettop(L);
            int count = 0;
            lua_pushnil(L);
            while (lua_next(L, t) != 0) {
                lua_pop(L, 1);
                if (isMemberKey(L, -1)) {
                    lua_pushvalue(L, -1);
                    lua_rawseti(L, list, ++count);
                }
            }
            lua_getglobal(L, "table");
            lua_getfield(L, -1, "sort");
            lua_remove(L, -2);
            lua_pushvalue(L, list);
            lua_call(L, 1, 0);
            for (int i = 1; i <= count; ++i) {
                lua_rawgeti(L, list, i);
                addMemberName(s, -1);
                setKey(s, -1);
                lua_rawget(L, t);
                encodeValue(s);
            }
            lua_pop(L, 1);
        } else {
            lua_pushnil(L);
            while (lua_next(L, t) != 0) {
                if (!isMemberKey(L, -2)) {
                    lua_pop(L, 1);
                    continue;
                }
                addMemberName(s, -2);
                setKey(s, -2);
                encodeValue(s);  // pops the value, the key stays for lua_next
            }
        }
        json_endTable(&s->encoder);
    }
    --s->depth;
    s->path = node.up;
    lua_pop(L, 1);
}

void encodeValue(EncodeState* s)
{
    lua_State* L = s->L;
    JSONEncoder* e = &s->encoder;
    int type = lua_type(L, -1);
    switch (type) {
    case LUA_TNIL: json_writeNull(e); break;
    case LUA_TBOOLEAN:
        if (lua_toboolean(L, -1)) json_writeTrue(e);
        else json_writeFalse(e);
        break;
    case LUA_TNUMBER:
        if (lua_isinteger(L, -1)) json_writeInt(e, (int32_t)lua_tointeger(L, -1));
        else json_writeDouble(e, (double)lua_tonumber(L, -1));
        break;
    case LUA_TSTRING: {
        size_t len = 0;
        const char* text = lua_tolstring(L, -1, &len);
        json_writeString(e, text, (int)len);
        break;
    }
    case LUA_TTABLE: encodeTable(s); return;
    case LUA_TFUNCTION: failAtKey(s, "cannot encode a function");
    default: {
        char text[28];
        const char* word = type == LUA_TTHREAD ? "thread" : "userdata";
        int n = snprintf(text, sizeof text, "%s %p", word, lua_topointer(L, -1));
        if (n > (int)sizeof text - 1) n = (int)sizeof text - 1;
        json_writeString(e, text, n);
        break;
    }
    }
    lua_pop(L, 1);
}

void encodeTop(lua_State* L, json_writeFunc write, void* userdata, int pretty)
{
    EncodeState s;
    s.L = L;
    s.path = nullptr;
    s.depth = 0;
    s.key.kind = 0;
    json_initEncoder(&s.encoder, write, userdata, pretty);
    encodeValue(&s);
}

void appendToBuffer(void* userdata, const char* text, int length)
{
    luaL_addlstring((luaL_Buffer*)userdata, text, (size_t)length);
}

// The buffer lives on a thread of its own so that the walker may push, pop
// and sort on the caller's stack while it grows.
int encodeString(lua_State* L, int pretty)
{
    lua_settop(L, 1);
    lua_State* T = lua_newthread(L);
    luaL_Buffer b;
    luaL_buffinit(T, &b);
    lua_pushvalue(L, 1);
    encodeTop(L, appendToBuffer, &b, pretty);
    luaL_pushresult(&b);
    lua_xmove(T, L, 1);
    return 1;
}

// ---- the file writer ----

enum { kFileBufferSize = 4096 };

struct FileWriter {
    FileHandle* file;
    int fill;
    int failed; // the errno of the first failed write
    char pending[kFileBufferSize];
};

// After a failed write nothing more is written: the rest would land after
// a hole, and the first reason is the one to tell.
void writeOut(FileWriter* w, const char* p, int n)
{
    if (w->failed || n <= 0) return;
    if (vx_fileWrite(w->file, p, (unsigned int)n) != n) w->failed = errno != 0 ? errno : EIO;
}

void appendToFile(void* userdata, const char* text, int length)
{
    FileWriter* w = (FileWriter*)userdata;
    if (w->fill + length < kFileBufferSize) {
        memcpy(w->pending + w->fill, text, (size_t)length);
        w->fill += length;
        return;
    }
    int head = kFileBufferSize - w->fill;
    memcpy(w->pending + w->fill, text, (size_t)head);
    writeOut(w, w->pending, kFileBufferSize);
    text += head;
    length -= head;
    int whole = length / kFileBufferSize * kFileBufferSize;
    writeOut(w, text, whole);
    w->fill = length - whole;
    memcpy(w->pending, text + whole, (size_t)w->fill);
}

// ---- the module's functions ----

FileHandle* fileArgument(lua_State* L, int index, bool* isObject)
{
    FileHandle** slot = lua_testFileObject(L, index);
    *isObject = slot != nullptr;
    return slot ? *slot : nullptr;
}

// Decodes the file from its position (after a UTF-8 byte-order mark): 1
// with the value pushed, or 0 with *message (the caller frees it); a failed
// read fails the decode whatever was read, with *readError its errno.
int decodeFrom(lua_State* L, FileHandle* file, char** message, int* readError)
{
    *message = nullptr;
    *readError = 0;
    uint8_t bom[3];
    int n = vx_fileRead(file, bom, 3);
    if (n < 0) {
        *readError = errno != 0 ? errno : EIO;
        *message = vx_strdup("read error");
        return 0;
    }
    if (n > 0 && !(n == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF)) vx_fileSeek(file, -n, 1);
    DecodeState s = {L, nullptr};
    JSONDecoder d = luaDecoder(&s);
    int top = lua_gettop(L);
    FileSource source = {file, 0};
    JSONReader reader = {readFile, &source};
    int ok = json_decode(&d, reader, nullptr);
    if (ok && source.error == 0) return 1;
    lua_settop(L, top);
    *readError = source.error;
    *message = s.message ? s.message : vx_strdup(source.error ? "read error" : "decode error");
    s.message = nullptr;  // the caller's now
    return 0;
}

// The reason a file could not be opened: not there, or refused, or the
// disk's error (logged).
int pushOpenFailure(lua_State* L, int e, const char* path)
{
    lua_pushnil(L);
    if (e == ENOENT) {
        lua_pushfstring(L, "file not found: %s", path);
        return 2;
    }
    lua_pushPathError(L, e, "Couldn't open", path, 1);
    return 2;
}

int pushReadFailure(lua_State* L, int e, const char* path)
{
    lua_pushPathError(L, e, "Couldn't read", path != nullptr ? path : "the file", 1);
    return 1;
}

int json_decodeLua(lua_State* L)
{
    DecodeState s = {L, nullptr};
    JSONDecoder d = luaDecoder(&s);
    if (lua_type(L, 1) == LUA_TUSERDATA)
        return luaL_argerror(L, 1, "string or light userdata expected, got full userdata");
    int ok;
    int top;
    if (lua_islightuserdata(L, 1)) {
        // Text allocated with the runtime's allocator; the call owns it now.
        FreeOnExit text = {lua_touserdata(L, 1)};
        top = lua_gettop(L);
        if (text.p == nullptr) return luaL_argerror(L, 1, "null text");
        ok = json_decodeString(&d, (const char*)text.p, nullptr);
    } else {
        const char* text = luaL_checkstring(L, 1);
        top = lua_gettop(L);
        ok = json_decodeString(&d, text, nullptr);
    }
    return finishDecode(L, top, ok, s);
}

int json_decodeFileLua(lua_State* L)
{
    bool isObject;
    FileHandle* f = fileArgument(L, 1, &isObject);
    if (isObject && f == nullptr) return luaL_error(L, "json.decodeFile requires a path or a vantorix.file.file object");
    bool opened = false;
    const char* path = nullptr;
    if (!isObject) {
        path = lua_checkPath(L, 1);
        f = vx_fileOpen(path, kFileReadBundle | kFileReadData);
        if (f == nullptr) return pushOpenFailure(L, errno, path);
        opened = true;
    }
    struct CloseOnExit {
        FileHandle* f;
        ~CloseOnExit()
        {
            if (f) vx_fileClose(f);
        }
    } guard = {opened ? f : nullptr};
    int top = lua_gettop(L);
    char* message = nullptr;
    int readError = 0;
    if (decodeFrom(L, f, &message, &readError)) return 1;
    FreeOnExit m = {message};
    lua_settop(L, top);
    lua_pushnil(L);
    if (readError != 0) return 1 + pushReadFailure(L, readError, path);
    lua_pushstring(L, message ? message : "decode error");
    return 2;
}

int json_encodeLua(lua_State* L) { return encodeString(L, 0); }
int json_encodePrettyLua(lua_State* L) { return encodeString(L, 1); }

int json_encodeToFileLua(lua_State* L)
{
    int n = lua_gettop(L);
    bool pretty = n >= 3 && lua_toboolean(L, 2);
    bool isObject;
    FileHandle* f = fileArgument(L, 1, &isObject);
    bool opened = false;
    if (!isObject && lua_type(L, 1) == LUA_TSTRING) {
        f = vx_fileOpen(lua_checkPath(L, 1), kFileWrite);
        opened = f != nullptr;
    }
    if (f == nullptr) return luaL_error(L, "json.encodeToFile requires a path or a vantorix.file.file object");
    struct CloseOnExit {
        FileHandle* f;
        ~CloseOnExit()
        {
            if (f) vx_fileClose(f);
        }
    } guard = {opened ? f : nullptr};
    lua_pushvalue(L, n);
    luajson_encodeToFile(L, f, pretty);
    if (!opened) vx_fileFlush(f);
    return 0;
}

int nullText(lua_State* L)
{
    lua_pushliteral(L, "null");
    return 1;
}

const luaL_Reg kJSONFunctions[] = {
    {"decode", json_decodeLua, 0},
    {"decodeFile", json_decodeFileLua, 0},
    {"encode", json_encodeLua, 0},
    {"encodePretty", json_encodePrettyLua, 0},
    {"encodeToFile", json_encodeToFileLua, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

int luajson_decodeFile(lua_State* L, FileHandle* file, char** message)
{
    int readError = 0;
    if (decodeFrom(L, file, message, &readError)) return 1;
    if (readError != 0) {
        vx_free(*message);
        errno = readError;
        size_t n = 64;
        *message = (char*)vx_malloc(n);
        if (*message != nullptr) snprintf(*message, n, "read error: %s", vx_fileGetLastErrorText());
    }
    return 0;
}

int luajson_encodeToFile(lua_State* L, FileHandle* file, int pretty)
{
    FreeOnExit block = {vx_calloc(1, sizeof(FileWriter))};
    FileWriter* w = (FileWriter*)block.p;
    if (w == nullptr) {
        lua_pop(L, 1);
        return luaL_error(L, "not enough memory");
    }
    w->file = file;
    encodeTop(L, appendToFile, w, pretty);
    writeOut(w, w->pending, w->fill);
    if (w->failed) errno = w->failed;
    return w->failed ? 0 : 1;
}

int luajson_readFile(lua_State* L, const char* path, int mode)
{
    struct CloseOnExit {
        FileHandle* f;
        ~CloseOnExit()
        {
            if (f != nullptr) vx_fileClose(f);
        }
    } file = {vx_fileOpen(path, mode)};
    if (file.f == nullptr) return pushOpenFailure(L, errno, path);
    char* message = nullptr;
    int readError = 0;
    if (decodeFrom(L, file.f, &message, &readError)) return 1;
    FreeOnExit m = {message};
    lua_pushnil(L);
    if (readError != 0) return 1 + pushReadFailure(L, readError, path);
    lua_pushstring(L, message);
    return 2;
}

int luajson_replaceFile(lua_State* L, int index, const char* tmp, const char* path, int mode, int pretty)
{
    index = lua_absindex(L, index);
    FileHandle* f = vx_fileOpen(tmp, mode | kFileWrite);
    if (f == nullptr) return kJSONOpenFailed;
    // Closed and, unless renamed, deleted on every way out (an encoding
    // error unwinds through here).
    struct Temp {
        FileHandle* f;
        const char* path;
        int raw;
        bool keep;
        ~Temp()
        {
            // The reason of the failure that got here is the caller's to
            // read: cleaning up must not overwrite it.
            int e = errno;
            if (f != nullptr) vx_fileClose(f);
            if (!keep) vx_fileDelete(path, raw ? kFileDeleteRaw : 0);
            errno = e;
        }
    } temp = {f, tmp, mode & kFileRaw, false};
    lua_pushvalue(L, index);
    int written = luajson_encodeToFile(L, f, pretty);
    int writeError = errno;
    temp.f = nullptr;
    if (!written) {
        vx_fileClose(f);
        errno = writeError;
        return kJSONWriteFailed;
    }
    if (vx_fileClose(f) != 0) return kJSONWriteFailed;
    if (vx_fileRename(tmp, path) != 0) return kJSONRenameFailed;
    temp.keep = true;
    return kJSONReplaced;
}

int luaopen_json(lua_State* L)
{
    luaL_checkversion(L);
    lua_newtable(L);
    luaL_setfuncs(L, kJSONFunctions, 0);
    lua_createtable(L, 0, 2);
    lua_pushcfunction(L, nullText);
    lua_setfield(L, -2, "__tostring");
    lua_pushcfunction(L, nullText);
    lua_setfield(L, -2, "__call");
    lua_setfield(L, -2, "null");
    return 1;
}

void lua_registerJSONAPI(lua_State* L)
{
    luaL_requiref(L, "json", luaopen_json, 1);
    lua_pop(L, 1);
}

}  // extern "C"
