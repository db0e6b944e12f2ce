// Writes compiled font data (and ".vft" files) from glyphs described in
// code: the byte layout the font reader takes, with every page and glyph
// padded to 4 bytes so glyph images stay aligned. Header-only so that the
// tests, benchmarks, fuzz seeds and a font compiler can share it.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fontgen {

struct Glyph {
    uint8_t advance = 0;
    // Kerning against the next code point; split into short (same page)
    // and long pairs when written.
    std::map<uint32_t, int8_t> kerning;
    // Content rows: '#' white, '.' black, ' ' transparent (gives a mask
    // plane). All rows the same length.
    std::vector<std::string> rows;
    uint16_t left = 0, right = 0, top = 0, bottom = 0;  // margins
    bool forceMask = false;
};

struct Font {
    uint8_t height = 8;
    int8_t tracking = 0;
    int8_t leading = 0;
    bool wide = false;
    std::map<uint32_t, Glyph> glyphs;
};

inline void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}

inline void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
}

inline void set32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    if (out.size() < at + 4) out.resize(at + 4);
    for (int i = 0; i < 4; i++) out[at + i] = (uint8_t)(v >> (8 * i));
}

inline void padTo4(std::vector<uint8_t>& out)
{
    while (out.size() % 4) out.push_back(0);
}

// An LCDBitmap block in its inline form: header, pixel rows, mask rows, the
// 0..3 byte pad and at least 32 bytes in all.
inline std::vector<uint8_t> bitmapBlock(const Glyph& g)
{
    int w = g.rows.empty() ? 0 : (int)g.rows[0].size();
    int h = (int)g.rows.size();
    int rb = (w + 7) / 8;
    bool mask = g.forceMask;
    for (const std::string& r : g.rows)
        if (r.find(' ') != std::string::npos) mask = true;
    std::vector<uint8_t> out;
    put16(out, (uint32_t)w);
    put16(out, (uint32_t)h);
    put16(out, (uint32_t)rb);
    put16(out, g.left);
    put16(out, g.right);
    put16(out, g.top);
    put16(out, g.bottom);
    out.push_back(mask ? 0x03 : 0x00);  // has mask, mask space
    out.push_back(0);
    for (int plane = 0; plane < (mask ? 2 : 1); plane++)
        for (int y = 0; y < h; y++)
            for (int b = 0; b < rb; b++) {
                uint8_t v = 0;
                for (int i = 0; i < 8; i++) {
                    int x = b * 8 + i;
                    if (x >= w) break;
                    char ch = g.rows[(size_t)y][(size_t)x];
                    bool on = plane == 0 ? ch == '#' : ch != ' ';
                    if (on) v |= (uint8_t)(0x80 >> i);
                }
                out.push_back(v);
            }
    size_t planes = out.size() - 16;
    size_t pad = (4 - rb % 4) % 4;
    size_t total = planes + pad <= 16 ? 32 : 16 + planes + pad;
    out.resize(total, 0);
    return out;
}

inline std::vector<uint8_t> glyphBytes(uint32_t cp, const Glyph& g)
{
    std::vector<std::pair<uint8_t, int8_t>> shortPairs;
    std::vector<uint32_t> longPairs;
    for (const auto& k : g.kerning) {
        if ((k.first >> 8) == (cp >> 8)) shortPairs.push_back({ (uint8_t)k.first, k.second });
        else longPairs.push_back((k.first & 0xFFFFFF) | ((uint32_t)(uint8_t)k.second << 24));
    }
    std::vector<uint8_t> out;
    out.push_back(g.advance);
    out.push_back((uint8_t)shortPairs.size());
    put16(out, (uint32_t)longPairs.size());
    for (const auto& p : shortPairs) {
        out.push_back(p.first);
        out.push_back((uint8_t)p.second);
    }
    if (shortPairs.size() % 2) put16(out, 0);
    for (uint32_t v : longPairs) put32(out, v);
    std::vector<uint8_t> img = bitmapBlock(g);
    out.insert(out.end(), img.begin(), img.end());
    padTo4(out);
    return out;
}

// The font data block (what follows the 16-byte asset header in a file).
inline std::vector<uint8_t> build(const Font& f)
{
    int words = f.wide ? 32 : 16;
    std::map<uint32_t, std::vector<std::pair<uint32_t, const Glyph*>>> pages;
    for (const auto& g : f.glyphs) pages[g.first >> 8].push_back({ g.first, &g.second });

    std::vector<uint8_t> out = { 0, f.height, (uint8_t)f.tracking, (uint8_t)f.leading };
    std::vector<uint32_t> presence((size_t)words, 0);
    for (const auto& p : pages) presence[p.first / 32] |= 1u << (p.first % 32);
    for (uint32_t w : presence) put32(out, w);
    size_t endsAt = out.size();
    out.resize(out.size() + 4 * pages.size(), 0);
    size_t areaStart = out.size();
    size_t index = 0;
    for (const auto& p : pages) {
        std::vector<uint8_t> page = { 0, 0, 0, (uint8_t)p.second.size() };
        uint32_t glyphPresence[8] = {};
        for (const auto& g : p.second) glyphPresence[(g.first >> 5) & 7] |= 1u << (g.first & 31);
        for (uint32_t w : glyphPresence) put32(page, w);
        std::vector<uint8_t> area;
        std::vector<uint32_t> ends;
        for (const auto& g : p.second) {
            std::vector<uint8_t> b = glyphBytes(g.first, *g.second);
            area.insert(area.end(), b.begin(), b.end());
            ends.push_back((uint32_t)area.size());
        }
        for (uint32_t e : ends) put16(page, e);
        if (ends.size() % 2) put16(page, 0);
        page.insert(page.end(), area.begin(), area.end());
        out.insert(out.end(), page.begin(), page.end());
        set32(out, endsAt + 4 * index, (uint32_t)(out.size() - areaStart));
        index++;
    }
    return out;
}

// A compiled font file: "Vantorix", " FNT", the wide flag, the data.
inline std::vector<uint8_t> fileBytes(const Font& f)
{
    std::vector<uint8_t> out = { 'V', 'a', 'n', 't', 'o', 'r', 'i', 'x', ' ', 'F', 'N', 'T' };
    put32(out, f.wide ? 1u : 0u);
    std::vector<uint8_t> data = build(f);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A solid box glyph: w x h white pixels (or black with white = false).
inline Glyph box(uint8_t advance, int w, int h, bool white = true)
{
    Glyph g;
    g.advance = advance;
    g.rows.assign((size_t)h, std::string((size_t)w, white ? '#' : '.'));
    return g;
}

}  // namespace fontgen
