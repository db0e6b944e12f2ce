// Compiled-asset reader. Sizes come from the file (its length, or the
// 16-byte prefix of a compressed body) and are checked against what is
// actually there before anything is allocated or read; images and image
// tables are validated before a blitter can see them: planes inside their
// block, rowbytes covering the width, no plane pointers taken from a file.
#include "foundation/asset_reader.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "foundation/allocator.h"
#include "foundation/buffer_origin.h"
#include "foundation/compressed_reader.h"
#include "foundation/platform.h"
#include "foundation/sdk_version.h"

// Checks of the layers above (fonts, sound) and the catalog test of the
// system, installed at start; unset, a check passes and a game is no catalog app.
static vx_AssetCheck assetChecks[kAssetRaw + 1];
static int (*catalogAppHook)(void);

// A kind outside the table is ignored. A null check takes the installed one out again, and that
// kind then passes.
extern "C" void vx_setAssetCheck(int kind, vx_AssetCheck check)
{
    if (kind >= 0 && kind <= kAssetRaw)
        assetChecks[kind] = check;
}

extern "C" void vx_setAssetCatalogAppHook(int (*hook)(void)) { catalogAppHook = hook; }

// The kind indexes the table without a range test, so callers must pass a valid one. The block is
// handed over writable, and a check may fill in the prefix in front of the body as well as judge
// it.
static bool passesCheck(int kind, uint8_t* block, uint32_t length, uint32_t value)
{
    vx_AssetCheck check = assetChecks[kind];
    return check == nullptr || check(block, length, value) != 0;
}

// Eight characters with no terminator: compare with memcmp over 8 bytes, never with a string
// function.
static const char kProductWord[8] = { 'V', 'a', 'n', 't', 'o', 'r', 'i', 'x' };

// The four header bytes that follow the product word. Kinds that get null here, such as kAssetRaw
// and kAssetFontName, are refused by vx_readAssetHeader.
static const char* kindText(int kind)
{
    switch (kind) {
    case kAssetArchive: return " VXZ";
    case kAssetImage: return " IMG";
    case kAssetImageTable: return " IMT";
    case kAssetAudio: return " AUD";
    case kAssetStrings: return " STR";
    case kAssetFont: return " FNT";
    default: return nullptr;
    }
}

static const char* compiledExtension(int kind)
{
    switch (kind) {
    case kAssetArchive: return "vxz";
    case kAssetImage: return "vxi";
    case kAssetImageTable: return "vxt";
    case kAssetAudio: return "vxa";
    case kAssetStrings: return "vxs";
    case kAssetFont:
    case kAssetFontName: return "vft";
    default: return nullptr;
    }
}

// The readers and the writer go byte by byte, low byte first, so neither the alignment of p nor
// the byte order of the host matters.
static uint16_t rd16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
static uint32_t rd32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
static void wr16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }

// Bytes kept free in front of the body in a loaded block. A caller with its own buffer must
// provide this much on top of the body, while the size reported after loading leaves it out.
int vx_assetPrefixSize(int kind)
{
    // The 32-byte form has room for the body pointer that the loader stores at offset 16; the
    // 16-byte form ends before it.
    if (kind == kAssetFont)
        return catalogAppHook != nullptr && catalogAppHook() ? 16 : 32;
    if (kind == kAssetAudio)
        return 44;
    return 0;
}

// Reads exactly len bytes (fewer only at the end of the file).
static int readFully(FileHandle* f, void* dst, unsigned int len)
{
    unsigned int got = 0;
    while (got < len) {
        int n = vx_fileRead(f, (uint8_t*)dst + got, len - got);
        // An error after some bytes returns the partial count, so callers compare the result with
        // the length they asked for. A negative result means that nothing was read at all.
        if (n <= 0)
            return got > 0 ? (int)got : n;
        got += (unsigned int)n;
    }
    return (int)got;
}

// The reader only borrows the handle: the file must stay open until the last read through it.
static vx_reader fileReader(FileHandle* f)
{
    return vx_reader{ f, (vx_readFunction)vx_fileRead, (vx_tellFunction)vx_fileTell };
}

