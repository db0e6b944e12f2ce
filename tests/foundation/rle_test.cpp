// The one-bit run-length decoder, with an encoder twin written here from
// the format, and damaged data.
#include "foundation/RLEDecoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Encodes alternating runs (lengths >= 1) in groups of at most 2048 runs,
// each group with the narrowest width that holds its fields.
std::vector<uint8_t> encode(int firstColour, const std::vector<uint32_t>& runs)
{
    std::vector<uint8_t> out = { (uint8_t)firstColour };
    for (size_t g = 0; g < runs.size(); g += 2048) {
        size_t n = std::min<size_t>(2048, runs.size() - g);
        uint32_t maxField = 0;
        for (size_t i = 0; i < n; ++i)
            maxField = std::max(maxField, runs[g + i] - 1);
        int w = 0;
        while (w < 31 && (maxField >> w) != 0)
            ++w;
        out.push_back((uint8_t)((w << 3) | ((n - 1) >> 8)));
        out.push_back((uint8_t)((n - 1) & 0xFF));
        uint64_t acc = 0;
        int bits = 0;
        for (size_t i = 0; i < n; ++i) {
            acc = (acc << w) | (runs[g + i] - 1);
            bits += w;
            while (bits >= 8) {
                out.push_back((uint8_t)(acc >> (bits - 8)));
                bits -= 8;
            }
        }
        if (bits)
            out.push_back((uint8_t)(acc << (8 - bits)));
    }
    return out;
}

std::vector<uint8_t> naivePixels(int colour, const std::vector<uint32_t>& runs, size_t bytes)
{
    std::vector<uint8_t> out(bytes, 0);
    size_t pos = 0;
    for (uint32_t r : runs) {
        for (uint32_t i = 0; i < r && pos < bytes * 8; ++i, ++pos)
            if (colour)
                out[pos >> 3] |= (uint8_t)(0x80 >> (pos & 7));
        colour ^= 1;
    }
    for (; pos < bytes * 8; ++pos)
        if (colour)
            out[pos >> 3] |= (uint8_t)(0x80 >> (pos & 7));
    return out;
}

TEST(RLEDecoder, ColourByteAloneFillsTheBuffer)
{
    for (uint8_t colour : { 0, 1 }) {
        uint8_t data[1] = { colour };
        RLEDecoder d;
        RLEDecoder_init(&d, data, 1, 0);
        uint8_t buf[3] = { 0x55, 0x55, 0x55 };
        EXPECT_EQ(RLEDecoder_decodeRow(&d, buf, 3), 1);
        for (uint8_t b : buf)
            EXPECT_EQ(b, colour ? 0xFF : 0x00);
    }
    RLEDecoder d;
    RLEDecoder_init(&d, nullptr, 0, 1); // no data at all: nothing is read
    uint8_t buf[2];
    EXPECT_EQ(RLEDecoder_decodeRow(&d, buf, 2), 1);
    EXPECT_EQ(buf[0], 0xFF);
}

TEST(RLEDecoder, WidthThreeGroup)
{
    const uint8_t data[] = { 0x00, 0x18, 0x01, 0x5C };
    RLEDecoder d;
    RLEDecoder_init(&d, data, sizeof data, 0);
    uint8_t buf[2];
    EXPECT_EQ(RLEDecoder_decodeRow(&d, buf, 2), 1);
    EXPECT_EQ(buf[0], 0x1F);
    EXPECT_EQ(buf[1], 0xE0);

    RLEDecoder_init(&d, data, sizeof data, 1); // the start colour flips byte 0
    EXPECT_EQ(RLEDecoder_decodeRow(&d, buf, 2), 1);
    EXPECT_EQ(buf[0], 0xE0);
    EXPECT_EQ(buf[1], 0x1F);
}

