// Font compiler: turns a BDF bitmap font into a compiled font file (".vft").
// Glyph ink becomes black opaque pixels on a transparent cell, each image
// trimmed to its ink (on the left only to a whole byte, as the image format
// wants) with margins placing it in the cell, so text drawn in
// copy mode is black and the white draw modes give white text. Optional
// derivations: an oblique slant (rows sheared right by one pixel per
// `slope` rows above the bottom of the line) and an added tracking byte.
//
// Built-in fonts merge more sources into the first one (code points it
// lacks only): `--add` a Unicode BDF, `--add-jis` a JIS X 0208 BDF (codes
// mapped to Unicode through the C library's EUC-JP converter) restricted to
// the kana and symbol rows and the characters of `--texts` files; `--keep`
// limits the code points; `--c-source NAME` writes the font data
// run-length coded as a C++ source instead of a ".vft" file.
//
//   vx_fontc [--oblique N] [--tracking N] [--leading N] [--add F.bdf]...
//            [--add-jis F.bdf] [--texts F.txt]... [--keep LO-HI]...
//            [--c-source NAME] input.bdf output
#include "../common/font_builder.h"
#include "../common/rle_encode.h"

#include <iconv.h>
#include <set>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct BdfGlyph {
    std::string name;  // STARTCHAR's, for the error texts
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

const int kMaxGlyphSide = 255;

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
                if ((int)g.ink.size() != g.h)
                    fail(("glyph " + g.name + ": its box is " + std::to_string(g.h) + " rows high, its bitmap has " +
                          std::to_string(g.ink.size()) + " in")
                             .c_str(),
                         path);
                if (g.encoding >= 0) font.glyphs.push_back(g);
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
            ls >> g.name;
            inChar = true;
        } else if (inChar && key == "ENCODING") ls >> g.encoding;
        else if (inChar && key == "DWIDTH") ls >> g.advance;
        else if (inChar && key == "BBX") ls >> g.w >> g.h >> g.xoff >> g.yoff;
        else if (inChar && key == "BITMAP") {
            // A compiled glyph keeps its advance in a byte and lies in a
            // line at most 255 pixels high.
            if (g.w < 0 || g.h < 0 || g.w > kMaxGlyphSide || g.h > kMaxGlyphSide)
                fail(("glyph " + g.name + ": a " + std::to_string(g.w) + "x" + std::to_string(g.h) +
                      " box is larger than a font holds (" + std::to_string(kMaxGlyphSide) + " pixels a side) in")
                         .c_str(),
                     path);
            if (g.advance < 0 || g.advance > kMaxGlyphSide)
                fail(("glyph " + g.name + ": an advance of " + std::to_string(g.advance) +
                      " pixels is more than a font holds (" + std::to_string(kMaxGlyphSide) + ") in")
                         .c_str(),
                     path);
            inBitmap = true;
        }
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

// Code points of UTF-8 text files.
std::set<uint32_t> textCodepoints(const std::vector<const char*>& files)
{
    std::set<uint32_t> out;
    for (const char* path : files) {
        std::ifstream in(path, std::ios::binary);
        if (!in) fail("cannot open", path);
        std::string t((std::istreambuf_iterator<char>(in)), {});
        for (size_t i = 0; i < t.size();) {
            unsigned char c = (unsigned char)t[i];
            int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
            for (int k = 1; k < n && i + (size_t)k < t.size(); ++k) cp = (cp << 6) | ((unsigned char)t[i + k] & 0x3F);
            out.insert(cp);
            i += (size_t)n;
        }
    }
    return out;
}

// The Unicode code point of a JIS X 0208 code (row and cell 0x21-0x7E), or 0.
uint32_t jisToUnicode(long jis)
{
    static iconv_t cd = iconv_open("UTF-32LE", "EUC-JP");
    if (cd == (iconv_t)-1) fail("no EUC-JP converter", "");
    char in[2] = {(char)(((jis >> 8) & 0x7F) | 0x80), (char)((jis & 0x7F) | 0x80)};
    unsigned char out[8];
    char* ip = in;
    char* op = (char*)out;
    size_t il = 2, ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 || ol != 4) return 0;
    return (uint32_t)out[0] | (uint32_t)out[1] << 8 | (uint32_t)out[2] << 16 | (uint32_t)out[3] << 24;
}

int numberArg(const char* s)
{
    char* end = nullptr;
    long v = strtol(s, &end, 10);
    if (end == s || *end != '\0' || v < -128 || v > 255) fail("bad number", s);
    return (int)v;
}

}  // namespace

struct Range {
    uint32_t lo, hi;
};