// Checks the header and leaves the file just behind it, at the compressed prefix or the body. The
// out pointers may be null and are written only on success.
int vx_readAssetHeader(FileHandle* file, int kind, uint32_t* value, int* compressed, int* flag30)
{
    uint8_t h[kAssetHeaderSize];
    int got = readFully(file, h, sizeof h);
    if (got < 0) { // the disk failed: not a question of the file's type
        vx_setReadError("Couldn't read the file: %s", vx_fileGetLastErrorText());
        return kAssetWrongHeader;
    }
    if (got != (int)sizeof h || memcmp(h, kProductWord, 8) != 0) {
        vx_setReadError("wrong file type: no header");
        return kAssetWrongHeader;
    }
    const char* text = kindText(kind);
    if (text == nullptr || memcmp(h + 8, text, 4) != 0) {
        vx_setReadError("wrong file type: was expecting %d", kind);
        return kAssetWrongHeader;
    }
    // The top two bits are flags and the low 30 the value: 0x80000005 gives compressed 1, flag30 0
    // and value 5.
    uint32_t v = rd32(h + 12);
    if (value) *value = v & 0x3FFFFFFFu;
    if (compressed) *compressed = (v >> 31) & 1;
    if (flag30) *flag30 = (v >> 30) & 1;
    return kAssetOK;
}

// --- Validation -----------------------------------------------------------

// Flag bits of a stored image header (the flags byte of the bitmap block).
enum { kImageHasMask = 0x01, kImageExternalPlanes = 0x08, kImageOwnsPlanes = 0x10 };

// Bytes a bitmap takes in memory: a 16-byte header, the planes and 0 to 3 bytes of padding taken
// from rowbytes, at least 32 in all. With rowbytes 5, height 10 and a mask, that is 16 + 100 + 3 =
// 119. The 64-bit product keeps large dimensions from overflowing.
static uint64_t blockSize(uint32_t rowbytes, uint32_t height, bool mask)
{
    uint64_t planes = (uint64_t)rowbytes * height * (mask ? 2 : 1);
    uint32_t pad = (4 - rowbytes % 4) % 4;
    return planes + pad <= 16 ? 32 : 16 + planes + pad;
}

// A bitmap header at p with avail bytes of block behind it (slack: how far
// the block size, pad included, may reach past them).
static bool bitmapFits(const uint8_t* p, uint64_t avail, uint32_t slack)
{
    if (avail < 16)
        return false;
    uint32_t width = rd16(p), height = rd16(p + 2), rowbytes = rd16(p + 4), left = rd16(p + 6);
    uint8_t flags = p[14];
    if (flags & (kImageExternalPlanes | kImageOwnsPlanes))
        return false; // plane pointers never come from a file
    // A row must hold every pixel, so width 17 needs at least 3 bytes, and the left margin must
    // fall on a byte boundary.
    if (rowbytes < (width + 7) / 8 || left % 8 != 0)
        return false;
    bool mask = (flags & kImageHasMask) != 0;
    uint64_t planes = (uint64_t)rowbytes * height * (mask ? 2 : 1);
    if (16 + planes > avail)
        return false;
    // The planes alone are not enough, the padded block must fit too. An image 8 wide and 1 high
    // has 17 bytes of header and plane but a block size of 32, so it needs avail 32, or 29 with a
    // slack of 3.
    return blockSize(rowbytes, height, mask) <= avail + slack;
}

// Takes the body without any prefix. Kinds other than images and tables pass unlooked at. The
// block must be writable, because a table's column count may be corrected in place.
int vx_validateImageData(void* block, int size, int kind)
{
    if (size < 0)
        return 0;
    uint8_t* b = (uint8_t*)block;
    uint64_t n = (uint64_t)size;
    if (kind == kAssetImage)
        return bitmapFits(b, n, 0) ? 1 : 0;
    if (kind != kAssetImageTable)
        return 1;
    if (n < 4)
        return 0;
    uint32_t count = rd16(b);
    // A table starts with a count, a column count and one 32-bit end offset per cell, counted from
    // the end of this head. Two cells ending at 32 and 68 give a head of 12 bytes and a body of
    // exactly 80.
    uint64_t head = 4 + 4 * (uint64_t)count;
    if (n < head)
        return 0;
    // An empty table has no last offset to read, and count - 1 would wrap; its body is just the 4
    // bytes.
    uint64_t last = count > 0 ? rd32(b + 4 + 4 * (count - 1)) : 0;
    if (n != head + last)
        return 0;
    // Too many columns are cut down to the cell count instead of failing the table.
    if (rd16(b + 2) > count)
        wr16(b + 2, (uint16_t)count);
    // Tables compiled for 1.1.0 end their cells 3 bytes early.
    uint32_t slack = vx_gameSDKVersion == 10100 ? 3 : 0;
    uint32_t prev = 0;
    for (uint32_t i = 0; i < count; i++) {
        // Each cell runs from the previous end to its own. The ends may not go backwards, which
        // keeps end - prev from wrapping, and each cell must start at an even offset.
        uint32_t end = rd32(b + 4 + 4 * i);
        if (end < prev || end > last || prev % 2 != 0)
            return 0;
        if (!bitmapFits(b + head + prev, end - prev, slack))
            return 0;
        prev = end;
    }
    return 1;
}

