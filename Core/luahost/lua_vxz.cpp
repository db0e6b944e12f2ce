// The game archive reader. An archive ("main.vxz", kind " VXZ") is a list of
// entries: flags (bit 7 zlib, bits 0-6 type), a 24-bit length, a NUL-ended
// name of at most 127 characters, padding to a multiple of 4 in the file,
// the audio word (type 5), the uncompressed size (compressed entries), then
// the data. Lua chunks become functions that import() runs once while the
// archive loads; assets become objects in the global table imports. The
// archive is outside data: every length is checked before it is used.
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/asset_reader.h"
#include "foundation/compressed_reader.h"
#include "foundation/file.h"
#include "foundation/read_error.h"
#include "graphics/LCDBitmap.h"
#include "graphics/LCDFont.h"
#include "luahost/lua_host.h"
#include "luahost/lua_update.h"
#include "sound/AudioSample.h"
#include "luahost/luahost_internal.h"
#include "luahost/lua_vxz.h"

#include "lauxlib.h"
#include "lua.h"

int lua_importsRef = LUA_NOREF;

namespace {
enum { kEntryLua = 1, kEntryImage = 2, kEntryImageTable = 3, kEntryAudio = 5, kEntryFont = 7, kEntryWideFont = 8 };
enum { kFontHeader = 32, kAudioHeader = 44 };

// A short read is a truncated archive; a failed one gives the disk's reason.
void readFailed(lua_State* L, int got, const char* what)
{
    if (got < 0) luaL_error(L, "%s: sd_read() failed: %s", what, vx_fileGetLastErrorText());
    luaL_error(L, "%s: sd_read() failed", what);
}

int readByte(lua_State* L, FileHandle* f)
{
    uint8_t b = 0;
    int got = vx_fileRead(f, &b, 1);
    if (got != 1) readFailed(L, got, "_readByte");
    return b;
}

uint32_t readUInt32(lua_State* L, FileHandle* f)
{
    uint8_t b[4];
    int got = vx_fileRead(f, b, 4);
    if (got != 4) readFailed(L, got, "_readUInt32");
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

// The table of archive chunks, pushed; created when there is none.
void pushChunkTable(lua_State* L)
{
    if (lua_importsRef != LUA_NOREF && lua_rawgeti(L, LUA_REGISTRYINDEX, lua_importsRef) == LUA_TTABLE) return;
    if (lua_importsRef != LUA_NOREF) lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_importsRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

// Reads an asset's data (plain or compressed) into a new block with `front`
// zeroed bytes before it; null with the message pushed on failure.
uint8_t* readAsset(lua_State* L, FileHandle* f, bool compressed, uint32_t length, uint32_t size, size_t front)
{
    // zlib cannot inflate beyond about 1032:1; a larger claim is broken
    // data, not a reason to allocate gigabytes.
    if (compressed && (uint64_t)size > (uint64_t)length * 1032 + 64) {
        lua_pushfstring(L, "lua_loadVXZ: readCompressedBlock failed, %s", "uncompressed size too large");
        return nullptr;
    }
    // Image writers read whole words of the last row: 4 zero bytes behind.
    uint8_t* block = (uint8_t*)vx_malloc(front + size + 4);
    if (block == nullptr) {
        lua_pushfstring(L, "lua_loadVXZ: read%sBlock failed, %s", compressed ? "Compressed" : "", "out of memory");
        return nullptr;
    }
    memset(block, 0, front);
    memset(block + front + size, 0, 4);
    vx_reader reader = {f, (vx_readFunction)vx_fileRead, (vx_tellFunction)vx_fileTell};
    int r = compressed ? vx_readCompressedBlock(length, block + front, size, &reader)
                       : vx_readBlock(block + front, size, &reader);
    if (r != 0) {
        const char* why = vx_getReadError();
        lua_pushfstring(L, "lua_loadVXZ: read%sBlock failed, %s", compressed ? "Compressed" : "", why ? why : "");
        vx_free(block);
        return nullptr;
    }
    return block;
}
// One archive entry's header, read up to its data.
struct VxzEntry {
    int offset;            // of the entry in the file
    int type;              // kEntry*
    bool compressed;
    uint32_t length;       // of the data in the file
    uint32_t dataSize;     // of the data once inflated
    uint32_t audioWord;    // audio entries: format << 24 | rate
    char name[128];
};

// Reads the header of the entry at the file position; 0, or 6 with the
// message pushed. end: the archive's end in the file.
int readEntryHeader(lua_State* L, FileHandle* f, int end, VxzEntry* e)
{
    e->offset = vx_fileTell(f);
    int flags = readByte(L, f);
    e->length = (uint32_t)readByte(L, f);
    e->length |= (uint32_t)readByte(L, f) << 8;
    e->length |= (uint32_t)readByte(L, f) << 16;
    e->type = flags & 0x7F;
    e->compressed = (flags & 0x80) != 0;

    int n = 0;
    for (;;) {
        int c = readByte(L, f);
        if (n == 127 && c != 0) {
            lua_pushfstring(L, "lua_loadVXZ: section name too big! (offset=%d)", e->offset);
            return 6;
        }
        e->name[n++] = (char)c;
        if (c == 0) break;
    }
    for (int pad = (4 - vx_fileTell(f) % 4) % 4; pad > 0; --pad) readByte(L, f);

    e->audioWord = 0;
    uint32_t uncompressedSize = 0;
    // Each optional word is part of the length; a length too short for
    // its words is a broken entry, not a huge one.
    int words = (e->type == kEntryAudio ? 1 : 0) + (e->compressed ? 1 : 0);
    if (e->length < (uint32_t)(4 * words)) {
        lua_pushfstring(L, "lua_loadVXZ: entry too short at offset %d", e->offset);
        return 6;
    }
    if (e->type == kEntryAudio) {
        e->audioWord = readUInt32(L, f);
        e->length -= 4;
    }
    if (e->compressed) {
        uncompressedSize = readUInt32(L, f);
        e->length -= 4;
    }
    e->dataSize = e->compressed ? uncompressedSize : e->length;
    // The data must lie inside the archive; sizes are then bounded by the file.
    if ((int64_t)vx_fileTell(f) + e->length > (int64_t)end) {
        lua_pushfstring(L, "lua_loadVXZ: entry runs past the end of the archive at offset %d", e->offset);
        return 6;
    }
    return 0;
}

// A Lua chunk: compiled into the chunk table under its name; it becomes the
// last chunk (*lastChunkRef), the one the archive's load runs.
int loadLuaEntry(lua_State* L, FileHandle* f, const VxzEntry* e, int* lastChunkRef)
{
    int dataStart = vx_fileTell(f);
    vx_reader reader = {f, (vx_readFunction)vx_fileRead, (vx_tellFunction)vx_fileTell};
    int status;
    if (e->compressed) {
        if (vx_readcompressed_start(e->length) != 0) {
            const char* why = vx_getReadError();
            luaL_unref(L, LUA_REGISTRYINDEX, *lastChunkRef);
            luaL_error(L, "%s", why ? why : "vx_readcompressed_start failed");
        }
        status = lua_load(L, vx_readcompressed_all, &reader, e->name, nullptr);
        vx_readcompressed_finish(f);
    } else {
        vx_setCompressedBytesRemaining(e->length);
        status = lua_load(L, vx_readCompressedInput, &reader, e->name, nullptr);
    }
    if (status != LUA_OK) {
        // The load's own message stays unless the reader left a
        // reason of its own; an empty reason must not lose it.
        const char* why = vx_getReadError();
        if (why != nullptr) lua_pushstring(L, why);
        return 6;
    }
    int consumed = vx_fileTell(f) - dataStart;
    if (consumed != (int)e->length) {
        // A read that failed ended the chunk early: its reason says more.
        const char* why = vx_getReadError();
        if (why != nullptr) lua_pushstring(L, why);
        else lua_pushfstring(L, "lua_loadVXZ: %d bytes loaded, expected %d", consumed, (int)e->length);
        return 6;
    }
    pushChunkTable(L);
    luaL_unref(L, LUA_REGISTRYINDEX, *lastChunkRef);
    lua_pushvalue(L, -2);
    *lastChunkRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_insert(L, -2);
    lua_setfield(L, -2, e->name);
    lua_pop(L, 1);
    return 0;
}

// An audio sample, stored in imports under its name.
int loadAudioEntry(lua_State* L, FileHandle* f, const VxzEntry* e)
{
    size_t size = AudioSample_sizeForDataLength(e->dataSize);
    void* sample = readAsset(L, f, e->compressed, e->length, e->dataSize, size - e->dataSize);
    if (sample == nullptr) return 6;
    AudioSample_init((AudioSample*)sample, e->dataSize, (int)(int8_t)(e->audioWord >> 24), e->audioWord & 0xFFFFFF);
    lua_pushSample(L, sample, (int)size);
    lua_storeImport(L, e->name);
    return 0;
}

// An image, image table or font, validated, stored in imports under its name.
int loadGraphicsEntry(lua_State* L, FileHandle* f, const VxzEntry* e)
{
    int dataStart = vx_fileTell(f);
    bool font = e->type == kEntryFont || e->type == kEntryWideFont;
    size_t front = font ? kFontHeader : 0;
    uint8_t* block = readAsset(L, f, e->compressed, e->length, e->dataSize, front);
    if (block == nullptr) return 6;
    if (font) {
        LCDFont* record = (LCDFont*)block;
        record->data = block + kFontHeader;
        record->packed |= kFontDataByPointer;
        if (e->dataSize == 0 || !LCDFont_validate(record, e->type == kEntryWideFont, e->dataSize)) {
            vx_free(block);
            lua_pushfstring(L, "lua_loadVXZ: font validation failed at offset %d", dataStart);
            return 6;
        }
        lua_pushFont(L, record, (int)(e->dataSize + kFontHeader));
    } else {
        if (!vx_validateImageData(block, (int)e->dataSize, e->type)) {
            vx_free(block);
            lua_pushfstring(L, "lua_loadVXZ: loaded data failed validation at offset %d", dataStart);
            return 6;
        }
        if (e->type == kEntryImage) {
            // The record stands alone in its own block: a table flag
            // from the file would keep the image's owner from freeing it.
            ((LCDBitmap*)block)->flags &= (uint8_t)~kBitmapInTable;
            lua_pushImage(L, (LCDBitmap*)block, (int)e->dataSize);
        }
        else lua_pushImageTable(L, (LCDBitmapTable*)block, (int)e->dataSize);
    }
    lua_storeImport(L, e->name);
    return 0;
}

int loadEntry(lua_State* L, FileHandle* f, const VxzEntry* e, int* lastChunkRef)
{
    switch (e->type) {
    case kEntryLua: return loadLuaEntry(L, f, e, lastChunkRef);
    case kEntryAudio: return loadAudioEntry(L, f, e);
    case kEntryImage:
    case kEntryImageTable:
    case kEntryFont:
    case kEntryWideFont: return loadGraphicsEntry(L, f, e);
    default:
        lua_pushfstring(L, "unexpected segment type %d at offset %d", e->type, e->offset);
        return 6;
    }
}

}  // namespace

extern "C" {

int lua_loadVXZ(lua_State* L, void* file, int length, int envIndex)
{
    FileHandle* f = (FileHandle*)file;
    if (envIndex != 0) envIndex = lua_absindex(L, envIndex);
    vx_clearReadError();
    int end = vx_fileTell(f) + length;
    int lastChunkRef = LUA_NOREF;
    while (vx_fileTell(f) < end) {
        VxzEntry entry;
        if (readEntryHeader(L, f, end, &entry) != 0 || loadEntry(L, f, &entry, &lastChunkRef) != 0) {
            luaL_unref(L, LUA_REGISTRYINDEX, lastChunkRef);
            return 6;
        }
    }

    // The last chunk runs as the archive's main chunk, in the environment.
    if (lastChunkRef == LUA_NOREF) return 0;
    lua_rawgeti(L, LUA_REGISTRYINDEX, lastChunkRef);
    luaL_unref(L, LUA_REGISTRYINDEX, lastChunkRef);
    if (envIndex != 0) {
        lua_pushvalue(L, envIndex);
        if (lua_setupvalue(L, -2, 1) == nullptr) lua_pop(L, 1);
        if (lua_getglobal(L, "import") == LUA_TFUNCTION) {
            lua_pushvalue(L, envIndex);
            if (lua_setupvalue(L, -2, 1) == nullptr) lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    return 0;
}

void lua_storeImport(lua_State* L, const char* name)
{
    if (lua_getglobal(L, "imports") != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, "imports");
    }
    lua_insert(L, -2);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

int lua_findImport(lua_State* L, const char* path)
{
    if (lua_getglobal(L, "imports") != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_pushnil(L);
        return LUA_TNIL;
    }
    return lua_getfield(L, -1, path);
}

void lua_endArchiveLoad(lua_State* L)
{
    if (lua_importsRef == LUA_NOREF) return;
    luaL_unref(L, LUA_REGISTRYINDEX, lua_importsRef);
    lua_importsRef = LUA_NOREF;
}

}  // extern "C"

int lua_import(lua_State* L)
{
    if (lua_importsRef == LUA_NOREF) return luaL_error(L, "import() called outside of vxz loading");
    size_t len = 0;
    const char* name = luaL_checklstring(L, 1, &len);
    lua_settop(L, 1);
    if (len > 4 && strcmp(name + len - 4, ".lua") == 0) {
        lua_pushlstring(L, name, len - 4);
        lua_replace(L, 1);
    }
    if (lua_rawgeti(L, LUA_REGISTRYINDEX, lua_importsRef) != LUA_TTABLE) return 0;
    lua_pushvalue(L, 1);
    if (lua_rawget(L, 2) != LUA_TFUNCTION) return 0;  // stack: name, chunks, chunk
    if (lua_type(L, lua_upvalueindex(1)) != LUA_TNIL) {
        lua_pushvalue(L, lua_upvalueindex(1));
        if (lua_setupvalue(L, 3, 1) == nullptr) lua_pop(L, 1);
    }
    // Each chunk runs at most once.
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    lua_rawset(L, 2);
    int base = lua_gettop(L) - 1;  // the chunk's slot minus one
    int status = lua_runInExecutionThread(L, 0, 1, 0);
    if (status == LUA_YIELD) return luaL_error(L, "import() of '%s': the chunk yielded", lua_tostring(L, 1));
    if (status != LUA_OK) return lua_error(L);
    return lua_gettop(L) - base;
}
