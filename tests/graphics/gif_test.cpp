// The GIF writer: exact header bytes, a strict LZW decoding twin over many
// sizes, every failed write reported, and the external check: each file is
// read back by ImageMagick (pixels) and gifsicle (structure, and pixels via
// gifdiff against a literal-coded twin of the same image).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "foundation/asset_reader.h"
#include "graphics/bitmap_file.h"
#include "foundation/file_test_support.h"
#include "graphics/LCDBitmap.h"
#include "graphics/gif_writer.h"
#include "video_memfile.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Palette indices of a bitmap as the writer must encode them.
std::vector<uint8_t> expectedIndices(const LCDBitmap* b)
{
    // Index 0 is black, 1 white and 2 transparent. A clear mask bit wins over the pixel, so a
    // hidden white pixel also gives 2. Without a mask every pixel is opaque.
    std::vector<uint8_t> out;
    const uint8_t* px = LCDBitmap_getPixelPlane(b);
    const uint8_t* mk = LCDBitmap_getMaskPlane(b);
    for (int y = 0; y < b->height; y++)
        for (int x = 0; x < b->width; x++) {
            size_t at = (size_t)y * b->rowbytes + (size_t)(x >> 3);
            int bit = 7 - (x & 7);
            if (mk && !((mk[at] >> bit) & 1))
                out.push_back(2);
            else
                out.push_back((px[at] >> bit) & 1);
        }
    return out;
}

enum Fill { kRandom, kRandomMasked, kWhite, kBlack, kClear, kStripes, kChecker };

// Fills whole planes, with the bits past the width included, so an encoder that reads beyond a
// row's end produces wrong indices. The seed alone decides the random fills, so a failing case can
// be repeated.
LCDBitmap* makeBitmap(int w, int h, Fill fill, unsigned seed)
{
    // kClear and kChecker write mk without a null check, so they must stay in this list.
    bool masked = fill == kRandomMasked || fill == kClear || fill == kChecker;
    LCDBitmap* b = LCDBitmap_new(w, h, masked ? 1 : 0);
    std::mt19937 rng(seed);
    uint8_t* px = LCDBitmap_getPixelPlane(b);
    uint8_t* mk = LCDBitmap_getMaskPlane(b);
    size_t plane = (size_t)b->rowbytes * b->height;
    for (size_t i = 0; i < plane; i++) {
        switch (fill) {
        case kRandom:
        // Two random values or'ed together leave about three mask bits in four set, so opaque
        // pixels prevail but holes are common.
        case kRandomMasked: px[i] = (uint8_t)rng(); if (mk) mk[i] = (uint8_t)(rng() | rng()); break;
        case kWhite: px[i] = 0xFF; break;
        case kBlack: px[i] = 0x00; break;
        case kClear: px[i] = (uint8_t)rng(); mk[i] = 0; break;
        case kStripes: px[i] = (i / b->rowbytes) & 1 ? 0xFF : 0x00; break;
        // With pixels 0xAA and mask 0x3C, the first eight indices of row 0 are 2, 2, 1, 0, 1, 0,
        // 2, 2.
        case kChecker: px[i] = 0xAA; mk[i] = (i / b->rowbytes) % 3 ? 0xF0 : 0x3C; break;
        }
    }
    return b;
}

// The 44 bytes before the image data. Width and height appear twice, low byte first: 300 is 0x2C,
// 0x01. The last byte is the LZW minimum code size 2, which makes 4 the clear code, 5 the end code
// and 3 bits the first code width.
Bytes headerFor(int w, int h)
{
    Bytes b = { 'G', 'I', 'F', '8', '7', 'a', (uint8_t)w, (uint8_t)(w >> 8), (uint8_t)h, (uint8_t)(h >> 8),
                0x91, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF,
                0x21, 0xF9, 4, 0x05, 0, 0, 2, 0,
                0x2C, 0, 0, 0, 0, (uint8_t)w, (uint8_t)(w >> 8), (uint8_t)h, (uint8_t)(h >> 8), 0, 2 };
    return b;
}

// Strict twin of a GIF decoder for the writer's own layout: the exact
// header, sub-blocks, a code stream that opens with a clear code, codes
// that exist, an end code, the trailer and nothing after it.
struct Decoded {
    // Empty means the file passed; otherwise it names the first rule broken and the indices are
    // not to be used.
    std::string error;
    std::vector<uint8_t> indices;
    // Counts the clear code that opens the stream too, so callers subtract one to get table
    // resets.
    int clears = 0;
};

