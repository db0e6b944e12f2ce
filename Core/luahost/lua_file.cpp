// vantorix.file: the sandboxed file layer for Lua games (lookups, folders,
// open files) and compiled archives run or loaded at run time. A file object
// is a plain userdata holding one FileHandle, null once closed. Lookups
// report failure by their results; only bad arguments, closed files and
// broken archives raise. An archive's file is closed on every way out.
#include "luahost/lua_args.h"
#include "luahost/lua_file.h"

#include <errno.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/asset_reader.h"
#include "foundation/compressed_reader.h"
#include "foundation/file.h"
#include "foundation/read_error.h"
#include "luahost/lua_class.h"
#include "luahost/lua_host.h"
#include "luahost/luahost_internal.h"
#include "foundation/platform.h"
#include "foundation/sdk_version.h"

#include "lauxlib.h"
#include "lua.h"

namespace {
// Registration, file_open and the userdata checks all find the metatable by this name, so they
// must share the one string.
const char* const kFileClass = "vantorix.file.file";
enum { kFileReadMode = kFileReadBundle | kFileReadData, kStackReadBuffer = 511 };

// Closes the handle when the scope ends. A null handle is left alone, so the result of a failed
// open can be stored here too.
struct CloseOnExit {
    FileHandle* f;
    ~CloseOnExit()
    {
        if (f != nullptr) vx_fileClose(f);
    }
};

// errno is set back first, because vx_fileGetLastErrorText takes no argument and calls made since
// the failure may have changed it.
const char* errorText(int e)
{
    errno = e;
    return vx_fileGetLastErrorText();
}

// The usual failure value, then the reason.
int failure(lua_State* L, int e, const char* what, const char* path)
{
    // The 0 keeps what and path out of the returned reason; they still go into the logged line.
    lua_pushPathError(L, e, what, path, 0);
    return 1;
}

// Returns the number of values pushed, two, for the binding to return directly. pushNil does the
// same with nil in front.
int pushFalse(lua_State* L, int e, const char* what, const char* path)
{
    lua_pushboolean(L, 0);
    return 1 + failure(L, e, what, path);
}

int pushNil(lua_State* L, int e, const char* what, const char* path)
{
    lua_pushnil(L);
    return 1 + failure(L, e, what, path);
}

// The frame the last collection for a full handle table ran in, and the
// game state it ran for.
int collectedFrame;
// Compared along with the frame, so that a new game state whose frame number happens to equal the
// stored one still gets its collection. The pointer is only compared.
const void* collectedState;

int currentFrame()
{
    // Stays -1 when the host gives no frame statistics; file_open takes a negative frame as
    // unknown and does not limit its collections then.
    int frame = -1;
    float update, gc;
    if (lua_hostServices.frameStats) lua_hostServices.frameStats(&frame, &update, &gc);
    return frame;
}

const void* mainStateOf(lua_State* L)
{
    // L may be a coroutine. The registry's main thread entry gives the same pointer for every
    // coroutine of one state.
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    const void* p = lua_topointer(L, -1);
    lua_pop(L, 1);
    return p;
}

FileHandle* checkOpenFile(lua_State* L)
{
    // The userdata outlives its handle: after close the slot holds null, which raises here before
    // any method can use it.
    FileHandle** slot = (FileHandle**)luaL_checkudata(L, 1, kFileClass);
    if (*slot == nullptr) luaL_error(L, "file was closed");
    return *slot;
}

// ---- module functions ----

int file_open(lua_State* L)
{
    const char* path = lua_checkPath(L, 1);
    int mode = kFileReadMode;
    // kFileRaw is stripped from what the script passes, and kFileGameHandle is added to whatever
    // mode results, so neither bit is the script's choice.
    if (lua_gettop(L) == 2 && !lua_isnil(L, 2)) mode = (int)luaL_checkinteger(L, 2) & ~kFileRaw;
    mode |= kFileGameHandle;
    FileHandle* f = vx_fileOpen(path, mode);
    if (f == nullptr && errno == EMFILE) {
        // File objects the game dropped without closing hold their handles
        // until collected: collect, then try again. A full collection can
        // take many milliseconds: at most one a frame.
        int frame = currentFrame();
        const void* state = mainStateOf(L);
        // If two opens hit the limit in frame 120 of one game, the first collects and tries again,
        // while the second goes straight to the failure below.
        if (frame < 0 || frame != collectedFrame || state != collectedState) {
            collectedFrame = frame;
            collectedState = state;
            lua_gc(L, LUA_GCCOLLECT);
            f = vx_fileOpen(path, mode);
        }
        // The collection can run finalizers that close files and change errno, so the original
        // reason is put back for the report.
        if (f == nullptr) errno = EMFILE;
    }
    if (f == nullptr) return pushNil(L, errno, "Couldn't open", path);
    FileHandle** slot = (FileHandle**)lua_newuserdatauv(L, sizeof(FileHandle*), 0);
    *slot = f;
    // Set last: from here on __gc closes the handle, and the slot it reads is already filled.
    luaL_setmetatable(L, kFileClass);
    return 1;
}

// A lookup that did not find the file says nothing more; any other
// failure gives its reason after the usual result.
int lookupFailed(lua_State* L, int results, int e, const char* path)
{
    // results counts what the caller has already pushed. For exists, a missing file gives just
    // false, while another failure gives false and the reason.
    if (e == ENOENT || e == 0) return results;
    return results + failure(L, e, "Couldn't look up", path);
}

int file_exists(lua_State* L)
{
    const char* path = lua_checkPath(L, 1);
    bool found = vx_fileGetSize(path) != -1;
    // Saved directly after the lookup, before other calls can change errno.
    int e = errno;
    lua_pushboolean(L, found);
    return found ? 1 : lookupFailed(L, 1, e, path);
}

int file_getSize(lua_State* L)
{
    const char* path = lua_checkPath(L, 1);
    // -1 is the failure mark and also the value the script receives in that case.
    int size = vx_fileGetSize(path);
    int e = errno;
    lua_pushinteger(L, size);
    return size != -1 ? 1 : lookupFailed(L, 1, e, path);
}

// 1 a folder, 0 something else, -1 (errno set) when the lookup failed.
int folderState(const char* path)
{
    FileStat st;
    if (vx_fileStat(path, &st) != 0) return -1;
    return st.isdir ? 1 : 0;
}

// A failed lookup counts as no folder here, so file_getType goes on to open the path and takes its
// error from that.
bool isFolder(const char* path) { return folderState(path) == 1; }

// Folders are recognised first; other paths are judged by their 16-byte header, not by their
// extension. A missing file or an unknown kind returns no value, and a failed open or read returns
// nil and the reason.
int file_getType(lua_State* L)
{
    const char* path = lua_checkPath(L, 1);
    if (isFolder(path)) {
        lua_pushliteral(L, "directory");
        return 1;
    }
    char header[16];
    int n;
    {
        CloseOnExit f = {vx_fileOpen(path, kFileReadMode)};
        if (f.f == nullptr) {
            int e = errno;
            if (e == ENOENT) return 0;
            return pushNil(L, e, "Couldn't open", path);
        }
        n = vx_fileRead(f.f, header, 16);
        if (n < 0) return pushNil(L, errno, "Couldn't read", path);
    }
    static const struct {
        const char* kind;
        const char* name;
    } kKinds[] = {{" VXZ", "vxz"},    {" IMG", "image"}, {" IMT", "imagetable"},
                  {" FNT", "font"},   {" AUD", "audio"}, {" STR", "strings"}};
    // The length is tested first, since a short read leaves part of header unset. Bytes 0 to 7
    // must be the common mark and bytes 8 to 11 select the kind: " IMG" gives "image".
    if (n < 16 || memcmp(header, "Vantorix", 8) != 0) return 0;
    for (const auto& k : kKinds) {
        if (memcmp(header + 8, k.kind, 4) == 0) {
            lua_pushstring(L, k.name);
            return 1;
        }
    }
    return 0;
}

int file_isdir(lua_State* L)
{
    const char* path = lua_checkPath(L, 1);
    // Both 0 and -1 push false; only -1 can add a reason behind it.
    int state = folderState(path);
    int e = errno;
    lua_pushboolean(L, state == 1);
    return state >= 0 ? 1 : lookupFailed(L, 1, e, path);
}

int file_modtime(lua_State* L)
{
    int v[6];
    const char* path = lua_checkPath(L, 1);
    // Success is 1 here, unlike the 0 of the other file calls. A missing file returns no value,
    // and other failures return nil, with a reason when errno holds one.
    if (vx_fileStatDateTime(path, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 1) {
        int e = errno;
        if (e == ENOENT) return 0;
        lua_pushnil(L);
        return lookupFailed(L, 1, e, path);
    }
    static const char* const kFields[] = {"year", "month", "day", "hour", "minute", "second"};
    lua_createtable(L, 0, 6);
    for (int i = 0; i < 6; ++i) {
        lua_pushinteger(L, v[i]);
        lua_setfield(L, -2, kFields[i]);
    }
    return 1;
}

int file_mkdir(lua_State* L)
{
    const char* path = lua_checkPath(L, 1);
    if (vx_fileMkdir(path) != 0) return pushFalse(L, errno, "Couldn't create", path);
    lua_pushboolean(L, 1);
    return 1;
}

int file_delete(lua_State* L)
{
    const char* path = lua_checkPath(L, 1);
    // A true second argument allows a folder to be deleted with its contents; left out, it counts
    // as false.
    if (vx_fileDelete(path, lua_toboolean(L, 2) ? kFileDeleteRecursive : 0) != 0)
        return pushFalse(L, errno, "Couldn't delete", path);
    lua_pushboolean(L, 1);
    return 1;
}

int file_rename(lua_State* L)
{
    const char* from = lua_checkPath(L, 1);
    const char* to = lua_checkPath(L, 2);
    if (vx_fileRename(from, to) != 0) return pushFalse(L, errno, "Couldn't rename", from);
    lua_pushboolean(L, 1);
    return 1;
}

// Handed through the file layer's void pointer to appendName. The table is held as an absolute
// stack index, so values pushed during the listing do not shift it.
struct ListState {
    lua_State* L;
    int table;
    int count;
};

void appendName(const char* name, void* userdata)
{
    ListState* s = (ListState*)userdata;
    lua_pushstring(s->L, name);
    // The count rises before use, so names land at 1, 2, 3 and so on. lua_rawseti pops the string,
    // which keeps the stack level however long the folder is.
    lua_rawseti(s->L, s->table, ++s->count);
}

int file_listFiles(lua_State* L)
{
    const char* path = lua_isnoneornil(L, 1) ? "." : lua_checkPath(L, 1);
    // Games built for an SDK before 11100 always see hidden files; later ones only when the second
    // argument is true.
    int showHidden = vx_gameSDKVersion < 11100 ? 1 : lua_toboolean(L, 2);
    lua_newtable(L);
    ListState s = {L, lua_gettop(L), 0};
    if (vx_fileListFiles(path, appendName, &s, showHidden) == -1) {
        int e = errno;
        // nil goes above the partly filled table, and since only the top values are returned, the
        // table is dropped.
        lua_pushnil(L);
        return lookupFailed(L, 1, e, path);
    }
    lua_settop(L, s.table);
    return 1;
}

// Opens a compiled archive for run and load: the handle (positioned after
// the 16-byte header) and the file's size.
FileHandle* openVXZFile(lua_State* L, const char* given, int* size)
{
    char path[256];
    size_t n = strlen(given);
    // The length test comes first, so that given + n - 4 never points before the string.
    if (n < 4 || strcmp(given + n - 4, ".vxz") != 0) {
        // At the limit, 250 characters, the four of the extension and the terminator take 255 of
        // the 256 bytes.
        if (n > 250) luaL_error(L, "path too long: %s", given);
        memcpy(path, given, n);
        memcpy(path + n, ".vxz", 5);
    } else {
        if (n > sizeof path - 1) luaL_error(L, "path too long: %s", given);
        memcpy(path, given, n + 1);
    }
    *size = vx_fileGetSize(path);
    if (*size == -1) luaL_error(L, "file not found: %s", path);
    // 16 bytes hold the header alone, so there must be more. These checks raise before the open,
    // when there is no handle to close yet.
    if (*size <= 16) luaL_error(L, "%s isn't a valid VXZ file", path);
    FileHandle* f = vx_fileOpen(path, kFileReadBundle);
    if (f == nullptr) luaL_error(L, "sd_open returned NULL");
    vx_clearReadError();
    uint32_t value = 0;
    int compressed = 0, flag = 0;
    if (vx_readAssetHeader(f, kAssetArchive, &value, &compressed, &flag) != 0) {
        // The caller's CloseOnExit receives the handle only on return, so this failure has to
        // close it here.
        vx_fileClose(f);
        const char* why = vx_getReadError();
        luaL_error(L, "%s", why ? why : "wrong file type: no header");
    }
    return f;
}

bool hasEnvironment(lua_State* L) { return !lua_isnoneornil(L, 2); }

int file_run(lua_State* L)
{
    const char* path = lua_checkPath(L, 1);
    int size = 0;
    // Marks the stack height before the load; whatever lies above it afterwards came from the
    // archive.
    int base = lua_gettop(L);
    // The archive's chunks are import()able while its main chunk runs; a
    // run outside a game's own load closes that window again.
    bool ownsImports = lua_importsRef == LUA_NOREF;
    int status;
    {
        // The inner block closes the archive before its main chunk runs. The size passed leaves
        // out the 16 header bytes, and the 2 is the stack index of the environment table.
        CloseOnExit f = {openVXZFile(L, path, &size)};
        status = lua_loadVXZ(L, f.f, size - 16, hasEnvironment(L) ? 2 : 0);
    }
    // The window is closed before the error is raised, as nothing after lua_error runs. The
    // message is already on top.
    if (status != 0) {
        if (ownsImports) lua_endArchiveLoad(L);
        return lua_error(L);
    }
    if (lua_gettop(L) == base) {  // an archive without a chunk
        if (ownsImports) lua_endArchiveLoad(L);
        return 0;
    }
    status = lua_runInExecutionThread(L, 0, 1, 0);
    // Done before status is looked at, so that success, yield and error all pass through it.
    if (ownsImports) lua_endArchiveLoad(L);
    if (status == LUA_YIELD) return luaL_error(L, "yielding from file:run() isn't supported");
    if (status != LUA_OK) return lua_error(L);
    // All the results of the chunk are passed on: with base 1 and a top of 3, two values are
    // returned.
    return lua_gettop(L) - base;
}

// Fewer bytes than asked count as failure just like a read error, so a cut archive raises here.
int readOrFail(lua_State* L, FileHandle* f, void* buffer, int count, const char* message)
{
    if (vx_fileRead(f, buffer, (unsigned int)count) != count) luaL_error(L, "%s", message);
    return count;
}

// Ends a streaming zlib section however the load ends.
struct SectionGuard {
    // active is cleared once lua_load has returned, so the destructor finishes the section only
    // when the load is left early.
    FileHandle* f;
    bool active;
    ~SectionGuard()
    {
        if (active) vx_readcompressed_finish(f);
    }
};

// Unlike file_run, this returns the archive's single chunk as a function without running it. The
// segment starts with a type byte, a three-byte length and bytes up to a zero; the data follows at
// the next multiple of four.
int file_load(lua_State* L)
{
    const char* path = lua_checkPath(L, 1);
    int size = 0;
    CloseOnExit f = {openVXZFile(L, path, &size)};
    uint8_t head[4];
    readOrFail(L, f.f, head, 1, "file.load(): sd_read() failed");
    // The low seven bits are the type and the top bit says compressed: 0x01 is a plain segment and
    // 0x81 a compressed one.
    if ((head[0] & 0x7F) != 1) return luaL_error(L, "unexpected segment type in file.load()");
    bool compressed = (head[0] & 0x80) != 0;
    readOrFail(L, f.f, head + 1, 3, "vc_file_load read error");
    // The lowest byte comes first: 0x34, 0x12, 0x00 give 0x1234, which is 4660.
    uint32_t length = (uint32_t)head[1] | (uint32_t)head[2] << 8 | (uint32_t)head[3] << 16;
    for (;;) {
        uint8_t c;
        readOrFail(L, f.f, &c, 1, "file.load(): sd_read() failed");
        if (c == 0) break;
    }
    // Rounds up to a multiple of four: 21 becomes 24, and 24 stays.
    int position = (vx_fileTell(f.f) + 3) & ~3;
    // The segment must end exactly where the file ends: with data at 24 and a length of 976, the
    // file must be 1000 bytes. The 64-bit sum avoids mixing signed and unsigned 32-bit values.
    if ((int64_t)position + length != (int64_t)size)
        return luaL_error(L, "vxz files loaded with file.load() can only contain one segment (i.e., no imports)");
    vx_fileSeek(f.f, position, 0);
    vx_reader reader = {f.f, (vx_readFunction)vx_fileRead, (vx_tellFunction)vx_fileTell};
    vx_clearReadError();
    int status;
    if (compressed) {
        // The length includes four bytes ahead of the compressed data. Without this check length -
        // 4 would wrap round to a huge unsigned number.
        if (length < 4) return luaL_error(L, "vc_file_load read error");
        readOrFail(L, f.f, head, 4, "vc_file_load read error");
        if (vx_readcompressed_start(length - 4) != 0) {
            const char* why = vx_getReadError();
            return luaL_error(L, "%s", why ? why : "vx_readcompressed_start failed");
        }
        SectionGuard section = {f.f, true};
        status = lua_load(L, vx_readcompressed_all, &reader, path, nullptr);
        // Disarmed before the normal end below, so that the section is not ended twice.
        section.active = false;
        vx_readcompressed_end(&reader);
    } else {
        vx_setCompressedBytesRemaining(length);
        status = lua_load(L, vx_readCompressedInput, &reader, path, nullptr);
    }
    if (status != LUA_OK) return luaL_error(L, "luaL_loadbuffer failed");
    if (hasEnvironment(L)) {
        lua_pushvalue(L, 2);
        // The first upvalue of a loaded main chunk is its _ENV. On success the call pops the
        // table; when there is no upvalue the table stays and must be popped, so that the function
        // is on top again.
        if (lua_setupvalue(L, -2, 1) == nullptr) lua_pop(L, 1);
    }
    return 1;
}

// ---- file object methods ----

int fileobj_close(lua_State* L)
{
    // Serves as both close and __gc, so a second close, or collection after a close, must pass
    // quietly; checkOpenFile would raise there.
    FileHandle** slot = (FileHandle**)luaL_checkudata(L, 1, kFileClass);
    if (*slot != nullptr) {
        // The slot is cleared whatever this returns, so a handle whose close failed is not closed
        // again by the collector.
        int r = vx_fileClose(*slot);
        *slot = nullptr;
        // What was still buffered may be lost: say so.
        if (r != 0) return pushFalse(L, errno, "Couldn't close", "the file");
    }
    return 0;
}

// Owns the growing buffer of fileobj_read, so that each of its returns frees it.
struct FreeOnExit {
    void* p;
    ~FreeOnExit() { vx_free(p); }
};

int fileobj_read(lua_State* L)
{
    FileHandle* f = checkOpenFile(L);
    lua_Number wanted = luaL_checknumber(L, 2);
    // Negative counts read nothing; counts beyond the 32-bit range are cut.
    int count = wanted > 0 ? (wanted < 2147483647.0f ? (int)wanted : 2147483647) : 0;
    // Up to 511 bytes are read here in a single call, without touching the heap.
    char local[kStackReadBuffer];
    FreeOnExit heap = {nullptr};
    char* buffer = local;
    int n = 0;
    if (count <= kStackReadBuffer) {
        n = count > 0 ? vx_fileRead(f, buffer, (unsigned int)count) : 0;
        if (n < 0) return pushNil(L, errno, "Couldn't read", "the file");
    } else {
        // The buffer grows with what the file gives, not with the count asked:
        // read(1e9) of a small file must not need a gigabyte.
        int capacity = 0;
        for (;;) {
            if (n == capacity) {
                if (capacity == count) break;
                // For a count of 200000 the capacity goes 65536, 131072, 200000. Comparing with
                // count / 2 before doubling keeps capacity * 2 from overflowing when the count is
                // near the 32-bit limit.
                int next = capacity == 0 ? 65536 : (capacity > count / 2 ? count : capacity * 2);
                // Cuts the first step for small counts: 1000 bytes need 1000, not 65536.
                if (next > count) next = count;
                void* grown = vx_realloc(heap.p, (size_t)next);
                if (grown == nullptr) {
                    lua_pushnil(L);
                    lua_pushliteral(L, "not enough memory");
                    return 2;
                }
                heap.p = grown;
                capacity = next;
            }
            int r = vx_fileRead(f, (char*)heap.p + n, (unsigned int)(capacity - n));
            if (r < 0) return pushNil(L, errno, "Couldn't read", "the file");
            // Zero means the end of the file; a short read is no end, so the loop goes on until
            // the buffer is full or nothing more comes.
            if (r == 0) break;
            n += r;
        }
        buffer = (char*)heap.p;
    }
    // At the end of the file this gives an empty string and 0, not nil, so a reading loop should
    // test the count.
    lua_pushlstring(L, buffer, (size_t)n);
    lua_pushinteger(L, n);
    return 2;
}

int fileobj_readline(lua_State* L)
{
    FileHandle* f = checkOpenFile(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    // Tells an empty line from the end of the file: a lone line break returns "", while nothing
    // left to read returns nil.
    bool any = false;
    for (;;) {
        uint8_t c;
        int r = vx_fileRead(f, &c, 1);
        if (r < 0) return pushNil(L, errno, "Couldn't read", "the file");
        if (r != 1) break;
        any = true;
        if (c == '\n') break;
        if (c == '\r') {
            uint8_t next;
            // A carriage return ends a line alone or with a line feed after it. The next byte is
            // taken to find out and given back if it belongs to the next line: "a\rb" reads as
            // "a", then "b".
            if (vx_fileRead(f, &next, 1) == 1 && next != '\n') vx_fileUngetc(f, next);
            break;
        }
        luaL_addchar(&b, (char)c);
    }
    if (!any) {
        lua_pushnil(L);
        return 1;
    }
    luaL_pushresult(&b);
    return 1;
}

int fileobj_write(lua_State* L)
{
    FileHandle* f = checkOpenFile(L);
    size_t len = 0;
    const char* text = luaL_checklstring(L, 2, &len);
    int n = vx_fileWrite(f, text, (unsigned int)len);
    // Games from SDK 10100 on get 0 and a reason when a write fails; older ones get the negative
    // result itself, as a single value.
    if (n < 0 && vx_gameSDKVersion >= 10100) {
        int e = errno;
        lua_pushinteger(L, 0);
        return 1 + failure(L, e, "Couldn't write", "the file");
    }
    lua_pushinteger(L, n);
    return 1;
}

int fileobj_seek(lua_State* L)
{
    FileHandle* f = checkOpenFile(L);
    int offset = (int)luaL_checkinteger(L, 2);
    // Without an origin the offset counts from the start of the file, the same as kSeekSet.
    int origin = lua_optIntArg(L, 3, 0);
    vx_fileSeek(f, offset, origin);
    return 0;
}

int fileobj_tell(lua_State* L)
{
    lua_pushinteger(L, vx_fileTell(checkOpenFile(L)));
    return 1;
}

int fileobj_flush(lua_State* L)
{
    // A successful flush returns no value, so a script must look for false and not for true.
    if (vx_fileFlush(checkOpenFile(L)) != 0) return pushFalse(L, errno, "Couldn't write", "the file");
    return 0;
}

const luaL_Reg kFileFunctions[] = {
    {"open", file_open, 0},         {"exists", file_exists, 0},       {"getSize", file_getSize, 0},
    {"getType", file_getType, 0},   {"isdir", file_isdir, 0},         {"modtime", file_modtime, 0},
    {"mkdir", file_mkdir, 0},       {"delete", file_delete, 0},       {"rename", file_rename, 0},
    {"listFiles", file_listFiles, 0}, {"run", file_run, 0},           {"load", file_load, 0},
    {nullptr, nullptr, 0},
};

// The seek values go unchanged through fileobj_seek to vx_fileSeek, and kFileRead is the same mode
// file_open uses by default.
const luaL_Const kFileConstants[] = {
    {"kFileRead", LUAL_CONST_INTEGER, {kFileReadMode}, 0},
    {"kFileWrite", LUAL_CONST_INTEGER, {kFileWrite}, 0},
    {"kFileAppend", LUAL_CONST_INTEGER, {kFileAppend}, 0},
    {"kSeekSet", LUAL_CONST_INTEGER, {0}, 0},
    {"kSeekFromCurrent", LUAL_CONST_INTEGER, {1}, 0},
    {"kSeekFromEnd", LUAL_CONST_INTEGER, {2}, 0},
    {nullptr, 0, {0}, 0},
};

// Methods of an open file, registered under kFileClass; those that need a live handle go through
// checkOpenFile.
const luaL_Reg kFileMethods[] = {
    {"close", fileobj_close, 0}, {"__gc", fileobj_close, 0},  {"read", fileobj_read, 0},
    {"readline", fileobj_readline, 0}, {"write", fileobj_write, 0}, {"seek", fileobj_seek, 0},
    {"tell", fileobj_tell, 0},   {"flush", fileobj_flush, 0}, {nullptr, nullptr, 0},
};
}  // namespace

extern "C" {

const char* lua_checkPath(lua_State* L, int index)
{
    size_t len = 0;
    const char* path = luaL_checklstring(L, index, &len);
    // C file calls stop at the first NUL: "a\0b" has length 3 in Lua but strlen gives 1, and the
    // call would reach file "a" instead. Such a name raises.
    if (strlen(path) != len) {
        lua_pushfstring(L, "the name \"%s\" is cut by a NUL character", path);
        if (index < 0) luaL_error(L, "%s", lua_tostring(L, -1));  // from a table: no argument number
        luaL_argerror(L, index, lua_tostring(L, -1));
    }
    return path;
}

// Leaves exactly one string on the stack: "what: why" when withWhat is set, else only the reason.
// The full text is built either way, as it is both the log line and the key that stops repeats.
void lua_pushFileError(lua_State* L, int e, const char* what, int withWhat)
{
    const char* why = errorText(e);
    lua_pushfstring(L, "%s: %s", what, why);
    if (e != ENOENT && e != 0) {
        // Logged once per text for this game state: a game that retries
        // each frame would otherwise fill the console.
        enum { kMaxRemembered = 256 };
        static const char kSeen[] = "vantorix.file.logged";
        if (lua_getfield(L, LUA_REGISTRYINDEX, kSeen) != LUA_TTABLE) {
            lua_pop(L, 1);
            lua_newtable(L);
            // The copy is used up by lua_setfield, which leaves the new table on the stack just as
            // a successful lua_getfield does.
            lua_pushvalue(L, -1);
            lua_setfield(L, LUA_REGISTRYINDEX, kSeen);
        }
        // The stack holds the text with the table above it, so -2 is the text, copied to serve as
        // the lookup key.
        lua_pushvalue(L, -2);
        bool seen = lua_rawget(L, -2) != LUA_TNIL;
        lua_pop(L, 1);
        if (!seen) {
            platform_log(0, "%s", lua_tostring(L, -2));
            // Index 0 keeps the number of texts remembered and cannot clash with them, as their
            // keys are strings. In a new table it is nil, which reads as 0.
            lua_Integer count = (lua_rawgeti(L, -1, 0), lua_tointeger(L, -1));
            lua_pop(L, 1);
            // At 256 texts the table stops growing; a text not in it by then is logged each time
            // it occurs.
            if (count < kMaxRemembered) {
                lua_pushvalue(L, -2);
                lua_pushboolean(L, 1);
                lua_rawset(L, -3);
                lua_pushinteger(L, count + 1);
                lua_rawseti(L, -2, 0);
            }
        }
        lua_pop(L, 1);
    }
    if (!withWhat) {
        lua_pop(L, 1);
        lua_pushstring(L, why);
    }
}

void lua_pushPathError(lua_State* L, int e, const char* what, const char* path, int withWhat)
{
    lua_pushfstring(L, "%s %s", what, path);
    // The joined text stays on the stack during the call, which keeps the pointer from
    // lua_tostring valid. It is then removed from under the result, so one value remains.
    lua_pushFileError(L, e, lua_tostring(L, -1), withWhat);
    lua_remove(L, -2);
}

FileHandle** lua_testFileObject(lua_State* L, int index)
{
    // Gives null for other values instead of raising. A closed file still gives its slot, which
    // then holds null, so callers have to check both.
    return (FileHandle**)luaL_testudata(L, index, kFileClass);
}

void lua_registerFileAPI(lua_State* L)
{
    registerStaticClass(L, "vantorix.file", kFileFunctions, kFileConstants);
    // file_open attaches the metatable registered here, so this has to run before a script opens
    // its first file.
    registerObjectClass(L, kFileClass, kFileMethods, nullptr, 0);
}

}  // extern "C"
