// Reading an image file in any format Quorin reads: BMP (our own reader),
// PNG, JPEG, TGA and Radiance HDR (through stb_image). The format is chosen
// by the file's content, never by its name.
#pragma once

#include <cstddef>

#include "io/bitmap.h"

// Loads `filename` into `image`. Colours are linear values as stored: 8-bit
// channels / 255 (a grey image gives r = g = b; alpha is ignored), 16-bit
// PNG channels / 65535, HDR values as they are (they may exceed 1). On
// failure `image` is left empty, one message on standard output says why,
// and the result is false:
// - a file that begins with "BM" is a BMP file, read by Bitmap::loadBMP with
//   its own messages;
// - "loadImage: Can't open file: `%s'\n", "loadImage: `%s' is not a regular
//   file.\n";
// - "loadImage: `%s' is not an image in a format Quorin reads (BMP, PNG,
//   JPEG, TGA, HDR).\n" for any other content (an empty file included);
// - "loadImage: `%s' is W x H pixels; images of more than N pixels are not
//   loaded.\n" beyond MAX_IMAGE_PIXELS, from the header alone;
// - "loadImage: cannot read `%s': <reason>\n" for a damaged or truncated file
//   of a known format.
bool loadImageFile(Bitmap& image, const char* filename);

// The same for an image file's bytes held in memory (an image stored inside
// a model file), with the same messages; `name` stands for the file in them.
bool loadImageData(Bitmap& image, const unsigned char* bytes, size_t size, const char* name);

// The pixel size an image file declares, read from its header without
// decoding the pixels, for every format loadImageFile reads (a BMP stored
// top down counts its rows as a positive height). False, printing nothing,
// when the file cannot be opened (only regular files are) or its header is
// not one of a known format. BMP sizes are the header's, unchecked.
bool readImageFileSize(const char* filename, int& width, int& height);
