// The compiled-asset reader over a temporary disk, with fixtures written
// here in the container layout: "Vantorix", a kind text, a u32 value, and
// a body that is stored or zlib-compressed behind a 16-byte prefix.
#include <string.h>
#include <zlib.h>

#include "foundation/file_test_support.h"
#include "foundation/allocator.h"
#include "foundation/asset_reader.h"
#include "graphics/bitmap_file.h"
#include "foundation/buffer_origin.h"
#include "foundation/compressed_reader.h"
#include "foundation/sdk_version.h"

using namespace filetest;

namespace {

// Writes the low byte first and drops everything above 16 bits, so 0x1234 becomes 34 12. The
// fixtures are little-endian on whatever host builds them.
void put16(std::string& s, uint32_t v)
{
    s += (char)(v & 0xFF);
    s += (char)((v >> 8) & 0xFF);
}
// The low half goes out before the high half, which keeps the whole value little-endian:
// 0x80000000 becomes 00 00 00 80.
void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// The fields of one bitmap block before it is packed. The defaults make the smallest sound image,
// 8 pixels in 1 byte a row and 2 rows, so a test changes just the field it is about.
struct Img {
    int width = 8, height = 2, rowbytes = 1;
    int left = 0, right = 0, top = 0, bottom = 0;
    int flags = 0;
    std::string planes; // empty: made from a pattern
    int extra = 0;      // bytes more (positive) or fewer (negative) than the block size
};

// Size a block must have: a 16-byte header, the pixel plane, the mask plane if there is one, then
// a pad that depends on the row length. Row length 1 with height 20 gives 20 + 3 + 16 = 39.
uint32_t blockSizeOf(int rowbytes, int height, bool mask)
{
    uint32_t planes = (uint32_t)(rowbytes * height * (mask ? 2 : 1));
    uint32_t pad = (4 - rowbytes % 4) % 4;
    // Small images share a floor of 32 bytes. The default image has 2 plane bytes and 3 of pad,
    // which would make 21, but its block is 32 long.
    return planes + pad <= 16 ? 32 : 16 + planes + pad;
}

// Packs an image in block order: seven 16-bit fields fill bytes 0 to 13, the flags are byte 14, a
// zero is byte 15, and the planes start at byte 16. Nothing is checked here, so a test can build
// blocks that break the rules.
std::string bitmapBlock(const Img& im)
{
    std::string s;
    for (int v : { im.width, im.height, im.rowbytes, im.left, im.right, im.top, im.bottom })
        put16(s, (uint32_t)v);
    s += (char)im.flags;
    s += '\0';
    bool mask = im.flags & kBitmapHasMask;
    std::string planes = im.planes;
    // The step of 37 is odd, so the pattern does not repeat within 256 bytes and a shifted or
    // misplaced plane shows up in a memcmp.
    if (planes.empty())
        for (int i = 0; i < im.rowbytes * im.height * (mask ? 2 : 1); i++)
            planes += (char)(i * 37 + 11);
    s += planes;
    uint32_t size = blockSizeOf(im.rowbytes, im.height, mask);
    // Zero-fills up to the block size, or cuts when extra is negative. An extra of -1 on a 39-byte
    // block leaves 38.
    s.resize(size + im.extra, '\0');
    return s;
}

// Packs cells into a table: 16-bit count and columns, one 32-bit end offset for each cell, then
// the cells back to back. Offsets count from the first cell, not from the start of the table, so
// cells of 32 and 39 bytes have ends 32 and 71.
std::string tableBlock(const std::vector<std::string>& cells, int columns)
{
    std::string s;
    put16(s, (uint32_t)cells.size());
    put16(s, (uint32_t)columns);
    uint32_t end = 0;
    for (const std::string& c : cells) {
        end += (uint32_t)c.size();
        put32(s, end);
    }
    for (const std::string& c : cells)
        s += c;
    return s;
}

// Puts the 16-byte file header before a body: 8 bytes of name, 4 of kind and 4 of value. The kind
// must be four characters with its leading space, as in " IMG", or the value lands at the wrong
// offset.
std::string asset(const char* kind, uint32_t value, const std::string& body)
{
    std::string s = "Vantorix";
    s += kind;
    put32(s, value);
    return s + body;
}

// Builds a file with bit 31 of the value set to mark compression. Its body is four 32-bit words,
// the inflated size and then a, b and c, followed by the zlib stream. A claimed size of zero or
// more replaces the true one, which lets a test lie about it.
std::string compressedAsset(const char* kind, uint32_t value, const std::string& body, uint32_t a, uint32_t b,
                            uint32_t c, int64_t claimed = -1)
{
    uLongf n = compressBound(body.size());
    std::string z(n, '\0');
    compress2((Bytef*)z.data(), &n, (const Bytef*)body.data(), body.size(), 9);
    // The buffer was sized for zlib's worst case. Without this cut, unused zero bytes would follow
    // the stream in the file.
    z.resize(n);
    std::string prefix;
    put32(prefix, claimed < 0 ? (uint32_t)body.size() : (uint32_t)claimed);
    put32(prefix, a);
    put32(prefix, b);
    put32(prefix, c);
    return asset(kind, value | 0x80000000u, prefix + z);
}

// Fixture files go into the bundle directory with put(), and the tests then ask the reader for
// them by names relative to that directory.
class AssetReader : public TempDisk {
protected:
    std::string bundle() const { return disk + "Games/A.vxx/"; }
    void put(const std::string& name, const std::string& bytes) { writeHostFile(bundle() + name, bytes); }
    // The reader's error text may be null; it becomes an empty string here because building a
    // std::string from null is undefined.
    std::string error() const { return vx_getReadError() ? vx_getReadError() : ""; }
};

TEST_F(AssetReader, CompiledNamesAreTriedFirst)
{
    mkdir((bundle() + "images").c_str(), 0777);
    std::string img = bitmapBlock(Img{});
    put("images/ship.vxi", asset(" IMG", 0, img));
    // Has no container header, so the load below can succeed only by choosing ship.vxi over the
    // name that was asked for.
    put("images/ship.png", "\x89PNG not compiled");
    int size = 0;
    void* b = vx_loadDataAtPath("images/ship.png", kAssetImage, &size);
    ASSERT_NE(b, nullptr) << error();
    EXPECT_EQ(size, (int)img.size());
    EXPECT_EQ(memcmp(b, img.data(), img.size()), 0);
    char origin[300];
    // The buffer remembers the file that was really opened, not the requested name.
    ASSERT_EQ(GetBufferOrigin(b, origin, sizeof origin), 1);
    EXPECT_STREQ(origin, "images/ship.vxi");
    vx_free(b);
    // No extension, the compiled one, upper case and another image type all lead to the same
    // compiled file.
    for (const char* name : { "images/ship", "images/ship.vxi", "images/ship.PNG", "images/ship.gif" }) {
        b = vx_loadDataAtPath(name, kAssetImage, &size);
        EXPECT_NE(b, nullptr) << name << ": " << error();
        vx_free(b);
    }
    // With the compiled file gone the reader falls back to the .png itself, and fails on its
    // header rather than with "not found".
    remove((bundle() + "images/ship.vxi").c_str());
    EXPECT_EQ(vx_loadDataAtPath("images/ship.png", kAssetImage, &size), nullptr);
    EXPECT_EQ(error(), "wrong file type: no header");
    void* buf = nullptr;
    EXPECT_EQ(vx_loadDataAtPathIntoBuffer("images/none.png", kAssetImage, &buf, &size), kAssetNotFound);
    EXPECT_EQ(error(), "file images/none.png not found: No such file");
    // A null path is reported as a missing file; it must not be dereferenced.
    EXPECT_EQ(vx_loadDataAtPathIntoBuffer(nullptr, kAssetImage, &buf, &size), kAssetNotFound);
}

TEST_F(AssetReader, HeaderChecks)
{
    // A table kind inside a file with the image extension: the kind text in the header decides,
    // not the name.
    put("t.vxi", asset(" IMT", 0, bitmapBlock(Img{})));
    void* buf = nullptr;
    int size = 0;
    EXPECT_EQ(vx_loadDataAtPathIntoBuffer("t", kAssetImage, &buf, &size), kAssetWrongHeader);
    EXPECT_EQ(error(), "wrong file type: was expecting 2");
    // Bit 30 is a flag apart from the value and bit 31 is clear, so 0x4000002A must split into
    // value 0x2A, flag 1 and compressed 0.
    put("h", asset(" IMG", 0x4000002Au, ""));
    for (int kind : { 0, 4, 8, 11 }) {
        FileHandle* f = vx_fileOpen("h", kFileReadBundle);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(vx_readAssetHeader(f, kind, nullptr, nullptr, nullptr), kAssetWrongHeader);
        EXPECT_EQ(error(), "wrong file type: was expecting " + std::to_string(kind));
        vx_fileClose(f);
    }
    FileHandle* f = vx_fileOpen("h", kFileReadBundle);
    uint32_t value = 0;
    // Both start at 5, a result the reader never gives here, so an output left unwritten would be
    // noticed.
    int compressed = 5, flag = 5;
    EXPECT_EQ(vx_readAssetHeader(f, kAssetImage, &value, &compressed, &flag), kAssetOK);
    EXPECT_EQ(value, 0x2Au);
    EXPECT_EQ(compressed, 0);
    EXPECT_EQ(flag, 1);
    vx_fileClose(f);
    // Six bytes cannot hold even the 8-byte name, and a short read must give the same error as a
    // wrong name.
    put("short", "Vantor");
    f = vx_fileOpen("short", kFileReadBundle);
    EXPECT_EQ(vx_readAssetHeader(f, kAssetImage, nullptr, nullptr, nullptr), kAssetWrongHeader);
    EXPECT_EQ(error(), "wrong file type: no header");
    vx_fileClose(f);
}

TEST_F(AssetReader, AudioGetsItsRecordAndCallersBufferMustFit)
{
    std::string pcm(1000, 'p');
    uint32_t value = (2u << 24) | 22050;
    put("s.vxa", asset(" AUD", value, pcm));
    // A buffer of exactly the sample size is too small, since 44 bytes of record go before the
    // samples: 1000 + 44 = 1044.
    std::vector<char> small(1000);
    void* buf = small.data();
    int size = (int)small.size();
    EXPECT_EQ(vx_loadDataAtPathIntoBuffer("s.wav", kAssetAudio, &buf, &size), kAssetBufferTooSmall);
    EXPECT_EQ(error(), "buffer too small, 1044 bytes needed");
    // A null buffer asks the reader to allocate, and the result is then released with vx_free. A
    // non-null one is the caller's, with its capacity passed in size.
    buf = nullptr;
    ASSERT_EQ(vx_loadDataAtPathIntoBuffer("s.aiff", kAssetAudio, &buf, &size), kAssetOK) << error();
    // The reported size counts the samples alone, although they start 44 bytes into the buffer.
    EXPECT_EQ(size, 1000);
    EXPECT_EQ(memcmp((char*)buf + 44, pcm.data(), pcm.size()), 0);
    vx_free(buf);
}

TEST_F(AssetReader, RawFilesKeepTheirLastBytes)
{
    // Nineteen bytes, not a multiple of 4 or 8, so a reader that rounds down to whole words would
    // lose the tail.
    put("data.bin", "0123456789abcdefXYZ");
    int size = 0;
    void* b = vx_loadDataAtPath("data.bin", kAssetRaw, &size);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(size, 19);
    EXPECT_EQ(std::string((char*)b, 19), "0123456789abcdefXYZ");
    vx_free(b);
    put("empty.bin", "");
    b = vx_loadDataAtPath("empty.bin", kAssetRaw, &size);
    // An empty file still gives a buffer, because a null return means failure.
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(size, 0);
    vx_free(b);
}

TEST_F(AssetReader, StringsAndFontsGetTheirPrefix)
{
    put("en.vxs", asset(" STR", 0, "strings"));
    int size = 0;
    void* b = vx_loadDataAtPath("en.vxs", kAssetStrings, &size);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string((char*)b, 7), "strings");
    vx_free(b);
    // The smallest valid font: four header bytes and empty page masks.
    put("f.vft", asset(" FNT", 0, std::string("\0\x0a\0\0", 4) + std::string(64, '\0')));
    b = vx_loadDataAtPath("f", kAssetFont, &size);
    ASSERT_NE(b, nullptr) << error();
    // The size is that of the font data, 4 + 64 bytes, without the 32-byte record in front of it.
    EXPECT_EQ(size, 68);
    uint8_t* rec = (uint8_t*)b;
    void* data;
    memcpy(&data, rec + 16, sizeof data);
    // The record points to data inside its own allocation, so the single vx_free below releases
    // both.
    EXPECT_EQ(data, rec + 32);
    EXPECT_EQ(rec[11] & 0x40, 0x40);
    vx_free(b);
    put("e.vft", asset(" FNT", 0, ""));  // nothing the lookups could read
    EXPECT_EQ(vx_loadDataAtPath("e", kAssetFont, &size), nullptr);
    EXPECT_EQ(error(), "invalid font data");
}

