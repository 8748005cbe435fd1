// PNG output: 8-bit RGB images written with libpng, channels converted
// exactly like the BMP writer does (clamped to [0, 1], c x 255 truncated).
#pragma once

#include "io/bitmap.h"

// Writes `image` to `filename`. False when the image is empty or the file
// cannot be written completely (the caller removes what was left).
bool savePNG(const Bitmap& image, const char* filename);