Decoded decodeTwin(const Bytes& f, int w, int h)
{
    Decoded d;
    Bytes head = headerFor(w, h);
    if (f.size() < head.size() + 3 || !std::equal(head.begin(), head.end(), f.begin())) {
        d.error = "header";
        return d;
    }
    Bytes data;
    size_t at = head.size();
    for (;;) {
        if (at >= f.size()) { d.error = "blocks run off"; return d; }
        // Each sub-block is a length byte and that many bytes; length 0 ends the list. Both the
        // length byte and its data are checked against the end of the file before they are read.
        int n = f[at++];
        if (n == 0) break;
        if (at + n > f.size()) { d.error = "block past end"; return d; }
        data.insert(data.end(), f.begin() + (long)at, f.begin() + (long)at + n);
        at += (size_t)n;
    }
    if (at + 1 != f.size() || f[at] != 0x3B) { d.error = "trailer"; return d; }

    std::vector<Bytes> table;
    // Entries 4 and 5 are empty placeholders for the clear and end codes, so the first string
    // added gets code 6.
    auto reset = [&] { table.assign(6, Bytes()); for (int i = 0; i < 4; i++) table[i] = { (uint8_t)i }; };
    reset();
    size_t bitPos = 0;
    int width = 3, prev = -1;
    bool first = true, ended = false;
    while (bitPos + (size_t)width <= data.size() * 8) {
        int code = 0;
        // Codes are packed from the lowest bit up and may straddle bytes.
        for (int i = 0; i < width; i++, bitPos++)
            code |= ((data[bitPos >> 3] >> (bitPos & 7)) & 1) << i;
        if (first && code != 4) { d.error = "no leading clear code"; return d; }
        first = false;
        if (code == 4) { reset(); width = 3; prev = -1; d.clears++; continue; }
        if (code == 5) { ended = true; break; }
        Bytes entry;
        // The first code after a clear has no predecessor, so it must be a plain pixel and adds no
        // table entry.
        if (prev < 0) {
            if (code > 3) { d.error = "first code not a pixel"; return d; }
            entry = table[(size_t)code];
        } else if (code < (int)table.size() && (code < 4 || code > 5)) {
            entry = table[(size_t)code];
            // The new entry is the previous string plus the first pixel of this one. At 4096
            // entries the table is full and stays as it is until a clear.
            if (table.size() < 4096) { Bytes e = table[(size_t)prev]; e.push_back(entry[0]); table.push_back(e); }
        } else if (code == (int)table.size()) {
            // The code may name the entry about to be made, whose last pixel must then equal its
            // first. Three pixels of 1 arrive as codes 4, 1, 6: code 6 is not yet in the table and
            // becomes 1, 1.
            entry = table[(size_t)prev];
            entry.push_back(entry[0]);
            table.push_back(entry);
        } else {
            d.error = "code " + std::to_string(code) + " not in table";
            return d;
        }
        // Width grows as soon as the table holds 1 << width entries: after a clear, the third code
        // brings it to 8, and the fourth is read with 4 bits. Changing this moment puts the reader
        // out of step with the stream.
        if (table.size() == (size_t)(1 << width) && width < 12) width++;
        d.indices.insert(d.indices.end(), entry.begin(), entry.end());
        prev = code;
    }
    if (!ended) { d.error = "no end code"; return d; }
    // Less than a byte may follow the end code, as padding to the byte boundary.
    if (data.size() * 8 - bitPos >= 8) { d.error = "bytes after the end code"; return d; }
    if (d.indices.size() != (size_t)w * h) { d.error = "pixel count " + std::to_string(d.indices.size()); return d; }
    // Index 3 decodes without trouble, but no bitmap pixel maps to it.
    for (uint8_t v : d.indices) if (v > 2) { d.error = "index 3"; return d; }
    return d;
}

// Encodes into memory through the file layer.
Bytes encode(const LCDBitmap* b, int* result)
{
    // Each call writes the same name and returns a copy of the bytes. result is what the encoder
    // reported; the file is closed before it is read back.
    FileHandle* f = memfile::openRaw("/out.gif", kFileWrite);
    *result = gif_encodeLZW(f, LCDBitmap_getPixelPlane(b), LCDBitmap_getMaskPlane(b), b->width, b->height,
                            b->rowbytes);
    vx_fileClose(f);
    const std::string& s = memfile::files()["/out.gif"];
    return Bytes(s.begin(), s.end());
}