// --- Names --------------------------------------------------------------

static bool endsWith(const char* s, size_t len, const char* tail, bool anyCase)
{
    size_t t = strlen(tail);
    // Without this the comparison would start before the string. Only the first len characters
    // count, so a caller can test a name whose extension it has already cut off.
    if (len < t)
        return false;
    return anyCase ? strncasecmp(s + len - t, tail, t) == 0 : strncmp(s + len - t, tail, t) == 0;
}

// Opens the compiled name of path for kind, else the path as given; the
// name that opened goes to opened (at least 260 bytes).
static FileHandle* openAsset(const char* path, int kind, char* opened, bool exactCase)
{
    const int mode = kFileReadBundle | kFileReadData;
    snprintf(opened, 260, "%s", path);
    const char* ext = compiledExtension(kind);
    if (ext == nullptr)
        return vx_fileOpen(path, mode);
    size_t len = strlen(path);
    bool anyCase = !exactCase;
    if (kind == kAssetImage || kind == kAssetImageTable) {
        // At least one character must remain in front of the extension. "a.PNG" becomes "a.vxi"
        // when case is ignored, but "a.PNG.vxi" when exactCase is set; the sound extensions below
        // match in either case.
        if (len >= 5 && (endsWith(path, len, ".png", anyCase) || endsWith(path, len, ".gif", anyCase)))
            len -= 4;
    } else if (kind == kAssetAudio) {
        if (len >= 5 && (endsWith(path, len, ".wav", true) || endsWith(path, len, ".aif", true)))
            len -= 4;
        else if (len >= 6 && endsWith(path, len, ".aiff", true))
            len -= 5;
    }
    char dotted[8];
    snprintf(dotted, sizeof dotted, ".%s", ext);
    // At most 250 characters, the dotted extension and the terminator fit into 260 bytes. Longer
    // names, and those that already end in the extension, are opened only as given.
    if (len <= 250 && !endsWith(path, len, dotted, false)) {
        char name[260];
        snprintf(name, sizeof name, "%.*s%s", (int)len, path, dotted);
        if (FileHandle* f = vx_fileOpen(name, mode)) {
            snprintf(opened, 260, "%s", name);
            return f;
        }
    }
    // No compiled file was found, so the original path is tried, source extension included; the
    // header check later decides whether its content is usable.
    return vx_fileOpen(path, mode);
}

// Puts the position back where it was, so it can be called before the header is read. Returns -1
// when any step fails.
static long fileLength(FileHandle* f)
{
    int pos = vx_fileTell(f);
    if (pos < 0 || vx_fileSeek(f, 0, SEEK_END) != 0)
        return -1;
    int end = vx_fileTell(f);
    if (vx_fileSeek(f, pos, SEEK_SET) != 0)
        return -1;
    return end;
}

// --- Loading --------------------------------------------------------------

// Deflate expands at most 1032:1; a claim beyond that cannot be true and is
// refused before anything that size is allocated.
static bool plausibleInflatedSize(uint64_t n, uint64_t compressed) { return n <= compressed * 1032 + 64; }

