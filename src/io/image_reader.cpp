#include "io/image_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/jpeg_reader.h"
#include "io/utilities.h"

// stb_image, compiled here and nowhere else: only the three decoders Quorin
// uses it for (JPEG files go to libjpeg-turbo), private to this file, reading
// through our callbacks alone (no stdio of its own). Its allocations are zero-filled, so that a damaged
// file that leaves part of a buffer unwritten still decodes to the same
// pixels on every run. Being private, the parts of the library this file
// does not call warn as unused functions.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_TGA
#define STBI_ONLY_HDR
#define STBI_NO_STDIO
#define STBI_MALLOC(size) calloc(1, size)
#define STBI_REALLOC(p, size) realloc(p, size)
#define STBI_FREE(p) free(p)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

const char MSG_CANNOT_OPEN[] = "loadImage: Can't open file: `%s'\n";
const char MSG_NOT_REGULAR[] = "loadImage: `%s' is not a regular file.\n";
const char MSG_UNKNOWN_FORMAT[] =
    "loadImage: `%s' is not an image in a format Quorin reads (BMP, PNG, JPEG, TGA, HDR).\n";
const char MSG_TOO_MANY_PIXELS[] =
    "loadImage: `%s' is %d x %d pixels; images of more than %lld pixels are not loaded.\n";
const char MSG_CANNOT_READ[] = "loadImage: cannot read `%s': %s\n";
const char REASON_TRUNCATED[] = "the file ends before the image does";

// The formats told apart by their first bytes, as stb_image tells them
// apart. TGA files have no signature: whatever else stb_image accepts as an
// image is one.
enum class Format { BMP, PNG, JPEG, HDR, TGA };

const char* formatName(Format format) {
    switch (format) {
        case Format::BMP: return "BMP";
        case Format::PNG: return "PNG";
        case Format::JPEG: return "JPEG";
        case Format::HDR: return "HDR";
        case Format::TGA: break;
    }
    return "TGA";
}

// The first bytes of a file, enough for every signature and for the PNG
// header fields the size check below needs, and the format they tell.
struct FileStart {
    unsigned char bytes[32] = {};
    size_t length = 0;
    Format format = Format::TGA;

    bool startsWith(const char* signature, size_t n) const {
        return length >= n && memcmp(bytes, signature, n) == 0;
    }
};

// Where the start-of-image marker of a JPEG file begins, or -1 when `fp`
// does not begin with one. Like every JPEG marker it may follow any number
// of 0xFF fill bytes.
long jpegStart(FILE* fp) {
    if (fseek(fp, 0, SEEK_SET) != 0 || getc(fp) != 0xFF) return -1;
    int c;
    while ((c = getc(fp)) == 0xFF) {
    }
    return c == 0xD8 ? ftell(fp) - 2 : -1;
}

FileStart readStart(FILE* fp) {
    FileStart start;
    start.length = fread(start.bytes, 1, sizeof(start.bytes), fp);
    if (start.startsWith("BM", 2))
        start.format = Format::BMP;
    else if (start.startsWith("\x89PNG\r\n\x1a\n", 8))
        start.format = Format::PNG;
    else if (start.startsWith("#?RADIANCE\n", 11) || start.startsWith("#?RGBE\n", 7))
        start.format = Format::HDR;
    else if (jpegStart(fp) >= 0)
        start.format = Format::JPEG;
    return start;
}

// An open file as stb_image reads it, through callbacks that also notice
// when the decoder wants bytes the file does not have. stb_image reads in
// two ways: it refills a buffer of its own, always the one the first read of
// a decode goes to (a short answer there is the normal end of the file), and
// it reads runs of exact length into its images. Asking for more once the
// file has ended, or coming up short on an exact read, means the file is cut
// short: stb_image goes on with zeros, so the image it returns would be
// wrong.
class StbFile {
  public:
    StbFile(FILE* f, long long size_) : fp(f), size(size_) {}

    // Back to the start of the file for another decode.
    bool restart() {
        refillBuffer = nullptr;
        ranOut = false;
        position = 0;
        return fseek(fp, 0, SEEK_SET) == 0;
    }
    bool truncated() const { return ranOut; }
    long long fileSize() const { return size; }

    static const stbi_io_callbacks callbacks;

