// Joining the pictures of the parts of a frame: images of the same width,
// stacked from the top in the order given, into one PNG file. A part is a
// PNG image or an uncompressed 24-bit BMP file (as the program writes them);
// their 8-bit pixels are copied as they are, so the joined picture holds
// exactly the pixels of its parts.
#pragma once

#include <string>
#include <vector>

// Writes the parts, stacked, to `output` through replaceFile (io/image_output).
// Refused, with `error` saying why and nothing written, when a part cannot be
// read, the widths differ, or the joined picture would be wider or higher
// than `maxSize`. BMP parts are read row by row; a PNG part is held whole
// while its rows are written.
bool joinPictures(const std::vector<std::string>& parts, const std::string& output, int maxSize, std::string& error);