// With *buffer null the block is allocated here and becomes the caller's to free; otherwise *size
// gives the room in the caller's buffer, prefix included. On success *size is the body length
// without the prefix. On failure both stay unchanged, but a caller's buffer may already be partly
// overwritten.
int vx_loadDataAtPathIntoBuffer(const char* path, int kind, void** buffer, int* size)
{
    if (path == nullptr) {
        platform_reportNullArgument("vx_loadDataAtPathIntoBuffer", "path");
        vx_setReadError("file %s not found: %s", "(null)", "Invalid argument");
        return kAssetNotFound;
    }
    if (buffer == nullptr || size == nullptr) {
        vx_setReadError("invalid data");
        return kAssetInvalidData;
    }
    char opened[260];
    FileHandle* f = openAsset(path, kind, opened, false);
    if (f == nullptr) {
        vx_setReadError("file %s not found: %s", path, vx_fileGetLastErrorText());
        return kAssetNotFound;
    }
    long fileSize = fileLength(f);
    if (fileSize < 0) {
        vx_setReadError("read error: %s", vx_fileGetLastErrorText());
        vx_fileClose(f);
        return kAssetReadError;
    }
    // A raw file has no header: all of it is the body.
    uint64_t n = kind == kAssetRaw ? (uint64_t)fileSize : (uint64_t)(fileSize > 16 ? fileSize - 16 : 0);
    uint32_t value = 0;
    int compressed = 0;
    if (kind != kAssetRaw) {
        int r = vx_readAssetHeader(f, kind, &value, &compressed, nullptr);
        if (r != kAssetOK) {
            vx_fileClose(f);
            return r;
        }
        if (compressed) {
            uint8_t prefix[kAssetCompressedPrefixSize];
            if (readFully(f, prefix, sizeof prefix) != (int)sizeof prefix) {
                vx_setReadError("read error: %s", vx_fileGetLastErrorText());
                vx_fileClose(f);
                return kAssetReadError;
            }
            // The first prefix word is the inflated length and replaces the length derived from
            // the file size.
            n = rd32(prefix);
        }
    }
    // Header and prefix take 16 bytes each. Both have been read in full by now, so the file has at
    // least 32 bytes and the subtraction cannot wrap.
    uint64_t zlibLength = compressed ? (uint64_t)fileSize - 32 : 0;
    int prefixSize = vx_assetPrefixSize(kind);
    uint64_t total = prefixSize + n;
    // 100 compressed bytes may claim at most 103264. The -5 is zlib's Z_BUF_ERROR, so the message
    // reads like a failed inflate.
    if (compressed && !plausibleInflatedSize(n, zlibLength)) {
        vx_setReadError("vx_readCompressedBlock: inflate() failed, %s", vx_zlibErrorText(-5));
        vx_fileClose(f);
        return kAssetZlibFailure;
    }
    // Keeps the total, even with the 4 extra bytes added below, within an int, which is what the
    // sizes and messages use.
    if (total > 0x7FFFFFF0u) {
        vx_setReadError("malloc(%llu) failed", (unsigned long long)total);
        vx_fileClose(f);
        return kAssetNoMemory;
    }
    uint8_t* block = (uint8_t*)*buffer;
    bool allocated = false;
    if (block == nullptr) {
        // Images and tables get 4 zero bytes behind the body for the row
        // writers' word reads of the last row.
        uint64_t alloc = total;
        if (kind == kAssetImage || kind == kAssetImageTable)
            alloc = (alloc < 32 ? 32 : alloc) + 4;
        block = (uint8_t*)vx_malloc((size_t)alloc);
        if (block == nullptr) {
            vx_setReadError("malloc(%d) failed", (int)alloc);
            vx_fileClose(f);
            return kAssetNoMemory;
        }
        allocated = true;
        // Only the prefix and the tail are cleared, as the read fills the body between them. A
        // buffer from the caller is not cleared at all.
        memset(block, 0, (size_t)prefixSize);
        memset(block + total, 0, (size_t)(alloc - total));
    } else if ((uint64_t)*size < total) {
        vx_setReadError("buffer too small, %d bytes needed", (int)total);
        vx_fileClose(f);
        return kAssetBufferTooSmall;
    }
    uint8_t* body = block + prefixSize;
    vx_reader reader = fileReader(f);
    int r = kAssetOK;
    if (compressed)
        r = vx_readCompressedBlock((unsigned int)zlibLength, body, (unsigned int)n, &reader);
    else if (n > 0)
        r = vx_readBlock(body, (unsigned int)n, &reader);
    vx_fileClose(f);
    if (r == kAssetOK && kind == kAssetFont) {
        // Bit 0x40 of byte 11 is set exactly when the body pointer is stored at offset 16. That
        // pointer leads into this same block, so moving or copying the block leaves it pointing to
        // the old place. A caller's buffer may hold an old bit, which is why the other branch
        // clears it.
        if (prefixSize == 32) {
            void* data = body;
            memcpy(block + 16, &data, sizeof data);
            block[11] |= 0x40;
        } else {
            block[11] &= (uint8_t)~0x40;
        }
        // Length 0 would tell the validator not to check: an empty body is
        // simply invalid.
        if (n == 0 || !passesCheck(kind, block, (uint32_t)n, value)) {
            vx_setReadError("invalid font data");
            r = kAssetInvalidData;
        }
    }
    // Called for what it writes into the block; its result does not decide whether the load
    // succeeds.
    if (r == kAssetOK && kind == kAssetAudio)
        passesCheck(kind, block, (uint32_t)n, value);  // lays out the sample record
    if (r == kAssetOK && !vx_validateImageData(body, (int)n, kind)) {
        vx_setReadError("invalid data");
        r = kAssetInvalidData;
    }
    if (r != kAssetOK) {
        // A buffer that came from the caller stays the caller's, even after a failure.
        if (allocated)
            vx_free(block);
        return r;
    }
    *buffer = block;
    *size = (int)n;
    AddBufferOrigin(block, opened);
    return kAssetOK;
}

