/*
 * Stacks images of equal width into one PNG in two passes over the parts. The first pass opens
 * each part just to learn its size, settling the total height and refusing bad input before the
 * output is begun. The second runs inside the PNG writer, which pulls rows through a callback that
 * walks the parts in order and holds one open at a time. BMP and PNG parts share one interface: a
 * successful open() fixes the size, and row() may be called only after that.
 */
#include "io/picture_join.h"

#include <png.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "io/image_output.h"
#include "io/png_writer.h"

namespace {

const size_t BMP_HEADERS = 54;  // file header and BITMAPINFOHEADER
const int32_t MAX_SIDE = 1 << 24;

// Assembles the bytes by hand, so the result does not depend on the machine's byte order: 01 02 00
// 00 gives 1 + 2 * 256 = 513. Each byte is widened before the shift because a top byte of 128 or
// more would not fit a signed int.
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// One part: its size once opened, then its rows from the top.
class Part {
  public:
    // Parts are deleted through pointers to this base, and the derived destructors close the
    // files.
    virtual ~Part() = default;
    int width = 0, height = 0;
    // Fills 3 x width bytes of RGB; false with `error` set.
    virtual bool row(int y, unsigned char* rgb, std::string& error) = 0;
};

// A 24-bit uncompressed BMP file, rows read where they lie in the file.
class BmpPart : public Part {
  public:
    BmpPart(const std::string& name_, FILE* fp_) : name(name_), fp(fp_) {}
    ~BmpPart() override { fclose(fp); }

    bool open(std::string& error) {
        unsigned char h[BMP_HEADERS];
        if (fseek(fp, 0, SEEK_SET) != 0 || fread(h, 1, sizeof(h), fp) != sizeof(h)) return refuse(error, "too short");
        // The header stores width at byte 18 and height at byte 22, both signed; a negative height
        // means that the rows are stored from the top down.
        const int32_t w = static_cast<int32_t>(le32(h + 18)), ht = static_cast<int32_t>(le32(h + 22));
        const unsigned bits = h[28] | (h[29] << 8), compression = le32(h + 30);
        // INT32_MIN is refused because its negation below would overflow.
        if (bits != 24 || compression != 0 || w <= 0 || ht == 0 || ht == INT32_MIN)
            return refuse(error, "only uncompressed 24-bit BMP files can be joined");
        // Far beyond any frame; keeps the sizes below from overflowing.
        if (w > MAX_SIDE || ht > MAX_SIDE || ht < -MAX_SIDE) return refuse(error, "too large");
        width = w;
        height = ht < 0 ? -ht : ht;
        topDown = ht < 0;
        offset = le32(h + 10);
        // Rows are padded to a multiple of four bytes: a width of 3 needs 72 bits, (72 + 31) / 32
        // = 3 words, so 12 bytes of which 9 are pixels.
        rowBytes = (static_cast<long long>(w) * 24 + 31) / 32 * 4;
        // Every row must be in the file before any is read.
        if (fseek(fp, 0, SEEK_END) != 0) return refuse(error, strerror(errno));
        const long long size = ftell(fp);
        if (size < 0 || offset + rowBytes * height > size) return refuse(error, "shorter than its pixels");
        buffer.resize(static_cast<size_t>(rowBytes));
        return true;
    }

    bool row(int y, unsigned char* rgb, std::string& error) override {
        // Bottom-up files hold the last row first: with a height of 10, row 0 of the picture is
        // stored row 9.
        const long long at = offset + rowBytes * (topDown ? y : height - 1 - y);
        if (fseek(fp, static_cast<long>(at), SEEK_SET) != 0 ||
            fread(buffer.data(), 1, buffer.size(), fp) != buffer.size())
            return refuse(error, "changed while it was read");
        // BMP stores blue, green, red, so the outer two bytes change places; the padding at the
        // end of the buffer is left out.
        for (int x = 0; x < width; x++) {
            rgb[3 * x] = buffer[3 * x + 2];
            rgb[3 * x + 1] = buffer[3 * x + 1];
            rgb[3 * x + 2] = buffer[3 * x];
        }
        return true;
    }

  private:
    // Returns false in every case, so that callers can set the message and fail in one statement.
    bool refuse(std::string& error, const std::string& why) {
        error = "cannot read `" + name + "': " + why;
        return false;
    }
    std::string name;
    FILE* fp;
    bool topDown = false;
    long long offset = 0, rowBytes = 0;
    std::vector<unsigned char> buffer;
};

// A PNG image, decoded whole when its first row is asked for.
class PngPart : public Part {
  public:
    // libpng checks the version field when reading begins. The rest of the structure is already
    // zeroed by its member initializer, which runs before this body.
    PngPart(const std::string& name_, FILE* fp_) : name(name_), fp(fp_) { image.version = PNG_IMAGE_VERSION; }
    ~PngPart() override {
        // Releases what libpng still holds when a part was opened for its size alone and never
        // decoded. The file is closed after that.
        png_image_free(&image);
        fclose(fp);
    }