TEST_F(AssetReader, CompressedBodies)
{
    // 40 pixels fill 5 bytes a row, so the block is 16 + 150 + 3 = 169 bytes.
    Img im;
    im.width = 40;
    im.height = 30;
    im.rowbytes = 5;
    std::string body = bitmapBlock(im);
    put("c.vxi", compressedAsset(" IMG", 0, body, 40, 30, 0));
    int size = 0;
    void* b = vx_loadDataAtPath("c", kAssetImage, &size);
    ASSERT_NE(b, nullptr) << error();
    EXPECT_EQ(size, (int)body.size());
    EXPECT_EQ(memcmp(b, body.data(), body.size()), 0);
    vx_free(b);

    // Each case damages one part of a compressed file. The file header and the prefix take 32
    // bytes together, so a cut at 50 leaves 18 bytes of stream, while a cut at 20 leaves just 4
    // bytes of prefix and fails before any inflating. The garbage case claims 16 bytes of output
    // from a stream that is not zlib data.
    struct Case {
        const char* what;
        std::string file;
        int result;
        const char* text;
    } cases[] = {
        { "claims more", compressedAsset(" IMG", 0, body, 0, 0, 0, (int64_t)body.size() + 8), kAssetZlibFailure,
          "vx_readCompressedBlock: inflate() failed, buffer error" },
        { "claims less", compressedAsset(" IMG", 0, body, 0, 0, 0, (int64_t)body.size() - 8), kAssetZlibFailure,
          "vx_readCompressedBlock: inflate() failed" },
        { "claims the impossible", compressedAsset(" IMG", 0, body, 0, 0, 0, 0x7FFFFFF0), kAssetZlibFailure,
          "vx_readCompressedBlock: inflate() failed" },
        { "truncated stream", compressedAsset(" IMG", 0, body, 0, 0, 0).substr(0, 50), kAssetZlibFailure,
          "vx_readCompressedBlock: inflate() failed" },
        { "prefix cut", compressedAsset(" IMG", 0, body, 0, 0, 0).substr(0, 20), kAssetReadError, "read error: " },
        { "garbage stream", asset(" IMG", 0x80000000u, std::string("\x10\x00\x00\x00", 4) + std::string(40, 'g')),
          kAssetZlibFailure, "vx_readCompressedBlock inflate failed, " },
    };
    for (const Case& c : cases) {
        put("bad.vxi", c.file);
        void* buf = nullptr;
        EXPECT_EQ(vx_loadDataAtPathIntoBuffer("bad", kAssetImage, &buf, &size), c.result) << c.what;
        // Compares the start of the message alone, since some of the expected texts stop before
        // the detail that follows.
        EXPECT_EQ(error().rfind(c.text, 0), 0u) << c.what << ": " << error();
        // Checked after each case, because an early return on failure is where a file handle could
        // stay open.
        EXPECT_EQ(simfs_getOpenFileCount(), 0) << c.what;
    }
}