void* vx_loadDataAtPath(const char* path, int kind, int* size)
{
    // Starting from null makes the loader allocate. For fonts and sound the returned pointer is
    // the start of the prefix, not of the body.
    void* buffer = nullptr;
    int n = 0;
    if (vx_loadDataAtPathIntoBuffer(path, kind, &buffer, &n) != kAssetOK)
        return nullptr;
    if (size)
        *size = n;
    return buffer;
}

// --- Image tables into existing tables --------------------------------------

namespace {
// Where the cells come from: the file itself, or a compressed section of it.
struct CellSource {
    FileHandle* file;
    vx_reader reader;
    bool compressed;

    bool read(void* dst, uint32_t len)
    {
        if (len == 0)
            return true;
        // Compressed reads work only between vx_readcompressed_start and vx_readcompressed_finish,
        // which loadImageIntoBuffer calls around all uses.
        if (compressed)
            return vx_readcompressed(&reader, dst, len) == (int)len;
        if (readFully(file, dst, len) == (int)len)
            return true;
        vx_setReadError("read error: %s", vx_fileGetLastErrorText());
        return false;
    }

    bool skip(uint32_t len)
    {
        // Reads and throws away, so that it works the same for a compressed stream: 150 bytes go
        // as 64, 64 and 22.
        uint8_t scratch[64];
        while (len > 0) {
            uint32_t n = len < sizeof scratch ? len : (uint32_t)sizeof scratch;
            if (!read(scratch, n))
                return false;
            len -= n;
        }
        return true;
    }
};
} // namespace

