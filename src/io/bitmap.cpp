#include "io/bitmap.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "io/utilities.h"

namespace {

// Sizes of the two BMP records after the signature.
const int BMP_HEADER_SIZE = 12;       // fs, lzero, bfImgOffset
const int BMP_INFO_HEADER_SIZE = 40;  // ihdrsize ... colorsImportant
const int BMP_HEADERS_END = 2 + BMP_HEADER_SIZE + BMP_INFO_HEADER_SIZE;  // 54
// Offsets of the pixel size in the info header.
const int BMP_INFO_WIDTH = 4;
const int BMP_INFO_HEIGHT = 8;
const int MAX_PALETTE_ENTRIES = 256;
// Values of the compression field: plain rows, rows of run-length encoded
// palette indices (8 and 4 bits), and rows described by colour masks.
const uint32_t BI_RGB = 0;
const uint32_t BI_RLE8 = 1;
const uint32_t BI_RLE4 = 2;
const uint32_t BI_BITFIELDS = 3;
// The masks of a 32-bit file whose pixels are blue, green, red, unused.
const uint32_t STANDARD_RED_MASK = 0x00FF0000, STANDARD_GREEN_MASK = 0x0000FF00, STANDARD_BLUE_MASK = 0x000000FF;
// The masks of a 16-bit file without masks of its own: 5 bits per channel.
const uint32_t RGB555_RED_MASK = 0x7C00, RGB555_GREEN_MASK = 0x03E0, RGB555_BLUE_MASK = 0x001F;

const char MSG_RLE_OUTSIDE[] = "loadBMP: `%s' has damaged run-length data: pixels outside the image.\n";

// Owns the file of one load or save. close() reports whether the last
// buffered bytes reached the file; the destructor closes whatever is left
// open on the early exits.
class ImageOpenRAII {
  public:
    ImageOpenRAII(const char* filename, const char* mode) : fp(fopen(filename, mode)) {}
    explicit ImageOpenRAII(FILE* f) : fp(f) {}
    ~ImageOpenRAII() {
        if (fp) fclose(fp);
    }
    ImageOpenRAII(const ImageOpenRAII&) = delete;
    ImageOpenRAII& operator=(const ImageOpenRAII&) = delete;
    FILE* get() const { return fp; }
    bool close() {
        FILE* f = fp;
        fp = nullptr;
        return f && fclose(f) == 0;
    }

  private:
    FILE* fp;
};

// Little-endian fields, assembled byte by byte so that neither the host's
// byte order nor structure padding matters.
uint32_t readLE32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
int32_t readLE32Signed(const unsigned char* p) { return static_cast<int32_t>(readLE32(p)); }
uint16_t readLE16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void writeLE32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
void writeLE16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

bool readExactly(FILE* f, void* buffer, size_t size) { return fread(buffer, 1, size, f) == size; }

// Pixel rows are padded to a multiple of four bytes.
long long paddedRowSize(long long bitsPerPixel, long long width) { return (bitsPerPixel * width + 31) / 32 * 4; }

float channel(unsigned char value) { return static_cast<float>(value / 255.0); }

// One channel of a 16-bit pixel under a colour mask: the masked bits as a
// fraction of the largest value they can hold (31 for five bits, 63 for
// six). An empty mask gives 0.
class MaskedChannel {
  public:
    explicit MaskedChannel(uint32_t mask_ = 0) : mask(mask_) {
        while (mask_ && !(mask_ & 1)) {
            mask_ >>= 1;
            shift++;
        }
        largest = mask_;
    }
    float operator()(uint32_t pixel) const {
        if (!largest) return 0;
        return static_cast<float>(static_cast<double>((pixel & mask) >> shift) / largest);
    }

