// Writing a finished picture to a file: the format chosen by the file name,
// and the file replaced only once it has been written completely (written
// under a temporary name in the same directory, then renamed).
#pragma once

#include <string>

#include "io/bitmap.h"

enum class ImageFormat { NONE, PNG, BMP };

// The format a file name asks for by its extension (.png or .bmp, in any
// letter case); NONE for anything else.
ImageFormat imageFormatOf(const std::string& fileName);

// Whether a file can be created beside `fileName` (its directory exists and
// may be written). On failure `error` says why.
bool canCreateBeside(const std::string& fileName, std::string& error);

// Writes `image` to `fileName` in `format`. On failure nothing is left
// behind (an existing file keeps its content) and `error` says why.
bool saveImageFile(Bitmap& image, const std::string& fileName, ImageFormat format, std::string& error);