static int loadTableCells(CellSource* src, uint8_t* target, const uint8_t* fileHead, uint32_t count,
                          uint32_t fileBodyLeft)
{
    // Copies the cells in file order into the places the target's own offsets give; those offsets
    // are never changed. The source must stand just behind the file's head, and count must not
    // exceed the target's count. A failure leaves the cells before it replaced.
    uint32_t targetCount = rd16(target);
    // Uses the target's count, not the file's: a target of 10 cells loading 4 has its first cell
    // at 44, not at 20.
    uint32_t targetHead = 4 + 4 * targetCount;
    uint32_t slack = vx_gameSDKVersion == 10100 ? 3 : 0;
    uint32_t prevFile = 0, prevTarget = 0;
    int startPos = src->compressed ? 0 : vx_fileTell(src->file);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t fileEnd = rd32(fileHead + 4 + 4 * i);
        uint32_t targetEnd = rd32(target + 4 + 4 * i);
        // Both sets of offsets must not go backwards, or the sizes g and h below would wrap.
        if (fileEnd < prevFile || fileEnd > fileBodyLeft || targetEnd < prevTarget) {
            vx_setReadError("invalid data");
            return 0;
        }
        uint32_t g = fileEnd - prevFile;
        uint32_t h = targetEnd - prevTarget;
        uint8_t* cell = target + targetHead + prevTarget;
        uint8_t header[16];
        if (g < 16 || !src->read(header, 16)) {
            if (g < 16)
                vx_setReadError("invalid data");
            return 0;
        }
        // The cell must describe itself honestly before any of it is kept.
        if (!bitmapFits(header, g, slack)) {
            vx_setReadError("invalid data");
            return 0;
        }
        uint32_t width = rd16(header), height = rd16(header + 2), rowbytes = rd16(header + 4);
        bool mask = (header[14] & kImageHasMask) != 0;
        uint32_t needed = (width + 7) / 8;
        // bitmapFits has ruled out rows narrower than needed, so the else branch means equal.
        // Width 17 stored with rowbytes 4 is packed to 3 bytes a row; at height 10 without a mask
        // the cell then takes 16 + 30 + 1 = 47 bytes.
        if (rowbytes > needed) {
            uint64_t want = blockSize(needed, height, mask);
            if (want > h) {
                vx_setReadError("loaded image table frame #%i needs %d bytes, only %d were allocated", (int)i + 1,
                                (int)want, (int)h);
                return 0;
            }
            // Rows are stored packed at the width they need.
            uint32_t rows = height * (mask ? 2 : 1);
            uint8_t* row = (uint8_t*)vx_malloc(rowbytes);
            if (row == nullptr) {
                vx_setReadError("malloc(%d) failed", (int)rowbytes);
                return 0;
            }
            // Mask rows follow the image rows and are packed in the same way, which is why rows
            // counts both planes.
            for (uint32_t y = 0; y < rows; y++) {
                if (!src->read(row, rowbytes)) {
                    vx_free(row);
                    return 0;
                }
                memcpy(cell + 16 + (size_t)y * needed, row, needed);
            }
            vx_free(row);
            // bitmapFits made sure that used is no more than g. Skipping the rest of the stored
            // cell puts the source at the start of the next one.
            uint64_t used = 16 + (uint64_t)rows * rowbytes;
            if (!src->skip((uint32_t)(g - used)))
                return 0;
            memset(cell + 16 + (size_t)rows * needed, 0, (size_t)(want - 16 - (uint64_t)rows * needed));
            // The header goes in after the planes, then gets the packed row size in place of the
            // stored one; otherwise the rows would be read at the wrong stride.
            memcpy(cell, header, 16);
            wr16(cell + 4, (uint16_t)needed);
        } else {
            // The cell is copied as stored, padding included, so the target needs room for all g
            // bytes as well as for the padded block.
            if (h < g || blockSize(rowbytes, height, mask) > (uint64_t)h + slack) {
                vx_setReadError("loaded image table frame #%i needs %d bytes, only %d were allocated", (int)i + 1,
                                (int)g, (int)h);
                return 0;
            }
            if (!src->read(cell + 16, g - 16))
                return 0;
            memcpy(cell, header, 16);
        }
        // For a plain file the position must match the offsets. With 2 cells the head ends at 28,
        // so a first cell ending at 56 must leave the file at 84.
        if (!src->compressed) {
            int pos = vx_fileTell(src->file);
            int should = startPos + (int)fileEnd;
            if (pos != should) {
                vx_setReadError("loadImageIntoBuffer() read to %i, should have been %i", pos, should);
                return 0;
            }
        }
        prevFile = fileEnd;
        prevTarget = targetEnd;
    }
    return 1;
}