TEST_F(AssetReader, ImageValidation)
{
    // Starts from the default image and applies one change, so each row of the table differs from
    // a valid block just by what its name says.
    auto with = [](auto change) {
        Img im;
        change(im);
        return bitmapBlock(im);
    };
    // The mask case with extra -20 is 16 + 40 + 3 - 20 = 39 bytes, exactly right for the same
    // image without a mask, so it is refused only if the mask flag counts towards the size. Height
    // 20 is used because smaller images would fall under the 32-byte floor.
    struct Case {
        const char* what;
        std::string block;
        int valid;
    } cases[] = {
        { "plain", with([](Img&) {}), 1 },
        { "with mask", with([](Img& i) { i.flags = kBitmapHasMask | kBitmapMaskSpace; }), 1 },
        { "wide rows", with([](Img& i) { i.rowbytes = 4; }), 1 },
        { "margins", with([](Img& i) { i.left = 16; i.right = 3; i.top = 5; }), 1 },
        // 10 pixels need 2 bytes a row: 1 would let every blit overread.
        { "rowbytes short", with([](Img& i) { i.width = 10; }), 0 },
        { "left margin not a multiple of 8", with([](Img& i) { i.left = 3; }), 0 },
        { "block shorter than its size", with([](Img& i) { i.height = 20; i.extra = -1; }), 0 },
        { "mask plane missing", with([](Img& i) { i.height = 20; i.extra = -20; i.flags = kBitmapHasMask; }), 0 },
        { "plane pointers", with([](Img& i) { i.flags = kBitmapExternalPlanes; }), 0 },
        { "owned planes", with([](Img& i) { i.flags = kBitmapOwnsPlanes; }), 0 },
        { "header only", std::string(10, '\0'), 0 },
    };
    for (Case& c : cases) {
        EXPECT_EQ(vx_validateImageData(c.block.data(), (int)c.block.size(), kAssetImage), c.valid) << c.what;
        // The same block goes through the loader too, which must agree with the direct call and
        // turn a refusal into an error.
        put("v.vxi", asset(" IMG", 0, c.block));
        int size = 0;
        void* b = vx_loadDataAtPath("v", kAssetImage, &size);
        EXPECT_EQ(b != nullptr, c.valid == 1) << c.what;
        if (b == nullptr) {
            EXPECT_EQ(error(), "invalid data") << c.what;
        }
        // Refused blocks reach this call with a null pointer.
        vx_free(b);
    }
    // Kinds other than images pass without a look at the data, even when it is null.
    EXPECT_EQ(vx_validateImageData(nullptr, 0, kAssetStrings), 1);
}

