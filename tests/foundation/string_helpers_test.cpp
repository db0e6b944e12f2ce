// String comparisons, the UTF-8 decoder and line reading from game files.
#include "foundation/string_helpers.h"
#include "file_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the helpers from plain comparison up to reading delimited text from a bundle file. The
// comparison and decoder tests need no setup, while the ReadLine tests write their bytes to a
// temporary disk and read them back through a file handle. Those reads share one file position, so
// each expectation depends on the calls before it.
TEST(StringHelpers, Comparisons)
{
    EXPECT_EQ(vx_stringsEqual(nullptr, nullptr), 0);
    EXPECT_EQ(vx_stringsEqual("a", nullptr), 0);
    EXPECT_EQ(vx_stringsEqual("", ""), 1);
    EXPECT_EQ(vx_stringsEqual("abc", "abc"), 1);
    EXPECT_EQ(vx_stringsEqual("abc", "abd"), 0);
    EXPECT_EQ(vx_stringsEqual("abc", "ab"), 0);
    EXPECT_EQ(vx_stringsEqualIgnoreCase("Hello", "hELLO"), 1);
    EXPECT_EQ(vx_stringsEqualIgnoreCase("Hello", "Hell"), 0);
    EXPECT_EQ(vx_stringsEqualIgnoreCase(nullptr, "x"), 0);
    EXPECT_EQ(vx_stringsEqualIgnoreCase("\xC3\xA9", "\xC3\x89"), 0); // ASCII letters only
    // The first three letters match when case is ignored. The fourth pair, t and U, does not,
    // which is why the next call fails.
    EXPECT_EQ(vx_stringsEqualIgnoreCaseN("Settings", "SETUP", 3), 1);
    EXPECT_EQ(vx_stringsEqualIgnoreCaseN("Settings", "SETUP", 4), 0);
    EXPECT_EQ(vx_stringsEqualIgnoreCaseN("ab", "AB", 10), 1); // both end early
    EXPECT_EQ(vx_stringsEqualIgnoreCaseN("ab", "ABC", 10), 0);
    EXPECT_EQ(vx_stringsEqualIgnoreCaseN("x", "y", 0), 1);
    // A null string is unequal even when no characters are to be compared.
    EXPECT_EQ(vx_stringsEqualIgnoreCaseN(nullptr, "y", 0), 0);
    EXPECT_EQ(vx_isEmptyString(nullptr), 1);
    EXPECT_EQ(vx_isEmptyString(""), 1);
    EXPECT_EQ(vx_isEmptyString(" "), 0);
}

TEST(UTF8Decode, Forms)
{
    struct Case {
        // A std::string, because one case holds a zero byte that a C string would end at.
        std::string bytes;
        // The length passed to the decoder. It may be less than the bytes held, to imitate a
        // sequence cut short, and may be zero or negative.
        int32_t available;
        int result;
        // E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC. A byte that stands for itself is
        // sign-extended, so BF becomes FFFFFFBF.
        uint32_t codePoint;
        int advance;
    } cases[] = {
        { "A", 1, 1, 0x41, 1 },
        { std::string(1, '\0'), 1, 1, 0, 1 },
        { "\xC3\xA9", 2, 1, 0xE9, 2 },
        { "\xE2\x82\xAC", 3, 1, 0x20AC, 3 },
        { "\xE2\x82\xAC", 2, 0, 0, 0 },
        { "\xF0\x9F\x98\x80", 4, 1, 0x1F600, 4 },
        { "\xF0\x9F\x98\x80", 3, 0, 0, 0 },
        { "\xC3\x41", 2, 0, 0, 0 },           // no continuation byte
        { "\xE2\x82\x41", 3, 0, 0, 0 },
        { "\xBF", 1, 1, 0xFFFFFFBF, 1 },      // a lone continuation byte stands for itself
        { "\xFF", 1, 1, 0xFFFFFFFF, 1 },
        { "\xF8\x80", 2, 1, 0xFFFFFFF8, 1 },  // no five-byte form
        { "\xC0\x80", 2, 1, 0, 2 },           // overlong forms are not checked
        { "\xED\xA0\x80", 3, 1, 0xD800, 3 },  // nor surrogates
        { "A", 0, 0, 0, 0 },
        { "\xC3\xA9", -5, 0, 0, 0 },
    };
    for (auto& c : cases) {
        const char* cursor = c.bytes.data();
        uint32_t cp = 12345;
        EXPECT_EQ(vx_utf8Decode(&cursor, c.available, &cp), c.result) << c.bytes;
        EXPECT_EQ(cursor - c.bytes.data(), c.advance) << c.bytes;
        // On failure the output keeps its old value, and the cursor has not moved either.
        EXPECT_EQ(cp, c.result ? c.codePoint : 12345u) << c.bytes;
    }
}

class ReadLine : public filetest::TempDisk {
protected:
    FileHandle* open(const std::string& bytes)
    {
        filetest::writeHostFile(disk + "Games/A.vxx/lines.txt", bytes);
        FileHandle* f = vx_fileOpen("lines.txt", kFileReadBundle);
        // Not an ASSERT, since that returns from the function without a value and open has to
        // return one.
        EXPECT_NE(f, nullptr);
        return f;
    }
};

TEST_F(ReadLine, KeyValueLines)
{
    FileHandle* f = open("key=value\nlast");
    char buf[32];
    ASSERT_EQ(vx_fileReadLine(f, '=', buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "key");
    char c;
    // Reading v here shows that the delimiter was consumed but not stored.
    ASSERT_EQ(vx_fileRead(f, &c, 1), 1);
    EXPECT_EQ(c, 'v');
    // Steps back over the probed byte so that the next line starts at the v again.
    vx_fileSeek(f, -1, SEEK_CUR);
    ASSERT_EQ(vx_fileReadLine(f, '\n', buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "value");
    ASSERT_EQ(vx_fileReadLine(f, '\n', buf, sizeof buf), 1); // the last line has no delimiter
    EXPECT_STREQ(buf, "last");
    EXPECT_EQ(vx_fileReadLine(f, '\n', buf, sizeof buf), 0);
    vx_fileClose(f);
}

TEST_F(ReadLine, ZeroBytesAreSkippedAndLongLinesFail)
{
    // The length of 7 is given because the text contains zero bytes, where the literal would
    // otherwise end.
    FileHandle* f = open(std::string("a\0b\0\0c\n", 7) + "12345\n" + "1234\n" + "\n");
    char buf[5];
    ASSERT_EQ(vx_fileReadLine(f, '\n', buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "abc");
    // Five bytes before the delimiter do not fit a buffer of five.
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(vx_fileReadLine(f, '\n', buf, sizeof buf), 0);
    // The five bytes were taken from the file although the call failed, so the next read starts at
    // the newline.
    EXPECT_EQ(std::string(buf, 5), "12345"); // not terminated
    ASSERT_EQ(vx_fileReadLine(f, '\n', buf, sizeof buf), 1); // the delimiter left over
    EXPECT_STREQ(buf, "");
    ASSERT_EQ(vx_fileReadLine(f, '\n', buf, sizeof buf), 1); // four bytes fit with the terminator
    EXPECT_STREQ(buf, "1234");
    // An empty line still answers 1, which sets it apart from the end of the file, where the
    // answer is 0.
    ASSERT_EQ(vx_fileReadLine(f, '\n', buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(vx_fileReadLine(f, '\n', buf, 0), 0);
    EXPECT_EQ(vx_fileReadLine(f, '\n', buf, sizeof buf), 0);
    vx_fileClose(f);
}

} // namespace
