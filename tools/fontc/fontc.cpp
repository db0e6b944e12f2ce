// Font compiler: turns a BDF bitmap font into a compiled font file (".vft").
// Glyph ink becomes black opaque pixels on a transparent cell, each image
// trimmed to its ink (on the left only to a whole byte, as the image format
// wants) with margins placing it in the cell, so text drawn in
// copy mode is black and the white draw modes give white text. Optional
// derivations: an oblique slant (rows sheared right by one pixel per
// `slope` rows above the bottom of the line) and an added tracking byte.
//
//   vx_fontc [--oblique N] [--tracking N] [--leading N] input.bdf output.vft
#include "font_builder.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct BdfGlyph {
    long encoding = -1;
    int advance = 0;
    int w = 0, h = 0, xoff = 0, yoff = 0;
    std::vector<std::vector<bool>> ink;  // h rows of w pixels
};

struct BdfFont {
    int ascent = 0, descent = 0;
    std::vector<BdfGlyph> glyphs;
};

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    fprintf(stderr, "vx_fontc: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    exit(1);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

BdfFont readBdf(const char* path)
{
    std::ifstream in(path);
    if (!in) fail("cannot open", path);
    BdfFont font;
    std::string line;
    BdfGlyph g;
    bool inChar = false, inBitmap = false;
    int fbbH = 0, fbbY = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string key;
        ls >> key;
        if (inBitmap) {
            if (key == "ENDCHAR") {
                inBitmap = inChar = false;
                if (g.encoding >= 0 && (int)g.ink.size() == g.h) font.glyphs.push_back(g);
                continue;
            }
            std::vector<bool> row((size_t)g.w, false);
            for (int x = 0; x < g.w; x++) {
                size_t digit = (size_t)x / 4;
                if (digit >= key.size()) break;
                int v = hexValue(key[digit]);
                if (v < 0) fail("bad bitmap row", line);
                row[(size_t)x] = (v >> (3 - x % 4)) & 1;
            }
            g.ink.push_back(row);
            continue;
        }
        if (key == "FONT_ASCENT") ls >> font.ascent;
        else if (key == "FONT_DESCENT") ls >> font.descent;
        else if (key == "FONTBOUNDINGBOX") {
            int w, x;
            ls >> w >> fbbH >> x >> fbbY;
        } else if (key == "STARTCHAR") {
            g = BdfGlyph();
            inChar = true;
        } else if (inChar && key == "ENCODING") ls >> g.encoding;
        else if (inChar && key == "DWIDTH") ls >> g.advance;
        else if (inChar && key == "BBX") ls >> g.w >> g.h >> g.xoff >> g.yoff;
        else if (inChar && key == "BITMAP") inBitmap = true;
    }
    if (font.ascent == 0 && font.descent == 0) {
        font.ascent = fbbH + fbbY;
        font.descent = -fbbY;
    }
    if (font.ascent + font.descent <= 0 || font.ascent + font.descent > 255) fail("bad line height", path);
    if (font.glyphs.empty()) fail("no glyphs in", path);
    return font;
}

// Control characters have no glyph: layout handles line breaks itself.
bool wanted(long cp) { return cp >= 0x20 && cp < 0x20000 && !(cp >= 0x7F && cp < 0xA0); }

fontgen::Glyph compile(const BdfGlyph& b, int ascent, int height, int slope)
{
    // The glyph in line coordinates: row 0 the top of the line.
    int top = ascent - (b.yoff + b.h);
    int cellW = b.w + (slope > 0 ? height / slope + 1 : 0);
    std::vector<std::vector<bool>> cell((size_t)height, std::vector<bool>((size_t)cellW + 8, false));
    for (int y = 0; y < b.h; y++) {
        int ly = top + y;
        if (ly < 0 || ly >= height) continue;
        int shift = slope > 0 ? (height - 1 - ly) / slope : 0;
        for (int x = 0; x < b.w; x++)
            if (b.ink[(size_t)y][(size_t)x]) {
                int lx = b.xoff + x + shift;
                if (lx >= 0 && lx < cellW + 8) cell[(size_t)ly][(size_t)lx] = true;
            }
    }
    int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < cellW + 8; x++)
            if (cell[(size_t)y][(size_t)x]) {
                if (x < minX) minX = x;
                if (x > maxX) maxX = x;
                if (y < minY) minY = y;
                if (y > maxY) maxY = y;
            }
    fontgen::Glyph g;
    g.advance = (uint8_t)(b.advance < 0 ? 0 : b.advance > 255 ? 255 : b.advance);
    g.forceMask = true;
    if (maxX < 0) return g;  // blank: an empty image
    minX -= minX % 8;  // left margins are whole bytes in the image format
    for (int y = minY; y <= maxY; y++) {
        std::string row;
        for (int x = minX; x <= maxX; x++) row.push_back(cell[(size_t)y][(size_t)x] ? '.' : ' ');
        g.rows.push_back(row);
    }
    int w = maxX - minX + 1;
    g.left = (uint16_t)minX;
    g.top = (uint16_t)minY;
    g.right = (uint16_t)(b.advance - minX - w > 0 ? b.advance - minX - w : 0);
    g.bottom = (uint16_t)(height - 1 - maxY);
    return g;
}

int numberArg(const char* s)
{
    char* end = nullptr;
    long v = strtol(s, &end, 10);
    if (end == s || *end != '\0' || v < -128 || v > 255) fail("bad number", s);
    return (int)v;
}

}  // namespace

int main(int argc, char** argv)
{
    int slope = 0, tracking = 0, leading = 0;
    std::vector<const char*> files;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--oblique") == 0 && i + 1 < argc) slope = numberArg(argv[++i]);
        else if (strcmp(argv[i], "--tracking") == 0 && i + 1 < argc) tracking = numberArg(argv[++i]);
        else if (strcmp(argv[i], "--leading") == 0 && i + 1 < argc) leading = numberArg(argv[++i]);
        else files.push_back(argv[i]);
    }
    if (files.size() != 2 || slope < 0) {
        fprintf(stderr, "usage: vx_fontc [--oblique N] [--tracking N] [--leading N] input.bdf output.vft\n");
        return 2;
    }
    BdfFont bdf = readBdf(files[0]);
    fontgen::Font font;
    font.height = (uint8_t)(bdf.ascent + bdf.descent);
    font.tracking = (int8_t)tracking;
    font.leading = (int8_t)leading;
    for (const BdfGlyph& b : bdf.glyphs)
        if (wanted(b.encoding)) font.glyphs[(uint32_t)b.encoding] = compile(b, bdf.ascent, font.height, slope);
    std::vector<uint8_t> bytes = fontgen::fileBytes(font);
    FILE* out = fopen(files[1], "wb");
    if (out == nullptr) fail("cannot write", files[1]);
    bool ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    ok = fclose(out) == 0 && ok;
    if (!ok) fail("write failed", files[1]);
    return 0;
}
