// See pack_assets.h. Images are written in the bitmap block layout (16-byte
// header, pixel plane, mask plane, zero pad to the block size); tables as
// their count, columns, end offsets and 4-aligned cells; samples as the
// audio header word and the PCM or ADPCM data.
#include "pack_assets.h"

#include "pack.h"

#include <png.h>
#include <spawn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

// Converts PNG, WAV and BDF sources into the device's binary asset files. Each picture passes
// through readPng into a gray and alpha Picture, whose pixels are thresholded and packed into
// one-bit rows: bitmap blocks for images and tables, bare rows for video frames. Sound goes
// through readWav and, when compression is asked for, through an encoder that tries several
// starting steps for each block. Fonts are handed to an external compiler process and its output
// file is read back. Bad input is reported by throwing Error with the name of the source.
extern char** environ;

namespace vxpack {

namespace {

// Stores the low 16 bits, low byte first: 0x1234 becomes 34 12. Higher bits are dropped silently,
// so callers check widths, heights and counts beforehand.
void put16(std::string& s, uint32_t v)
{
    s.push_back((char)v);
    s.push_back((char)(v >> 8));
}

void put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s.push_back((char)(v >> (8 * i)));
}

uint32_t rd16(const unsigned char* p) { return p[0] | p[1] << 8; }
// The top byte is cast before shifting; as a plain int, a value of 128 or more would be shifted
// into the sign bit.
uint32_t rd32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

const uint64_t kDeviceMemory = 16u << 20;

// Gray and alpha, 8 bits each, row by row.
struct Picture {
    int width = 0, height = 0;
    // Two bytes per pixel with no padding between rows. In a picture 10 wide, pixel (3, 2) is
    // number 23, so its gray is at 46 and its alpha at 47.
    std::vector<uint8_t> ga;
    bool white(int x, int y) const { return ga[2 * ((size_t)y * width + x)] >= 128; }
    bool opaque(int x, int y) const { return ga[2 * ((size_t)y * width + x) + 1] >= 128; }
    bool anyTransparent() const
    {
        // Starts at the first alpha byte and steps over the grays. The cut at 128 must match
        // opaque(), or a picture could get a mask with nothing cleared in it, or lose transparency
        // it needs.
        for (size_t i = 1; i < ga.size(); i += 2)
            if (ga[i] < 128) return true;
        return false;
    }
};

// Works in two stages: the header is read and its dimensions judged, and only then is the pixel
// buffer allocated and filled. Failures between the stages must free the image, because libpng
// still holds its read state.
Picture readPng(const std::string& bytes, const std::string& what)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        throw Error(what + ": not a PNG file we can read (" + image.message + ")");
    if (image.width == 0 || image.height == 0 || image.width > 0xFFFF || image.height > 0xFFFF) {
        png_image_free(&image);
        throw Error(what + ": " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                    " is not a size an image can have (1 to 65535 a side)");
    }
    // Judged from the header, before decoding: a small file can claim a
    // picture of gigabytes. No image larger than the device's memory can
    // ever load there.
    uint64_t planes = (uint64_t)(image.width + 7) / 8 * image.height * ((image.format & PNG_FORMAT_FLAG_ALPHA) ? 2 : 1);
    if (planes > kDeviceMemory) {
        png_image_free(&image);
        throw Error(what + ": a " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                    " picture makes an image of " + std::to_string(planes >> 20) +
                    " MB, more than the device's 16 MB of memory");
    }
    // Makes libpng convert any color type to 8-bit gray and alpha. It has to be set before
    // PNG_IMAGE_SIZE, which computes the buffer size from the format.
    image.format = PNG_FORMAT_GA;
    Picture p;
    p.width = (int)image.width;
    p.height = (int)image.height;
    p.ga.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.ga.data(), 0, nullptr)) {
        std::string m = image.message;
        png_image_free(&image);
        throw Error(what + ": broken PNG data (" + m + ")");
    }
    return p;
}

// Size of a bitmap block: planes, pad, at least 32 bytes.
size_t blockSize(uint32_t rowbytes, uint32_t height, bool mask)
{
    size_t planes = (size_t)rowbytes * height * (mask ? 2 : 1);
    // The pad is added once for the whole block, not per row. It is what would round one row up to
    // 4 bytes: 5 bytes per row give 3.
    uint32_t pad = (4 - rowbytes % 4) % 4;
    // An 8x8 picture without a mask has 8 bytes of pixels and 3 of pad, which is under 16, so it
    // takes the minimum of 32. A 400x240 one has 12000 and 2, giving 12018.
    return planes + pad <= 16 ? 32 : 16 + planes + pad;
}

