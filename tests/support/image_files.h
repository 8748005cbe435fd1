// Small image files of the formats the image reader takes, written byte by
// byte here (BMP variants, TGA, Radiance HDR) or with libpng (PNG at any
// depth and colour type), so that tests and fuzz seeds need no outside
// images. The reference JPEG files are made once by tools/make_image_files
// and kept as test fixtures; progressive and CMYK JPEG files, which that
// encoder does not write, come from libjpeg here. Every function returns the
// whole file as a string of bytes.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace imagefiles {

// The reference picture of the tests, 16 x 16: red rises along x, green
// along y, blue is a checker of 8 x 8 squares (so that each JPEG block is
// uniform in blue), and channel 3, for formats that store one, is an alpha
// a reader must ignore. No two pixels are alike, so a picture read upside
// down or mirrored is told from the original.
inline int referencePicture(int x, int y, int c) {
    switch (c) {
        case 0: return 16 * x + 7;
        case 1: return 16 * y + 7;
        case 2: return (x < 8) != (y < 8) ? 200 : 30;
        default: return 255 - 16 * x;
    }
}

// The channel values of a picture: value(x, y, channel) with the channels in
// the file's order (grey; grey, alpha; red, green, blue; red, green, blue,
// alpha), each 0 ... 255 (or 0 ... 65535 at 16 bits).
using Sampler = std::function<int(int x, int y, int channel)>;

// libpng reports errors by longjmp: nothing with a destructor lives in the
// function that calls setjmp.
inline bool writePngRows(std::string* out, int w, int h, int colorType, int bitDepth, png_bytep* rows) {
    png_structp pngp = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = pngp ? png_create_info_struct(pngp) : nullptr;
    if (!info || setjmp(png_jmpbuf(pngp))) {
        png_destroy_write_struct(&pngp, &info);
        return false;
    }
    png_set_write_fn(
        pngp, out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
        },
        nullptr);
    png_set_IHDR(pngp, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), bitDepth, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(pngp, info);
    png_write_image(pngp, rows);
    png_write_end(pngp, nullptr);
    png_destroy_write_struct(&pngp, &info);
    return true;
}

// A PNG of the given libpng colour type (PNG_COLOR_TYPE_GRAY, _GRAY_ALPHA,
// _RGB, _RGB_ALPHA) and bit depth (8 or 16). Empty when libpng fails.
inline std::string png(int w, int h, int colorType, int bitDepth, const Sampler& value) {
    const int channels = colorType == PNG_COLOR_TYPE_GRAY         ? 1
                         : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                         : colorType == PNG_COLOR_TYPE_RGB        ? 3
                                                                  : 4;
    const int bytes = bitDepth / 8;
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * channels * bytes);
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; y++) {
        unsigned char* row = pixels.data() + static_cast<size_t>(y) * w * channels * bytes;
        rows[y] = row;
        for (int x = 0; x < w; x++)
            for (int c = 0; c < channels; c++) {
                int v = value(x, y, c);
                unsigned char* at = row + (static_cast<size_t>(x) * channels + c) * bytes;
                if (bytes == 2) {
                    at[0] = static_cast<unsigned char>(v >> 8);  // big-endian
                    at[1] = static_cast<unsigned char>(v);
                } else {
                    at[0] = static_cast<unsigned char>(v);
                }
            }
    }
    std::string out;
    if (!writePngRows(&out, w, h, colorType, bitDepth, rows.data())) return std::string();
    return out;
}

// The first bytes of a PNG: the signature and a complete IHDR chunk
// declaring w x h pixels, with no image data after it.
inline std::string pngHeader(uint32_t w, uint32_t h, int bitDepth, int colorType) {
    std::string chunk = "IHDR";
    for (uint32_t v : {w, h})
        for (int i = 3; i >= 0; i--) chunk += static_cast<char>(v >> (8 * i));
    chunk += static_cast<char>(bitDepth);
    chunk += static_cast<char>(colorType);
    chunk += std::string(3, '\0');  // compression, filter, interlace
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
    std::string out = "\x89PNG\r\n\x1a\n" + std::string("\0\0\0\x0d", 4) + chunk;
    for (int i = 3; i >= 0; i--) out += static_cast<char>(crc >> (8 * i));
    return out;
}

// `jpegFile` with the size in its frame header changed to w x h (each at
// most 65535), the rest left as it is.
inline std::string withJpegSize(std::string jpegFile, int w, int h) {
    size_t sof = jpegFile.find("\xFF\xC0");
    if (sof == std::string::npos) return jpegFile;
    jpegFile[sof + 5] = static_cast<char>(h >> 8);
    jpegFile[sof + 6] = static_cast<char>(h & 0xFF);
    jpegFile[sof + 7] = static_cast<char>(w >> 8);
    jpegFile[sof + 8] = static_cast<char>(w & 0xFF);
    return jpegFile;
}