TEST_F(AssetReader, ImageTableValidation)
{
    std::string a = bitmapBlock(Img{});
    Img tall;
    tall.height = 20;
    std::string b = bitmapBlock(tall);
    // Cells of 32 and 39 bytes. Seven columns are more than the two cells, which sets up the
    // correction below.
    std::string ok = tableBlock({ a, b }, 7);
    EXPECT_EQ(vx_validateImageData(ok.data(), (int)ok.size(), kAssetImageTable), 1);
    // The validator writes into the buffer it checks, so ok holds 2 columns from here on, as do
    // the copy and the file made from it later.
    EXPECT_EQ(ok[2], 2); // columns lowered to the count
    std::string shortCell = tableBlock({ a, b.substr(0, b.size() - 4) }, 1);
    EXPECT_EQ(vx_validateImageData(shortCell.data(), (int)shortCell.size(), kAssetImageTable), 0);
    // Cells of 1.1.0 games may end 3 bytes early (pad only), never more.
    std::string early = tableBlock({ a, b.substr(0, b.size() - 3) }, 1);
    // The version is a global that relaxes the size rule. The second cell is 36 bytes here, 16 +
    // 20 with no pad, and every plane byte is still present.
    vx_gameSDKVersion = 10100;
    EXPECT_EQ(vx_validateImageData(early.data(), (int)early.size(), kAssetImageTable), 1);
    // 34 bytes: the cut goes through the pad and takes 2 bytes of the plane.
    std::string planesOut = tableBlock({ a, b.substr(0, b.size() - 5) }, 1);
    EXPECT_EQ(vx_validateImageData(planesOut.data(), (int)planesOut.size(), kAssetImageTable), 0);
    // Put back before the next check, which expects the same early cell to be refused, and so that
    // later tests do not inherit the looser rule.
    vx_gameSDKVersion = 0;
    EXPECT_EQ(vx_validateImageData(early.data(), (int)early.size(), kAssetImageTable), 0);
    // Cells get the image rules: a short row in the second cell.
    Img bad;
    bad.width = 10;
    std::string badRows = tableBlock({ a, bitmapBlock(bad) }, 1);
    EXPECT_EQ(vx_validateImageData(badRows.data(), (int)badRows.size(), kAssetImageTable), 0);
    // Offsets that go backwards, a size that is not the table's, a cut head.
    std::string back = ok;
    // Byte 4 is the low byte of the first end offset: 32 becomes 100, past the second end of 71.
    back[4] = 100;
    EXPECT_EQ(vx_validateImageData(back.data(), (int)back.size(), kAssetImageTable), 0);
    // Cells that claim more than the whole table holds, while the last
    // offset still matches the size (found by the fuzzer).
    std::string past = tableBlock({ a, a, a }, 1);
    past[5] = 0x08; // ends 0x820, 0x940, 96
    past[9] = 0x09;
    EXPECT_EQ(vx_validateImageData(past.data(), (int)past.size(), kAssetImageTable), 0);
    EXPECT_EQ(vx_validateImageData(ok.data(), (int)ok.size() - 1, kAssetImageTable), 0);
    // Six bytes stop in the middle of the first offset, so the count of 2 must not be trusted to
    // read the rest.
    EXPECT_EQ(vx_validateImageData(ok.data(), 6, kAssetImageTable), 0);
    // A table of no cells is just its 4-byte head, and is valid.
    std::string none = tableBlock({}, 0);
    EXPECT_EQ(vx_validateImageData(none.data(), (int)none.size(), kAssetImageTable), 1);

    put("t.vxt", asset(" IMT", 0, ok));
    int size = 0;
    void* t = vx_loadDataAtPath("t.png", kAssetImageTable, &size);
    ASSERT_NE(t, nullptr) << error();
    EXPECT_EQ(size, (int)ok.size());
    vx_free(t);
}

