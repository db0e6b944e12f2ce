// The compressed section reader: one-shot and streaming inflation over a
// memory reader, its 512-byte input pieces, and the read-error texts.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "foundation/compressed_reader.h"

namespace {

// An in-memory source behind a vx_reader's handle. It notes the length of each request, so a test
// can check how the code under test splits its input, and it can be told to end early (stopAt) or
// to fail.
struct Mem {
    std::string bytes;
    size_t pos = 0;
    size_t base = 0; // position the reader reports for byte 0 (a file prefix)
    std::vector<unsigned int> reads;
    size_t stopAt = std::string::npos; // reads return 0 from here on
    bool fail = false;
};

// Follows read() in its results: the number of bytes copied, 0 at the end and -1 on failure. The
// length is recorded before the failure check, so refused requests are kept too.
int memRead(void* h, void* buf, unsigned int len)
{
    Mem* m = (Mem*)h;
    m->reads.push_back(len);
    if (m->fail)
        return -1;
    size_t end = std::min(m->bytes.size(), m->stopAt);
    // The position is compared first because both values are unsigned: with pos beyond end, end -
    // pos would wrap to a huge length.
    size_t n = m->pos >= end ? 0 : std::min<size_t>(len, end - m->pos);
    memcpy(buf, m->bytes.data() + m->pos, n);
    m->pos += n;
    return (int)n;
}

// Reports the position in the imagined file, so a section behind a 32-byte prefix starts at 32
// although pos is 0.
int memTell(void* h)
{
    Mem* m = (Mem*)h;
    return (int)(m->base + m->pos);
}

// Compresses in as one zlib stream with header and checksum, which is what the section reader
// expects. compressBound gives the worst-case size; compress2 then puts the real length into n,
// and the string is cut to it.
std::string deflateBytes(const std::string& in)
{
    uLongf n = compressBound(in.size());
    std::string out(n, '\0');
    EXPECT_EQ(compress2((Bytef*)out.data(), &n, (const Bytef*)in.data(), in.size(), 9), Z_OK);
    out.resize(n);
    return out;
}

// Repeatable text of the letters a to g from a linear congruential generator, the same for the
// same n. The upper bits are used because the low bits of such a generator repeat after short
// cycles.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245 + 12345;
        s[i] = (char)((x >> 16) % 7 + 'a'); // compresses, but not to nothing
    }
    return s;
}

TEST(ReadError, TextIsCutAndCleared)
{
    // The error text is kept between calls and tests, so it is cleared before the null check.
    vx_clearReadError();
    EXPECT_EQ(vx_getReadError(), nullptr);
    vx_setReadError("%s", std::string(400, 'x').c_str());
    ASSERT_NE(vx_getReadError(), nullptr);
    // 400 characters go in and 255 come back: an overlong text is cut, not refused.
    EXPECT_EQ(strlen(vx_getReadError()), 255u);
    vx_clearReadError();
    EXPECT_EQ(vx_getReadError(), nullptr);
}

TEST(ReadError, ZlibErrorTexts)
{
    EXPECT_STREQ(vx_zlibErrorText(Z_VERSION_ERROR), "version error");
    EXPECT_STREQ(vx_zlibErrorText(Z_BUF_ERROR), "buffer error");
    EXPECT_STREQ(vx_zlibErrorText(Z_MEM_ERROR), "out of memory");
    EXPECT_STREQ(vx_zlibErrorText(Z_DATA_ERROR), "data error");
    EXPECT_STREQ(vx_zlibErrorText(Z_STREAM_ERROR), "stream error");
    EXPECT_STREQ(vx_zlibErrorText(Z_ERRNO), "i/o error");
    // Codes without a text of their own come back as decimal digits. The result is cut at three
    // characters, so -123 loses its last digit.
    EXPECT_STREQ(vx_zlibErrorText(2), "2");
    EXPECT_STREQ(vx_zlibErrorText(-123), "-12"); // at most 3 characters
}

TEST(CompressedBlock, InflatesIntoExactlyTheClaimedSize)
{
    // Seven about equally frequent letters cost nearly 3 bits each, so 20000 of them deflate to
    // some 7000 bytes. That is more than one read of at most 4096 bytes can bring.
    std::string plain = pattern(20000);
    Mem m;
    m.bytes = deflateBytes(plain);
    // No tell function is given: the block call works without knowing the position.
    vx_reader r = { &m, memRead, nullptr };
    std::string out(plain.size(), '\0');
    EXPECT_EQ(vx_readCompressedBlock((unsigned)m.bytes.size(), out.data(), (unsigned)out.size(), &r), 0);
    EXPECT_EQ(out, plain);
    for (unsigned int n : m.reads)
        EXPECT_LE(n, 4096u);
}

