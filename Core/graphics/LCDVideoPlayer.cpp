// LCDVideoPlayer. Frame i lies at 32 + 4N + offset_i and runs to the next
// entry's offset; open refuses a table whose offsets fall or leave the file,
// so every frame length is known non-negative and inside the file. The
// decoder writes exactly the picture's rows: output beyond them fails the
// frame. currentFrame is -1 whenever the context's picture is unknown
// (new context, or a failed decode), so the next render starts from a key.
#include "graphics/LCDVideoPlayer.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include "foundation/allocator.h"
#include "foundation/file.h"
#include "foundation/platform.h"
#include "foundation/read_error.h"

namespace {

// Inflates compressed frames from a file into a context bitmap and finds a short chain of decodes
// to a requested frame. Opening builds the player, checks the frame table and takes over the file.
// Rendering then picks frames, decodeFrame locates the stream of each, and drawFrame inflates it
// through a cursor over the bitmap rows. A key replaces the picture while a difference is XORed
// onto it, so order matters, and applying a difference twice steps back one frame. All of this
// relies on currentFrame naming the picture the context really holds.
constexpr unsigned int kInputPiece = 512, kOutputPiece = 4096;

// Text longer than the buffer is cut and still terminated. The attribute lets the compiler check
// the arguments against the format.
__attribute__((format(printf, 2, 3))) void setError(LCDVideoPlayer* p, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(p->errorText, sizeof p->errorText, fmt, ap);
    va_end(ap);
}

uint16_t rd16(const uint8_t* b) { return (uint16_t)(b[0] | (b[1] << 8)); }
// Each byte is widened before shifting, so a top byte of 0x80 or more does not shift into a sign
// bit. Reading by bytes gives little-endian values on any host.
uint32_t rd32(const uint8_t* b) { return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24); }

void inflateFailed(LCDVideoPlayer* p, int code)
{
    setError(p, "LCDVideoPlayer_nextFrame: inflate() failed (%s)", vx_zlibErrorText(code));
}

// Where the next inflated byte goes: row and column of the picture.
struct PictureCursor {
    uint8_t* plane;
    size_t stride;    // the bitmap's row length
    int rowLength;    // the video's row length, (width + 7) / 8
    int rows;
    int row, column;
    bool xorOnto;

    // false when the bytes do not fit the picture; nothing past it is written.
    bool put(const uint8_t* s, size_t n)
    {
        while (n > 0) {
            if (row >= rows || rowLength == 0) return false;
            size_t take = (size_t)(rowLength - column);
            if (take > n) take = n;
            // The offset steps by the bitmap's stride, while only rowLength bytes are written, so
            // padding at the end of a bitmap row stays untouched.
            uint8_t* d = plane + (size_t)row * stride + (size_t)column;
            if (xorOnto)
                for (size_t i = 0; i < take; i++) d[i] ^= s[i];
            else
                memcpy(d, s, take);
            s += take;
            n -= take;
            column += (int)take;
            if (column == rowLength) {
                column = 0;
                row++;
            }
        }
        return true;
    }
};

bool seekTo(LCDVideoPlayer* p, int64_t position)
{
    // The file call takes an int, so a larger position is refused before the cast could change it.
    if (position > INT32_MAX || vx_fileSeek(p->file, (int)position, SEEK_SET) < 0) {
        setError(p, "LCDVideoPlayer_decodeFrame: seek to %lld failed", (long long)position);
        return false;
    }
    return true;
}

// The magic (16 bytes), the header (12) and N + 1 table entries of 4 bytes add up to this: for 10
// frames, 16 + 12 + 44 = 72.
int64_t dataStart(const LCDVideoPlayer* p) { return 32 + 4 * (int64_t)p->frameCount; }

// Offsets never fall and the last frame ends inside the file.
bool tableIsSound(FileHandle* file, const uint32_t* table, int count)
{
    for (int i = 0; i < count; i++)
        if ((table[i + 1] >> 2) < (table[i] >> 2)) return false;
    // The size is found by seeking to the end; the read position is then put back where it was.
    int here = vx_fileTell(file);
    if (here < 0 || vx_fileSeek(file, 0, SEEK_END) < 0) return false;
    int size = vx_fileTell(file);
    if (size < 0 || vx_fileSeek(file, here, SEEK_SET) < 0) return false;
    return 32 + 4 * (int64_t)count + (table[count] >> 2) <= (int64_t)size;
}

}  // namespace

