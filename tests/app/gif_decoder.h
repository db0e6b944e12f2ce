// A plain GIF reader for tests: the naive twin of the recorder's writer. It
// follows the format byte by byte (no trie, a table of strings), composites
// the frames on a canvas of colour indices (disposal "keep") and notes what
// the writer chose: areas, delays, the loop count and the clear codes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace gifcheck {

// One image block together with the graphic control values that preceded it. The four area fields
// locate the block on the screen, while canvas has the size of the whole screen, not of the area.
struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    int delay = -1;           // -1: no graphic control extension
    int flags = -1;           // the extension's packed byte
    // Palette index that leaves the canvas untouched, or -1 when there is no extension or its flag
    // bit 0 is clear.
    int transparent = -1;
    std::vector<uint8_t> canvas; // the whole canvas after this frame
    int clearCodes = 0;          // clear codes after the first
    // Widest code read in this frame, in bits; 12 means that the string table came near or reached
    // its limit of 4096 entries.
    int maxCodeWidth = 0;
    int widthAfterClear = 0;     // code width of the first code after a mid-stream clear
};

// Result of Decode. When ok is false, error names the first check that failed, and the fields read
// before that point keep their values.
struct File {
    bool ok = false;
    std::string error;
    int width = 0, height = 0, packed = 0, background = 0;
    std::vector<uint8_t> palette; // 3 bytes per entry
    int loop = -1;                // -1: no NETSCAPE2.0 extension
    std::vector<Frame> frames;
    bool trailer = false;
};