  private:
    static int read(void* user, char* data, int wanted) {
        StbFile& f = *static_cast<StbFile*>(user);
        if (!f.refillBuffer) f.refillBuffer = data;
        if (wanted <= 0) return 0;
        size_t got = f.position < f.size ? fread(data, 1, static_cast<size_t>(wanted), f.fp) : 0;
        f.position += static_cast<long long>(got);
        if (got == 0 || (data != f.refillBuffer && got < static_cast<size_t>(wanted))) f.ranOut = true;
        return static_cast<int>(got);
    }
    static void skip(void* user, int n) {
        StbFile& f = *static_cast<StbFile*>(user);
        // Beyond the end the next read finds nothing and says so; a stream
        // that cannot be placed there (bytes in memory) has ended as well.
        if (fseek(f.fp, n, SEEK_CUR) == 0)
            f.position += n;
        else
            f.position = f.size;
    }
    static int eof(void* user) {
        const StbFile& f = *static_cast<const StbFile*>(user);
        return f.position >= f.size;
    }

    FILE* fp;
    long long size;
    long long position = 0;
    const char* refillBuffer = nullptr;
    bool ranOut = false;
};

const stbi_io_callbacks StbFile::callbacks = {StbFile::read, StbFile::skip, StbFile::eof};

// The size of an open file, or -1; the read position moves to the start.
long long sizeOf(FILE* f) {
    if (fseek(f, 0, SEEK_END) != 0) return -1;
    long end = ftell(f);
    if (fseek(f, 0, SEEK_SET) != 0) return -1;
    return end;
}

// Whether a file of `bytes` bytes is too short to hold a w x h image of its
// format however well compressed, from the densest each format can be:
// deflate turns one byte into at most 1032, a JPEG spends at least one bit
// on every 8 x 8 block, an HDR run covers at most 127 values of one of the
// four channels in two bytes, a TGA run packet at most 128 pixels in two
// bytes or more. Such a file is damaged or cut short; it is refused before
// its image is allocated, so a small file cannot claim gigabytes.
bool tooShortFor(Format format, const FileStart& start, long long bytes, int w, int h) {
    const long long pixels = static_cast<long long>(w) * h;
    switch (format) {
        case Format::PNG: {
            // Bit depth and colour type of the header, which stb_image has
            // just accepted; the filter byte of each row is not counted.
            const int depth = start.bytes[24], colorType = start.bytes[25];
            const int samples = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
            const long long rowBytes = (static_cast<long long>(w) * depth * samples + 7) / 8;
            return rowBytes * h > bytes * 1032;
        }
        case Format::JPEG: return pixels > bytes * 512;
        case Format::HDR: return pixels > bytes * 16;
        case Format::TGA: return pixels > bytes * 128;
        case Format::BMP: break;
    }
    return false;
}

enum class HdrCheck { FINE, TRUNCATED, DAMAGED };

// Walks the run-length encoded scanlines of an HDR file the way stb_image
// decodes them, from the start of the file. stb_image takes a run of length
// 0 for a run that never ends, and the end of the file for endless zero
// bytes, so a damaged or cut file would keep it looping forever; such files
// are refused here first. Whatever stb_image reports itself (a wrong
// scanline length, a run longer than its line) is left to it, and so are
// flat scanlines, which it reads in bounded time.
HdrCheck checkHdrRuns(FILE* fp, int w, int h) {
    if (fseek(fp, 0, SEEK_SET) != 0) return HdrCheck::TRUNCATED;
    // The header: the signature line, lines up to an empty one (or one
    // that begins with a zero byte), then the line of the size.
    bool first = true;
    for (;;) {
        int c = getc(fp);
        const bool emptyLine = c == '\n' || c == 0;
        while (c != '\n' && c != EOF) c = getc(fp);
        if (c == EOF) return HdrCheck::TRUNCATED;
        if (!first && emptyLine) break;
        first = false;
    }
    int sizeLine;
    while ((sizeLine = getc(fp)) != '\n')
        if (sizeLine == EOF) return HdrCheck::TRUNCATED;
    // stb_image stores scanlines of other widths flat.
    if (w < 8 || w >= 32768) return HdrCheck::FINE;
    auto next = [fp](int& value) { return (value = getc(fp)) != EOF; };
    for (int y = 0; y < h; y++) {
        int c1, c2, high, low;
        if (!next(c1) || !next(c2) || !next(high)) return HdrCheck::TRUNCATED;
        // Not a run-length encoded scanline: stb_image reads the rest flat.
        if (c1 != 2 || c2 != 2 || (high & 0x80)) return HdrCheck::FINE;
        if (!next(low)) return HdrCheck::TRUNCATED;
        if ((high << 8 | low) != w) return HdrCheck::FINE;
        for (int channel = 0; channel < 4; channel++)
            for (int x = 0; x < w;) {
                int count, value;
                if (!next(count)) return HdrCheck::TRUNCATED;
                if (count > 128) {
                    if (count - 128 > w - x) return HdrCheck::FINE;
                    if (!next(value)) return HdrCheck::TRUNCATED;
                    x += count - 128;
                } else {
                    if (count == 0) return HdrCheck::DAMAGED;
                    if (count > w - x) return HdrCheck::FINE;
                    for (int i = 0; i < count; i++)
                        if (!next(value)) return HdrCheck::TRUNCATED;
                    x += count;
                }
            }
    }
    return HdrCheck::FINE;
}

