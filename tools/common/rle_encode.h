// The encoder of the runtime's one-bit run-length coding (RLEDecoder):
// a colour byte (the first pixel), then groups of up to 2048 runs, each a
// 5-bit field width w and an 11-bit run count - 1, followed by the runs as
// w-bit fields of length - 1, most significant bit first, zero-padded to a
// byte. Pixels are the bits of the input bytes, top bit first.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace rle {

inline std::vector<uint8_t> encode(const std::vector<uint8_t>& bytes)
{
    std::vector<uint32_t> runs;
    int colour = bytes.empty() ? 0 : bytes[0] >> 7;
    int current = colour;
    uint32_t length = 0;
    for (uint8_t b : bytes)
        for (int bit = 7; bit >= 0; --bit) {
            int v = (b >> bit) & 1;
            if (v == current) {
                ++length;
            } else {
                runs.push_back(length);
                current = v;
                length = 1;
            }
        }
    if (length > 0) runs.push_back(length);

    std::vector<uint8_t> out{(uint8_t)colour};
    const size_t kGroup = 64;  // small groups follow the local run lengths
    for (size_t start = 0; start < runs.size(); start += kGroup) {
        size_t end = start + kGroup < runs.size() ? start + kGroup : runs.size();
        uint32_t widest = 0;
        for (size_t i = start; i < end; ++i) widest = runs[i] - 1 > widest ? runs[i] - 1 : widest;
        int w = 1;
        while ((widest >> w) != 0) ++w;
        if (w > 24) {  // the decoder's accumulator holds 32 bits
            fprintf(stderr, "rle: a run of %u pixels is too long\n", widest + 1);
            exit(1);
        }
        uint32_t count = (uint32_t)(end - start) - 1;
        out.push_back((uint8_t)((w << 3) | (count >> 8)));
        out.push_back((uint8_t)(count & 0xFF));
        uint64_t acc = 0;
        int bits = 0;
        for (size_t i = start; i < end; ++i) {
            acc = (acc << w) | (runs[i] - 1);
            bits += w;
            while (bits >= 8) {
                out.push_back((uint8_t)(acc >> (bits - 8)));
                bits -= 8;
                acc &= (bits ? ((1ull << bits) - 1) : 0);
            }
        }
        if (bits > 0) out.push_back((uint8_t)(acc << (8 - bits)));
    }
    return out;
}

// A C++ array definition of the bytes.
inline std::string cArray(const char* name, const std::vector<uint8_t>& bytes)
{
    std::string s = "extern \"C\" const unsigned char " + std::string(name) + "[] = {";
    char buf[16];
    for (size_t i = 0; i < bytes.size(); ++i) {
        snprintf(buf, sizeof buf, "%s%u,", i % 24 == 0 ? "\n    " : "", bytes[i]);
        s += buf;
    }
    s += "\n};\n";
    return s;
}

}  // namespace rle