TEST(RLEDecoder, LongRunsAndSlices)
{
    std::vector<uint8_t> data = encode(1, { 20 });
    RLEDecoder d;
    RLEDecoder_init(&d, data.data(), (int32_t)data.size(), 0);
    uint8_t buf[4];
    EXPECT_EQ(RLEDecoder_decodeRow(&d, buf, 4), 1);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(buf[1], 0xFF);
    EXPECT_EQ(buf[2], 0xF0);
    EXPECT_EQ(buf[3], 0x00);

    data = encode(1, { 30, 3 });
    RLEDecoder_init(&d, data.data(), (int32_t)data.size(), 0);
    uint8_t slice[1];
    int results[5];
    uint8_t bytes[5];
    for (int i = 0; i < 5; ++i) {
        results[i] = RLEDecoder_decodeRow(&d, slice, 1);
        bytes[i] = slice[0];
    }
    // 30 set pixels run past three slices and 6 bits of the fourth; the 3
    // clear ones continue into the fifth, whose rest takes the colour after.
    EXPECT_EQ(std::vector<int>(results, results + 5), (std::vector<int>{ 0, 0, 0, 0, 1 }));
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5), (std::vector<uint8_t>{ 0xFF, 0xFF, 0xFF, 0xFC, 0x7F }));
}

TEST(RLEDecoder, AgreesWithANaiveTwin)
{
    std::mt19937 rng(3);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<uint32_t> runs(1 + rng() % 3000);
        for (auto& r : runs)
            r = 1 + (rng() % 4 == 0 ? rng() % 5000 : rng() % 9);
        int colour = (int)(rng() & 1);
        std::vector<uint8_t> data = encode(colour, runs);
        size_t total = 0;
        for (uint32_t r : runs)
            total += r;
        size_t bytes = (total + 7) / 8 + rng() % 4;
        std::vector<uint8_t> expect = naivePixels(colour, runs, bytes);
        // Decode in slices of random sizes.
        RLEDecoder d;
        RLEDecoder_init(&d, data.data(), (int32_t)data.size(), 0);
        std::vector<uint8_t> got(bytes);
        size_t pos = 0;
        while (pos < bytes) {
            size_t n = std::min<size_t>(bytes - pos, 1 + rng() % 50);
            RLEDecoder_decodeRow(&d, got.data() + pos, (int32_t)n);
            pos += n;
        }
        ASSERT_EQ(got, expect) << trial;
    }
}

TEST(RLEDecoder, MoreDataThanTheBufferGivesZero)
{
    std::vector<uint8_t> data = encode(0, { 5, 5, 5, 5 });
    RLEDecoder d;
    RLEDecoder_init(&d, data.data(), (int32_t)data.size(), 0);
    uint8_t buf[1];
    EXPECT_EQ(RLEDecoder_decodeRow(&d, buf, 1), 0);
    EXPECT_EQ(buf[0], 0x07); // 5 clear, 3 of the next 5 set
}

TEST(RLEDecoder, DamagedDataEndsTheRunsEarly)
{
    // Non-zero padding after the first group: its runs are used, then nothing.
    std::vector<uint8_t> data = encode(0, { 3 });
    data.back() |= 0x01;
    std::vector<uint8_t> more = encode(0, { 2, 2 });
    data.insert(data.end(), more.begin() + 1, more.end());
    RLEDecoder d;
    RLEDecoder_init(&d, data.data(), (int32_t)data.size(), 0);
    uint8_t buf[1];
    EXPECT_EQ(RLEDecoder_decodeRow(&d, buf, 1), 1);
    EXPECT_EQ(buf[0], 0x1F); // 3 clear, then the colour after the last run

    // A group header cut short and a field cut short.
    const uint8_t cutHeader[] = { 1, 0x18 };
    RLEDecoder_init(&d, cutHeader, 2, 0);
    EXPECT_EQ(RLEDecoder_decodeRow(&d, buf, 1), 1);
    EXPECT_EQ(buf[0], 0xFF);
    const uint8_t cutField[] = { 0, 0xF8, 0x00, 0xAB }; // width 31, one field, one byte of it
    RLEDecoder_init(&d, cutField, 4, 0);
    EXPECT_EQ(RLEDecoder_nextRun(&d), 0);

    // Width 31 with all ones: a run longer than any buffer, never negative.
    const uint8_t huge[] = { 1, 0xF8, 0x00, 0xFF, 0xFF, 0xFF, 0xFE };
    RLEDecoder_init(&d, huge, sizeof huge, 0);
    int32_t run = RLEDecoder_nextRun(&d);
    EXPECT_GT(run, 0);
    RLEDecoder_init(&d, huge, sizeof huge, 0);
    uint8_t row[16];
    EXPECT_EQ(RLEDecoder_decodeRow(&d, row, sizeof row), 0);
    EXPECT_EQ(row[15], 0xFF);
}

} // namespace