Range rangeArg(const char* s)
{
    char* end = nullptr;
    unsigned long lo = strtoul(s, &end, 0), hi = lo;
    if (end && *end == '-') hi = strtoul(end + 1, &end, 0);
    if (end == s || *end != '\0' || hi < lo) fail("bad range", s);
    return Range{(uint32_t)lo, (uint32_t)hi};
}

int main(int argc, char** argv)
{
    int slope = 0, tracking = 0, leading = 0;
    std::vector<const char*> files, adds, texts;
    const char* jis = nullptr;
    const char* cName = nullptr;
    std::vector<Range> keep;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--oblique") == 0 && i + 1 < argc) slope = numberArg(argv[++i]);
        else if (strcmp(argv[i], "--tracking") == 0 && i + 1 < argc) tracking = numberArg(argv[++i]);
        else if (strcmp(argv[i], "--leading") == 0 && i + 1 < argc) leading = numberArg(argv[++i]);
        else if (strcmp(argv[i], "--add") == 0 && i + 1 < argc) adds.push_back(argv[++i]);
        else if (strcmp(argv[i], "--add-jis") == 0 && i + 1 < argc) jis = argv[++i];
        else if (strcmp(argv[i], "--texts") == 0 && i + 1 < argc) texts.push_back(argv[++i]);
        else if (strcmp(argv[i], "--keep") == 0 && i + 1 < argc) keep.push_back(rangeArg(argv[++i]));
        else if (strcmp(argv[i], "--c-source") == 0 && i + 1 < argc) cName = argv[++i];
        else files.push_back(argv[i]);
    }
    if (files.size() != 2 || slope < 0) {
        fprintf(stderr, "usage: vx_fontc [--oblique N] [--tracking N] [--leading N] [--add F.bdf]... "
                        "[--add-jis F.bdf] [--texts F.txt]... [--keep LO-HI]... [--c-source NAME] input.bdf output\n");
        return 2;
    }
    auto kept = [&](uint32_t cp) {
        if (!wanted(cp)) return false;
        if (keep.empty()) return true;
        for (const Range& r : keep)
            if (cp >= r.lo && cp <= r.hi) return true;
        return false;
    };
    BdfFont bdf = readBdf(files[0]);
    fontgen::Font font;
    font.height = (uint8_t)(bdf.ascent + bdf.descent);
    font.tracking = (int8_t)tracking;
    font.leading = (int8_t)leading;
    for (const BdfGlyph& b : bdf.glyphs)
        if (kept((uint32_t)b.encoding)) font.glyphs[(uint32_t)b.encoding] = compile(b, bdf.ascent, font.height, slope);
    for (const char* add : adds) {
        BdfFont extra = readBdf(add);
        for (const BdfGlyph& b : extra.glyphs)
            if (kept((uint32_t)b.encoding) && !font.glyphs.count((uint32_t)b.encoding))
                font.glyphs[(uint32_t)b.encoding] = compile(b, bdf.ascent, font.height, slope);
    }
    if (jis != nullptr) {
        std::set<uint32_t> wantedText = textCodepoints(texts);
        BdfFont extra = readBdf(jis);
        for (const BdfGlyph& b : extra.glyphs) {
            long row = (b.encoding >> 8) & 0xFF;
            uint32_t cp = jisToUnicode(b.encoding);
            if (cp == 0 || font.glyphs.count(cp)) continue;
            // Rows 1-5: symbols, full-width digits and letters, kana.
            if ((row >= 0x21 && row <= 0x25) || wantedText.count(cp))
                font.glyphs[cp] = compile(b, bdf.ascent, font.height, slope);
        }
        for (uint32_t cp : wantedText)
            if (cp >= 0x80 && cp != 0xFE0F && !font.glyphs.count(cp))
                fprintf(stderr, "vx_fontc: warning: U+%04X of the texts has no glyph\n", cp);
    }
    std::vector<uint8_t> bytes = fontgen::fileBytes(font);
    std::string text;
    if (cName != nullptr) {
        std::vector<uint8_t> body(bytes.begin() + 16, bytes.end());
        text = "// Generated by vx_fontc from freely licensed bitmap fonts (see tools/fontc/README.md).\n";
        text += rle::cArray(cName, rle::encode(body));
        text += "extern \"C\" const unsigned int " + std::string(cName) + "_size = sizeof " + cName + ";\n";
        text += "extern \"C\" const unsigned int " + std::string(cName) + "_length = " + std::to_string(body.size()) +
                ";\n";
        bytes.assign(text.begin(), text.end());
    }
    FILE* out = fopen(files[1], "wb");
    if (out == nullptr) fail("cannot write", files[1]);
    bool ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    ok = fclose(out) == 0 && ok;
    if (!ok) fail("write failed", files[1]);
    return 0;
}
