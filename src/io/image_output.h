// Writing a finished picture to a file: the format chosen by the file name,
// and the file replaced only once it has been written completely (written
// under a temporary name in the same directory, then renamed).
//
// A name that is a symbolic link is followed: the picture goes where the
// link leads and the link stays. A file already there keeps its permissions;
// a directory, or a file this user may not write, is refused.
#pragma once

#include <functional>
#include <string>

#include "io/bitmap.h"
#include "io/picture_rows.h"

enum class ImageFormat { NONE, PNG, BMP };

// The format a file name asks for by its extension (.png or .bmp, in any
// letter case); NONE for anything else.
ImageFormat imageFormatOf(const std::string& fileName);

// Whether a file can be created beside `fileName` (its directory exists and
// may be written). On failure `error` says why.
bool canCreateBeside(const std::string& fileName, std::string& error);

// Whether a picture can be written to `fileName`: where it leads (through
// symbolic links) is no directory and no file this user may not write, and
// a file can be created beside it. On failure `error` says why. Checked
// again when the picture is written.
bool canWriteOutput(const std::string& fileName, std::string& error);

// How a picture is put into the file: `write` writes it under the given
// (temporary) name and returns false on failure, leaving errno set or 0.
// On failure nothing is left behind (an existing file keeps its content)
// and `error` says why.
bool replaceFile(const std::string& fileName, const std::function<bool(const char* tempName)>& write,
                 std::string& error);

// Writes `picture` (or `image`) to `fileName` in `format`, through
// replaceFile.
bool saveImageFile(const PictureRows& picture, const std::string& fileName, ImageFormat format, std::string& error);
bool saveImageFile(Bitmap& image, const std::string& fileName, ImageFormat format, std::string& error);
