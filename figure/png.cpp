// PNG files through libpng, cairo's own PNG back-end, used directly because
// cairo's writer always compresses at zlib level 6 with libpng's choice of
// filter per row: 58 ms for a 1600 x 1000 figure, against 16 ms here for a
// file 14% larger (237 kB instead of 208 kB; bench/figure_bench.cpp).
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "figure/figure.h"

namespace sorvane {

namespace {

// zlib's fastest level, and Up, the filter that turns a row repeating the
// one above (margins, the image's cells) into zeros for one subtraction per
// byte. Measured on that figure: levels 2 and 3 take as long for 1-2% less;
// no filter saves 5% of the time for 20% more bytes; Paeth takes half as
// long again, libpng's choice per row four times as long.
constexpr int zlibLevel = 1;
constexpr int rowFilter = PNG_FILTER_UP;

// libpng reports an error through this, which keeps the message in the
// caller's buffer and leaves by longjmp to the setjmp in writeRows.
constexpr std::size_t messageSize = 160;  // bytes

void pngError(png_structp png, png_const_charp message) {
    std::snprintf(static_cast<char *>(png_get_error_ptr(png)), messageSize, "%s", message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Called inside libpng, so a failure to grow the file becomes libpng's
// error; the exception is finished before png_error leaves the frame.
void appendPng(png_structp png, png_bytep data, png_size_t length) {
    bool full = false;
    try {
        static_cast<std::string *>(png_get_io_ptr(png))
            ->append(reinterpret_cast<const char *>(data), length);
    } catch (...) {  // nothing may unwind through libpng
        full = true;
    }
    if (full) png_error(png, "out of memory");
}

void flushPng(png_structp) {}

// Everything libpng does that can fail, in one frame without destructors:
// its errors arrive by longjmp. row has room for 3 x width bytes.
bool writeRows(png_structp png, png_infop info, std::string *out, const std::uint32_t *pixels, int width,
               int height, std::size_t rowPixels, unsigned char *row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, appendPng, flushPng);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, zlibLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, rowFilter);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const std::uint32_t *source = pixels + static_cast<std::size_t>(y) * rowPixels;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t pixel = source[x];
            row[3 * x] = static_cast<unsigned char>(pixel >> 16);
            row[3 * x + 1] = static_cast<unsigned char>(pixel >> 8);
            row[3 * x + 2] = static_cast<unsigned char>(pixel);
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    return true;
}

struct WriterDeleter {
    png_infop info = nullptr;
    void operator()(png_structp png) { png_destroy_write_struct(&png, &info); }
};

}  // namespace

std::string encodePng(const std::uint32_t *pixels, int width, int height, std::size_t rowPixels) {
    if (width <= 0 || height <= 0 || rowPixels < static_cast<std::size_t>(width))
        throw std::runtime_error("Cannot write a PNG of " + std::to_string(width) + " x " +
                                 std::to_string(height) + " pixels");
    std::string out;
    char message[messageSize] = "unknown error";
    std::unique_ptr<png_struct, WriterDeleter> png(
        png_create_write_struct(PNG_LIBPNG_VER_STRING, message, pngError, pngWarning));
    if (!png) throw std::bad_alloc();
    png.get_deleter().info = png_create_info_struct(png.get());
    if (!png.get_deleter().info) throw std::bad_alloc();
    std::vector<unsigned char> row(3 * static_cast<std::size_t>(width));
    if (!writeRows(png.get(), png.get_deleter().info, &out, pixels, width, height, rowPixels,
                   row.data()))
        throw std::runtime_error(std::string("Cannot write the PNG: ") + message);
    return out;
}

}  // namespace sorvane