int loadImageIntoBuffer(const char* path, LCDBitmapTable* table, int capacity)
{
    // Returns the number of frames loaded, which is 0 both for a failure and for an empty table.
    // Frames of the target past that number keep their old content.
    if (path == nullptr || table == nullptr) {
        vx_setReadError("file %s not found: %s", path != nullptr ? path : "(null)", "Invalid argument");
        return 0;
    }
    uint8_t* target = (uint8_t*)table;
    // Cells past the target's own count do not exist.
    if (capacity > (int)rd16(target))
        capacity = rd16(target);
    FileHandle* f = nullptr;
    size_t len = strlen(path);
    // The extension is added to the whole name, so "a.png" is tried as "a.png.vxt", unlike in
    // openAsset.
    if (len <= 250 && !endsWith(path, len, ".vxt", false)) {
        char name[260];
        snprintf(name, sizeof name, "%s.vxt", path);
        f = vx_fileOpen(name, kFileReadBundle | kFileReadData);
    }
    if (f == nullptr)
        f = vx_fileOpen(path, kFileReadBundle | kFileReadData);
    if (f == nullptr) {
        vx_setReadError("file %s not found: %s", path, vx_fileGetLastErrorText());
        return 0;
    }
    long fileSize = fileLength(f);
    int compressed = 0;
    if (fileSize < 0 || vx_readAssetHeader(f, kAssetImageTable, nullptr, &compressed, nullptr) != kAssetOK) {
        if (fileSize < 0)
            vx_setReadError("read error: %s", vx_fileGetLastErrorText());
        vx_fileClose(f);
        return 0;
    }
    uint32_t count = 0;
    uint64_t bodySize = 0;
    // The last prefix word repeats the frame count, so a table with too many frames is refused
    // before anything is inflated.
    if (compressed) {
        uint8_t prefix[16];
        if (readFully(f, prefix, 16) != 16) {
            vx_setReadError("read error: %s", vx_fileGetLastErrorText());
            vx_fileClose(f);
            return 0;
        }
        bodySize = rd32(prefix);
        count = rd32(prefix + 12);
    } else {
        // Looks ahead at the count and seeks back, because the whole head is read again below.
        uint8_t c[2];
        int pos = vx_fileTell(f);
        if (readFully(f, c, 2) != 2 || vx_fileSeek(f, pos, SEEK_SET) != 0) {
            vx_setReadError("read error: %s", vx_fileGetLastErrorText());
            vx_fileClose(f);
            return 0;
        }
        count = rd16(c);
        bodySize = (uint64_t)fileSize - 16;
    }
    // A negative capacity counts as 0. As capacity was also cut to the target's 16-bit count, the
    // head size below stays small and cannot overflow.
    if (count > (uint32_t)(capacity < 0 ? 0 : capacity)) {
        vx_setReadError("loaded image table has more frames (%i) than allocated buffer (%i)", (int)count, capacity);
        vx_fileClose(f);
        return 0;
    }
    CellSource src{ f, fileReader(f), compressed != 0 };
    if (compressed && vx_readcompressed_start((unsigned int)(fileSize - 32)) != 0) {
        vx_fileClose(f);
        return 0;
    }
    uint32_t headSize = 4 + 4 * count;
    uint8_t* head = (uint8_t*)vx_malloc(headSize);
    int result = 0;
    bool ok = head != nullptr;
    if (!ok)
        vx_setReadError("malloc(%d) failed", (int)headSize);
    if (ok && (bodySize < headSize || !src.read(head, headSize))) {
        if (bodySize < headSize)
            vx_setReadError("invalid data");
        ok = false;
    }
    // The body must hold the head, and the head must count what it says.
    if (ok && compressed && rd16(head) != count) {
        vx_setReadError("invalid data");
        ok = false;
    }
    if (ok && count > 0)
        ok = loadTableCells(&src, target, head, count, (uint32_t)(bodySize - headSize)) != 0;
    // The column count changes only after all cells are in, and is held to the frame count as in
    // vx_validateImageData.
    if (ok) {
        uint16_t columns = rd16(head + 2);
        wr16(target + 2, columns > count ? (uint16_t)count : columns);
        result = (int)count;
    }
    // Once the start has succeeded, every path comes through here, failures included, while the
    // file is still open.
    if (compressed)
        vx_readcompressed_finish(f);
    vx_free(head);
    vx_fileClose(f);
    return result;
}

// --- Size without loading, and saving ---------------------------------------

int vx_openImageAsset(const char* path, int* width, int* height, int* compressed)
{
    if (path == nullptr)
        return 0;
    // Only the header and the next 16 bytes are read, never the pixels. The out pointers may be
    // null and are written only on success.
    char opened[260];
    FileHandle* f = openAsset(path, kAssetImage, opened, true);
    if (f == nullptr)
        return 0;
    int isCompressed = 0;
    int ok = 0;
    uint8_t b[16];
    if (vx_readAssetHeader(f, kAssetImage, nullptr, &isCompressed, nullptr) == kAssetOK &&
        readFully(f, b, 16) == 16) {
        int w, h;
        // A compressed image has its full size in the prefix. A plain one has it spread over the
        // bitmap header: a stored width of 20 with 8 and 4 in the fields at 6 and 8 gives 32.
        if (isCompressed) {
            w = (int)rd32(b + 4);
            h = (int)rd32(b + 8);
        } else {
            w = rd16(b) + rd16(b + 6) + rd16(b + 8);
            h = rd16(b + 2) + rd16(b + 10) + rd16(b + 12);
        }
        if (width) *width = w;
        if (height) *height = h;
        if (compressed) *compressed = isCompressed;
        ok = 1;
    }
    vx_fileClose(f);
    return ok;
}