  private:
    uint32_t mask;
    int shift = 0;
    uint32_t largest = 0;
};

// The size of an open file, or -1; the read position is kept.
long long fileSize(FILE* f) {
    long here = ftell(f);
    if (here < 0 || fseek(f, 0, SEEK_END) != 0) return -1;
    long end = ftell(f);
    if (fseek(f, here, SEEK_SET) != 0) return -1;
    return end;
}

void printShortRead(const char* filename) {
    printf("loadBMP: short read while opening `%s', file is probably incomplete!\n", filename);
}

enum class RleResult { OK, SHORT, OUTSIDE };

// Walks the run-length encoded palette indices of an RLE8 or RLE4 file from
// the current position of `fp`, calling put(x, row, index) for every pixel
// it sets (rows counted in stored order, the first stored row being 0); a
// `put` that does nothing only checks the stream. Pixels the stream does not set (an
// early end of line or of the image, or a jump) stay as they are: black.
//
// Damaged streams are refused rather than drawn: a run or a literal that
// would set a pixel past the end of its row or below the last row, or a jump
// that leaves the image, reports OUTSIDE; a stream that ends inside a
// command, or at the end of the file before its end-of-image mark while
// rows are still missing, reports SHORT, like an uncompressed file cut
// short. A cut stream leaves the rest of the picture undefined, and a
// texture with a silently black part is harder to notice than a message. A
// stream that stops at the end of the file after its last row (no closing
// mark) has described every pixel and is accepted.
template <class Put>
RleResult walkRLE(FILE* fp, int bitsPerPixel, long long width, long long height, Put put) {
    long long x = 0, row = 0;
    auto next = [fp](int& value) { return (value = getc(fp)) != EOF; };
    for (;;) {
        int count, value;
        if (!next(count)) return row >= height || (row == height - 1 && x == width) ? RleResult::OK : RleResult::SHORT;
        if (!next(value)) return RleResult::SHORT;
        if (count > 0) {
            // A run: `count` pixels of one index (RLE4: two alternating ones).
            if (row >= height || x + count > width) return RleResult::OUTSIDE;
            for (int i = 0; i < count; i++) {
                int index = bitsPerPixel == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 0x0F);
                put(x + i, row, index);
            }
            x += count;
        } else if (value == 0) {  // end of the row
            x = 0;
            if (row < height) row++;
        } else if (value == 1) {  // end of the image
            return RleResult::OK;
        } else if (value == 2) {  // a jump right and down
            int dx, dy;
            if (!next(dx) || !next(dy)) return RleResult::SHORT;
            x += dx;
            row += dy;
            if (row >= height || x > width) return RleResult::OUTSIDE;
        } else {
            // Literal indices, `value` of them, padded to an even byte count.
            if (row >= height || x + value > width) return RleResult::OUTSIDE;
            int bytes = bitsPerPixel == 8 ? value : (value + 1) / 2;
            int byte = 0;
            for (int i = 0; i < value; i++) {
                if ((bitsPerPixel == 8 || i % 2 == 0) && !next(byte)) return RleResult::SHORT;
                int index = bitsPerPixel == 8 ? byte : (i % 2 == 0 ? byte >> 4 : byte & 0x0F);
                put(x + i, row, index);
            }
            if (bytes % 2 != 0 && !next(byte)) return RleResult::SHORT;
            x += value;
        }
    }
}

}  // namespace

void Bitmap::freeMem() {
    delete[] data;
    data = nullptr;
    width = height = -1;
}

void Bitmap::generateEmptyImage(int w, int h) {
    freeMem();
    if (w <= 0 || h <= 0) return;
    // Pixel indices are ints; a larger image could not be addressed.
    if (static_cast<long long>(w) * h > INT_MAX) return;
    size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    data = new (std::nothrow) Color[count];
    if (!data) return;
    for (size_t i = 0; i < count; i++) data[i].makeZero();
    width = w;
    height = h;
}

Color Bitmap::getFilteredPixel(float fx, float fy) const {
    // Checked in floating point so that NaN and huge values never reach the
    // integer conversion; floor(f) lies in [0, width) exactly when f does.
    if (!data || !(fx >= 0.0f) || !(fy >= 0.0f) || fx >= static_cast<float>(width) ||
        fy >= static_cast<float>(height))
        return Color(0, 0, 0);
    int x0 = static_cast<int>(std::floor(fx));
    int y0 = static_cast<int>(std::floor(fy));
    if (x0 >= width || y0 >= height) return Color(0, 0, 0);
    // The right and bottom neighbours wrap around to the first column and row.
    int x1 = (x0 + 1) % width;
    int y1 = (y0 + 1) % height;
    float p = fx - static_cast<float>(x0);
    float q = fy - static_cast<float>(y0);
    return getPixel(x0, y0) * ((1 - p) * (1 - q)) + getPixel(x1, y0) * (p * (1 - q)) +
           getPixel(x0, y1) * ((1 - p) * q) + getPixel(x1, y1) * (p * q);
}