// Fills a caller's record and can run on raw memory, since it clears everything first. On failure
// nothing stays allocated, but errorText is set.
extern "C" int newLCDVideoPlayer(LCDVideoPlayer* p)
{
    memset(p, 0, sizeof *p);
    p->currentFrame = -1;
    // Zeroed memory matters here: inflateInit_ reads the input and allocator fields of the stream.
    z_stream* z = (z_stream*)vx_calloc(1, sizeof(z_stream));
    if (z == nullptr) {
        setError(p, "newLCDVideoPlayer: inflateInit() failed (%s)", vx_zlibErrorText(Z_MEM_ERROR));
        return 0;
    }
    z->zalloc = vx_zalloc;
    z->zfree = vx_zfree;
    int r = inflateInit_(z, "1.3.2", (int)sizeof(z_stream));
    if (r != Z_OK) {
        setError(p, "newLCDVideoPlayer: inflateInit() failed (%s)", vx_zlibErrorText(r));
        vx_free(z);
        return 0;
    }
    p->stream = z;
    return 1;
}

// On success the player owns the file and closes it later; on every failure the file stays open
// and belongs to the caller. The file must stand at the start of the header.
extern "C" LCDVideoPlayer* LCDVideoPlayer_openFile(FileHandle* file)
{
    if (file == nullptr) return nullptr;
    uint8_t magic[16], head[12];
    if (vx_fileRead(file, magic, sizeof magic) != (int)sizeof magic) return nullptr;
    if (memcmp(magic, "Vantorix", 8) != 0 || memcmp(magic + 8, " VID", 4) != 0) return nullptr;
    if (vx_fileRead(file, head, sizeof head) != (int)sizeof head) return nullptr;
    int count = rd16(head);
    LCDVideoPlayer* p = (LCDVideoPlayer*)vx_malloc(sizeof(LCDVideoPlayer));
    uint32_t* table = (uint32_t*)vx_malloc(4 * ((size_t)count + 1));
    // The order of the tests matters: the record is initialised only if both allocations worked,
    // and a failed initialisation has already freed its own stream.
    if (p == nullptr || table == nullptr || !newLCDVideoPlayer(p)) {
        vx_free(table);
        vx_free(p);
        return nullptr;
    }
    unsigned int tableBytes = 4 * ((unsigned int)count + 1);
    uint8_t* raw = (uint8_t*)table;
    bool ok = vx_fileRead(file, raw, tableBytes) == (int)tableBytes;
    if (ok) {
        // Converted in place: rd32 reads all four bytes of an entry before the same four are
        // overwritten.
        for (int i = 0; i <= count; i++) table[i] = rd32(raw + 4 * i);
        ok = tableIsSound(file, table, count);
        if (!ok) vx_setReadError("LCDVideoPlayer_openFile: frame table outside the file");
    }
    if (!ok) {
        // The player must not close the caller's file here. The table is not yet attached to it
        // either, so it is freed separately, and only once.
        p->file = nullptr;
        LCDVideoPlayer_close(p);
        vx_free(table);
        vx_free(p);
        return nullptr;
    }
    p->file = file;
    p->frameTable = table;
    p->frameCount = (uint16_t)count;
    p->headerWord = rd16(head + 2);
    uint32_t rateBits = rd32(head + 4);
    // The header holds the bits of a float, so they are copied over and not converted as a number.
    memcpy(&p->frameRate, &rateBits, 4);
    p->width = rd16(head + 8);
    p->height = rd16(head + 10);
    return p;
}

// Frees what the player holds but not the record itself, which its owner frees afterwards. Each
// pointer is cleared, so a half-built player or a second call is fine.
extern "C" void LCDVideoPlayer_close(LCDVideoPlayer* p)
{
    if (p == nullptr) return;
    if (p->file != nullptr) vx_fileClose(p->file);
    p->file = nullptr;
    if (p->ownsContext) LCDBitmap_free(p->context);
    p->context = nullptr;
    p->ownsContext = 0;
    if (p->stream != nullptr) {
        inflateEnd(p->stream);
        vx_free(p->stream);
        p->stream = nullptr;
    }
    vx_free(p->frameTable);
    p->frameTable = nullptr;
}

// The bitmap stays the caller's and must outlive its use here. Null detaches the current one, and
// getContext then makes an owned bitmap when needed. Setting the bitmap already in use changes
// nothing, not even ownership or currentFrame.
extern "C" int LCDVideoPlayer_setContext(LCDVideoPlayer* p, LCDBitmap* bitmap)
{
    if (p == nullptr || bitmap == p->context) return 1;
    // A context too narrow for the picture's rows would be written past its end.
    if (bitmap != nullptr && (bitmap->width != p->width || bitmap->height != p->height ||
                              bitmap->rowbytes < (p->width + 7) / 8)) {
        setError(p, "LCDVideoPlayer_setContext: context size != video size");
        return 0;
    }
    if (p->ownsContext) LCDBitmap_free(p->context);
    p->context = bitmap;
    p->ownsContext = 0;
    p->currentFrame = -1;
    return 1;
}

