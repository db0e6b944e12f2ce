// Builds tagged video streams in code for the stream tests: silent MPEG-1
// Layer III frames (zero side information: every granule decodes to
// silence), zlib-coded key and delta pictures of 400 x 240, time marks,
// pause marks and data chunks; plus a stripe picture generator.
#pragma once
#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace vstream {

typedef std::vector<uint8_t> Bytes;

constexpr int kRowBytes = 50, kRows = 240;
constexpr int kPictureBytes = kRowBytes * kRows;
constexpr uint32_t kAudioFrameMicros = 1152u * 1000000u / 44100u;  // 26122

inline Bytes deflated(const Bytes& in)
{
    uLongf n = compressBound((uLong)in.size());
    Bytes out(n);
    compress2(out.data(), &n, in.data(), (uLong)in.size(), 6);
    out.resize(n);
    return out;
}

// A picture with a pattern of its own for each seed.
inline Bytes picture(int seed)
{
    Bytes p(kPictureBytes);
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kRowBytes; ++x) p[(size_t)(y * kRowBytes + x)] = (uint8_t)((x * 7 + y * (seed + 1) + seed * 31) & 0xFF);
    return p;
}

inline Bytes xorOf(const Bytes& a, const Bytes& b)
{
    Bytes r(a.size());
    for (size_t i = 0; i < a.size(); ++i) r[i] = a[i] ^ b[i];
    return r;
}

struct Stream {
    Bytes bytes;

    Stream& raw(const Bytes& b)
    {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    Stream& header(uint8_t h0, int value)
    {
        return raw({ 0xFF, h0, (uint8_t)(value >> 8), (uint8_t)value });
    }
    // 128 kbit/s, 44.1 kHz, stereo: 417 bytes of silence.
    Stream& audio(bool stereo = true)
    {
        Bytes f(417, 0);
        f[0] = 0xFF;
        f[1] = 0xFB;
        f[2] = 0x90;
        f[3] = stereo ? 0x00 : 0xC0;
        return raw(f);
    }
    Stream& frame(int type, const Bytes& payload)
    {
        header((uint8_t)(0xC0 | type), (int)payload.size());
        return raw(payload);
    }
    Stream& key(const Bytes& pic) { return frame(1, deflated(pic)); }
    Stream& delta(const Bytes& pic, const Bytes& previous) { return frame(2, deflated(xorOf(pic, previous))); }
    Stream& data(const std::string& text)
    {
        header(0xD1, (int)text.size());
        return raw(Bytes(text.begin(), text.end()));
    }
    Stream& timeMark(int ms) { return header(0xD0, ms); }
    Stream& pauseMark() { return header(0xF0, 0); }
    // An entry is complete once the 0xFF after it came.
    Stream& end() { return raw({ 0xFF }); }
};

// A zlib stream that fails at its first block and is longer than one read
// of the video player, so that most of it is left unread.
inline Bytes brokenPayload(size_t n = 2000)
{
    Bytes b(n, 0xFF);
    b[0] = 0x78;
    b[1] = 0x9C;
    return b;
}

}  // namespace vstream
