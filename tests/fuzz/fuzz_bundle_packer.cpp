// The bundle packer's inputs: Lua sources, compiled image files (plain and
// zlib-compressed, truncated, lying about their size) and entry names, packed
// plain or compressed. Whatever they are, the packer gives an archive or a
// vxpack::Error; an archive read back by a plain reader holds exactly the
// entries given, in order.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "pack.h"

namespace {

struct Reader {
    const uint8_t* p;
    size_t left;
    uint8_t byte() { return left ? (left--, *p++) : 0; }
    std::string text(size_t most)
    {
        size_t n = (size_t)(byte() | byte() << 8) % (most + 1);
        if (n > left) n = left;
        std::string s((const char*)p, n);
        p += n;
        left -= n;
        return s;
    }
};

uint32_t rd32(const std::string& s, size_t at)
{
    const unsigned char* p = (const unsigned char*)s.data() + at;
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

void put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s.push_back((char)(v >> (8 * i)));
}

// A compiled image file around a body: plain, or compressed behind the
// 16-byte prefix; sometimes cut short.
std::string imageFile(Reader& r)
{
    const uint8_t how = r.byte();
    std::string body = r.text(600);
    std::string file = (how & 0x10) ? "Vantorix IMG" : "Vantorix IMX";
    if ((how & 0x20) == 0) file = "Vantorix IMG";
    if (how & 1) {
        uLongf n = compressBound((uLong)body.size());
        std::string z(n, '\0');
        compress2((Bytef*)z.data(), &n, (const Bytef*)body.data(), (uLong)body.size(), 1);
        z.resize(n);
        put32(file, 0x80000000u | (uint32_t)body.size());
        file += std::string(16, '\0') + z;
    } else {
        put32(file, (uint32_t)body.size());
        file += body;
    }
    if (how & 2) file.resize(file.size() - std::min(file.size(), (size_t)r.byte()));
    return file;
}

// The archive as the game's loader sees it, read naively; aborts on any
// difference from the entries given.
void check(const std::string& a, const std::vector<vxpack::Entry>& entries, bool compressed)
{
    if (a.size() < 16 || a.compare(0, 12, "Vantorix VXZ") != 0 || rd32(a, 12) != a.size() - 16) abort();
    size_t at = 16;
    for (const vxpack::Entry& e : entries) {
        if (at + 4 > a.size()) abort();
        const uint8_t type = (uint8_t)a[at];
        const size_t length = (uint8_t)a[at + 1] | (uint8_t)a[at + 2] << 8 | (size_t)(uint8_t)a[at + 3] << 16;
        if ((type & 0x7F) != e.type || ((type & 0x80) != 0) != compressed) abort();
        at += 4;
        const size_t nul = a.find('\0', at);
        if (nul == std::string::npos || a.compare(at, nul - at, e.name) != 0 || nul - at != e.name.size()) abort();
        at = nul + 1;
        while (at % 4 != 0) {
            if (at >= a.size() || a[at] != '\0') abort();
            ++at;
        }
        if (at + length > a.size()) abort();
        std::string payload = a.substr(at, length);
        at += length;
        if (compressed) {
            if (payload.size() < 4) abort();
            uLongf n = rd32(payload, 0);
            std::string out(n, '\0');
            if (uncompress((Bytef*)out.data(), &n, (const Bytef*)payload.data() + 4, (uLong)payload.size() - 4) !=
                    Z_OK ||
                n != out.size())
                abort();
            payload = out;
        }
        if (payload != e.data) abort();
    }
    if (at != a.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader r{data, size};
    const uint8_t flags = r.byte();
    const bool compressed = flags & 1, strip = flags & 2;
    std::vector<vxpack::Entry> entries;
    const int count = r.byte() % 5;
    try {
        for (int i = 0; i < count; ++i) {
            std::string name = r.text(140);
            for (char& c : name)
                if (c == '\0') c = '_';  // a command-line argument holds none
            if (r.byte() & 1) {
                entries.push_back({name, 1, vxpack::compileLua(r.text(400), name, strip)});
            } else {
                entries.push_back({name, 2, vxpack::imageBody(imageFile(r), name)});
            }
        }
        check(vxpack::archive(entries, compressed), entries, compressed);
    } catch (const vxpack::Error&) {
    }
    return 0;
}