// A target table laid out as the graphics code makes them: count, columns,
// end offsets of (entry + 16) bytes each, unfilled entries 0xFF.
std::vector<uint8_t> emptyTable(int count, int entry)
{
    // Each cell gets 16 bytes on top of entry, so entry 16 makes cells of 32 bytes and entry 32
    // makes cells of 48.
    int step = entry + 16;
    std::vector<uint8_t> t(4 + 4 * count + (size_t)step * count + 16, 0);
    t[0] = (uint8_t)count;
    t[2] = (uint8_t)count;
    for (int i = 0; i < count; i++) {
        uint32_t e = (uint32_t)((i + 1) * step);
        memcpy(&t[4 + 4 * i], &e, 4);
        // Covers the width and height of the cell's header. Tests read the first byte to see
        // whether a cell was filled.
        memset(&t[4 + 4 * count + (size_t)i * step], 0xFF, 4);
    }
    return t;
}

// Finds a cell by its offsets, as a cell starts where the one before it ends and the first starts
// at 0. The pointer goes into t and is good only as long as t is neither resized nor destroyed.
const uint8_t* cellOf(const std::vector<uint8_t>& t, int i)
{
    uint32_t count = t[0] | t[1] << 8;
    uint32_t start = 0;
    if (i > 0)
        memcpy(&start, &t[4 + 4 * (i - 1)], 4);
    return &t[4 + 4 * count + start];
}