// The same image coded with literals only (a clear code after every two),
// so a decoder's reading of it needs no LZW table at all.
Bytes literalTwin(const std::vector<uint8_t>& indices, int w, int h)
{
    // Two pixels per clear add one entry, taking the table from 6 to 7, so codes stay 3 bits wide.
    // Pixels 0, 1, 2 become codes 4, 0, 1, 4, 2, 5.
    Bytes out = headerFor(w, h);
    Bytes data;
    uint32_t acc = 0;
    int n = 0;
    auto code = [&](int c) {
        acc |= (uint32_t)c << n;
        n += 3;
        while (n >= 8) { data.push_back((uint8_t)acc); acc >>= 8; n -= 8; }
    };
    for (size_t i = 0; i < indices.size(); i++) {
        if (i % 2 == 0) code(4);
        code(indices[i]);
    }
    code(5);
    if (n > 0) data.push_back((uint8_t)acc);
    // A block's length must fit one byte: 300 bytes of data go out as 255 and 45.
    for (size_t i = 0; i < data.size(); i += 255) {
        size_t len = std::min<size_t>(255, data.size() - i);
        out.push_back((uint8_t)len);
        out.insert(out.end(), data.begin() + (long)i, data.begin() + (long)(i + len));
    }
    out.push_back(0);
    out.push_back(0x3B);
    return out;
}

struct RunResult {
    int status;
    std::string out, err;
};

// Runs through the shell and reads both streams back from files in dir, which the next call
// overwrites. Those paths are put in single quotes, so dir must not contain one. Status is -1 when
// the command did not exit normally.
RunResult run(const std::string& command, const std::string& dir)
{
    std::string o = dir + "/cmd.out", e = dir + "/cmd.err";
    int status = std::system((command + " > '" + o + "' 2> '" + e + "'").c_str());
    RunResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = filetest::readHostFile(o);
    r.err = filetest::readHostFile(e);
    return r;
}

bool haveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " > /dev/null 2>&1").c_str()) == 0;
}

}  // namespace

TEST(GifWriter, HeaderBytesAndTrailerAreExact)
{
    memfile::Scope scope;
    LCDBitmap* b = makeBitmap(300, 2, kRandomMasked, 1);
    int r = 0;
    Bytes f = encode(b, &r);
    EXPECT_EQ(r, 1);
    Bytes head = headerFor(300, 2);
    ASSERT_GT(f.size(), head.size() + 2);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), f.begin()));
    EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF87a");
    EXPECT_EQ(f[28], 0x05);  // transparent colour present
    EXPECT_EQ(f[31], 2);     // transparent index
    EXPECT_EQ(f[f.size() - 2], 0);
    EXPECT_EQ(f.back(), 0x3B);
    LCDBitmap_free(b);
}

TEST(GifWriter, TwinDecodesEverySizeAndFill)
{
    memfile::Scope scope;
    const Fill fills[] = { kRandom, kRandomMasked, kWhite, kBlack, kClear, kStripes, kChecker };
    std::mt19937 rng(3);
    int cases = 0, resets = 0;
    for (int w : { 0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 255, 256, 257, 400 })
        for (int h : { 0, 1, 2, 3, 5, 13, 40 })
            for (Fill fill : fills) {
                // Where just one side is zero there is nothing to fill, so one fill is enough.
                if ((w == 0) != (h == 0) && fill != kRandom) continue;
                LCDBitmap* b = makeBitmap(w, h, fill, (unsigned)rng());
                if (b == nullptr) continue;  // empty sizes without a block
                int r = 0;
                Bytes f = encode(b, &r);
                SCOPED_TRACE(testing::Message() << w << "x" << h << " fill " << fill);
                ASSERT_EQ(r, 1);
                Decoded d = decodeTwin(f, w, h);
                ASSERT_EQ(d.error, "");
                ASSERT_EQ(d.indices, expectedIndices(b));
                // One clear code opens each stream; any beyond it are table resets.
                resets += d.clears - 1;
                cases++;
                LCDBitmap_free(b);
            }
    for (Fill fill : { kRandom, kRandomMasked }) {
        LCDBitmap* b = makeBitmap(400, 240, fill, 77);
        int r = 0;
        Bytes f = encode(b, &r);
        ASSERT_EQ(r, 1);
        Decoded d = decodeTwin(f, 400, 240);
        ASSERT_EQ(d.error, "");
        ASSERT_EQ(d.indices, expectedIndices(b));
        resets += d.clears - 1;
        LCDBitmap_free(b);
    }
    // The loops give 830 cases, or 798 without the 32 empty ones, so the limit holds whether or
    // not empty bitmaps are skipped.
    EXPECT_GT(cases, 700);
    EXPECT_GT(resets, 0);  // large noisy images fill the 4096-code table
}