bool Bitmap::loadBMP(const char* filename) {
    freeMem();
    // Only a regular file: a FIFO would block and a device never end.
    bool notRegular = false;
    ImageOpenRAII file(openRegularFile(filename, "rb", &notRegular));
    FILE* fp = file.get();
    if (!fp) {
        if (notRegular)
            printf("loadBMP: `%s' is not a regular file.\n", filename);
        else
            printf("loadBMP: Can't open file: `%s'\n", filename);
        return false;
    }
    return loadBMP(fp, filename);
}

bool Bitmap::loadBMP(FILE* fp, const char* filename) {
    freeMem();
    // A file that ends anywhere before its last pixel row is reported as a
    // short read, an empty one included.
    unsigned char signature[2];
    if (!readExactly(fp, signature, sizeof(signature))) {
        printShortRead(filename);
        return false;
    }
    if (readLE16(signature) != BM_MAGIC) {
        printf("loadBMP: `%s' is not a BMP file.\n", filename);
        return false;
    }

    unsigned char header[BMP_HEADER_SIZE];
    unsigned char info[BMP_INFO_HEADER_SIZE];
    if (!readExactly(fp, header, sizeof(header)) || !readExactly(fp, info, sizeof(info))) {
        printShortRead(filename);
        return false;
    }
    // Offsets below are relative to the start of each record.
    int32_t bfImgOffset = readLE32Signed(header + 8);
    uint32_t infoSize = readLE32(info);
    int32_t imageWidth = readLE32Signed(info + BMP_INFO_WIDTH);
    int32_t imageHeight = readLE32Signed(info + BMP_INFO_HEIGHT);
    uint16_t channels = readLE16(info + 12);
    uint16_t bitsPerPixel = readLE16(info + 14);
    uint32_t compression = readLE32(info + 16);
    int32_t colors = readLE32Signed(info + 32);

    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 &&
        bitsPerPixel != 32) {
        printf("loadBMP: Cannot handle file format at %d bpp.\n", bitsPerPixel);
        return false;
    }
    if (channels != 1) {
        printf("loadBMP: cannot load multichannel .bmp!\n");
        return false;
    }
    // Colour masks follow the 40 bytes of the info header in every header
    // version. At 32 bits only the usual ones are read; at 16 bits any masks
    // are, and a file without masks has 5 bits per channel. Run-length
    // encoding goes with its own depth. Anything else (embedded images,
    // masks at other depths) cannot be read.
    const bool rle = (compression == BI_RLE8 && bitsPerPixel == 8) || (compression == BI_RLE4 && bitsPerPixel == 4);
    MaskedChannel red(RGB555_RED_MASK), green(RGB555_GREEN_MASK), blue(RGB555_BLUE_MASK);
    if (compression == BI_BITFIELDS && (bitsPerPixel == 32 || bitsPerPixel == 16)) {
        unsigned char masks[12];
        if (!readExactly(fp, masks, sizeof(masks))) {
            printShortRead(filename);
            return false;
        }
        if (bitsPerPixel == 32 && (readLE32(masks) != STANDARD_RED_MASK || readLE32(masks + 4) != STANDARD_GREEN_MASK ||
                                   readLE32(masks + 8) != STANDARD_BLUE_MASK)) {
            printf("loadBMP: Cannot handle the colour masks of `%s'.\n", filename);
            return false;
        }
        red = MaskedChannel(readLE32(masks));
        green = MaskedChannel(readLE32(masks + 4));
        blue = MaskedChannel(readLE32(masks + 8));
    } else if (compression != BI_RGB && !rle) {
        printf("loadBMP: Cannot handle compressed file `%s' (compression %u).\n", filename,
               static_cast<unsigned>(compression));
        return false;
    }

    // An index of b bits can only name 2^b entries; a file declaring more
    // (or a negative count) has its first 2^b read, and the seek below skips
    // the rest. Indices beyond the entries read show as black. The palette
    // follows the info header, which in later header versions is longer
    // than 40 bytes.
    Color palette[MAX_PALETTE_ENTRIES];
    int paletteEntries = 0;
    if (bitsPerPixel <= 8) {
        // Beyond the end of the file, the reads below come up short; a
        // stream that cannot be placed there (bytes in memory) is as short.
        if (infoSize > BMP_INFO_HEADER_SIZE &&
            fseek(fp, 2 + BMP_HEADER_SIZE + static_cast<long>(infoSize), SEEK_SET) != 0) {
            printShortRead(filename);
            return false;
        }
        const int maxEntries = 1 << bitsPerPixel;
        paletteEntries = (colors > 0 && colors < maxEntries) ? colors : maxEntries;
        for (int i = 0; i < paletteEntries; i++) {
            unsigned char entry[4];
            if (!readExactly(fp, entry, sizeof(entry))) {
                printShortRead(filename);
                return false;
            }
            palette[i] = Color(readLE32(entry));
        }
    }

    // The rows start at bfImgOffset. An offset before the start of the file
    // cannot be reached: the position then stays where the palette (or the
    // masks) ended, and the rows are read from there.
    if (bfImgOffset >= 0 && fseek(fp, bfImgOffset, SEEK_SET) != 0) {
        printShortRead(filename);
        return false;
    }

    // A negative height means the rows are stored top down.
    const bool topDown = imageHeight < 0 && imageHeight != INT32_MIN;
    const long long rows = topDown ? -static_cast<long long>(imageHeight) : imageHeight;
    // Sizes a damaged header might ask for are refused before anything is
    // allocated: non-positive or beyond the pixel limit.
    const long long pixels = static_cast<long long>(imageWidth) * rows;
    bool absurd = imageWidth <= 0 || rows <= 0 || pixels > MAX_IMAGE_PIXELS;
    const long long rowSize = paddedRowSize(bitsPerPixel, imageWidth);
    // A file too short to hold the rows it describes, or whose run-length
    // data is damaged, is reported before the image is allocated, so a
    // broken file costs no more memory than it holds.
    if (!absurd) {
        if (rle) {
            long dataStart = ftell(fp);
            RleResult check = walkRLE(fp, bitsPerPixel, imageWidth, rows, [](long long, long long, int) {});
            if (check == RleResult::SHORT || dataStart < 0 || fseek(fp, dataStart, SEEK_SET) != 0) {
                printShortRead(filename);
                return false;
            }
            if (check == RleResult::OUTSIDE) {
                printf(MSG_RLE_OUTSIDE, filename);
                return false;
            }
        } else {
            long long size = fileSize(fp);
            long long here = ftell(fp);
            if (size >= 0 && here >= 0 && size - here < rowSize * rows) {
                printShortRead(filename);
                return false;
            }
        }
        generateEmptyImage(imageWidth, static_cast<int>(rows));
    }
    if (!isOK()) {
        printf("loadBMP: cannot allocate memory for bitmap! Check file integrity!\n");
        return false;
    }
    // Stored rows from the first: the bottom row, or the top one.
    auto imageRow = [&](long long storedRow) { return static_cast<int>(topDown ? storedRow : height - 1 - storedRow); };
    auto paletteColor = [&](int index) { return index < paletteEntries ? palette[index] : Color(0, 0, 0); };

    if (rle) {
        // Checked above; only a file changed since can fail now.
        RleResult result = walkRLE(fp, bitsPerPixel, width, height, [&](long long x, long long storedRow, int index) {
            data[static_cast<size_t>(imageRow(storedRow)) * width + x] = paletteColor(index);
        });
        if (result != RleResult::OK) {
            freeMem();
            printShortRead(filename);
            return false;
        }
        return true;
    }

    std::vector<unsigned char> row(static_cast<size_t>(rowSize));
    for (long long stored = 0; stored < height; stored++) {
        if (!readExactly(fp, row.data(), row.size())) {
            freeMem();
            printShortRead(filename);
            return false;
        }
        Color* out = data + static_cast<size_t>(imageRow(stored)) * width;
        switch (bitsPerPixel) {
            case 1:
                for (int i = 0; i < width; i++) out[i] = paletteColor((row[i / 8] >> (7 - i % 8)) & 1);
                break;
            case 4:
                for (int i = 0; i < width; i++) out[i] = paletteColor(i % 2 == 0 ? row[i / 2] >> 4 : row[i / 2] & 0x0F);
                break;
            case 8:
                for (int i = 0; i < width; i++) out[i] = paletteColor(row[i]);
                break;
            case 16:
                for (int i = 0; i < width; i++) {
                    uint32_t px = readLE16(&row[2 * static_cast<size_t>(i)]);
                    out[i] = Color(red(px), green(px), blue(px));
                }
                break;
            default:  // 24 and 32 bits: blue, green, red (and one byte unused)
                for (int i = 0; i < width; i++) {
                    const unsigned char* px = &row[static_cast<size_t>(i) * (bitsPerPixel / 8)];
                    out[i] = Color(channel(px[2]), channel(px[1]), channel(px[0]));
                }
        }
    }
    return true;
}