TEST_F(AssetReader, ImageTablesLoadIntoExistingTables)
{
    Img a;
    Img wide; // 8 pixels stored with 4 bytes a row: packed to 1 on load
    wide.rowbytes = 4;
    wide.height = 3;
    wide.planes = std::string("\x11\x12\x13\x14\x21\x22\x23\x24\x31\x32\x33\x34", 12);
    // Both blocks are 32 bytes; the wide one has 12 plane bytes and no pad, which is still under
    // the floor.
    std::string cells = tableBlock({ bitmapBlock(a), bitmapBlock(wide) }, 1);
    for (bool compressed : { false, true }) {
        // The last prefix word carries the frame count, 2, for the compressed table.
        std::string file = compressed ? compressedAsset(" IMT", 0, cells, 0, 0, 2) : asset(" IMT", 0, cells);
        put("grid.vxt", file);
        std::vector<uint8_t> t = emptyTable(3, 32);
        // Returns the number of frames loaded. The target may have more cells than the file: here
        // 3 for 2 frames.
        ASSERT_EQ(loadImageIntoBuffer("grid", (LCDBitmapTable*)t.data(), 3), 2) << error();
        EXPECT_EQ(t[2], 1); // columns from the file
        // 18 bytes are the 16-byte header and the two rows of the plane; what follows is padding.
        EXPECT_EQ(memcmp(cellOf(t, 0), bitmapBlock(a).data(), 18), 0);
        const uint8_t* c = cellOf(t, 1);
        EXPECT_EQ(c[4], 1); // rowbytes packed
        // Packing keeps the first byte of each 4-byte row, enough for 8 pixels, and closes the
        // gaps between rows.
        EXPECT_EQ(std::string((const char*)c + 16, 3), "\x11\x21\x31");
        EXPECT_EQ(cellOf(t, 2)[0], 0xFF); // untouched
        EXPECT_EQ(simfs_getOpenFileCount(), 0);

        // One cell for two frames: the whole load is refused with 0, rather than filling what
        // fits.
        std::vector<uint8_t> two = emptyTable(1, 32);
        EXPECT_EQ(loadImageIntoBuffer("grid", (LCDBitmapTable*)two.data(), 1), 0);
        EXPECT_EQ(error(), "loaded image table has more frames (2) than allocated buffer (1)");
    }
    Img big;
    // The block needs 16 + 100 + 3 = 119 bytes, against a cell of 16 + 16 = 32.
    big.height = 100;
    put("big.vxt", asset(" IMT", 0, tableBlock({ bitmapBlock(big) }, 1)));
    std::vector<uint8_t> t = emptyTable(1, 16);
    EXPECT_EQ(loadImageIntoBuffer("big", (LCDBitmapTable*)t.data(), 1), 0);
    EXPECT_EQ(error(), "loaded image table frame #1 needs 119 bytes, only 32 were allocated");
    // A cell that fails the image rules leaves its target cell as it was.
    Img bad;
    // 12 pixels need 2 bytes a row and the block has 1.
    bad.width = 12;
    put("bad.vxt", asset(" IMT", 0, tableBlock({ bitmapBlock(bad) }, 1)));
    t = emptyTable(1, 32);
    EXPECT_EQ(loadImageIntoBuffer("bad", (LCDBitmapTable*)t.data(), 1), 0);
    EXPECT_EQ(cellOf(t, 0)[0], 0xFF);
    // A single image under the table extension is refused by its kind, though its block is valid.
    put("img.vxt", asset(" IMG", 0, bitmapBlock(a)));
    EXPECT_EQ(loadImageIntoBuffer("img", (LCDBitmapTable*)t.data(), 1), 0);
    EXPECT_EQ(loadImageIntoBuffer("none", (LCDBitmapTable*)t.data(), 1), 0);
    EXPECT_EQ(error(), "file none not found: No such file");
}

