// PNG output: 8-bit RGB images written with libpng row by row, channels
// converted exactly like the BMP writer does (clamped to [0, 1], c x 255
// truncated).
#pragma once

#include <functional>

#include "io/bitmap.h"
#include "io/picture_rows.h"

// Fills `rgb` with the 3 x width bytes of row y (red, green, blue per
// pixel); rows are asked for once each, from the top. False stops the write.
using RGBRowSource = std::function<bool(int y, unsigned char* rgb)>;

// Writes a width x height 8-bit RGB PNG file from `rows`, holding one row at
// a time. False when the size is empty, a row cannot be had or the file
// cannot be written completely (the caller removes what was left).
bool writePNG(const char* filename, int width, int height, const RGBRowSource& rows);

// Writes `picture` (or `image`) to `filename`; false as writePNG.
bool savePNG(const PictureRows& picture, const char* filename);
bool savePNG(const Bitmap& image, const char* filename);
