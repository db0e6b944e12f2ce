// Compressed section reader. Input from files comes in pieces of at most 512
// bytes that end on 512-byte boundaries of the file (the device's flash
// pages); one-shot inflation reads 4096 bytes at a time. Nothing is allocated
// per read: the stream state and both buffers are static.
#include "foundation/compressed_reader.h"

#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include "foundation/allocator.h"
#include "foundation/file.h"

// Inflates zlib data pulled through a vx_reader, in two ways. A streaming section lives in zs:
// vx_readcompressed_start opens it, vx_readcompressed or vx_readcompressed_all takes output piece
// by piece through nextChunk, and vx_readcompressed_end closes it. vx_readCompressedBlock instead
// keeps its own z_stream and inflates a whole body in one call. Both ways share blockBuffer, so a
// block returned by vx_readcompressed_all lasts only until the next call that uses that buffer.
enum { kChunkSize = 512, kBlockSize = 4096 };

static struct {
    z_stream stream;
    bool active;            // inflateInit succeeded and no end yet
    unsigned int remaining; // compressed bytes still to read from the reader
    // Kept between calls: Z_STREAM_END makes later reads return 0 and tells vx_readcompressed_end
    // that the trailer is already consumed.
    int status;             // of the last inflate call
    unsigned char chunk[kChunkSize];
} zs;

// Output of vx_readcompressed_all, input of vx_readCompressedBlock.
static unsigned char blockBuffer[kBlockSize];

void* vx_zalloc(void*, unsigned int items, unsigned int size)
{
    // Guards the product where size_t has 32 bits: 65536 items of 65536 bytes would wrap to 0 and
    // yield a block far too small.
    if (size != 0 && items > (size_t)-1 / size)
        return nullptr;
    return vx_malloc((size_t)items * size);
}

void vx_zfree(void*, void* ptr)
{
    if (ptr != nullptr)
        vx_free(ptr);
}

const char* vx_zlibErrorText(int code)
{
    switch (code) {
    case Z_VERSION_ERROR: return "version error";
    case Z_BUF_ERROR: return "buffer error";
    case Z_MEM_ERROR: return "out of memory";
    case Z_DATA_ERROR: return "data error";
    case Z_STREAM_ERROR: return "stream error";
    case Z_ERRNO: return "i/o error";
    default: {
        // Static, so the returned pointer stays valid, but the next unlisted code overwrites the
        // text.
        static char text[4];
        snprintf(text, sizeof text, "%d", code);
        return text;
    }
    }
}

static const char* streamMessage(const z_stream* s, int code)
{
    return s->msg != nullptr ? s->msg : vx_zlibErrorText(code);
}

static vx_tellFunction tellOf(const vx_reader* r)
{
    if (r->tell != nullptr)
        return r->tell;
    // A reader over vx_fileRead without a tell function, as inflateNextChunk builds, still gets
    // its pieces aligned.
    return r->read == (vx_readFunction)vx_fileRead ? (vx_tellFunction)vx_fileTell : nullptr;
}

// How many of the remaining bytes the next input read may take.
static unsigned int pieceLength(const vx_reader* r)
{
    unsigned int n = zs.remaining < (unsigned int)kChunkSize ? zs.remaining : (unsigned int)kChunkSize;
    if (vx_tellFunction tell = tellOf(r)) {
        int pos = tell(r->handle);
        if (pos >= 0) {
            // At position 700 this is 512 - 188 = 324, which ends the piece at 1024. The result is
            // 1 to 512, never 0, so a piece is empty only when nothing remains.
            unsigned int toBoundary = kChunkSize - (unsigned int)pos % kChunkSize;
            if (n > toBoundary)
                n = toBoundary;
        }
    }
    return n;
}

static int nextChunk(const vx_reader* r)
{
    // Refills only when the input is used up, because next_in points into zs.chunk and a new read
    // would overwrite unconsumed bytes.
    if (zs.stream.avail_in == 0 && zs.remaining > 0) {
        unsigned int n = pieceLength(r);
        int got = r->read(r->handle, zs.chunk, n);
        if (got < 0) { // the disk's reason, not just the count
            vx_setReadError("inflateNextChunk: read returned %d: %s", got, vx_fileGetLastErrorText());
            return 0;
        }
        if (got == 0) {
            vx_setReadError("inflateNextChunk: read returned %d", got);
            return 0;
        }
        if ((unsigned int)got > n) { // a reader that claims more than asked for
            vx_setReadError("inflateNextChunk: read returned %d", got);
            return 0;
        }
        zs.remaining -= (unsigned int)got;
        zs.stream.next_in = zs.chunk;
        zs.stream.avail_in = (unsigned int)got;
    }
    // Also runs with no input left, since inflate may still hold output. A return of 1 means only
    // that inflate was called; its outcome is in zs.status.
    zs.status = inflate(&zs.stream, Z_NO_FLUSH);
    return 1;
}

int inflateNextChunk(void* handle, vx_readFunction read)
{
    vx_reader r = { handle, read, nullptr };
    return nextChunk(&r);
}