TEST_F(AssetReader, DrawnSizeWithoutLoading)
{
    Img im;
    im.width = 16;
    im.height = 4;
    im.rowbytes = 2;
    im.left = 8;
    im.right = 2;
    im.top = 1;
    im.bottom = 3;
    put("p.vxi", asset(" IMG", 0, bitmapBlock(im)));
    int w = 0, h = 0, c = 5;
    ASSERT_EQ(vx_openImageAsset("p.png", &w, &h, &c), 1);
    // The drawn size includes the margins: 8 + 16 + 2 = 26 wide and 1 + 4 + 3 = 8 high.
    EXPECT_EQ(w, 26);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(c, 0);
    // For a compressed file the prefix carries the drawn size, 26 by 8, so it can be known without
    // inflating the body.
    put("q.vxi", compressedAsset(" IMG", 0, bitmapBlock(im), 26, 8, 0));
    ASSERT_EQ(vx_openImageAsset("q.gif", &w, &h, &c), 1);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(w, 26);
    // Unlike vx_loadDataAtPath, which accepted ship.PNG, this call does not match an upper-case
    // extension.
    EXPECT_EQ(vx_openImageAsset("q.GIF", &w, &h, &c), 0); // exact case here
    EXPECT_EQ(vx_openImageAsset("none", &w, &h, &c), 0);
}