// The bitmap block of the w x h picture cell at (x0, y0).
std::string bitmapBlock(const Picture& p, int x0, int y0, int w, int h, bool mask)
{
    // Rounds up to whole bytes, so a width of 10 takes 2 bytes and the last 6 bits of each row
    // stay zero.
    uint32_t rowbytes = (uint32_t)(w + 7) / 8;
    std::string b;
    put16(b, (uint32_t)w);
    put16(b, (uint32_t)h);
    put16(b, rowbytes);
    for (int i = 0; i < 4; ++i) put16(b, 0);  // margins
    b.push_back((char)(mask ? 0x07 : 0x04));  // hasMask | maskSpace | resizable
    b.push_back(0);
    size_t plane = (size_t)rowbytes * h;
    // Zeroes everything behind the 16 header bytes in one go, so the loops below only need to set
    // bits, and unused row bits and the pad are already right.
    b.resize(blockSize(rowbytes, (uint32_t)h, mask), '\0');
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The leftmost pixel is the highest bit: x = 10 falls in byte 1 of the row with bit
            // 0x20.
            uint8_t bit = (uint8_t)(0x80 >> (x % 8));
            size_t at = 16 + (size_t)y * rowbytes + x / 8;
            if (p.white(x0 + x, y0 + y)) b[at] = (char)(b[at] | bit);
            if (mask && p.opaque(x0 + x, y0 + y)) b[at + plane] = (char)(b[at + plane] | bit);
        }
    return b;
}

// The container: header, then the body as is or zlib-coded behind its prefix.
std::string assetFile(const char* kind, const std::string& body, uint32_t width, uint32_t height, uint32_t count,
                      bool compressed)
{
    std::string out = std::string("Vantorix") + kind;
    if (!compressed) {
        put32(out, 0);
        return out + body;
    }
    // The top bit marks a compressed body. The four words after it form the 16-byte prefix that
    // imageBody skips, and they give the size and dimensions without inflating anything.
    put32(out, 0x80000000u);
    put32(out, (uint32_t)body.size());
    put32(out, width);
    put32(out, height);
    put32(out, count);
    return out + deflateAll(body);
}

}  // namespace

std::string imageFile(const std::string& png, const std::string& what, bool compressed)
{
    Picture p = readPng(png, what);
    // The whole picture is treated as a single cell, and the mask plane is written only if some
    // pixel is transparent.
    std::string body = bitmapBlock(p, 0, 0, p.width, p.height, p.anyTransparent());
    return assetFile(" IMG", body, (uint32_t)p.width, (uint32_t)p.height, 0, compressed);
}

// Splits a stem such as "font-table-8-10" into "font", 8 and 10. The last "-table-" counts, so the
// name itself may contain one. A size of zero is accepted here and refused by imageTableFile. The
// cell sizes may already have been written when the result is false, so callers should use them
// only on true.
bool tableName(const std::string& stem, std::string* name, int* cellWidth, int* cellHeight)
{
    size_t at = stem.rfind("-table-");
    if (at == std::string::npos || at == 0) return false;
    std::string size = stem.substr(at + 7);
    size_t dash = size.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 >= size.size()) return false;
    auto number = [](const std::string& s, int* out) {
        // Five digits at most keep atoi well inside the range of int.
        if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        *out = atoi(s.c_str());
        return true;
    };
    if (!number(size.substr(0, dash), cellWidth) || !number(size.substr(dash + 1), cellHeight)) return false;
    *name = stem.substr(0, at);
    return true;
}