int vx_readcompressed_start(unsigned int compressedLength)
{
    // Must come before the memset, which would lose the pointer to zlib's state and leak it.
    if (zs.active)
        inflateEnd(&zs.stream); // a section left open by a failed load
    memset(&zs.stream, 0, sizeof zs.stream);
    zs.active = false;
    zs.remaining = compressedLength;
    zs.status = Z_OK;
    zs.stream.zalloc = vx_zalloc;
    zs.stream.zfree = vx_zfree;
    // inflateNextChunk called straight after the start writes here; vx_readcompressed sets its own
    // destination.
    zs.stream.next_out = blockBuffer;
    zs.stream.avail_out = kBlockSize;
    int err = inflateInit(&zs.stream);
    if (err != Z_OK) {
        vx_setReadError("vx_readcompressed_start inflateInit() failed, %s", vx_zlibErrorText(err));
        return 6;
    }
    zs.active = true;
    return 0;
}

// Touches no stream state. vx_readCompressedInput needs only this count, not an open stream.
void vx_setCompressedBytesRemaining(unsigned int count) { zs.remaining = count; }

int vx_readcompressed(vx_reader* reader, void* dst, unsigned int length)
{
    if (!zs.active || reader == nullptr || reader->read == nullptr) {
        vx_setReadError("vx_readcompressed inflate failed, %s", vx_zlibErrorText(Z_STREAM_ERROR));
        return -1;
    }
    zs.stream.next_out = (Bytef*)dst;
    zs.stream.avail_out = length;
    if (zs.status == Z_STREAM_END && zs.remaining == 0)
        return 0; // the section was delivered; further reads give nothing
    for (;;) {
        if (!nextChunk(reader))
            return -1;
        // next_out and avail_out are set once before the loop, so this counts the output of all
        // pieces so far, not just the last one.
        int produced = (int)(length - zs.stream.avail_out);
        switch (zs.status) {
        case Z_STREAM_END:
            // Unread bytes after the end of the stream contradict the declared compressed length,
            // so the section is refused.
            if (zs.remaining == 0)
                return produced;
            vx_setReadError("unexpected Z_STREAM_END");
            return -1;
        // No preset dictionary is ever supplied, so a stream that asks for one counts as corrupt
        // data.
        case Z_NEED_DICT:
            zs.status = Z_DATA_ERROR;
            vx_setReadError("vx_readcompressed inflate failed, %s", streamMessage(&zs.stream, Z_DATA_ERROR));
            return -1;
        case Z_BUF_ERROR:
            // Z_BUF_ERROR only means no progress was possible. It is final when no input is left;
            // otherwise the Z_OK handling decides whether to read on.
            if (zs.remaining == 0 && zs.stream.avail_in == 0) {
                vx_setReadError("vx_readcompressed inflate returned Z_BUF_ERROR when readlen == 0");
                return -1;
            }
            [[fallthrough]];
        case Z_OK:
            if (zs.stream.avail_in == 0 && zs.stream.avail_out > 0) {
                if (zs.remaining == 0) {
                    vx_setReadError("unexpected end of compressed data");
                    return -1;
                }
                continue;
            }
            // A full buffer can be returned before inflate has reported the end. If the data stops
            // exactly there, the next call meets Z_STREAM_END with nothing produced and returns 0.
            if (zs.remaining > 0 || zs.stream.avail_out == 0)
                return produced;
            vx_setReadError("unexpected end of compressed data");
            return -1;
        default:
            vx_setReadError("vx_readcompressed inflate failed, %s", streamMessage(&zs.stream, zs.status));
            return -1;
        }
    }
}

const char* vx_readcompressed_all(lua_State*, void* ud, size_t* size)
{
    int n = vx_readcompressed((vx_reader*)ud, blockBuffer, kBlockSize);
    if (n < 0) {
        *size = 0;
        // Null marks a failure, while a normal end gives a non-null pointer with size 0. Lua stops
        // loading on either.
        return nullptr;
    }
    *size = (size_t)n;
    return (const char*)blockBuffer;
}

// Passes bytes on without inflating them. It fills the same zs.chunk that nextChunk inflates from,
// so the two cannot be interleaved within a section.
const char* vx_readCompressedInput(lua_State*, void* ud, size_t* size)
{
    const vx_reader* r = (const vx_reader*)ud;
    *size = 0;
    if (r == nullptr || r->read == nullptr || zs.remaining == 0)
        return (const char*)zs.chunk;
    unsigned int n = pieceLength(r);
    int got = r->read(r->handle, zs.chunk, n);
    if (got < 0) // ends the load; its caller gives this reason
        vx_setReadError("Couldn't read the file: %s", vx_fileGetLastErrorText());
    // A count above n must not reach the subtraction below, where zs.remaining would wrap to a
    // huge value.
    if (got <= 0 || (unsigned int)got > n)
        return (const char*)zs.chunk;
    zs.remaining -= (unsigned int)got;
    *size = (size_t)got;
    return (const char*)zs.chunk;
}

