// Images of floating-point colours with bounds-tested and bilinear lookup,
// read from BMP files (uncompressed or run-length encoded) and written to
// uncompressed ones. Other formats are read by io/image_reader.
#pragma once

#include <cstdio>

#include "io/picture_rows.h"
#include "math/color.h"

const int BM_MAGIC = 0x4D42;  // "BM" read as a little-endian 16-bit number

// The largest image any reader agrees to allocate: 2^27 pixels (for example
// 16384 x 8192), 1.5 GiB of colours. A file declaring more is refused
// before anything is allocated for it.
const long long MAX_IMAGE_PIXELS = 1LL << 27;

class Bitmap {
  public:
    Bitmap() = default;
    ~Bitmap() { freeMem(); }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    void freeMem();
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    bool isOK() const { return data != nullptr; }

    // Releases any image; allocates w x h black pixels when both are positive.
    void generateEmptyImage(int w, int h);
    // Black outside the image or when there is none.
    Color getPixel(int x, int y) const {
        if (!data || x < 0 || y < 0 || x >= width || y >= height) return Color(0, 0, 0);
        return data[y * width + x];
    }
    void setPixel(int x, int y, const Color& color) {
        if (!data || x < 0 || y < 0 || x >= width || y >= height) return;
        data[y * width + x] = color;
    }
    // Bilinear lookup; integer positions return the pixel itself, neighbours
    // wrap at the right and bottom edges.
    Color getFilteredPixel(float fx, float fy) const;

    // A BMP file only; any format Quorin reads: loadImageFile (io/image_reader).
    bool loadBMP(const char* filename);
    // The same from an open file, read from its current position; `filename`
    // names it in messages.
    bool loadBMP(FILE* fp, const char* filename);
    bool saveBMP(const char* filename);
    // The rows of this image; empty when there is none.
    PictureRows rows() const;

  private:
    int width = -1, height = -1;
    Color* data = nullptr;
};

// Writes a 24-bit BMP file of `picture` (channels as Color::toRGB32 gives
// them). False when the picture is empty or too large for the format, or the
// file cannot be written completely (the caller removes what was left).
bool saveBMP(const PictureRows& picture, const char* filename);

// The pixel size a BMP file declares, read from its headers without loading
// the pixels: the file must hold the signature and the headers up to the
// height field, nothing more. False, printing nothing, when the file cannot
// be opened (only regular files are) or does not begin that way. The sizes
// are the header's, unchecked: zero, negative and huge ones included.
bool readBMPSize(const char* filename, int& width, int& height);
