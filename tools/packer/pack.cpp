// See pack.h.
#include "pack.h"

#include <stdint.h>
#include <stdlib.h>
#include <zlib.h>

#include "lauxlib.h"
#include "lua.h"

namespace vxpack {

namespace {

// Follows Lua's allocator contract: size zero frees and returns null, a null ptr allocates, and a
// failed realloc returns null with the old block still valid.
void* allocate(void*, void* ptr, size_t, size_t size)
{
    if (size == 0) {
        free(ptr);
        return nullptr;
    }
    return realloc(ptr, size);
}

// Receives the dump piece by piece. Returning 0 tells lua_dump to continue; another value would
// stop it and become its result.
int appendDump(lua_State*, const void* p, size_t n, void* ud)
{
    ((std::string*)ud)->append((const char*)p, n);
    return 0;
}

}  // namespace

// The "@" prefix marks the name as a file name, so errors read "main.lua:3:" instead of quoting
// the source. Mode "t" refuses input that is already a binary chunk. The source is only parsed,
// not run, so no libraries are opened.
std::string compileLua(const std::string& source, const std::string& chunkName, bool strip)
{
    lua_State* L = lua_newstate(allocate, nullptr);
    if (L == nullptr) throw Error("out of memory");
    std::string name = "@" + chunkName;
    if (luaL_loadbufferx(L, source.data(), source.size(), name.c_str(), "t") != LUA_OK) {
        const char* m = lua_tostring(L, -1);
        // Copied into a std::string because lua_close frees the message.
        std::string message = m ? m : "cannot compile " + chunkName;
        lua_close(L);
        throw Error(message);
    }
    std::string out;
    const int dumped = lua_dump(L, appendDump, &out, strip ? 1 : 0);
    lua_close(L);
    if (dumped != 0) throw Error("cannot dump " + chunkName);
    return out;
}

namespace {

// Far more than any image of the device needs (a 4000x4000 bitmap with its mask).
constexpr size_t kMostImageBytes = 64u << 20;

uint32_t rd32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

void put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s.push_back((char)(v >> (8 * i)));
}

// Decompresses in 16 KB pieces and checks the total after each, so output passes the limit by less
// than one piece before it is refused. Input that ends early makes inflate report no progress,
// which is neither accepted status and so throws.
std::string inflateAll(const std::string& in, const std::string& what)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw Error("zlib");
    z.next_in = (Bytef*)in.data();
    z.avail_in = (uInt)in.size();
    std::string out;
    char buf[16384];
    int r;
    do {
        z.next_out = (Bytef*)buf;
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END) {
            inflateEnd(&z);
            throw Error("bad compressed data in " + what);
        }
        out.append(buf, sizeof buf - z.avail_out);
        if (out.size() > kMostImageBytes) {
            inflateEnd(&z);
            throw Error(what + " is too large");
        }
    } while (r != Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

}  // namespace

// A compiled image asset: the bitmap record behind its 16-byte header.
std::string imageBody(const std::string& file, const std::string& path)
{
    if (file.size() < 16 || file.compare(0, 8, "Vantorix") != 0 || file.compare(8, 4, " IMG") != 0)
        throw Error(path + " is not a compiled image");
    uint32_t word = rd32((const unsigned char*)file.data() + 12);
    std::string body = file.substr(16);
    // The top bit of the word at offset 12 says the body is compressed.
    if (word >> 31) {
        if (body.size() < 16) throw Error(path + " is truncated");
        body = inflateAll(body.substr(16), path);  // 16-byte prefix before the zlib data
    }
    return body;
}

std::string deflateAll(const std::string& in)
{
    // compressBound gives the worst-case size; compress2 then overwrites n with the real one, and
    // the resize cuts off the unused tail.
    uLongf n = compressBound((uLong)in.size());
    std::string out(n, '\0');
    if (compress2((Bytef*)out.data(), &n, (const Bytef*)in.data(), (uLong)in.size(), 9) != Z_OK) throw Error("zlib");
    out.resize(n);
    return out;
}

std::string archive(const std::vector<Entry>& entries, bool compressed)
{
    std::string body;
    for (const Entry& e : entries) {
        if (e.name.size() > 127) throw Error("entry name longer than 127 characters: " + e.name);
        std::string payload;
        if (compressed) {
            // The uncompressed size goes first and counts toward the entry's length.
            put32(payload, (uint32_t)e.data.size());
            payload += deflateAll(e.data);
        } else {
            payload = e.data;
        }
        if (payload.size() > 0xFFFFFF) throw Error("entry too large: " + e.name);
        uint32_t length = (uint32_t)payload.size();
        // An entry is a type byte with 0x80 for compressed, a 24-bit little-endian length, the
        // name with its terminator, zeros, then the payload. The zeros align the payload to 4
        // bytes in the file, counting the 16-byte header: a first entry named "main" takes 9
        // bytes, reaching offset 25, so three zeros put the payload at 28.
        body.push_back((char)(e.type | (compressed ? 0x80 : 0)));
        body.push_back((char)(length & 0xFF));
        body.push_back((char)((length >> 8) & 0xFF));
        body.push_back((char)((length >> 16) & 0xFF));
        body += e.name;
        body.push_back('\0');
        while ((16 + body.size()) % 4 != 0) body.push_back('\0');  // file offsets
        body += payload;
    }
    if (body.size() > 0x3FFFFFFF) throw Error("archive too large");
    std::string out = "Vantorix VXZ";
    put32(out, (uint32_t)body.size());
    return out + body;
}

}  // namespace vxpack