bool readBMPSize(const char* filename, int& width, int& height) {
    ImageOpenRAII file(openRegularFile(filename, "rb"));
    if (!file.get()) return false;
    // The signature, the file header and the info header up to the height.
    unsigned char headers[2 + BMP_HEADER_SIZE + BMP_INFO_HEIGHT + 4];
    if (!readExactly(file.get(), headers, sizeof(headers)) || readLE16(headers) != BM_MAGIC) return false;
    const unsigned char* info = headers + 2 + BMP_HEADER_SIZE;
    width = readLE32Signed(info + BMP_INFO_WIDTH);
    height = readLE32Signed(info + BMP_INFO_HEIGHT);
    return true;
}

PictureRows Bitmap::rows() const {
    PictureRows picture;
    if (!data) return picture;
    picture.width = width;
    picture.height = height;
    picture.row = [this](int y) -> const Color* { return data + static_cast<size_t>(y) * width; };
    return picture;
}

bool Bitmap::saveBMP(const char* filename) { return ::saveBMP(rows(), filename); }

bool saveBMP(const PictureRows& picture, const char* filename) {
    const int width = picture.width, height = picture.height;
    if (width <= 0 || height <= 0 || !picture.row) return false;
    const long long rowSize = paddedRowSize(24, width);
    const long long fileBytes = rowSize * height + BMP_HEADERS_END;
    // The size fields are 32-bit signed.
    if (fileBytes > INT32_MAX) return false;

    ImageOpenRAII file(filename, "wb");
    FILE* fp = file.get();
    if (!fp) return false;

    unsigned char headers[BMP_HEADERS_END] = {};
    writeLE16(headers, BM_MAGIC);
    writeLE32(headers + 2, static_cast<uint32_t>(fileBytes));  // fs
    writeLE32(headers + 10, BMP_HEADERS_END);                    // bfImgOffset
    unsigned char* info = headers + 2 + BMP_HEADER_SIZE;
    writeLE32(info, BMP_INFO_HEADER_SIZE);  // ihdrsize
    writeLE32(info + 4, static_cast<uint32_t>(width));
    writeLE32(info + 8, static_cast<uint32_t>(height));
    writeLE16(info + 12, 1);   // channels
    writeLE16(info + 14, 24);  // bitsperpixel
    if (fwrite(headers, 1, sizeof(headers), fp) != sizeof(headers)) return false;

    // Sized to the row, so any width fits; the padding bytes stay 0.
    std::vector<unsigned char> row(static_cast<size_t>(rowSize), 0);
    for (int y = height - 1; y >= 0; y--) {
        const Color* in = picture.row(y);
        for (int x = 0; x < width; x++) {
            uint32_t rgb = in[x].toRGB32();
            row[3 * x] = static_cast<unsigned char>(rgb);            // blue
            row[3 * x + 1] = static_cast<unsigned char>(rgb >> 8);   // green
            row[3 * x + 2] = static_cast<unsigned char>(rgb >> 16);  // red
        }
        if (fwrite(row.data(), 1, row.size(), fp) != row.size()) return false;
    }
    // Buffered bytes are written only here; a full disk shows up now.
    return file.close();
}