// A JPEG file through libjpeg at quality 100 without chroma subsampling:
// three channels (red, green, blue), or four stored as CMYK with Adobe's
// marker (the values given as they are stored, inverted: 255 is no ink);
// progressive (ten scans or so) or baseline.
inline std::string jpegThroughLibjpeg(int w, int h, bool cmyk, bool progressive, const Sampler& value) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = cmyk ? 4 : 3;
    info.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    for (int c = 0; c < info.num_components; c++)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(w) * info.input_components);
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < w; x++)
            for (int c = 0; c < info.input_components; c++)
                row[static_cast<size_t>(x) * info.input_components + c] = static_cast<unsigned char>(value(x, y, c));
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    free(buffer);
    return out;
}

// A true-colour TGA of 24 bits (blue, green, red) or 32 bits (and alpha),
// uncompressed (type 2) or run-length encoded (type 10), rows stored from
// the bottom (the format's default) or from the top.
inline std::string tga(int w, int h, int bitsPerPixel, bool rle, bool topFirst, const Sampler& value) {
    std::string out(18, '\0');
    out[2] = static_cast<char>(rle ? 10 : 2);
    out[12] = static_cast<char>(w & 0xFF);
    out[13] = static_cast<char>(w >> 8);
    out[14] = static_cast<char>(h & 0xFF);
    out[15] = static_cast<char>(h >> 8);
    out[16] = static_cast<char>(bitsPerPixel);
    out[17] = static_cast<char>((topFirst ? 0x20 : 0) | (bitsPerPixel == 32 ? 8 : 0));
    const int bytes = bitsPerPixel / 8;
    auto pixel = [&](int x, int y) {
        std::string p;
        p += static_cast<char>(value(x, y, 2));
        p += static_cast<char>(value(x, y, 1));
        p += static_cast<char>(value(x, y, 0));
        if (bytes == 4) p += static_cast<char>(value(x, y, 3));
        return p;
    };
    for (int r = 0; r < h; r++) {
        const int y = topFirst ? r : h - 1 - r;
        if (!rle) {
            for (int x = 0; x < w; x++) out += pixel(x, y);
            continue;
        }
        // Runs of equal pixels become run packets, everything else raw
        // packets, each of at most 128 pixels and within one row.
        for (int x = 0; x < w;) {
            int run = 1;
            while (x + run < w && run < 128 && pixel(x + run, y) == pixel(x, y)) run++;
            if (run > 1) {
                out += static_cast<char>(0x80 | (run - 1));
                out += pixel(x, y);
                x += run;
                continue;
            }
            int raw = 1;
            while (x + raw < w && raw < 128 && !(x + raw + 1 < w && pixel(x + raw, y) == pixel(x + raw + 1, y))) raw++;
            out += static_cast<char>(raw - 1);
            for (int i = 0; i < raw; i++) out += pixel(x + i, y);
            x += raw;
        }
    }
    return out;
}

inline void putLE(std::string& out, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out[at + i] = static_cast<char>(value >> (8 * i));
}

// The 54 bytes of BMP headers (file header and 40-byte info header) for a
// file whose pixel data starts at `dataOffset`.
inline std::string bmpHeaders(int w, int h, int bits, uint32_t compression, uint32_t dataOffset, uint32_t colors = 0) {
    std::string out(54, '\0');
    out[0] = 'B';
    out[1] = 'M';
    putLE(out, 10, dataOffset, 4);
    putLE(out, 14, 40, 4);
    putLE(out, 18, static_cast<uint32_t>(w), 4);
    putLE(out, 22, static_cast<uint32_t>(h), 4);
    putLE(out, 26, 1, 2);
    putLE(out, 28, static_cast<uint32_t>(bits), 2);
    putLE(out, 30, compression, 4);
    putLE(out, 46, colors, 4);
    return out;
}

// A BMP of 24 bits per pixel or of 16 (5 bits per channel, or under the
// given red, green and blue masks, stored as BI_BITFIELDS), its rows stored
// bottom up or, with a negative height, top down. At 16 bits each 8-bit
// value is rounded to the nearest step of its mask.
inline std::string bmp(int w, int h, int bits, bool topDown, const Sampler& value, const uint32_t* masks = nullptr) {
    const uint32_t rgb555[3] = {0x7C00, 0x03E0, 0x001F};
    const uint32_t* m = masks ? masks : rgb555;
    const uint32_t offset = 54 + (masks ? 12 : 0);
    std::string out = bmpHeaders(w, topDown ? -h : h, bits, masks ? 3 : 0, offset);
    if (masks)
        for (int c = 0; c < 3; c++) {
            out += std::string(4, '\0');
            putLE(out, out.size() - 4, m[c], 4);
        }
    const size_t rowSize = (static_cast<size_t>(bits) * w + 31) / 32 * 4;
    for (int r = 0; r < h; r++) {
        const int y = topDown ? r : h - 1 - r;
        std::string row(rowSize, '\0');
        for (int x = 0; x < w; x++) {
            if (bits == 24) {
                for (int c = 0; c < 3; c++) row[3 * x + c] = static_cast<char>(value(x, y, 2 - c));
                continue;
            }
            uint32_t px = 0;
            for (int c = 0; c < 3; c++) {
                int shift = 0;
                while (!((m[c] >> shift) & 1)) shift++;
                const uint32_t largest = m[c] >> shift;
                px |= static_cast<uint32_t>(std::lround(value(x, y, c) * largest / 255.0)) << shift;
            }
            putLE(row, 2 * static_cast<size_t>(x), px, 2);
        }
        out += row;
    }
    putLE(out, 2, static_cast<uint32_t>(out.size()), 4);
    return out;
}