    bool open(std::string& error) {
        if (!png_image_begin_read_from_stdio(&image, fp)) {
            error = "cannot read `" + name + "': " + image.message;
            return false;
        }
        if (image.width > static_cast<png_uint_32>(MAX_SIDE) || image.height > static_cast<png_uint_32>(MAX_SIDE)) {
            error = "cannot read `" + name + "': too large";
            return false;
        }
        width = static_cast<int>(image.width);
        height = static_cast<int>(image.height);
        return true;
    }

    bool row(int y, unsigned char* rgb, std::string& error) override {
        const size_t rowBytes = static_cast<size_t>(width) * 3;
        // An empty buffer means not decoded yet, so the size pass never pays for decoding.
        if (pixels.empty()) {
            image.format = PNG_FORMAT_RGB;
            pixels.resize(rowBytes * height);
            // A row stride of 0 asks for tightly packed rows, which matches the rowBytes used to
            // find row y below.
            if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
                error = "cannot read `" + name + "': " + image.message;
                return false;
            }
        }
        memcpy(rgb, pixels.data() + static_cast<size_t>(y) * rowBytes, rowBytes);
        return true;
    }

  private:
    std::string name;
    FILE* fp;
    png_image image = png_image();
    std::vector<unsigned char> pixels;
};

// Opens a part of either kind, told apart by its first bytes.
std::unique_ptr<Part> openPart(const std::string& name, std::string& error) {
    FILE* fp = fopen(name.c_str(), "rb");
    if (!fp) {
        error = "cannot read `" + name + "': " + strerror(errno);
        return nullptr;
    }
    unsigned char magic[8] = {};
    size_t got = fread(magic, 1, sizeof(magic), fp);
    // PNG reading starts at the current position, so the signature bytes must be given back.
    rewind(fp);
    if (got >= 2 && magic[0] == 'B' && magic[1] == 'M') {
        // From here the part owns the file: returning null on a failed open still closes it. Only
        // the unrecognised case below closes it by hand.
        std::unique_ptr<BmpPart> part(new BmpPart(name, fp));
        if (!part->open(error)) return nullptr;
        return part;
    }
    if (got == 8 && png_sig_cmp(magic, 0, 8) == 0) {
        std::unique_ptr<PngPart> part(new PngPart(name, fp));
        if (!part->open(error)) return nullptr;
        return part;
    }
    fclose(fp);
    error = "cannot read `" + name + "': not a PNG or BMP image";
    return nullptr;
}

}  // namespace

bool joinPictures(const std::vector<std::string>& parts, const std::string& output, int maxSize, std::string& error) {
    if (parts.empty()) {
        error = "no parts to join";
        return false;
    }
    // The sizes first: the joined picture's header comes before any row.
    std::vector<int> heights;
    int width = 0;
    long long height = 0;
    for (const std::string& name : parts) {
        std::unique_ptr<Part> part = openPart(name, error);
        if (!part) return false;
        if (heights.empty()) width = part->width;
        if (part->width != width) {
            error = "`" + name + "' is " + std::to_string(part->width) + " pixels wide, `" + parts[0] + "' " +
                    std::to_string(width);
            return false;
        }
        // The sum is 64-bit and checked after every part, so it cannot overflow, and the later
        // cast to int is within maxSize.
        height += part->height;
        if (width > maxSize || height > maxSize) {
            error = "the parts make a picture larger than " + std::to_string(maxSize) + " x " +
                    std::to_string(maxSize) + " pixels";
            return false;
        }
        heights.push_back(part->height);
    }

    // Rows are copied from the part that holds them, opened again when its
    // first row is asked for; a part that changed since is refused.
    std::unique_ptr<Part> current;
    size_t index = 0;
    int firstRow = 0;  // of the current part, in the joined picture
    std::string partError;
    auto rows = [&](int y, unsigned char* rgb) {
        // Moves forward only, so rows must be asked for in ascending order. With heights 100 and
        // 50, row 100 sets firstRow to 100 and index to 1, and becomes row 0 of the second part.
        while (y >= firstRow + heights[index]) {
            firstRow += heights[index];
            index++;
            // Frees the finished part before the next is opened, so at most one decoded PNG is in
            // memory.
            current.reset();
        }
        if (!current) {
            current = openPart(parts[index], partError);
            if (!current) return false;
            if (current->width != width || current->height != heights[index]) {
                partError = "`" + parts[index] + "' changed while it was read";
                return false;
            }
        }
        return current->row(y - firstRow, rgb, partError);
    };
    bool ok = replaceFile(
        output, [&](const char* temp) { return writePNG(temp, width, static_cast<int>(height), rows); }, error);
    // A failure inside the callback names the part at fault, so it replaces the message from
    // writing the output.
    if (!ok && !partError.empty()) error = partError;
    return ok;
}