// Whether the first image data chunk of a PNG file holds data: an empty one
// makes this version of stb_image copy nothing to a null pointer (its data
// buffer is made only for the first bytes), which is undefined. Chunks are
// walked by their lengths up to the first IDAT or IEND; anything else wrong
// is left to stb_image, which reports it.
bool pngDataStartsNonEmpty(FILE* fp) {
    if (fseek(fp, 8, SEEK_SET) != 0) return true;
    for (;;) {
        unsigned char header[8];
        if (fread(header, 1, sizeof(header), fp) != sizeof(header)) return true;
        const unsigned long length = static_cast<unsigned long>(header[0]) << 24 |
                                     static_cast<unsigned long>(header[1]) << 16 |
                                     static_cast<unsigned long>(header[2]) << 8 | header[3];
        if (memcmp(header + 4, "IDAT", 4) == 0) return length != 0;
        if (memcmp(header + 4, "IEND", 4) == 0) return true;
        // The chunk's data and its check value.
        if (fseek(fp, static_cast<long>(length) + 4, SEEK_CUR) != 0) return true;
    }
}

// Why stb_image refused a file, in words for the message: its own failure
// strings are terse internal names, and a failed header read reports no
// more than "unknown image type" (every decoder has had its try by then).
void describeFailure(char* out, size_t capacity, Format format, bool truncated, bool headerOnly) {
    const char* reason = stbi_failure_reason();
    if (!reason) reason = "";
    if (truncated || strcmp(reason, "outofdata") == 0)
        snprintf(out, capacity, "%s", REASON_TRUNCATED);
    else if (headerOnly)
        snprintf(out, capacity, "the %s header is damaged or describes a kind of %s Quorin does not read",
                 formatName(format), formatName(format));
    else if (strcmp(reason, "outofmem") == 0)
        snprintf(out, capacity, "not enough memory");
    else if (strcmp(reason, "too large") == 0)
        snprintf(out, capacity, "the image is too large");
    else
        snprintf(out, capacity, "the %s data is damaged", formatName(format));
}

float unit8(unsigned char v) { return static_cast<float>(v / 255.0); }
float unit16(unsigned short v) { return static_cast<float>(v / 65535.0); }

// Copies w x h pixels of three channels from stb_image into `image`, each
// channel converted by `toFloat`. False when the image cannot be allocated.
template <class T, class Convert>
bool copyPixels(Bitmap& image, const T* pixels, int w, int h, Convert toFloat) {
    image.generateEmptyImage(w, h);
    if (!image.isOK()) return false;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const T* p = pixels + (static_cast<size_t>(y) * w + x) * 3;
            image.setPixel(x, y, Color(toFloat(p[0]), toFloat(p[1]), toFloat(p[2])));
        }
    return true;
}

