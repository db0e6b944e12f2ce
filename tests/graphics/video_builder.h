// Writes ".vxv" video files from pictures described in code: each frame a
// key picture, a delta against the previous picture, or both, zlib-coded as
// the player reads them. Header-only so tests and fuzz seeds share it.
#pragma once
#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace videogen {

typedef std::vector<uint8_t> Bytes;

inline void put16(Bytes& out, uint32_t v)
{
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}
inline void put32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
}

inline Bytes deflateBytes(const Bytes& in, int level = 6)
{
    uLongf n = compressBound((uLong)in.size());
    Bytes out(n);
    compress2(out.data(), &n, in.data(), (uLong)in.size(), level);
    out.resize(n);
    return out;
}

inline Bytes xorBytes(const Bytes& a, const Bytes& b)
{
    Bytes r(a.size());
    for (size_t i = 0; i < a.size(); i++) r[i] = a[i] ^ (i < b.size() ? b[i] : 0);
    return r;
}

struct Frame {
    int type;       // 0 none, 1 key, 2 delta, 3 combined
    Bytes picture;  // height rows of (width + 7) / 8 bytes
    Bytes raw;      // when not empty: the frame's bytes as they are
};

struct Video {
    int width = 16, height = 4;
    float rate = 30.0f;
    uint16_t headerWord = 0;
    std::vector<Frame> frames;
    int rowLength() const { return (width + 7) / 8; }
};

// Frame data in order; the previous picture of frame 0 is all black.
inline Bytes frameData(const Video& v, size_t i)
{
    const Frame& f = v.frames[i];
    if (!f.raw.empty() || f.type == 0) return f.raw;
    Bytes prev = i == 0 ? Bytes(f.picture.size(), 0) : v.frames[i - 1].picture;
    if (f.type == 1) return deflateBytes(f.picture);
    if (f.type == 2) return deflateBytes(xorBytes(f.picture, prev));
    Bytes key = deflateBytes(f.picture), diff = deflateBytes(xorBytes(f.picture, prev));
    Bytes out;
    put16(out, (uint32_t)key.size());
    out.insert(out.end(), key.begin(), key.end());
    out.insert(out.end(), diff.begin(), diff.end());
    return out;
}

inline Bytes fileBytes(const Video& v)
{
    Bytes out = { 'V', 'a', 'n', 't', 'o', 'r', 'i', 'x', ' ', 'V', 'I', 'D', 0, 0, 0, 0 };
    put16(out, (uint32_t)v.frames.size());
    put16(out, v.headerWord);
    uint32_t rate;
    memcpy(&rate, &v.rate, 4);
    put32(out, rate);
    put16(out, (uint32_t)v.width);
    put16(out, (uint32_t)v.height);
    std::vector<Bytes> data;
    for (size_t i = 0; i < v.frames.size(); i++) data.push_back(frameData(v, i));
    uint32_t offset = 0;
    for (size_t i = 0; i < v.frames.size(); i++) {
        put32(out, (offset << 2) | (uint32_t)v.frames[i].type);
        offset += (uint32_t)data[i].size();
    }
    put32(out, offset << 2);
    for (const Bytes& d : data) out.insert(out.end(), d.begin(), d.end());
    return out;
}

inline std::string asString(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace videogen
