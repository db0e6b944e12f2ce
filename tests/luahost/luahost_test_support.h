// Helpers of the Lua host's tests: archives built byte by byte in the
// archive layout (entries with their flags, 24-bit lengths, names, padding
// to file offsets that are multiples of 4), Lua sources compiled to binary
// chunks with our own compiler, and a game state that closes itself.
#pragma once
#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace lht {

inline void put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s.push_back((char)(v >> (8 * i)));
}

inline int appendDump(lua_State*, const void* p, size_t n, void* ud)
{
    ((std::string*)ud)->append((const char*)p, n);
    return 0;
}

// Source text compiled to a binary chunk (chunk name "@<name>").
inline std::string compile(const std::string& source, const std::string& name = "chunk.lua")
{
    lua_State* L = luaL_newstate();
    std::string chunkName = "@" + name;
    std::string out;
    if (luaL_loadbufferx(L, source.data(), source.size(), chunkName.c_str(), "t") == LUA_OK)
        lua_dump(L, appendDump, &out, 0);
    lua_close(L);
    return out;
}

inline std::string deflateText(const std::string& in)
{
    uLongf n = compressBound((uLong)in.size());
    std::string out(n, '\0');
    compress2((Bytef*)out.data(), &n, (const Bytef*)in.data(), (uLong)in.size(), 9);
    out.resize(n);
    return out;
}

// An archive under construction: the 16-byte asset header, then entries.
class Archive {
public:
    Archive& entry(int type, const std::string& name, const std::string& data, bool compressed = false,
                   uint32_t audioWord = 0)
    {
        std::string payload;
        if (type == 5) put32(payload, audioWord);
        if (compressed) {
            put32(payload, (uint32_t)data.size());
            payload += deflateText(data);
        } else {
            payload += data;
        }
        return raw(type | (compressed ? 0x80 : 0), (uint32_t)payload.size(), name, payload);
    }
    // An entry with the given flags and length field, whatever the payload.
    Archive& raw(int flags, uint32_t length, const std::string& name, const std::string& payload)
    {
        body_.push_back((char)flags);
        body_.push_back((char)(length & 0xFF));
        body_.push_back((char)((length >> 8) & 0xFF));
        body_.push_back((char)((length >> 16) & 0xFF));
        body_ += name;
        body_.push_back('\0');
        while ((16 + body_.size()) % 4 != 0) body_.push_back('\0');
        body_ += payload;
        return *this;
    }
    Archive& lua(const std::string& name, const std::string& source, bool compressed = false)
    {
        return entry(1, name, compile(source, name + ".lua"), compressed);
    }
    const std::string& body() const { return body_; }
    std::string file() const
    {
        std::string out = "Vantorix VXZ";
        put32(out, (uint32_t)body_.size());
        return out + body_;
    }

private:
    std::string body_;
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Copies a bundle folder made by the build (fixtures, the example game).
inline void copyBundle(const std::string& from, const std::string& to)
{
    std::filesystem::create_directories(to);
    for (const auto& e : std::filesystem::directory_iterator(from))
        std::filesystem::copy_file(e.path(), std::filesystem::path(to) / e.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
}

}  // namespace lht