// The claimed size must match the inflated size exactly; too large fails just as too small does.
// Result 6 stands for inflation that did not come out right, 2 for a failing reader. The text has
// a detail after the comma when the stream itself is malformed, and none when it merely does not
// end where it should.
TEST(CompressedBlock, WrongSizesAndBadStreamsFail)
{
    std::string plain = pattern(5000);
    std::string z = deflateBytes(plain);
    // Both claimed sizes miss the real 5000 bytes. The corrupted stream keeps a valid two-byte
    // zlib header, but the 0xff after it announces the reserved block type 3. In the last case the
    // low four bits of 'q' (0x71) are 1, where zlib needs 8 for deflate.
    struct Case {
        const char* what;
        std::string stream;
        size_t claimed;
        int result;
        const char* text;
    } cases[] = {
        { "more than claimed", z, 4000, 6, "vx_readCompressedBlock: inflate() failed" },
        { "less than claimed", z, 6000, 6, "vx_readCompressedBlock: inflate() failed" },
        { "truncated", z.substr(0, z.size() / 2), 5000, 6, "vx_readCompressedBlock: inflate() failed" },
        { "corrupted", std::string("\x78\x9c\xff\xff\xff\xff", 6) + z.substr(6), 5000, 6,
          "vx_readCompressedBlock inflate failed, " },
        { "no zlib header", std::string(100, 'q'), 5000, 6, "vx_readCompressedBlock inflate failed, " },
    };
    for (Case& c : cases) {
        Mem m;
        m.bytes = c.stream;
        vx_reader r = { &m, memRead, nullptr };
        std::string out(c.claimed, '\0');
        // Cleared for each case, so that a text left by the case before cannot satisfy the checks
        // below.
        vx_clearReadError();
        EXPECT_EQ(vx_readCompressedBlock((unsigned)c.stream.size(), out.data(), (unsigned)c.claimed, &r), c.result)
            << c.what;
        ASSERT_NE(vx_getReadError(), nullptr) << c.what;
        // rfind with position 0 tests for a prefix; the detail after it is left open and printed
        // if the check fails.
        EXPECT_EQ(std::string(vx_getReadError()).rfind(c.text, 0), 0u) << c.what << ": " << vx_getReadError();
    }
    Mem m;
    m.bytes = z;
    m.fail = true;
    vx_reader r = { &m, memRead, nullptr };
    std::string out(plain.size(), '\0');
    EXPECT_EQ(vx_readCompressedBlock((unsigned)z.size(), out.data(), (unsigned)out.size(), &r), 2);
    EXPECT_STREQ(vx_getReadError(), "vx_readCompressedBlock read failed");
}

TEST(CompressedStream, DeliversTheSectionInBlocks)
{
    std::string plain = pattern(30000);
    Mem m;
    m.bytes = deflateBytes(plain);
    // The declared length counts compressed bytes from the current position, so the prefix is not
    // part of it; it matters just for where the input pieces end.
    m.base = 32; // after a 32-byte file prefix
    vx_reader r = { &m, memRead, memTell };
    ASSERT_EQ(vx_readcompressed_start((unsigned)m.bytes.size()), 0);
    std::string got;
    size_t size;
    // Null means failure and a size of 0 means the end. A failure midway also leaves the loop, and
    // the comparison with plain then catches it.
    while (const char* p = vx_readcompressed_all(nullptr, &r, &size)) {
        if (size == 0)
            break;
        EXPECT_LE(size, 4096u);
        got.append(p, size);
    }
    EXPECT_EQ(got, plain);
    // After the end, blocks are empty.
    const char* p = vx_readcompressed_all(nullptr, &r, &size);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(vx_readcompressed_end(&r), Z_OK);
    // Input pieces end on 512-byte boundaries of the position.
    ASSERT_GE(m.reads.size(), 2u);
    // From position 32 to the next boundary is 512 - 32 = 480 bytes; from there a whole piece of
    // 512 follows.
    EXPECT_EQ(m.reads[0], 480u);
    EXPECT_EQ(m.reads[1], 512u);
}