// Walks the blocks in file order with one read position, i, and stops at the first thing it
// doesn't accept. Local colour tables, interlacing and application extensions other than the loop
// block count as errors, because the writer under test isn't expected to produce them.
inline File Decode(const std::vector<uint8_t>& b)
{
    File f;
    size_t i = 0;
    // True if n more bytes can be read from the current position.
    auto need = [&](size_t n) { return i + n <= b.size(); };
    // Little-endian 16-bit value. It doesn't check the range itself, so each use follows a need()
    // that covers both bytes.
    auto u16 = [&](size_t at) { return int(b[at]) | int(b[at + 1]) << 8; };
    auto fail = [&](const char* why) { f.error = why; return f; };
    // Six signature bytes plus the seven-byte screen descriptor make 13.
    if (!need(13) || std::string(b.begin(), b.begin() + 6) != "GIF89a")
        return fail("header");
    f.width = u16(6);
    f.height = u16(8);
    f.packed = b[10];
    f.background = b[11];
    i = 13;
    if (f.packed & 0x80) {
        // The low three bits hold the exponent less one: 0 gives 3 << 1 = 6 bytes for two colours,
        // 7 gives 3 << 8 = 768 bytes for 256.
        const size_t n = size_t(3) << ((f.packed & 7) + 1);
        if (!need(n))
            return fail("palette");
        f.palette.assign(b.begin() + i, b.begin() + i + n);
        i += n;
    }
    // The canvas starts as index 0 whatever the background index says, and carries over from frame
    // to frame.
    std::vector<uint8_t> canvas(size_t(f.width) * size_t(f.height), 0);
    int delay = -1, flags = -1, transparent = -1;
    // Joins a chain of length-prefixed blocks up to the zero length that ends it. Returns false if
    // the bytes run out first; a null out skips the content.
    auto subBlocks = [&](std::vector<uint8_t>* out) {
        while (need(1)) {
            const int n = b[i++];
            if (n == 0)
                return true;
            if (!need(size_t(n)))
                return false;
            if (out)
                out->insert(out->end(), b.begin() + i, b.begin() + i + n);
            i += size_t(n);
        }
        return false;
    };
    while (need(1)) {
        const uint8_t tag = b[i++];
        if (tag == ';') {
            f.trailer = true;
            // The trailer must be the last byte, so stray output after a finished file is caught
            // too.
            f.ok = i == b.size();
            if (!f.ok)
                f.error = "bytes after the trailer";
            return f;
        }
        if (tag == 0x21) {
            if (!need(1))
                return fail("extension");
            const uint8_t label = b[i++];
            std::vector<uint8_t> data;
            if (label == 0xF9) {
                // The four bytes are the flags, the delay (low byte first) and the transparent
                // index.
                if (!subBlocks(&data) || data.size() != 4)
                    return fail("graphic control");
                flags = data[0];
                delay = int(data[1]) | int(data[2]) << 8;
                transparent = (flags & 1) ? data[3] : -1;
            } else if (label == 0xFF) {
                // Twelve bytes: the length 11 and the eleven-character identifier.
                if (!need(12) || b[i] != 11 || std::string(b.begin() + i + 1, b.begin() + i + 12) != "NETSCAPE2.0")
                    return fail("application extension");
                i += 12;
                // The loop block is a 1 followed by the 16-bit loop count.
                if (!subBlocks(&data) || data.size() != 3 || data[0] != 1)
                    return fail("loop block");
                f.loop = int(data[1]) | int(data[2]) << 8;
            } else if (!subBlocks(nullptr)) {
                return fail("extension blocks");
            }
            continue;
        }
        if (tag != ',')
            return fail("unknown block");
        // Nine descriptor bytes follow the comma, and the tenth is the LZW code size.
        if (!need(10))
            return fail("descriptor");
        Frame fr;
        fr.left = u16(i);
        fr.top = u16(i + 2);
        fr.width = u16(i + 4);
        fr.height = u16(i + 6);
        if (b[i + 8] != 0)
            return fail("local table or interlace");
        const int codeSize = b[i + 9];
        i += 10;
        // The area check also keeps the compositing loop below inside the canvas.
        if (fr.left + fr.width > f.width || fr.top + fr.height > f.height || codeSize < 2 || codeSize > 8)
            return fail("area");
        std::vector<uint8_t> data;
        if (!subBlocks(&data))
            return fail("image data");
        // LZW with a table of strings.
        const int clear = 1 << codeSize, end = clear + 1;
        std::vector<std::vector<uint8_t>> table;
        auto reset = [&] {
            // The two empty entries stand for clear and end, so that a string's position in the
            // table equals its code.
            table.assign(size_t(clear + 2), {});
            for (int c = 0; c < clear; ++c)
                table[size_t(c)] = {uint8_t(c)};
        };
        reset();
        int width = codeSize + 1, prev = -1, codes = 0;
        bool afterClear = false;
        size_t bit = 0;
        std::vector<uint8_t> pixels;
        for (;;) {
            if (bit + size_t(width) > data.size() * 8)
                return fail("codes run out");
            int code = 0;
            // Codes are packed from the lowest bit up and may straddle bytes.
            for (int k = 0; k < width; ++k, ++bit)
                code |= ((data[bit / 8] >> (bit % 8)) & 1) << k;
            fr.maxCodeWidth = std::max(fr.maxCodeWidth, width);
            if (afterClear) {
                fr.widthAfterClear = width;
                afterClear = false;
            }
            if (code == clear) {
                // The clear code that opens the stream is not counted, as no code has come before
                // it.
                if (codes > 0) {
                    ++fr.clearCodes;
                    afterClear = true;
                }
                reset();
                width = codeSize + 1;
                // The first code after a clear has no predecessor, so it adds no string.
                prev = -1;
                ++codes;
                continue;
            }
            ++codes;
            if (code == end)
                break;
            std::vector<uint8_t> entry;
            if (code < int(table.size()) && (code < clear || code > end)) {
                entry = table[size_t(code)];
                // A full table stays as it is until a clear code, since codes can't exceed 12
                // bits.
                if (prev >= 0 && table.size() < 4096) {
                    std::vector<uint8_t> add = table[size_t(prev)];
                    add.push_back(entry[0]);
                    table.push_back(add);
                }
            } else if (code == int(table.size()) && prev >= 0) {
                // The code names the string that is only now being made: the previous string plus
                // its own first index. A run of one colour produces this at once.
                entry = table[size_t(prev)];
                entry.push_back(entry[0]);
                if (table.size() < 4096)
                    table.push_back(entry);
            } else {
                return fail("bad code");
            }
            pixels.insert(pixels.end(), entry.begin(), entry.end());
            prev = code;
            // The width grows as soon as the table is full for it. With code size 2 the table
            // starts at 6; the second and third codes make it 7 and 8, so the fourth code is read
            // with 4 bits.
            if (int(table.size()) == (1 << width) && width < 12)
                ++width;
        }
        if (pixels.size() != size_t(fr.width) * size_t(fr.height))
            return fail("pixel count");
        for (int y = 0; y < fr.height; ++y)
            for (int x = 0; x < fr.width; ++x) {
                const uint8_t p = pixels[size_t(y) * size_t(fr.width) + size_t(x)];
                // With no transparent index the comparison is against -1, which no pixel equals,
                // so every pixel is drawn.
                if (int(p) != transparent)
                    canvas[size_t(fr.top + y) * size_t(f.width) + size_t(fr.left + x)] = p;
            }
        fr.delay = delay;
        fr.flags = flags;
        fr.transparent = transparent;
        // A copy, because the next frame goes on drawing on the same canvas.
        fr.canvas = canvas;
        f.frames.push_back(std::move(fr));
        // A graphic control extension applies to the next image only.
        delay = flags = transparent = -1;
    }
    return fail("no trailer");
}

} // namespace gifcheck
