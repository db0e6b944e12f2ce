// Writes " STR" string tables in the compiled layout, for vx_stringc and the
// tests: the entry count, the offsets of entries 1..n-1, then the
// entries (key NUL value NUL) sorted by key in byte order.
#pragma once
#include <stdint.h>

#include <map>
#include <string>

namespace strtable {

inline void put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back((char)((v >> (8 * i)) & 0xFF));
}

// The table's body (no asset header).
inline std::string body(const std::map<std::string, std::string>& entries)
{
    std::string index, area;
    put32(index, (uint32_t)entries.size());
    bool first = true;
    for (const auto& e : entries) {
        if (!first) put32(index, (uint32_t)area.size());
        first = false;
        area += e.first;
        area.push_back('\0');
        area += e.second;
        area.push_back('\0');
    }
    return index + area;
}

// A whole ".vxs" file: the 16-byte asset header of the strings kind, then the body.
inline std::string file(const std::map<std::string, std::string>& entries)
{
    std::string b = body(entries);
    std::string h = "Vantorix STR";
    put32(h, (uint32_t)b.size());
    return h + b;
}

}  // namespace strtable