// An 8-bit BMP with run-length encoded rows: the palette (0x00RRGGBB
// entries) and the index of every pixel. Equal neighbours become runs,
// three or more changing indices a literal, padded to an even length; every
// row ends with an end-of-line mark, the image with the end mark.
inline std::string bmpRle8(int w, int h, const std::vector<uint32_t>& palette,
                           const std::function<int(int x, int y)>& index) {
    std::string out = bmpHeaders(w, h, 8, 1, static_cast<uint32_t>(54 + 4 * palette.size()),
                                 static_cast<uint32_t>(palette.size()));
    for (uint32_t entry : palette) {
        out += std::string(4, '\0');
        putLE(out, out.size() - 4, entry, 4);
    }
    for (int y = h - 1; y >= 0; y--) {
        for (int x = 0; x < w;) {
            int run = 1;
            while (x + run < w && run < 255 && index(x + run, y) == index(x, y)) run++;
            int literal = 1;
            while (x + literal < w && literal < 255 && index(x + literal, y) != index(x + literal - 1, y)) literal++;
            if (run >= 2 || literal < 3) {
                const int n = run >= 2 ? run : 1;
                out += static_cast<char>(n);
                out += static_cast<char>(index(x, y));
                x += n;
                continue;
            }
            // Up to the last changing index; a following equal pair is a run.
            if (x + literal < w) literal--;
            if (literal < 3) literal = 3;
            out += '\0';
            out += static_cast<char>(literal);
            for (int i = 0; i < literal; i++) out += static_cast<char>(index(x + i, y));
            if (literal % 2) out += '\0';
            x += literal;
        }
        out += std::string("\0\0", 2);
    }
    out += std::string("\0\1", 2);
    putLE(out, 2, static_cast<uint32_t>(out.size()), 4);
    return out;
}

// The RGBE bytes of a colour: a mantissa byte per channel and one shared
// exponent; the largest channel keeps 8 significant bits.
inline void rgbe(float r, float g, float b, unsigned char out[4]) {
    float largest = std::max(r, std::max(g, b));
    if (largest < 1e-32f) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    int exponent;
    float scale = std::frexp(largest, &exponent) * 256.0f / largest;
    out[0] = static_cast<unsigned char>(r * scale);
    out[1] = static_cast<unsigned char>(g * scale);
    out[2] = static_cast<unsigned char>(b * scale);
    out[3] = static_cast<unsigned char>(exponent + 128);
}

// The value a reader gets back from rgbe(): mantissa x 2^(exponent - 136).
inline float fromRgbe(unsigned char mantissa, unsigned char exponent) {
    return exponent == 0 ? 0.0f : std::ldexp(static_cast<float>(mantissa), exponent - 136);
}

// A Radiance HDR file of the colours colorAt(x, y, channel), stored top
// row first. With `rle` every row of 8 to 32767 pixels is run-length
// encoded channel by channel (literal runs only); otherwise, and for other
// widths, pixels are stored flat, four bytes each.
inline std::string hdr(int w, int h, bool rle, const std::function<float(int x, int y, int channel)>& colorAt) {
    std::string out =
        "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n";
    for (int y = 0; y < h; y++) {
        std::vector<unsigned char> row(static_cast<size_t>(w) * 4);
        for (int x = 0; x < w; x++) rgbe(colorAt(x, y, 0), colorAt(x, y, 1), colorAt(x, y, 2), &row[x * 4]);
        if (!rle || w < 8 || w > 32767) {
            out.append(reinterpret_cast<const char*>(row.data()), row.size());
            continue;
        }
        out += '\x02';
        out += '\x02';
        out += static_cast<char>(w >> 8);
        out += static_cast<char>(w & 0xFF);
        for (int c = 0; c < 4; c++)
            for (int x = 0; x < w;) {
                int n = std::min(128, w - x);
                out += static_cast<char>(n);
                for (int i = 0; i < n; i++) out += static_cast<char>(row[(x + i) * 4 + c]);
                x += n;
            }
    }
    return out;
}

}  // namespace imagefiles
