// Joining pictures of the parts of a frame: PNG images of the same width,
// stacked from the top in the order given, into one PNG file. The 8-bit
// pixels are copied as they are, so the joined picture holds exactly the
// pixels of its parts.
#pragma once

#include <string>
#include <vector>

// Writes the parts, stacked, to `output` through replaceFile (io/image_output).
// Refused, with `error` saying why and nothing written, when a part cannot be
// read as a PNG image, the widths differ, or the joined picture would be
// wider or higher than `maxSize`. One part's pixels are held at a time.
bool joinPNGBands(const std::vector<std::string>& parts, const std::string& output, int maxSize, std::string& error);