// Creates the bitmap on first use and marks it as owned, so close or a later setContext frees it.
extern "C" LCDBitmap* LCDVideoPlayer_getContext(LCDVideoPlayer* p)
{
    if (p == nullptr) {
        platform_reportNullArgument("LCDVideoPlayer_getContext", "p");
        return nullptr;
    }
    if (p->context == nullptr) {
        p->context = LCDBitmap_new(p->width, p->height, 0);
        if (p->context == nullptr) return nullptr;
        p->ownsContext = 1;
        p->currentFrame = -1;
    }
    return p->context;
}

// Inflates one complete zlib stream of compressedLength bytes from the reader's present position.
// Mode 2 XORs the output onto the picture, any other mode overwrites it. Output goes straight into
// the bitmap, so a failure can leave it half changed; callers that track currentFrame have to
// reset it.
extern "C" int LCDVideoPlayer_drawFrame(LCDVideoPlayer* p, int mode, unsigned int compressedLength,
                                        const vx_reader* reader)
{
    if (p == nullptr) {
        platform_reportNullArgument("LCDVideoPlayer_drawFrame", "player");
        return 0;
    }
    if (p->stream == nullptr || reader == nullptr || reader->read == nullptr) return 0;
    z_stream* z = p->stream;
    // Each frame is a stream of its own, so the state of the last one, finished or broken off, is
    // dropped while its memory is reused.
    int r = inflateReset(z);
    if (r != Z_OK) {
        setError(p, "LCDVideoPlayer_drawFrame: inflateReset() failed (%s)", vx_zlibErrorText(r));
        return 0;
    }
    LCDBitmap* ctx = p->context ? p->context : LCDVideoPlayer_getContext(p);
    if (ctx == nullptr) {
        setError(p, "LCDVideoPlayer_drawFrame: no context for a %dx%d video", p->width, p->height);
        return 0;
    }
    PictureCursor cursor = { LCDBitmap_getPixelPlane(ctx), ctx->rowbytes, (p->width + 7) / 8, p->height, 0, 0,
                             mode == 2 };
    uint8_t in[kInputPiece];
    uint8_t out[kOutputPiece];
    unsigned int remaining = compressedLength;
    z->next_in = in;
    z->avail_in = 0;
    for (;;) {
        // Refilled only once inflate has used up the piece, since unread bytes in the buffer would
        // otherwise be overwritten. Reads may be short; only zero or less is an error.
        if (z->avail_in == 0 && remaining > 0) {
            unsigned int want = remaining < kInputPiece ? remaining : kInputPiece;
            int n = reader->read(reader->handle, in, want);
            if (n <= 0) {
                setError(p, "LCDVideoPlayer_nextFrame: read returned %d", n);
                return 0;
            }
            // Keeps a reader that reports too much from driving remaining below zero, where it
            // would wrap.
            if ((unsigned int)n > want) n = (int)want;
            z->next_in = in;
            z->avail_in = (unsigned int)n;
            remaining -= (unsigned int)n;
        }
        z->next_out = out;
        z->avail_out = kOutputPiece;
        r = inflate(z, Z_NO_FLUSH);
        if (r == Z_DATA_ERROR || r == Z_MEM_ERROR) {
            inflateFailed(p, r);
            return 0;
        }
        // There is no dictionary to supply, so the request is treated as bad data.
        if (r == Z_NEED_DICT) {
            inflateFailed(p, Z_DATA_ERROR);
            return 0;
        }
        if (!cursor.put(out, kOutputPiece - z->avail_out)) {
            setError(p, "LCDVideoPlayer_nextFrame: frame data past the end of the picture");
            return 0;
        }
        // Bytes not yet read, or read and not yet consumed, belong to this stream.
        if (remaining > 0 || z->avail_in > 0) {
            if (r == Z_OK) continue;
            if (r == Z_STREAM_END)
                setError(p, "LCDVideoPlayer_nextFrame: unexpected Z_STREAM_END");
            else
                inflateFailed(p, r);
            return 0;
        }
        if (r == Z_STREAM_END) break;
        // A full output buffer may mean that more is waiting inside inflate, so it is called again
        // without new input. With room left over, the input has ended before the stream did.
        if (r == Z_OK && z->avail_out == 0) continue;
        if (r == Z_OK)
            setError(p, "LCDVideoPlayer_nextFrame: unexpected end of compressed data");
        else
            inflateFailed(p, r);
        return 0;
    }
    ctx->flags |= kBitmapDrawnInto;
    return 1;
}