TEST(GifWriter, RowEndBitsAndRowbytesPaddingAreNotEncoded)
{
    memfile::Scope scope;
    // 5 pixels a row in 4-byte rows: bits 5..31 are set and must not show.
    uint8_t pixels[8] = { 0x57, 0xFF, 0xFF, 0xFF, 0x8F, 0xFF, 0xFF, 0xFF };
    FileHandle* fh = memfile::openRaw("/out.gif", kFileWrite);
    ASSERT_EQ(gif_encodeLZW(fh, pixels, nullptr, 5, 2, 4), 1);
    vx_fileClose(fh);
    const std::string& s = memfile::files()["/out.gif"];
    Decoded d = decodeTwin(Bytes(s.begin(), s.end()), 5, 2);
    ASSERT_EQ(d.error, "");
    // 0x57 begins 0, 1, 0, 1, 0 and 0x8F begins 1, 0, 0, 0, 1; the second row starts at byte 4.
    EXPECT_EQ(d.indices, (std::vector<uint8_t>{ 0, 1, 0, 1, 0, 1, 0, 0, 0, 1 }));
}

TEST(GifWriter, RefusesUnusableArguments)
{
    memfile::Scope scope;
    uint8_t pixels[16] = {};
    FileHandle* fh = memfile::openRaw("/out.gif", kFileWrite);
    EXPECT_EQ(gif_encodeLZW(nullptr, pixels, nullptr, 8, 2, 1), 0);
    EXPECT_EQ(gif_encodeLZW(fh, nullptr, nullptr, 8, 2, 1), 0);
    EXPECT_EQ(gif_encodeLZW(fh, pixels, nullptr, -1, 2, 1), 0);
    EXPECT_EQ(gif_encodeLZW(fh, pixels, nullptr, 8, -2, 1), 0);
    EXPECT_EQ(gif_encodeLZW(fh, pixels, nullptr, 9, 2, 1), 0);  // rows shorter than the width
    // 70000 exceeds the format's 16-bit width, and 9000 bytes a row are enough for it, so the
    // width alone causes the refusal.
    EXPECT_EQ(gif_encodeLZW(fh, pixels, nullptr, 70000, 1, 9000), 0);
    vx_fileClose(fh);
    EXPECT_EQ(memfile::files()["/out.gif"].size(), 0u);
}

// Every write checked: a disk that fills after any number of bytes gives 0.
TEST(GifWriter, EveryFailedWriteIsReported)
{
    memfile::Scope scope;
    LCDBitmap* b = makeBitmap(90, 30, kRandomMasked, 9);
    int r = 0;
    size_t full = encode(b, &r).size();
    ASSERT_EQ(r, 1);
    ASSERT_GT(full, 600u);  // several 255-byte blocks
    // Trying each shorter length puts the failure at every byte of the file once: header, block
    // lengths, data and trailer.
    for (size_t budget = 0; budget < full; budget++) {
        memfile::writeBudget() = (long)budget;
        encode(b, &r);
        ASSERT_EQ(r, 0) << "budget " << budget;
    }
    memfile::writeBudget() = (long)full;
    encode(b, &r);
    EXPECT_EQ(r, 1);
    memfile::writeBudget() = -1;
    memfile::failFlush() = true;  // all bytes taken, but they never reach the disk
    encode(b, &r);
    EXPECT_EQ(r, 0);
    LCDBitmap_free(b);
}

class GifExternal : public filetest::TempDisk {};