TEST_F(AssetReader, SavedBitmapsLoadBack)
{
    LCDBitmap* b = LCDBitmap_newWithData(nullptr, nullptr, 400, 240, 52); // screen rows
    ASSERT_NE(b, nullptr);
    LCDBitmap_getPixelPlane(b)[7] = 0x5A;
    ASSERT_EQ(vx_saveBitmap(b, "shots/screen.vxi", 0), 1);
    // 16 bytes of file header, 16 of block header and 52 * 240 = 12480 of pixels; rows of 52 bytes
    // need no pad.
    EXPECT_EQ(readHostFile(gameData() + "shots/screen.vxi").size(), 12512u);
    int size = 0;
    void* loaded = vx_loadDataAtPath("shots/screen", kAssetImage, &size);
    ASSERT_NE(loaded, nullptr) << error();
    // Byte 7 of the plane comes back after the 16-byte block header, which the loaded buffer
    // starts with.
    EXPECT_EQ(((uint8_t*)loaded)[16 + 7], 0x5A);
    vx_free(loaded);
    LCDBitmap_free(b);

    // Planes held by pointer: written inline, with the block's pad, so the
    // file loads back as an image of its own size.
    std::vector<uint8_t> pixels(3 * 5, 0xA5), mask(3 * 5, 0xFF);
    // The bitmap uses these vectors by pointer, so they must outlive its last use. 20 pixels need
    // 3 bytes a row.
    b = LCDBitmap_newWithExternalData(pixels.data(), mask.data(), 20, 5, 3);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(vx_saveBitmap(b, "/Shared/ext.vxi", 0), 1);
    // Saving must not alter the bitmap in memory: it still refers to the outside planes.
    EXPECT_EQ(b->flags & kBitmapExternalPlanes, kBitmapExternalPlanes);
    std::string file = readHostFile(disk + "Shared/ext.vxi");
    // File header, block header, two planes of 15 bytes and 1 byte of pad for rows of 3: 63 in
    // all.
    ASSERT_EQ(file.size(), 16u + 16 + 30 + 1);
    // Byte 14 of the block is its flags. Both bits must be cleared in the file, because the image
    // rules refuse a block that has either.
    EXPECT_EQ(file[16 + 14] & (kBitmapExternalPlanes | kBitmapOwnsPlanes), 0);
    loaded = vx_loadDataAtPath("/Shared/ext", kAssetImage, &size);
    ASSERT_NE(loaded, nullptr) << error();
    vx_free(loaded);
    // GIF names go to the GIF writer (its result is returned).
    int gif = vx_saveBitmap(b, "/Shared/ext.gif", 0);
    EXPECT_TRUE(gif == 0 || gif == 1);
    LCDBitmap_free(b);
    EXPECT_EQ(simfs_getOpenFileCount(), 0);
}

} // namespace