// Finds the stream of frame i and draws it. asDifference matters only for combined frames, which
// hold a 2-byte key length, the key stream and then the difference stream. With a frame of 1000
// bytes and a key of 600, the difference starts 602 bytes in and has 398 bytes.
extern "C" int LCDVideoPlayer_decodeFrame(LCDVideoPlayer* p, int i, int asDifference)
{
    if (p == nullptr || p->frameTable == nullptr || i < 0 || i >= p->frameCount) return 0;
    int type = LCDVideoPlayer_frameType(p, i);
    uint32_t offset = LCDVideoPlayer_frameOffset(p, i);
    uint32_t length = LCDVideoPlayer_frameOffset(p, i + 1) - offset;  // table checked at open
    int64_t position = dataStart(p) + offset;
    if (type == kVideoFrameNone) return 0;
    if (!seekTo(p, position)) return 0;
    vx_reader reader = { p->file, vx_fileRead, nullptr };
    if (type != kVideoFrameCombined) return LCDVideoPlayer_drawFrame(p, type, length, &reader);
    uint8_t k[2];
    // The key length must leave room for itself inside the frame.
    if (length < 2 || vx_fileRead(p->file, k, 2) != 2 || rd16(k) > length - 2) {
        setError(p, "LCDVideoPlayer_nextFrame: IDFrame offset read failed");
        return 0;
    }
    uint32_t keyLength = rd16(k);
    // No seek is needed: the two bytes just read leave the file at the key stream.
    if (!asDifference) return LCDVideoPlayer_drawFrame(p, kVideoFrameKey, keyLength, &reader);
    if (!seekTo(p, position + 2 + keyLength)) return 0;
    return LCDVideoPlayer_drawFrame(p, kVideoFrameDelta, length - 2 - keyLength, &reader);
}

namespace {

int decodeOrForget(LCDVideoPlayer* p, int i, int asDifference)
{
    if (LCDVideoPlayer_decodeFrame(p, i, asDifference)) return 1;
    p->currentFrame = -1;  // the picture is partly decoded: unknown
    return 0;
}

}  // namespace

// Brings the context to frame n. One decode is enough for the next frame, for a frame with its own
// key, and for stepping back from a combined frame; other jumps compare a forward with a backward
// route.
extern "C" int LCDVideoPlayer_renderFrame(LCDVideoPlayer* p, int n)
{
    if (p == nullptr || p->frameTable == nullptr || n < 0 || n >= p->frameCount) return 0;
    if (n == p->currentFrame) return 1;
    if (p->context == nullptr && LCDVideoPlayer_getContext(p) == nullptr) {
        setError(p, "LCDVideoPlayer_renderFrame: no context for a %dx%d video", p->width, p->height);
        return 0;
    }
    int c = p->currentFrame;
    auto type = [p](int i) { return LCDVideoPlayer_frameType(p, i); };

    if (n == c + 1 || type(n) == kVideoFrameKey || type(n) == kVideoFrameCombined) {
        // Set ahead of the decode; if that fails, decodeOrForget puts it back to -1.
        p->currentFrame = n;
        return decodeOrForget(p, n, 0);
    }
    // The difference that led from n to c is XORed a second time, which removes it.
    if (n == c - 1 && type(c) == kVideoFrameCombined) {
        p->currentFrame = n;
        return decodeOrForget(p, c, 1);
    }

    // Forward: back from n - 1 to a key picture, to c, or to frame 0.
    int s = n - 1;
    while (s > 0 && s != c && type(s) != kVideoFrameKey && type(s) != kVideoFrameCombined) s--;
    int start = s == c ? c + 1 : s;
    int forwardCost = s == c ? n - c : n - s + 1;

    // Backward: forward from n + 1 to a combined frame or to c, if cheaper.
    int k = -1;
    for (int j = n + 1; j < p->frameCount; j++) {
        // A key in between has no difference to undo, so the way back ends there. The search also
        // stops once the distance reaches the forward cost.
        if (type(j) == kVideoFrameKey || j - n >= forwardCost) break;
        if (type(j) == kVideoFrameCombined || j == c) {
            k = j;
            break;
        }
    }

    if (k < 0) {
        for (int i = start; i <= n; i++)
            if (!decodeOrForget(p, i, 0)) return 0;
    } else {
        // A combined frame other than c is decoded twice, first its key for picture k, then its
        // difference for k - 1. For n = 20, c = 3 and a combined frame 22, that is 22, 21, then
        // frame 21 undone to reach 20: 3 decodes instead of 17.
        if (k != c) {
            if (type(k) != kVideoFrameCombined) {
                setError(p, "LCDVideoPlayer_renderFrame: expected ID frame at %d", k);
                return 0;
            }
            if (!decodeOrForget(p, k, 0) || !decodeOrForget(p, k, 1)) return 0;
        } else if (!decodeOrForget(p, c, type(c) == kVideoFrameCombined)) {
            return 0;
        }
        // Undoing frame i yields picture i - 1, so the loop ends after i = n + 1. From c = 10 to n
        // = 7, frame 10 is undone above, then 9 and 8 here.
        for (int i = k - 1; i > n; i--)
            if (!decodeOrForget(p, i, 0)) return 0;
    }
    // Reached only when every step succeeded.
    p->currentFrame = n;
    return 1;
}