// The mandatory check against decoders we did not write.
TEST_F(GifExternal, DecodersReadBackTheSamePixels)
{
    // A missing tool fails the test rather than skipping it.
    for (const char* tool : { "gifsicle", "gifdiff", "convert" })
        ASSERT_TRUE(haveTool(tool)) << tool << " is missing: run scripts/setup";
    struct Case {
        int w, h;
        Fill fill;
    };
    const Case cases[] = {
        { 1, 1, kRandom },   { 1, 1, kClear },      { 7, 1, kRandomMasked }, { 8, 1, kWhite },
        { 9, 2, kRandomMasked }, { 1, 9, kChecker }, { 15, 3, kStripes },    { 16, 16, kRandomMasked },
        { 17, 5, kBlack },   { 31, 1, kRandom },    { 32, 2, kChecker },     { 33, 3, kRandomMasked },
        { 255, 1, kRandom }, { 256, 2, kRandomMasked }, { 257, 3, kStripes }, { 400, 240, kRandomMasked },
        { 400, 240, kWhite }, { 1000, 3, kRandom },  { 3, 700, kRandomMasked }, { 64, 64, kClear },
    };
    std::string dir = gameData();
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " fill " << c.fill);
        LCDBitmap* b = makeBitmap(c.w, c.h, c.fill, (unsigned)(100 + index));
        std::string name = "shot" + std::to_string(index++) + ".gif";
        ASSERT_EQ(vx_saveBitmap(b, name.c_str(), 0), 1);
        std::string path = dir + name;
        std::vector<uint8_t> want = expectedIndices(b);

        // gifsicle: the structure, read without complaint.
        RunResult info = run("gifsicle --info '" + path + "'", top);
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(info.err, "");
        EXPECT_NE(info.out.find("logical screen " + std::to_string(c.w) + "x" + std::to_string(c.h)),
                  std::string::npos) << info.out;
        EXPECT_NE(info.out.find("transparent 2"), std::string::npos) << info.out;

        // ImageMagick: every pixel, transparent ones with alpha 0.
        std::string raw = top + "/im.rgba";
        RunResult im = run("convert '" + path + "' -depth 8 'rgba:" + raw + "'", top);
        ASSERT_EQ(im.status, 0) << im.err;
        std::string px = filetest::readHostFile(raw);
        ASSERT_EQ(px.size(), want.size() * 4);
        for (size_t i = 0; i < want.size(); i++) {
            uint8_t r = (uint8_t)px[4 * i], g = (uint8_t)px[4 * i + 1], bl = (uint8_t)px[4 * i + 2],
                    a = (uint8_t)px[4 * i + 3];
            // The colour under a transparent pixel is left open; only its alpha counts.
            if (want[i] == 2)
                ASSERT_EQ(a, 0) << "pixel " << i;
            else
                ASSERT_TRUE(a == 255 && r == g && g == bl && r == (want[i] ? 255 : 0))
                    << "pixel " << i << " want " << (int)want[i] << " got " << (int)r << "," << (int)a;
        }

        // gifsicle's own decoder: same appearance as the literal-coded twin.
        std::string twin = top + "/twin.gif";
        Bytes t = literalTwin(want, c.w, c.h);
        filetest::writeHostFile(twin, std::string(t.begin(), t.end()));
        RunResult same = run("gifdiff '" + path + "' '" + twin + "'", top);
        EXPECT_EQ(same.status, 0) << same.out << same.err;
        LCDBitmap_free(b);
    }
}

// gifdiff really compares pixels: one changed pixel is a difference.
TEST_F(GifExternal, GifdiffSeesOneChangedPixel)
{
    ASSERT_TRUE(haveTool("gifdiff")) << "gifdiff is missing: run scripts/setup";
    LCDBitmap* b = makeBitmap(20, 10, kRandomMasked, 5);
    ASSERT_EQ(vx_saveBitmap(b, "one.gif", 0), 1);
    std::vector<uint8_t> want = expectedIndices(b);
    // Index 57 is row 2, column 17. Every starting value changes: 0 becomes 1, while 1 and 2
    // become 0.
    want[57] = want[57] == 0 ? 1 : 0;
    Bytes t = literalTwin(want, 20, 10);
    filetest::writeHostFile(top + "/twin.gif", std::string(t.begin(), t.end()));
    RunResult diff = run("gifdiff '" + gameData() + "one.gif' '" + top + "/twin.gif'", top);
    // gifdiff exits with 1 for a difference and 2 for trouble, so the exact status shows that both
    // files were read.
    EXPECT_EQ(diff.status, 1) << diff.out << diff.err;
    LCDBitmap_free(b);
}