std::string imageTableFile(const std::string& png, int cellWidth, int cellHeight, const std::string& what,
                           bool compressed)
{
    Picture p = readPng(png, what);
    if (cellWidth <= 0 || cellHeight <= 0 || p.width % cellWidth != 0 || p.height % cellHeight != 0)
        throw Error(what + ": a " + std::to_string(p.width) + "x" + std::to_string(p.height) +
                    " picture is not a whole number of " + std::to_string(cellWidth) + "x" +
                    std::to_string(cellHeight) + " cells");
    int columns = p.width / cellWidth, rows = p.height / cellHeight;
    // The count is stored in 16 bits, in the table and in the prefix's source value alike.
    if ((long)columns * rows > 0xFFFF) throw Error(what + ": more than 65535 cells");
    // Decided once for the whole picture, so all cells share one layout and block size even if
    // only one of them has transparent pixels.
    bool mask = p.anyTransparent();
    std::string cells, ends;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            cells += bitmapBlock(p, c * cellWidth, r * cellHeight, cellWidth, cellHeight, mask);
            while (cells.size() % 4) cells.push_back('\0');
            // Records where the cell ends after its padding, relative to the first cell, which is
            // also where the next one starts. 8x8 cells without a mask take 32 bytes each, so the
            // offsets run 32, 64, 96.
            put32(ends, (uint32_t)cells.size());
        }
    std::string body;
    put16(body, (uint32_t)(columns * rows));
    put16(body, (uint32_t)columns);
    body += ends + cells;
    return assetFile(" IMT", body, (uint32_t)cellWidth, (uint32_t)cellHeight, (uint32_t)(columns * rows),
                     compressed);
}

// ---- video ----

bool videoName(const std::string& folder, std::string* name, float* rate)
{
    // Reads a folder name such as "intro-video-12.5" as name "intro" at 12.5 frames per second.
    // The name is written only on success, while the rate may be set even when it is then refused
    // for not being positive.
    size_t at = folder.rfind("-video-");
    if (at == std::string::npos || at == 0) return false;
    std::string fps = folder.substr(at + 7);
    if (fps.empty() || fps.size() > 6 || fps.find_first_not_of("0123456789.") != std::string::npos) return false;
    *rate = (float)atof(fps.c_str());
    if (!(*rate > 0)) return false;
    *name = folder.substr(0, at);
    return true;
}

// Packs each frame to one bit per pixel, then stores it either whole or as its difference from the
// frame before. The first frame fixes the size, since differences need rows of equal length. Gray
// alone decides a pixel; transparency is not looked at.
std::string videoFile(const std::vector<std::pair<std::string, std::string>>& frames, float rate,
                      const std::string& what)
{
    if (frames.empty()) throw Error(what + ": no PNG frames in it");
    if (frames.size() > 0xFFFF) throw Error(what + ": more than 65535 frames");
    std::vector<std::string> pictures;
    int width = 0, height = 0;
    for (const auto& [name, bytes] : frames) {
        Picture p = readPng(bytes, name);
        if (pictures.empty()) {
            width = p.width;
            height = p.height;
        } else if (p.width != width || p.height != height) {
            throw Error(name + ": " + std::to_string(p.width) + "x" + std::to_string(p.height) + " differs from the " +
                        std::to_string(width) + "x" + std::to_string(height) + " of the first frame");
        }
        std::string rows((size_t)(width + 7) / 8 * height, '\0');
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (p.white(x, y)) rows[(size_t)y * ((width + 7) / 8) + x / 8] |= (char)(0x80 >> (x % 8));
        pictures.push_back(std::move(rows));
    }
    std::string table, data;
    for (size_t i = 0; i < pictures.size(); ++i) {
        // Frame 0 is whole (1), frames 30, 60 and so on carry both a whole picture and a
        // difference (3), and the rest only a difference (2).
        int type = i == 0 ? 1 : i % 30 == 0 ? 3 : 2;
        std::string frame;
        if (type == 1) {
            frame = deflateAll(pictures[i]);
        } else {
            std::string difference = pictures[i];
            // XOR leaves zeros wherever nothing changed, which compress well, and applying the
            // difference to the previous picture restores this one.
            for (size_t b = 0; b < difference.size(); ++b) difference[b] ^= pictures[i - 1][b];
            if (type == 3) {
                std::string key = deflateAll(pictures[i]);
                // A frame of type 3 begins with the whole picture's compressed size in 16 bits. If
                // that does not fit, the frame is stored as type 1, with the whole picture alone
                // and no difference.
                if (key.size() > 0xFFFF) type = 1, frame = key;
                else put16(frame, (uint32_t)key.size()), frame += key;
            }
            if (type != 1) frame += deflateAll(difference);
        }
        // The entry holds the frame's offset shifted left by two with its type in the low bits:
        // offset 100 and type 2 give 402.
        put32(table, (uint32_t)data.size() << 2 | (uint32_t)type);
        data += frame;
        // Keeps offsets below 2^30, so the shift by two cannot push bits out of the 32-bit table
        // entries, the closing one included.
        if (data.size() >= 1u << 30) throw Error(what + ": too large for a video file");
    }
    // One extra entry with type 0 marks the end of the data, so a frame's length is the next
    // offset minus its own, for the last frame too.
    put32(table, (uint32_t)data.size() << 2);
    std::string out = "Vantorix VID";
    put32(out, 0);
    put16(out, (uint32_t)pictures.size());
    put16(out, 0);
    uint32_t bits;
    // Copies the float's bit pattern into an integer so that put32 can write it low byte first.
    memcpy(&bits, &rate, 4);
    put32(out, bits);
    put16(out, (uint32_t)width);
    put16(out, (uint32_t)height);
    return out + table + data;
}