// Decodes a file of a format stb_image reads; `fp` is at its start.
bool loadThroughStb(Bitmap& image, FILE* fp, const FileStart& start, const char* filename) {
    const Format format = start.format;
    StbFile file(fp, sizeOf(fp));
    char reason[160];
    int w = 0, h = 0, channels = 0;
    if (file.fileSize() < 0) {
        printf(MSG_CANNOT_OPEN, filename);
        return false;
    }
    if (format == Format::PNG && !pngDataStartsNonEmpty(fp)) {
        printf(MSG_CANNOT_READ, filename, "its first image data chunk is empty");
        return false;
    }
    if (!file.restart() || !stbi_info_from_callbacks(&StbFile::callbacks, &file, &w, &h, &channels)) {
        if (format == Format::TGA) {
            printf(MSG_UNKNOWN_FORMAT, filename);
        } else {
            describeFailure(reason, sizeof(reason), format, file.truncated(), true);
            printf(MSG_CANNOT_READ, filename, reason);
        }
        return false;
    }
    if (w <= 0 || h <= 0) {
        describeFailure(reason, sizeof(reason), format, false, true);
        printf(MSG_CANNOT_READ, filename, reason);
        return false;
    }
    if (static_cast<long long>(w) * h > MAX_IMAGE_PIXELS) {
        printf(MSG_TOO_MANY_PIXELS, filename, w, h, MAX_IMAGE_PIXELS);
        return false;
    }
    if (tooShortFor(format, start, file.fileSize(), w, h)) {
        snprintf(reason, sizeof(reason), "the file is too short for a %d x %d image", w, h);
        printf(MSG_CANNOT_READ, filename, reason);
        return false;
    }
    if (format == Format::HDR) {
        HdrCheck check = checkHdrRuns(fp, w, h);
        if (check != HdrCheck::FINE) {
            if (check == HdrCheck::TRUNCATED)
                snprintf(reason, sizeof(reason), "%s", REASON_TRUNCATED);
            else
                snprintf(reason, sizeof(reason), "the HDR data is damaged");
            printf(MSG_CANNOT_READ, filename, reason);
            return false;
        }
    }

    // Three channels whatever the file holds: grey is repeated, alpha
    // dropped. HDR values stay floats, 16-bit PNG channels 16 bits.
    const bool hdr = format == Format::HDR;
    const bool sixteen = format == Format::PNG && start.bytes[24] == 16;
    int dw = 0, dh = 0;
    void* pixels = nullptr;
    if (file.restart()) {
        if (hdr)
            pixels = stbi_loadf_from_callbacks(&StbFile::callbacks, &file, &dw, &dh, &channels, 3);
        else if (sixteen)
            pixels = stbi_load_16_from_callbacks(&StbFile::callbacks, &file, &dw, &dh, &channels, 3);
        else
            pixels = stbi_load_from_callbacks(&StbFile::callbacks, &file, &dw, &dh, &channels, 3);
    }
    // The decode must agree with the header read before.
    if (!pixels || file.truncated() || dw != w || dh != h) {
        if (pixels && !file.truncated())
            snprintf(reason, sizeof(reason), "the %s data is damaged", formatName(format));
        else
            describeFailure(reason, sizeof(reason), format, file.truncated(), false);
        stbi_image_free(pixels);
        printf(MSG_CANNOT_READ, filename, reason);
        return false;
    }
    bool ok;
    if (hdr)
        ok = copyPixels(image, static_cast<const float*>(pixels), w, h, [](float v) { return v; });
    else if (sixteen)
        ok = copyPixels(image, static_cast<const unsigned short*>(pixels), w, h, unit16);
    else
        ok = copyPixels(image, static_cast<const unsigned char*>(pixels), w, h, unit8);
    stbi_image_free(pixels);
    if (!ok) {
        printf(MSG_CANNOT_READ, filename, "not enough memory");
        return false;
    }
    return true;
}