int vx_readcompressed_end(vx_reader* reader)
{
    if (!zs.active)
        return Z_STREAM_ERROR;
    // A caller that read exactly the body's length may have stopped with a full buffer before
    // inflate checked the trailer. One more nextChunk takes it. If the end is still not found,
    // only the error text says so; the return value is that of inflateEnd.
    if (zs.status != Z_STREAM_END) {
        // Only the trailer can be left: give inflate room for nothing else.
        unsigned char spare[1];
        // zlib refuses a null next_out, so it gets a real address although nothing is written
        // there.
        zs.stream.next_out = spare;
        zs.stream.avail_out = 0;
        if (reader != nullptr && reader->read != nullptr)
            nextChunk(reader);
        if (zs.status != Z_STREAM_END)
            vx_setReadError("vx_readcompressed_end: didn't find end of data");
    }
    zs.active = false;
    return inflateEnd(&zs.stream);
}

int vx_readcompressed_finish(void* file)
{
    vx_reader r = { file, (vx_readFunction)vx_fileRead, (vx_tellFunction)vx_fileTell };
    return vx_readcompressed_end(&r);
}

// Returns 0, 2 when the reader fails, or 6 when zlib fails, the values of kAssetReadError and
// kAssetZlibFailure.
int vx_readCompressedBlock(unsigned int compressedLength, void* dst, unsigned int dstSize, vx_reader* reader)
{
    z_stream s;
    memset(&s, 0, sizeof s);
    s.zalloc = vx_zalloc;
    s.zfree = vx_zfree;
    s.next_out = (Bytef*)dst;
    s.avail_out = dstSize;
    int status = inflateInit(&s);
    if (status != Z_OK) {
        vx_setReadError("vx_readCompressedBlock inflate failed, %s", vx_zlibErrorText(status));
        return 6;
    }
    unsigned int left = compressedLength;
    for (;;) {
        // Input inflate could not take yet (output full) is kept, not overwritten.
        unsigned int kept = s.avail_in;
        if (kept > 0 && s.next_in != blockBuffer)
            memmove(blockBuffer, s.next_in, kept);
        // If inflate took 3000 of 4096 bytes, the 1096 left move to the front and at most 3000 new
        // ones follow them.
        unsigned int want = kBlockSize - kept;
        if (want > left)
            want = left;
        // Nothing is read when the section is used up or kept input fills the buffer; a got of 0
        // is then no read error, and inflate gets another try with the kept bytes.
        int got = want > 0 ? reader->read(reader->handle, blockBuffer + kept, want) : 0;
        if (got < 0 || (unsigned int)got > want) {
            vx_setReadError("vx_readCompressedBlock read failed");
            inflateEnd(&s);
            return 2;
        }
        if (got == 0 && kept == 0) {
            status = Z_BUF_ERROR;
            break;
        }
        left -= (unsigned int)got;
        s.next_in = blockBuffer;
        s.avail_in = kept + (unsigned int)got;
        status = inflate(&s, Z_NO_FLUSH);
        if (status == Z_STREAM_END)
            break;
        // Z_BUF_ERROR is not in this list because more input may still resolve it.
        if (status == Z_NEED_DICT || status == Z_MEM_ERROR || status == Z_DATA_ERROR || status == Z_STREAM_ERROR) {
            int code = status == Z_NEED_DICT ? Z_DATA_ERROR : status;
            vx_setReadError("vx_readCompressedBlock inflate failed, %s", streamMessage(&s, code));
            inflateEnd(&s);
            return 6;
        }
        // Without this stop a body larger than dstSize could loop forever: the output is full,
        // input stays unconsumed and no more can be read.
        if (got == 0) { // no new input and no progress possible
            status = Z_BUF_ERROR;
            break;
        }
    }
    // A body that inflates to less than it claims would leave the rest of
    // the buffer as it was: refused like one that inflates to more.
    bool shortOutput = status == Z_STREAM_END && s.avail_out != 0;
    const char* msg = status == Z_STREAM_END ? nullptr : streamMessage(&s, status);
    inflateEnd(&s);
    if (status == Z_STREAM_END && !shortOutput)
        return 0;
    // For example, a body of 80 bytes with dstSize 100 leaves avail_out at 20 and is reported as a
    // buffer error.
    if (shortOutput)
        vx_setReadError("vx_readCompressedBlock: inflate() failed, %s", vx_zlibErrorText(Z_BUF_ERROR));
    else
        vx_setReadError("vx_readCompressedBlock: inflate() failed, %s", msg);
    return 6;
}

int vx_readBlock(void* dst, unsigned int length, vx_reader* reader)
{
    unsigned char* p = (unsigned char*)dst;
    while (length > 0) {
        // The reader may deliver less than asked, so the loop goes on until length is 0. An end of
        // input before that is a failure; a length of 0 succeeds without a read.
        int got = reader->read(reader->handle, p, length);
        if (got <= 0 || (unsigned int)got > length) {
            vx_setReadError("vx_readBlock read failed, %s", vx_fileGetLastErrorText());
            return 2;
        }
        p += got;
        length -= (unsigned int)got;
    }
    return 0;
}
