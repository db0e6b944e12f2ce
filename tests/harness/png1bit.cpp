// One-bit screen PNGs (see png1bit.h).
#include "harness/png1bit.h"

#include <png.h>
#include <stdio.h>

namespace vxh {

namespace {

// Closes the file on every return path, including those after a libpng error.
struct File {
    FILE* f;
    explicit File(FILE* f) : f(f) {}
    ~File()
    {
        if (f) fclose(f);
    }
};

}  // namespace

bool writeScreenPng(const std::string& path, const std::vector<uint8_t>& rows)
{
    // Exactly 240 * 52 = 12480 bytes, checked before the file is opened, so a wrong size does not
    // truncate an existing picture.
    if (rows.size() != (size_t)kScreenHeight * kScreenRowBytes) return false;
    File out(fopen(path.c_str(), "wb"));
    if (out.f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // libpng reports errors by jumping back here from any later call. The file holder is
    // constructed before this point, so returning still closes it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out.f);
    png_set_IHDR(png, info, kScreenWidth, kScreenHeight, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The row pointer advances by 52 bytes, but libpng takes only the 400 / 8 = 50 that hold
    // pixels; the two pad bytes are not stored.
    for (int y = 0; y < kScreenHeight; ++y) png_write_row(png, rows.data() + y * kScreenRowBytes);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Flushing here brings out a failed buffered write, which the fclose in the destructor would
    // ignore.
    return fflush(out.f) == 0;
}

bool readScreenPng(const std::string& path, std::vector<uint8_t>* rows)
{
    File in(fopen(path.c_str(), "rb"));
    if (in.f == nullptr) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, in.f);
    png_read_info(png, info);
    // Checked before any row is read: this shape guarantees that a decoded row needs 50 bytes and
    // fits its 52-byte slot. A refused file leaves the caller's rows untouched.
    if (png_get_image_width(png, info) != kScreenWidth || png_get_image_height(png, info) != kScreenHeight ||
        png_get_bit_depth(png, info) != 1 || png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY ||
        png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // libpng fills 50 bytes per row, so the zero fill is what makes the two pad bytes zero.
    rows->assign((size_t)kScreenHeight * kScreenRowBytes, 0);
    for (int y = 0; y < kScreenHeight; ++y) png_read_row(png, rows->data() + y * kScreenRowBytes, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

int differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Buffers of different sizes count as wholly different, 96000 pixels. Equal sizes are taken to
    // be full screens; shorter ones would be read past their end.
    if (a.size() != b.size()) return kScreenWidth * kScreenHeight;
    int n = 0;
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x) {
            // For x = 13 this is byte 1 of the row and bit 7 - 5 = 2, as the leftmost pixel is the
            // highest bit. Pad bits are not compared.
            size_t i = (size_t)y * kScreenRowBytes + x / 8;
            int bit = 7 - x % 8;
            n += ((a[i] >> bit) & 1) != ((b[i] >> bit) & 1);
        }
    return n;
}

}  // namespace vxh