// ---- sound ----

namespace {

struct Pcm {
    int channels = 0, bits = 0;
    uint32_t rate = 0;
    std::string data;
};

// Walks the file's chunks until it has read a data chunk, skipping kinds it does not use. The
// format must come first, because the checks on the data need the frame size.
Pcm readWav(const std::string& wav, const std::string& what)
{
    const unsigned char* b = (const unsigned char*)wav.data();
    if (wav.size() < 12 || memcmp(b, "RIFF", 4) != 0 || memcmp(b + 8, "WAVE", 4) != 0)
        throw Error(what + ": not a WAV file (no RIFF WAVE header)");
    Pcm pcm;
    bool haveFormat = false, haveData = false;
    size_t at = 12;
    // The bound guarantees that the 8 bytes of chunk name and size can be read. A skipped chunk
    // that claims more than the file holds moves past the end and stops the loop, and the checks
    // after it report what was not found.
    while (at + 8 <= wav.size() && !haveData) {
        uint32_t size = rd32(b + at + 4);
        size_t body = at + 8;
        size_t avail = wav.size() - body;
        if (memcmp(b + at, "fmt ", 4) == 0) {
            if (size < 16 || size > avail) throw Error(what + ": its format chunk is cut short");
            uint32_t tag = rd16(b + body);
            // The extensible form keeps the real format tag 24 bytes into the chunk, hence at
            // least 26 bytes are needed to read it.
            if (tag == 0xFFFE && size >= 26) tag = rd16(b + body + 24);  // the extensible form's subformat
            pcm.channels = (int)rd16(b + body + 2);
            pcm.rate = rd32(b + body + 4);
            pcm.bits = (int)rd16(b + body + 14);
            if (tag != 1)
                throw Error(what + ": compressed WAV data (format " + std::to_string(tag) +
                            ") is not supported: save it as 8 or 16-bit PCM");
            if (pcm.channels != 1 && pcm.channels != 2)
                throw Error(what + ": " + std::to_string(pcm.channels) + " channels: only mono and stereo are supported");
            if (pcm.bits != 8 && pcm.bits != 16)
                throw Error(what + ": " + std::to_string(pcm.bits) + "-bit samples: only 8 and 16-bit PCM are supported");
            // The rate has to fit in 24 bits, because sampleFile puts the format in the top byte
            // of the same word.
            if (pcm.rate == 0 || pcm.rate > 0xFFFFFF)
                throw Error(what + ": a sample rate of " + std::to_string(pcm.rate) + " Hz is out of range");
            haveFormat = true;
        } else if (memcmp(b + at, "data", 4) == 0) {
            if (!haveFormat) throw Error(what + ": its data comes before its format chunk");
            // A short file or a split frame would play as noise or a click.
            if (size > avail)
                throw Error(what + ": its data chunk says " + std::to_string(size) + " bytes, the file holds " +
                            std::to_string(avail) + " after it (cut short?)");
            // Bytes for one sample of every channel: 4 for 16-bit stereo, 1 for 8-bit mono.
            size_t frame = (size_t)pcm.channels * (pcm.bits / 8);
            if (size % frame != 0)
                throw Error(what + ": " + std::to_string(size) + " bytes of data is not a whole number of " +
                            std::to_string(pcm.bits) + "-bit " + (pcm.channels == 2 ? "stereo " : "") + "samples");
            pcm.data = wav.substr(body, size);
            haveData = true;
        }
        // Chunks start at even offsets, so an odd size is followed by one pad byte: a chunk of 5
        // bytes is 14 long with its header and pad.
        at = body + size + (size & 1);
    }
    if (!haveFormat) throw Error(what + ": no format chunk");
    if (!haveData) throw Error(what + ": no data chunk");
    return pcm;
}

// Indexed by Channel::index, which encode clamps to 0 through 88, the last entry.
const int kSteps[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
                        25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
                        88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
                        307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
                        1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
                        3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
                        12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Chosen by the low three bits of a nibble: small moves (0 to 3) lower the step index by one,
// larger ones raise it by 2 to 8, so the step follows the loudness.
const int kIndexShift[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct Channel {
    int predictor = 0, index = 0;
    // The nibble for s, stepping the state as the decoder will.
    int encode(int s)
    {
        // Worked through from predictor 0 and index 0, where the step is 7: for s = 10, the
        // difference of 10 covers 7 (bit 4, leaving 3) and then 3 (bit 2, leaving 0). The nibble
        // is 6, the predictor moves to 10 and the index to 6.
        int step = kSteps[index];
        int diff = s - predictor;
        int nibble = 0;
        if (diff < 0) {
            nibble = 8;
            diff = -diff;
        }
        // The move starts at an eighth of the step, so even a nibble of 0 shifts the predictor
        // once the step is 8 or more.
        int moved = step >> 3;
        if (diff >= step) nibble |= 4, diff -= step, moved += step;
        if (diff >= step >> 1) nibble |= 2, diff -= step >> 1, moved += step >> 1;
        if (diff >= step >> 2) nibble |= 1, moved += step >> 2;
        // Advances by the coded move, not to s itself. The next difference is therefore taken from
        // what a decoder would hold, and rounding errors do not build up.
        predictor += nibble & 8 ? -moved : moved;
        predictor = predictor < -32768 ? -32768 : predictor > 32767 ? 32767 : predictor;
        index += kIndexShift[nibble & 7];
        index = index < 0 ? 0 : index > 88 ? 88 : index;
        return nibble;
    }
};

// Blocks of kBlock bytes, each restarting at its first frame.
const int kBlock = 512;

// One channel's frames [first, end) of a block after its header frame:
// the nibbles, the squared error and the state after them.
struct Run {
    std::vector<uint8_t> nibbles;
    double error = 0;
    int start = 0;  // the step index the block's header holds
    Channel after;
};

Run encodeRun(const std::vector<int16_t>& samples, int channels, int c, size_t first, size_t end, size_t count,
              int index)
{
    Run r;
    r.start = index;
    // The first frame goes into the block header uncoded, so the run starts exact and yields count
    // - 1 nibbles.
    r.after.predictor = samples[first * channels + c];
    r.after.index = index;
    for (size_t i = first + 1; i < first + count; ++i) {
        int s = samples[(i < end ? i : end - 1) * channels + c];  // a short block repeats its last frame
        r.nibbles.push_back((uint8_t)r.after.encode(s));
        double d = s - r.after.predictor;
        r.error += d * d;
    }
    return r;
}

// The best start of the block among the running step and steps near the
// block's first move: a fixed start would spend the block's first frames
// catching up with a loud sound.
Run encodeBlock(const std::vector<int16_t>& samples, int channels, int c, size_t first, size_t end, size_t count,
                int running)
{
    // Distance between the block's first two frames, or 0 when it has only one. The loop below
    // finds the first step at least that large: a move of 100 gives index 28, whose step is 107,
    // and indexes 24 to 32 are then tried.
    int move = first + 1 < end ? abs(samples[(first + 1) * channels + c] - samples[first * channels + c]) : 0;
    int near = 0;
    while (near < 88 && kSteps[near] < move) ++near;
    // The index carried over from the previous block is the baseline. Another start wins only with
    // a strictly smaller squared error, so ties keep it.
    Run best = encodeRun(samples, channels, c, first, end, count, running);
    for (int i = near - 4; i <= near + 4; ++i) {
        if (i < 0 || i > 88 || i == running) continue;
        Run r = encodeRun(samples, channels, c, first, end, count, i);
        if (r.error < best.error) best = std::move(r);
    }
    return best;
}

// Writes the block size, then blocks made of one 4-byte header per channel (first sample and
// starting index) followed by nibbles. The last block is not filled up to the full size.
std::string adpcm(const std::vector<int16_t>& samples, int channels)
{
    std::string out;
    put16(out, kBlock);
    int index[2] = {0, 0};
    size_t frames = samples.size() / (size_t)channels;
    // Frames that fit in 512 bytes, the header's own included. Mono has 508 bytes of two nibbles,
    // so 1017; stereo has 504 bytes holding one nibble per channel, so 505.
    size_t perBlock = channels == 1 ? 2 * (kBlock - 4) + 1 : kBlock - 8 + 1;
    for (size_t f = 0; f < frames; f += perBlock) {
        size_t end = f + perBlock < frames ? f + perBlock : frames;
        // Mono bytes hold two frames: an odd count gets one more.
        size_t count = end - f;
        // Since the first frame needs no nibble, an even count would leave half a byte. With 4
        // frames left the count becomes 5, giving 4 nibbles in 2 bytes.
        if (channels == 1 && count % 2 == 0) ++count;
        Run runs[2];
        for (int c = 0; c < channels; ++c) {
            runs[c] = encodeBlock(samples, channels, c, f, end, count, index[c]);
            put16(out, (uint16_t)samples[f * channels + c]);
            put16(out, (uint32_t)runs[c].start);
        }
        // The final index of each channel becomes a candidate start for its next block. The
        // predictor is not carried over, because a block header supplies it.
        for (int c = 0; c < channels; ++c) index[c] = runs[c].after.index;
        // Stereo bytes pair both channels of one frame, the first channel in the high nibble; mono
        // bytes pair two successive frames, the earlier one high.
        if (channels == 2)
            for (size_t i = 0; i < runs[0].nibbles.size(); ++i)
                out.push_back((char)(runs[0].nibbles[i] << 4 | runs[1].nibbles[i]));
        else
            for (size_t i = 0; i + 1 < runs[0].nibbles.size(); i += 2)
                out.push_back((char)(runs[0].nibbles[i] << 4 | runs[0].nibbles[i + 1]));
    }
    return out;
}

}  // namespace

std::string sampleFile(const std::string& wav, const std::string& what, bool compressed)
{
    Pcm pcm = readWav(wav, what);
    // Gives 0 and 1 for 8-bit mono and stereo, 2 and 3 for 16-bit; compressed data replaces this
    // with 4 or 5 below.
    int format = (pcm.channels - 1) + (pcm.bits == 16 ? 2 : 0);
    std::string data = pcm.data;
    if (pcm.bits == 8)
        for (char& c : data) c = (char)((uint8_t)c - 128);  // WAV's 8-bit samples are unsigned
    // An empty sound stays in its PCM format, so no block size is written for it.
    if (compressed && !data.empty()) {
        std::vector<int16_t> samples;
        samples.reserve(data.size());
        if (pcm.bits == 8)
            for (char c : data) samples.push_back((int16_t)(c * 256));
        else
            for (size_t i = 0; i + 1 < data.size(); i += 2)
                samples.push_back((int16_t)rd16((const unsigned char*)data.data() + i));
        data = adpcm(samples, pcm.channels);
        format = pcm.channels == 1 ? 4 : 5;
    }
    std::string out = "Vantorix AUD";
    // The low 24 bits hold the rate and the top byte the format: 44100 Hz in 16-bit stereo gives
    // 0x0300AC44.
    put32(out, (pcm.rate & 0xFFFFFF) | (uint32_t)format << 24);
    return out + data;
}

// ---- fonts ----

std::string fontFile(const std::string& fontc, const std::string& bdfPath)
{
    // A writable array, because mkdtemp replaces the X characters in place with the name of the
    // new folder.
    char dir[] = "/tmp/vxpack-font-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw Error(bdfPath + ": cannot make a folder for the font compiler");
    std::string out = std::string(dir) + "/font.vft";
    // The arguments go to the compiler as they are, never through a shell.
    std::vector<std::string> args = {fontc, bdfPath, out};
    // These pointers lead into the strings of args, so args must stay unchanged until the process
    // has been started. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int status = 0;
    // posix_spawn does not search PATH, so fontc must be a usable path. waitpid is reached only
    // after a successful start, when pid has been set.
    bool ran = posix_spawn(&pid, fontc.c_str(), nullptr, nullptr, argv.data(), environ) == 0 &&
               waitpid(pid, &status, 0) == pid;
    std::string bytes;
    std::ifstream in(out, std::ios::binary);
    if (in) {
        std::ostringstream s;
        s << in.rdbuf();
        bytes = s.str();
    }
    // Cleanup comes before the checks below, so a failed run does not leave its folder behind. The
    // file goes first because rmdir removes only an empty folder.
    unlink(out.c_str());
    rmdir(dir);
    if (!ran) throw Error(bdfPath + ": cannot run the font compiler " + fontc);
    // Success takes a normal exit with code 0 and a non-empty file; a compiler ended by a signal
    // counts as a refusal too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || bytes.empty())
        throw Error(bdfPath + ": the font compiler refused it (see above)");
    return bytes;
}

}  // namespace vxpack
