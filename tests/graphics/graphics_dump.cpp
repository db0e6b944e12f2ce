/*
 * Reads and sets single bits of a bitmap's planes and turns them into text or PBM files for test
 * messages. Columns run from the top bit of each byte down, and rows are rowbytes apart. The text
 * and file helpers read through rawPixel, so the mask never shows in them. Coordinates are not
 * checked and must lie inside the bitmap.
 */
#include "graphics_dump.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace gfxtest {

bool writePBM(const LCDBitmap* b, const std::string& path)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fprintf(f, "P4\n%d %d\n", b->width, b->height);
    std::vector<unsigned char> row((size_t)(b->width + 7) / 8);
    for (int y = 0; y < b->height; y++) {
        for (size_t i = 0; i < row.size(); i++) row[i] = 0;
        // PBM stores 1 for black, the reverse of the bitmap, so clear pixels set bits.
        for (int x = 0; x < b->width; x++)
            if (!rawPixel(b, x, y)) row[(size_t)x / 8] |= (unsigned char)(0x80 >> (x & 7));
        fwrite(row.data(), 1, row.size(), f);
    }
    fclose(f);
    return true;
}

std::string failurePath(const std::string& name)
{
    std::string dir = std::string(VX_BINARY_DIR) + "/graphics-failures";
    // mkdir fails when the directory already exists, so its result is not checked; with no
    // directory, writePBM returns false.
    mkdir(dir.c_str(), 0755);
    return dir + "/" + name + ".pbm";
}

int rawPixel(const LCDBitmap* b, int x, int y)
{
    return (LCDBitmap_getPixelPlane(b)[(size_t)y * b->rowbytes + x / 8] >> (7 - (x & 7))) & 1;
}

int rawMask(const LCDBitmap* b, int x, int y)
{
    const uint8_t* m = LCDBitmap_getMaskPlane(b);
    // A bitmap without a mask is opaque everywhere.
    if (!m) return 1;
    return (m[(size_t)y * b->rowbytes + x / 8] >> (7 - (x & 7))) & 1;
}

static void setBit(uint8_t* plane, int rowbytes, int x, int y, int v)
{
    uint8_t* p = plane + (size_t)y * rowbytes + x / 8;
    uint8_t bit = (uint8_t)(0x80 >> (x & 7));
    *p = (uint8_t)(v ? (*p | bit) : (*p & ~bit));
}

void setRawPixel(LCDBitmap* b, int x, int y, int v) { setBit(LCDBitmap_getPixelPlane(b), b->rowbytes, x, y, v); }

void setRawMask(LCDBitmap* b, int x, int y, int v)
{
    // Without a mask plane the call does nothing.
    if (LCDBitmap_getMaskPlane(b)) setBit(LCDBitmap_getMaskPlane(b), b->rowbytes, x, y, v);
}

std::vector<std::string> artRows(const LCDBitmap* b, int x0, int y0, int w, int h)
{
    std::vector<std::string> out;
    for (int y = y0; y < y0 + h; y++) {
        std::string s;
        for (int x = x0; x < x0 + w; x++) s += rawPixel(b, x, y) ? '#' : '.';
        out.push_back(s);
    }
    return out;
}

std::string art(const LCDBitmap* b, int x0, int y0, int w, int h)
{
    std::string s;
    for (auto& r : artRows(b, x0, y0, w, h)) s += r + "\n";
    return s;
}

std::string runs(const LCDBitmap* b, int y, int on)
{
    std::string s;
    int x = 0;
    while (x < b->width) {
        if (rawPixel(b, x, y) != on) { x++; continue; }
        int a = x;
        while (x < b->width && rawPixel(b, x, y) == on) x++;
        if (!s.empty()) s += ",";
        // A run of one column prints as 5, a longer one as 5-9.
        s += x - 1 == a ? std::to_string(a) : std::to_string(a) + "-" + std::to_string(x - 1);
    }
    return s;
}

int countPixels(const LCDBitmap* b, int value)
{
    int n = 0;
    for (int y = 0; y < b->height; y++)
        for (int x = 0; x < b->width; x++) n += rawPixel(b, x, y) == value;
    return n;
}

}  // namespace gfxtest
