#include "io/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

namespace {

// libpng reports errors by longjmp; nothing with a destructor may live
// between the setjmp and the calls that can jump, so the buffers are set up
// by the caller.
bool writeRows(FILE* fp, int width, int height, std::vector<png_bytep>& rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, fp);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool savePNG(const Bitmap& image, const char* filename) {
    if (!image.isOK()) return false;
    const int width = image.getWidth(), height = image.getHeight();
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; y++) {
        unsigned char* row = pixels.data() + static_cast<size_t>(y) * width * 3;
        rows[y] = row;
        for (int x = 0; x < width; x++) {
            uint32_t rgb = image.getPixel(x, y).toRGB32();
            row[3 * x] = static_cast<unsigned char>(rgb >> 16);
            row[3 * x + 1] = static_cast<unsigned char>(rgb >> 8);
            row[3 * x + 2] = static_cast<unsigned char>(rgb);
        }
    }
    FILE* fp = fopen(filename, "wb");
    if (!fp) return false;
    bool ok = writeRows(fp, width, height, rows);
    // Buffered bytes reach the disk only now; a full disk shows up here.
    if (fflush(fp) != 0) ok = false;
    if (fclose(fp) != 0) ok = false;
    return ok;
}