// Decodes a JPEG file through libjpeg-turbo; `fp` is open on it.
bool loadJpeg(Bitmap& image, FILE* fp, const FileStart& start, const char* filename) {
    const long long size = sizeOf(fp);
    const long first = jpegStart(fp);
    if (size < 0 || first < 0 || fseek(fp, first, SEEK_SET) != 0) {
        printf(MSG_CANNOT_OPEN, filename);
        return false;
    }
    char reason[160];
    auto refuse = [&](JpegStatus status) {
        switch (status) {
            case JpegStatus::TRUNCATED: snprintf(reason, sizeof(reason), "%s", REASON_TRUNCATED); break;
            case JpegStatus::HEADER_REFUSED:
                snprintf(reason, sizeof(reason),
                         "the JPEG header is damaged or describes a kind of JPEG Quorin does not read");
                break;
            case JpegStatus::TOO_MANY_SCANS:
                snprintf(reason, sizeof(reason), "the JPEG data has more than %d scans", JpegReader::MAX_SCANS);
                break;
            case JpegStatus::OUT_OF_MEMORY: snprintf(reason, sizeof(reason), "not enough memory"); break;
            case JpegStatus::DAMAGED:
            case JpegStatus::OK: snprintf(reason, sizeof(reason), "the JPEG data is damaged"); break;
        }
        printf(MSG_CANNOT_READ, filename, reason);
        return false;
    };
    JpegReader jpeg(fp);
    int w = 0, h = 0;
    const JpegStatus header = jpeg.readHeader(w, h);
    if (static_cast<long long>(w) * h > MAX_IMAGE_PIXELS) {
        printf(MSG_TOO_MANY_PIXELS, filename, w, h, MAX_IMAGE_PIXELS);
        return false;
    }
    if (header != JpegStatus::OK) return refuse(header);
    if (tooShortFor(Format::JPEG, start, size, w, h)) {
        snprintf(reason, sizeof(reason), "the file is too short for a %d x %d image", w, h);
        printf(MSG_CANNOT_READ, filename, reason);
        return false;
    }
    std::vector<unsigned char> pixels;
    const JpegStatus decoded = jpeg.decode(pixels);
    if (decoded != JpegStatus::OK) return refuse(decoded);
    if (!copyPixels(image, pixels.data(), w, h, unit8)) {
        printf(MSG_CANNOT_READ, filename, "not enough memory");
        return false;
    }
    return true;
}

// Decodes an open file of a format other than BMP, whose start was read.
bool loadOpenImage(Bitmap& image, FILE* fp, const FileStart& start, const char* name) {
    if (start.length == 0) {
        printf(MSG_UNKNOWN_FORMAT, name);
        return false;
    }
    if (start.format == Format::JPEG) return loadJpeg(image, fp, start, name);
    return loadThroughStb(image, fp, start, name);
}

}  // namespace

bool loadImageFile(Bitmap& image, const char* filename) {
    image.freeMem();
    FileStart start;
    {
        bool notRegular = false;
        FileRAII file(openRegularFile(filename, "rb", &notRegular));
        if (!file.get()) {
            printf(notRegular ? MSG_NOT_REGULAR : MSG_CANNOT_OPEN, filename);
            return false;
        }
        start = readStart(file.get());
        if (start.format != Format::BMP) return loadOpenImage(image, file.get(), start, filename);
    }
    // BMP files keep their own reader and its messages.
    return image.loadBMP(filename);
}

bool loadImageData(Bitmap& image, const unsigned char* bytes, size_t size, const char* name) {
    image.freeMem();
    // The bytes as a read-only stream, so that every reader works on them
    // as on a file.
    FileRAII file(size > 0 ? fmemopen(const_cast<unsigned char*>(bytes), size, "rb") : nullptr);
    if (!file.get()) {
        printf(MSG_UNKNOWN_FORMAT, name);
        return false;
    }
    const FileStart start = readStart(file.get());
    if (start.format != Format::BMP) return loadOpenImage(image, file.get(), start, name);
    return fseek(file.get(), 0, SEEK_SET) == 0 && image.loadBMP(file.get(), name);
}

bool readImageFileSize(const char* filename, int& width, int& height) {
    FileRAII file(openRegularFile(filename, "rb"));
    if (!file.get()) return false;
    const FileStart start = readStart(file.get());
    if (start.format == Format::BMP) {
        int w = 0, h = 0;
        if (!readBMPSize(filename, w, h)) return false;
        width = w;
        // Rows stored top down have a negative height; INT32_MIN has no
        // positive counterpart and stays as it is, a size no loader accepts.
        height = h < 0 && h != INT32_MIN ? -h : h;
        return true;
    }
    if (start.format == Format::JPEG) {
        if (fseek(file.get(), jpegStart(file.get()), SEEK_SET) != 0) return false;
        JpegReader jpeg(file.get());
        int w = 0, h = 0;
        if (jpeg.readHeader(w, h) != JpegStatus::OK) return false;
        width = w;
        height = h;
        return true;
    }
    StbFile stb(file.get(), sizeOf(file.get()));
    int w = 0, h = 0, channels = 0;
    if (stb.fileSize() < 0 || !stb.restart() || !stbi_info_from_callbacks(&StbFile::callbacks, &stb, &w, &h, &channels))
        return false;
    width = w;
    height = h;
    return true;
}
