/*
 * Stacks PNG images from top to bottom in two passes over the parts. The first pass opens each
 * part only far enough to learn its size, checks the widths and the growing height, and keeps the
 * heights. In the second pass writePNG pulls rows through a callback, which decodes a part when
 * its first row is wanted. The callback remembers which part it is in and only moves forward, so
 * rows must be asked for in ascending order, as writePNG does.
 */
#include "io/png_join.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/image_output.h"
#include "io/png_writer.h"

namespace {

// A part being read: its file and libpng's image of it, both let go of
// when it goes.
class PartReader {
  public:
    PartReader() {
        // libpng's simplified read calls refuse an image whose version is not set; the other
        // fields must start as zero, which the initializer of `image` sees to.
        image.version = PNG_IMAGE_VERSION;
    }
    ~PartReader() {
        // The image goes first, because its read state may still refer to the open file.
        png_image_free(&image);
        if (fp) fclose(fp);
    }
    // A copy would free the same image and close the same file twice.
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;

    // Opens `part` and reads its header; false with `error` set.
    bool begin(const std::string& part, std::string& error) {
        fp = fopen(part.c_str(), "rb");
        if (!fp) {
            error = "cannot read `" + part + "': " + strerror(errno);
            return false;
        }
        if (!png_image_begin_read_from_stdio(&image, fp)) {
            error = "cannot read `" + part + "': " + image.message;
            return false;
        }
        return true;
    }

    png_image image = png_image();

  private:
    FILE* fp = nullptr;
};

}  // namespace

bool joinPNGBands(const std::vector<std::string>& parts, const std::string& output, int maxSize, std::string& error) {
    if (parts.empty()) {
        error = "no parts to join";
        return false;
    }
    // The sizes first: the joined picture's header comes before any row.
    std::vector<int> heights;
    int width = 0;
    long long height = 0;
    for (const std::string& part : parts) {
        PartReader reader;
        if (!reader.begin(part, error)) return false;
        const long long w = reader.image.width, h = reader.image.height;
        if (heights.empty()) width = static_cast<int>(std::min<long long>(w, maxSize + 1LL));
        if (w != width) {
            error = "`" + part + "' is " + std::to_string(w) + " pixels wide, `" + parts[0] + "' " +
                    std::to_string(width);
            return false;
        }
        height += h;
        // Checked after each part, so the 64-bit sum cannot overflow and every height kept fits an
        // int. With `maxSize` 100, heights of 60 and 50 are refused at the second part, at 110.
        if (w > maxSize || height > maxSize) {
            error = "the parts make a picture larger than " + std::to_string(maxSize) + " x " +
                    std::to_string(maxSize) + " pixels";
            return false;
        }
        heights.push_back(static_cast<int>(h));
    }

    // Rows are copied from the part that holds them, read whole when its
    // first row is asked for.
    std::vector<unsigned char> pixels;
    size_t current = 0;
    int firstRow = 0;  // of the part in `pixels`, in the joined picture
    bool loaded = false;
    std::string partError;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    auto rows = [&](int y, unsigned char* rgb) {
        // With heights 10 and 20, row 10 moves on to the second part: `firstRow` becomes 10, and
        // the row is that part's row 0.
        while (y >= firstRow + heights[current]) {
            firstRow += heights[current];
            current++;
            loaded = false;
        }
        if (!loaded) {
            PartReader reader;
            if (!reader.begin(parts[current], partError)) return false;
            png_image& image = reader.image;
            // The buffer size and the row arithmetic rest on the sizes from the first pass, so the
            // reopened file has to match them.
            if (image.width != static_cast<png_uint_32>(width) ||
                image.height != static_cast<png_uint_32>(heights[current])) {
                partError = "`" + parts[current] + "' changed while it was read";
                return false;
            }
            // Set after the header is read, which fills in the file's own format; three bytes per
            // pixel is what `rowBytes` counts on.
            image.format = PNG_FORMAT_RGB;
            pixels.resize(rowBytes * heights[current]);
            if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
                partError = "cannot read `" + parts[current] + "': " + image.message;
                return false;
            }
            loaded = true;
        }
        memcpy(rgb, pixels.data() + static_cast<size_t>(y - firstRow) * rowBytes, rowBytes);
        return true;
    };
    bool ok = replaceFile(
        output, [&](const char* temp) { return writePNG(temp, width, static_cast<int>(height), rows); }, error);
    // writePNG can only answer false, so the reason a part failed travels in `partError` and
    // replaces the general message.
    if (!ok && !partError.empty()) error = partError;
    return ok;
}