TEST(CompressedStream, ShortAndOverlongSections)
{
    std::string plain = pattern(8000);
    std::string z = deflateBytes(plain);
    size_t size;
    {
        Mem m;
        m.bytes = z;
        // The full length is declared but the source dries up halfway, so the reader has to notice
        // a read of 0 while input is still due.
        m.stopAt = z.size() / 2;
        vx_reader r = { &m, memRead, nullptr };
        ASSERT_EQ(vx_readcompressed_start((unsigned)z.size()), 0);
        const char* p = nullptr;
        do
            p = vx_readcompressed_all(nullptr, &r, &size);
        while (p != nullptr && size > 0);
        EXPECT_EQ(p, nullptr);
        EXPECT_STREQ(vx_getReadError(), "inflateNextChunk: read returned 0");
        vx_readcompressed_end(&r);
        // Ending an unfinished section reports an error of its own, which replaces the text of the
        // failed read. Whoever wants the first cause must fetch it before this call.
        EXPECT_STREQ(vx_getReadError(), "vx_readcompressed_end: didn't find end of data");
    }
    {
        // The stream ends while the declared length still has bytes.
        Mem m;
        m.bytes = z + std::string(600, 'z');
        vx_reader r = { &m, memRead, nullptr };
        ASSERT_EQ(vx_readcompressed_start((unsigned)m.bytes.size()), 0);
        // 100 bytes more than the stream holds, so the request cannot be met before the stream
        // ends.
        std::string out(plain.size() + 100, '\0');
        EXPECT_EQ(vx_readcompressed(&r, out.data(), (unsigned)out.size()), -1);
        EXPECT_STREQ(vx_getReadError(), "unexpected Z_STREAM_END");
        vx_readcompressed_end(&r);
    }
    {
        Mem m;
        m.bytes = std::string("\x78\x9c\xff\xff", 4) + z.substr(4);
        vx_reader r = { &m, memRead, nullptr };
        ASSERT_EQ(vx_readcompressed_start((unsigned)m.bytes.size()), 0);
        std::string out(plain.size(), '\0');
        EXPECT_EQ(vx_readcompressed(&r, out.data(), (unsigned)out.size()), -1);
        EXPECT_EQ(std::string(vx_getReadError()).rfind("vx_readcompressed inflate failed, ", 0), 0u);
        vx_readcompressed_end(&r);
    }
    {
        // Exactly as many bytes as asked for, then the rest.
        Mem m;
        m.bytes = z;
        vx_reader r = { &m, memRead, nullptr };
        ASSERT_EQ(vx_readcompressed_start((unsigned)z.size()), 0);
        std::string a(100, '\0'), b(plain.size() - 100, '\0');
        // Inflation goes on where the last call stopped: 100 bytes, then the remaining 7900, with
        // nothing lost or repeated between them.
        EXPECT_EQ(vx_readcompressed(&r, a.data(), 100), 100);
        EXPECT_EQ(vx_readcompressed(&r, b.data(), (unsigned)b.size()), (int)b.size());
        EXPECT_EQ(a + b, plain);
        // Cleared first, so the null after the end call shows that a completely read section
        // closes without an error.
        vx_clearReadError();
        EXPECT_EQ(vx_readcompressed_end(&r), Z_OK);
        EXPECT_EQ(vx_getReadError(), nullptr);
    }
}

// Tests the input side alone, without inflating. From position 100 the first piece runs to the
// boundary at 512 (412 bytes), then comes a full 512, then the last 1200 - 412 - 512 = 276. The
// 300 bytes after the declared length stay unread.
TEST(CompressedStream, RawInputPiecesCountDown)
{
    Mem m;
    m.bytes = pattern(1500);
    m.base = 100;
    vx_reader r = { &m, memRead, memTell };
    vx_setCompressedBytesRemaining(1200);
    std::string got;
    size_t size;
    std::vector<size_t> sizes;
    while (true) {
        const char* p = vx_readCompressedInput(nullptr, &r, &size);
        ASSERT_NE(p, nullptr);
        if (size == 0)
            break;
        sizes.push_back(size);
        got.append(p, size);
    }
    EXPECT_EQ(got, m.bytes.substr(0, 1200));
    EXPECT_EQ(sizes, (std::vector<size_t>{ 412, 512, 276 }));
}

TEST(PlainBlock, ReadsUntilComplete)
{
    Mem m;
    m.bytes = "0123456789";
    vx_reader r = { &m, memRead, nullptr };
    char buf[10];
    EXPECT_EQ(vx_readBlock(buf, 10, &r), 0);
    EXPECT_EQ(std::string(buf, 10), m.bytes);
    // The source is used up, so even one more byte fails with 2, the same result a failing reader
    // gives the compressed block call.
    EXPECT_EQ(vx_readBlock(buf, 1, &r), 2);
    EXPECT_EQ(std::string(vx_getReadError()).rfind("vx_readBlock read failed, ", 0), 0u);
}

} // namespace
