/*
 * Writes 8-bit RGB PNG files through libpng, one row at a time. Both savePNG forms lead to
 * writePNG, which owns the file and a single row buffer and lends them to writeRows for the
 * encoding. Rows are pulled from a callback from the top down, and a callback that answers false
 * stops the writing. After a failure the unfinished file stays on disk, for the caller to deal
 * with.
 */
#include "io/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

namespace {

// libpng reports errors by longjmp; nothing with a destructor may live
// between the setjmp and the calls that can jump, so the row buffer is set up
// by the caller.
bool writeRows(FILE* fp, int width, int height, const RGBRowSource& source, unsigned char* row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // An error in any libpng call below lands here. `png` and `info` are not changed between the
    // setjmp and such a jump, so their values still hold.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, fp);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++) {
        // A false from the source is no libpng error and makes no jump, so the structures are
        // released here.
        if (!source(y, row)) {
            png_destroy_write_struct(&png, &info);
            return false;
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool writePNG(const char* filename, int width, int height, const RGBRowSource& rows) {
    // Tested before the size cast, which would turn a negative width into a huge one, and before
    // fopen empties an existing file.
    if (width <= 0 || height <= 0) return false;
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    FILE* fp = fopen(filename, "wb");
    if (!fp) return false;
    bool ok = writeRows(fp, width, height, rows, row.data());
    // Buffered bytes reach the disk only now; a full disk shows up here.
    if (fflush(fp) != 0) ok = false;
    if (fclose(fp) != 0) ok = false;
    return ok;
}

bool savePNG(const PictureRows& picture, const char* filename) {
    if (!picture.row) return false;
    const int width = picture.width;
    return writePNG(filename, width, picture.height, [&](int y, unsigned char* rgb) {
        const Color* in = picture.row(y);
        for (int x = 0; x < width; x++) {
            uint32_t value = in[x].toRGB32();
            // Red sits in bits 16 to 23: 0x336699 gives the bytes 0x33, 0x66, 0x99. The casts drop
            // whatever lies above each byte.
            rgb[3 * x] = static_cast<unsigned char>(value >> 16);
            rgb[3 * x + 1] = static_cast<unsigned char>(value >> 8);
            rgb[3 * x + 2] = static_cast<unsigned char>(value);
        }
        return true;
    });
}

bool savePNG(const Bitmap& image, const char* filename) { return savePNG(image.rows(), filename); }
