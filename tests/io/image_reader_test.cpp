// The image reader: one entry for BMP, PNG, JPEG, TGA and HDR files, the
// format chosen by the content; the same picture from every format; the
// refusals of damaged, truncated, oversized and unknown files; and every
// user of images (textures, environments, bump maps, heightfields) reading
// every format.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "catalog/element_classes.h"
#include "geometry/heightfield.h"
#include "geometry/mesh.h"
#include "io/image_reader.h"
#include "io/png_writer.h"
#include "scene/scene.h"
#include "shading/environments.h"
#include "shading/textures.h"
#include "support/image_files.h"
#include "support/temp_dir.h"

namespace {

// The tests' 16 x 16 reference picture (see image_files.h).
int reference(int x, int y, int c) { return imagefiles::referencePicture(x, y, c); }

// A JPEG file of tests/io/fixtures, made by tools/make_image_files.
std::string jpegFixture(const std::string& name) {
    std::ifstream in(std::string(QUORIN_SOURCE_DIR) + "/tests/io/fixtures/" + name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

float unit8(int v) { return static_cast<float>(v / 255.0); }

struct Load {
    bool ok;
    std::string out;  // what the reader printed
};

Load load(Bitmap& image, const std::string& path) {
    testing::internal::CaptureStdout();
    bool ok = loadImageFile(image, path.c_str());
    return {ok, testing::internal::GetCapturedStdout()};
}

// `text` with every '@' replaced by `path`.
std::string expand(std::string text, const std::string& path) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, path);
    return text;
}

const std::string UNKNOWN = "loadImage: `@' is not an image in a format Quorin reads (BMP, PNG, JPEG, TGA, HDR).\n";
const std::string TRUNCATED = "loadImage: cannot read `@': the file ends before the image does\n";

// The largest difference of any channel of any pixel from the reference.
float worstDifference(const Bitmap& image) {
    float worst = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            Color c = image.getPixel(x, y);
            worst = std::max({worst, std::fabs(c.r - unit8(reference(x, y, 0))),
                              std::fabs(c.g - unit8(reference(x, y, 1))), std::fabs(c.b - unit8(reference(x, y, 2)))});
        }
    return worst;
}

// ---------------------------------------------------------------------------
// The same picture from every format

// Each file is named with the extension of another format: the reader goes
// by the content alone. Lossless 8-bit formats give value / 255 exactly,
// like the 24-bit BMP; 16-bit PNG channels value / 65535, which for the
// values 257 v is v / 255 exactly again. The lossy ones stay within their
// precision: 5 bits at 16-bit BMP (half a step), the 8-bit mantissa of the
// largest channel at HDR, and the quantisation of a JPEG at quality 100
// without chroma subsampling (made by tools/make_image_files with
// stb_image_write, whose encoder has nothing in common with the decoder but
// the file format; 2 of 255 at most, one more allowed for rounding).
TEST(ImageReader, SamePictureFromEveryFormat) {
    TempDir dir;
    Bitmap picture;
    picture.generateEmptyImage(16, 16);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            picture.setPixel(x, y,
                             Color(unit8(reference(x, y, 0)), unit8(reference(x, y, 1)), unit8(reference(x, y, 2))));
    const std::string ourBmp = dir.file("bmp24.png");
    const std::string ourPng = dir.file("png8.bmp");
    ASSERT_TRUE(picture.saveBMP(ourBmp.c_str()));
    ASSERT_TRUE(savePNG(picture, ourPng.c_str()));

    std::vector<uint32_t> palette;  // entry y * 16 + x is the colour of (x, y)
    for (int i = 0; i < 256; i++)
        palette.push_back(uint32_t(reference(i % 16, i / 16, 0)) << 16 | uint32_t(reference(i % 16, i / 16, 1)) << 8 |
                          uint32_t(reference(i % 16, i / 16, 2)));
    const uint32_t masks565[3] = {0xF800, 0x07E0, 0x001F};
    auto wide = [](int x, int y, int c) { return reference(x, y, c) * 257; };
    auto asFloat = [](int x, int y, int c) { return unit8(reference(x, y, c)); };
    using namespace imagefiles;

    struct Case {
        const char* name;
        std::string path;
        float tolerance;
    } cases[] = {
        {"BMP, 24 bits (our writer)", ourBmp, 0},
        {"BMP, 24 bits, rows top down", dir.write("topdown.png", bmp(16, 16, 24, true, reference)), 0},
        {"BMP, run-length encoded indices", dir.write("rle8.tga", bmpRle8(16, 16, palette, [](int x, int y) {
                                                          return y * 16 + x;
                                                      })),
         0},
        {"BMP, 16 bits 5-5-5", dir.write("rgb555.jpg", bmp(16, 16, 16, false, reference)), 0.5f / 31 + 1e-6f},
        {"BMP, 16 bits 5-6-5 masks", dir.write("rgb565.hdr", bmp(16, 16, 16, true, reference, masks565)),
         0.5f / 31 + 1e-6f},
        {"PNG, 8-bit RGB (our writer)", ourPng, 0},
        {"PNG, 8-bit RGB with alpha", dir.write("rgba.bmp", png(16, 16, PNG_COLOR_TYPE_RGB_ALPHA, 8, reference)), 0},
        {"PNG, 16-bit RGB", dir.write("rgb16.bmp", png(16, 16, PNG_COLOR_TYPE_RGB, 16, wide)), 0},
        {"TGA, 24 bits, rows bottom up", dir.write("bgr.png", tga(16, 16, 24, false, false, reference)), 0},
        {"TGA, 32 bits, run-length encoded, rows top down",
         dir.write("bgra.jpg", tga(16, 16, 32, true, true, reference)), 0},
        {"HDR, flat", dir.write("flat.png", hdr(16, 16, false, asFloat)), 1.0f / 128},
        {"HDR, run-length encoded", dir.write("rle.bmp", hdr(16, 16, true, asFloat)), 1.0f / 128},
        {"JPEG, quality 100", dir.write("q100.png", jpegFixture("reference_q100.jpg")), 3.0f / 255},
        {"JPEG, progressive", dir.write("progressive.bmp", jpegThroughLibjpeg(16, 16, false, true, reference)),
         3.0f / 255},
        // CMYK as Adobe's tools store it, inverted: with no black ink (K
        // stored as 255), the stored C, M and Y are red, green and blue.
        {"JPEG, CMYK without black",
         dir.write("cmyk.png", jpegThroughLibjpeg(16, 16, true, false,
                                                  [](int x, int y, int c) { return c < 3 ? reference(x, y, c) : 255; })),
         3.0f / 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap image;
        Load r = load(image, c.path);
        EXPECT_EQ(r.out, "");
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(image.getWidth(), 16);
        ASSERT_EQ(image.getHeight(), 16);
        EXPECT_LE(worstDifference(image), c.tolerance);
    }
}

// Black ink darkens every channel: R = C K / 255 for inverted CMYK.
TEST(ImageReader, CmykJpegBlackInkScalesEveryChannel) {
    TempDir dir;
    const int k = 128;
    Bitmap image;
    Load r = load(image, dir.write("cmyk.jpg", imagefiles::jpegThroughLibjpeg(16, 16, true, false, [&](int x, int y, int c) {
                                       return c < 3 ? reference(x, y, c) : k;
                                   })));
    ASSERT_TRUE(r.ok) << r.out;
    float worst = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            const Color p = image.getPixel(x, y);
            const float got[3] = {p.r, p.g, p.b};
            for (int c = 0; c < 3; c++)
                worst = std::max(worst, std::fabs(got[c] - unit8(reference(x, y, c)) * k / 255.0f));
        }
    EXPECT_LE(worst, 3.0f / 255);
}

// Grey images give r = g = b, alpha or not; 16-bit channels keep their
// 65536 steps.
TEST(ImageReader, GreyAndSixteenBitChannels) {
    TempDir dir;
    using namespace imagefiles;
    // 256 x 4 pixels, all of them different at 16 bits.
    auto value16 = [](int x, int y, int c) { return c == 1 ? 0 : (x + 256 * y) * 64 + y; };
    auto value8 = [](int x, int y, int c) { return c == 1 ? 77 : (x + 3 * y) % 256; };
    struct Case {
        const char* name;
        std::string bytes;
        int bits;
    } cases[] = {
        {"grey, 8 bits", png(256, 4, PNG_COLOR_TYPE_GRAY, 8, value8), 8},
        {"grey and alpha, 8 bits", png(256, 4, PNG_COLOR_TYPE_GRAY_ALPHA, 8, value8), 8},
        {"grey, 16 bits", png(256, 4, PNG_COLOR_TYPE_GRAY, 16, value16), 16},
        {"grey and alpha, 16 bits", png(256, 4, PNG_COLOR_TYPE_GRAY_ALPHA, 16, value16), 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap image;
        Load r = load(image, dir.write("grey.png", c.bytes));
        ASSERT_TRUE(r.ok) << r.out;
        std::set<float> levels;
        int wrong = 0;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 256; x++) {
                Color p = image.getPixel(x, y);
                const float expected = c.bits == 16 ? static_cast<float>(value16(x, y, 0) / 65535.0)
                                                    : unit8(value8(x, y, 0));
                if (p.r != expected || p.g != expected || p.b != expected) wrong++;
                levels.insert(p.r);
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(levels.size(), c.bits == 16 ? 1024u : 256u);
    }
}

// HDR values are kept as they are, however far above 1.
TEST(ImageReader, HdrValuesAboveOneSurvive) {
    TempDir dir;
    // Each colour is exact in RGBE: its largest channel a power of two or a
    // mantissa of 8 bits, the others the same exponent's multiples.
    const Color colors[4] = {Color(4, 2, 1), Color(1000, 500, 4), Color(0.5f, 0.25f, 0.125f),
                             Color(1048576.0f, 524288.0f, 16384.0f)};
    auto at = [&](int x, int y, int c) {
        const Color& k = colors[y * 2 + x];
        return c == 0 ? k.r : c == 1 ? k.g : k.b;
    };
    for (bool rle : {false, true}) {
        SCOPED_TRACE(rle ? "run-length encoded" : "flat");
        // Run-length encoding needs rows of at least 8 pixels: the picture
        // repeats along x.
        const int w = rle ? 8 : 2;
        Bitmap image;
        Load r = load(image, dir.write("bright.hdr", imagefiles::hdr(w, 2, rle, [&](int x, int y, int c) {
                                           return at(x % 2, y, c);
                                       })));
        ASSERT_TRUE(r.ok) << r.out;
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < w; x++) {
                const Color& e = colors[y * 2 + x % 2];
                Color p = image.getPixel(x, y);
                EXPECT_EQ(p.r, e.r) << x << "," << y;
                EXPECT_EQ(p.g, e.g) << x << "," << y;
                EXPECT_EQ(p.b, e.b) << x << "," << y;
            }
    }
}

// ---------------------------------------------------------------------------
// Files that are not read

// Truncated and damaged files of every format: one message, an empty image
// (which the scene turns into a black texture), never a crash or a hang.
TEST(ImageReader, TruncatedAndDamagedFilesOfEveryFormat) {
    using namespace imagefiles;
    auto cut = [](const std::string& bytes, size_t keep) { return bytes.substr(0, keep); };
    // `bytes` with the byte at `at` replaced by `value`.
    auto patched = [](std::string bytes, size_t at, char value) {
        bytes.at(at) = value;
        return bytes;
    };
    const std::string png8 = png(16, 16, PNG_COLOR_TYPE_RGB, 8, reference);
    const std::string png16 = png(16, 16, PNG_COLOR_TYPE_RGB, 16, reference);
    const std::string jpg = jpegFixture("reference_q90.jpg");
    const std::string tgaRaw = tga(16, 16, 24, false, false, reference);
    const std::string tgaRle = tga(16, 16, 32, true, false, reference);
    auto asFloat = [](int x, int y, int c) { return unit8(reference(x, y, c)); };
    const std::string hdrFlat = hdr(16, 16, false, asFloat);
    const std::string hdrRle = hdr(16, 16, true, asFloat);
    const size_t hdrData = hdrRle.find("+X 16\n") + 6;  // the first scanline
    const size_t idat = png8.find("IDAT") + 4;        // the zlib stream
    const size_t dht = jpg.find("\xFF\xC4");           // a Huffman table
    const size_t sof = jpg.find("\xFF\xC0");           // the frame header

    const std::string damagedHeader = "loadImage: cannot read `@': the %s header is damaged or describes a kind of %s "
                                      "Quorin does not read\n";
    auto header = [&](const char* format) {
        std::string m = damagedHeader;
        for (int i = 0; i < 2; i++) m.replace(m.find("%s"), 2, format);
        return m;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        // Cut anywhere after the header: the decoder would go on with zeros.
        {"PNG cut in half", cut(png8, png8.size() / 2), TRUNCATED},
        {"PNG without its end chunk", cut(png8, png8.size() - 12), TRUNCATED},
        {"PNG one byte short", cut(png8, png8.size() - 1), TRUNCATED},
        {"16-bit PNG cut in half", cut(png16, png16.size() / 2), TRUNCATED},
        {"JPEG cut in half", cut(jpg, jpg.size() / 2), TRUNCATED},
        {"JPEG without its end marker", cut(jpg, jpg.size() - 2), TRUNCATED},
        {"TGA cut in half", cut(tgaRaw, tgaRaw.size() / 2), TRUNCATED},
        {"TGA one byte short", cut(tgaRaw, tgaRaw.size() - 1), TRUNCATED},
        {"run-length encoded TGA one byte short", cut(tgaRle, tgaRle.size() - 1), TRUNCATED},
        {"flat HDR one byte short", cut(hdrFlat, hdrFlat.size() - 1), TRUNCATED},
        // Cut inside its runs, the decoder would loop forever.
        {"run-length encoded HDR cut in half", cut(hdrRle, hdrRle.size() / 2), TRUNCATED},
        {"run-length encoded HDR one byte short", cut(hdrRle, hdrRle.size() - 1), TRUNCATED},
        // Damaged data.
        {"PNG with a damaged zlib header", patched(png8, idat, 0),
         "loadImage: cannot read `@': the PNG data is damaged\n"},
        // An empty first data chunk would make the decoder copy to a null
        // pointer.
        {"PNG whose first data chunk is empty", std::string(png8).insert(idat - 8, std::string("\0\0\0\0IDAT\0\0\0\0", 12)),
         "loadImage: cannot read `@': its first image data chunk is empty\n"},
        {"JPEG with a damaged Huffman table", patched(jpg, dht + 4, 0x55),
         "loadImage: cannot read `@': the JPEG data is damaged\n"},
        // A marker inside the compressed data ends it early: the rest of
        // the image would be decoded from zeros.
        {"JPEG whose scan is broken by a marker",
         std::string(jpg).insert(jpg.find("\xFF\xDA") + 20, std::string("\xFF\xE1\x00\x02", 4)),
         "loadImage: cannot read `@': the JPEG data is damaged\n"},
        {"HDR with a run of length 0", patched(hdrRle, hdrData + 4, 0),
         "loadImage: cannot read `@': the HDR data is damaged\n"},
        {"HDR with a run longer than its line", patched(hdrRle, hdrData + 4, char(200)),
         "loadImage: cannot read `@': the HDR data is damaged\n"},
        // Damaged or unsupported headers.
        {"PNG of 7 bits per channel", patched(png8, 24, 7), header("PNG")},
        {"JPEG of 12 bits per sample", patched(jpg, sof + 4, 12), header("JPEG")},
        {"JPEG cut inside its headers", cut(jpg, 30), TRUNCATED},
        // Each scan is a pass over the image: a flood of them in a small
        // file would cost minutes.
        {"progressive JPEG of over a thousand scans", [&] {
             const std::string p = jpegThroughLibjpeg(16, 16, false, true, reference);
             const size_t lastScan = p.rfind("\xFF\xDA"), end = p.size() - 2;
             std::string b = p.substr(0, end);
             for (int i = 0; i < 1000; i++) b += p.substr(lastScan, end - lastScan);
             return b + "\xFF\xD9";
         }(),
         "loadImage: cannot read `@': the JPEG data has more than 1000 scans\n"},
        {"HDR of another pixel format", [&] {
             std::string b = hdrRle;
             b.replace(b.find("rgbe"), 4, "xyze");
             return b;
         }(),
         header("HDR")},
        {"HDR of no pixels", [&] {
             std::string b = hdrFlat;
             b.replace(b.find("-Y 16"), 5, "-Y -1");
             return b;
         }(),
         header("HDR")},
        // TGA files have no signature: a damaged header is no TGA at all.
        {"TGA of 17 bits per pixel", patched(tgaRaw, 16, 17), UNKNOWN},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("broken.img", c.bytes);
        Bitmap image;
        image.generateEmptyImage(3, 3);  // a previous image is released
        Load r = load(image, path);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.out, expand(c.message, path));
        EXPECT_FALSE(image.isOK());
        EXPECT_EQ(image.getWidth(), -1);
    }
}

// A Huffman table of more than 256 codes would overrun fixed tables in a
// careless decoder; it is refused as damage wherever the decoder reads it
// (among the headers, after stray bytes, after fill bytes), and ignored where
// it does not (after the end of the image, inside the payload of an
// application or comment segment).
TEST(ImageReader, OversizedJpegHuffmanTables) {
    // A table segment of 16 code lengths with 20 codes each: 320 codes.
    std::string table = "\xFF\xC4" + std::string("\x01\x53", 2) + std::string(1, '\0') + std::string(16, '\x14') +
                        std::string(320, '\x01');
    auto segment = [](unsigned char marker, const std::string& payload) {
        const size_t length = payload.size() + 2;
        return std::string("\xFF") + static_cast<char>(marker) + static_cast<char>(length >> 8) +
               static_cast<char>(length & 0xFF) + payload;
    };
    const std::string jpg = jpegFixture("reference_q90.jpg");
    const size_t frame = jpg.find("\xFF\xC0");
    const size_t firstTable = jpg.find("\xFF\xC4");
    const std::string damaged = "loadImage: cannot read `@': the JPEG data is damaged\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;  // empty: read
    } cases[] = {
        {"among the headers", jpg.substr(0, firstTable) + table + jpg.substr(firstTable), damaged},
        {"after stray bytes before the frame header", jpg.substr(0, frame) + "junk" + table + jpg.substr(frame),
         damaged},
        // Any number of 0xFF bytes may come before a marker, the start of
        // the image included.
        {"in a file that begins with fill bytes", "\xFF\xFF\xFF" + jpg.substr(0, frame) + table + jpg.substr(frame),
         damaged},
        {"none, in a file that begins with fill bytes", "\xFF\xFF\xFF" + jpg, ""},
        {"after the end of the image", jpg + table, ""},
        {"inside an application segment", jpg.substr(0, 2) + segment(0xE5, table) + jpg.substr(2), ""},
        {"inside a comment", jpg.substr(0, firstTable) + segment(0xFE, table) + jpg.substr(firstTable), ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("tables.jpg", c.bytes);
        Bitmap image;
        Load r = load(image, path);
        EXPECT_EQ(r.out, expand(c.message, path));
        EXPECT_EQ(r.ok, c.message.empty());
        int w = 0, h = 0;
        EXPECT_EQ(readImageFileSize(path.c_str(), w, h), c.message.empty());
    }
}

// Content of no format the reader knows, including formats stb_image could
// read but which are not compiled in, and files that are no files.
TEST(ImageReader, UnknownContentAndFilesThatCannotBeRead) {
    // A 1 x 1 GIF and a 1 x 1 binary PPM.
    static const char GIF[] = "GIF89a\1\0\1\0\0\0\0,\0\0\0\0\1\0\1\0\0\2\2D\1\0;";
    static const char PPM[] = "P6 1 1 255\n\0\0\0";
    auto withNulls = [](const auto& literal) { return std::string(literal, sizeof(literal) - 1); };
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe.png").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        std::string message;
    } cases[] = {
        {"text", dir.write("notes.png", "this is no image\n"), UNKNOWN},
        {"empty", dir.write("empty.png", ""), UNKNOWN},
        {"one byte", dir.write("b.bmp", "B"), UNKNOWN},
        {"GIF", dir.write("a.gif", withNulls(GIF)), UNKNOWN},
        {"PPM", dir.write("a.ppm", withNulls(PPM)), UNKNOWN},
        {"PSD", dir.write("a.psd", "8BPS" + std::string(40, '\0')), UNKNOWN},
        {"missing", dir.file("nowhere.png"), "loadImage: Can't open file: `@'\n"},
        {"directory", dir.path, "loadImage: `@' is not a regular file.\n"},
        {"FIFO", dir.file("pipe.png"), "loadImage: `@' is not a regular file.\n"},
        // A file that begins like a BMP is one, with the BMP reader's messages.
        {"BMP signature, nothing else", dir.write("bm.png", "BM"),
         "loadBMP: short read while opening `@', file is probably incomplete!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap image;
        Load r = load(image, c.path);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.out, expand(c.message, c.path));
        EXPECT_FALSE(image.isOK());
    }
}

// Sizes beyond the pixel limit, and sizes a file is too short to hold,
// are refused from the header before anything is decoded or allocated.
TEST(ImageReader, SizesRefusedFromTheHeader) {
    using namespace imagefiles;
    const std::string tooMany =
        "loadImage: `@' is %d x %d pixels; images of more than 134217728 pixels are not loaded.\n";
    auto many = [&](int w, int h) {
        std::string m = tooMany;
        m.replace(m.find("%d"), 2, std::to_string(w));
        m.replace(m.find("%d"), 2, std::to_string(h));
        return m;
    };
    auto tooShort = [](int w, int h) {
        return "loadImage: cannot read `@': the file is too short for a " + std::to_string(w) + " x " +
               std::to_string(h) + " image\n";
    };
    const std::string jpg = jpegFixture("reference_q90.jpg");
    auto tgaHeader = [](int w, int h) {
        std::string t = tga(1, 1, 24, false, false, reference).substr(0, 18);
        t[12] = char(w & 0xFF), t[13] = char(w >> 8), t[14] = char(h & 0xFF), t[15] = char(h >> 8);
        return t + std::string(64, '\0');
    };
    auto hdrHeader = [](int w, int h) {
        return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n" +
               std::string(64, '\0');
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"PNG of 2^28 pixels", pngHeader(16384, 16384, 8, PNG_COLOR_TYPE_RGB), many(16384, 16384)},
        {"PNG one row beyond the limit", pngHeader(16384, 8193, 8, PNG_COLOR_TYPE_RGB), many(16384, 8193)},
        {"JPEG of 65535 x 65535", withJpegSize(jpg, 65535, 65535), many(65535, 65535)},
        {"TGA of 65535 x 65535", tgaHeader(65535, 65535), many(65535, 65535)},
        {"HDR of 20000 x 20000", hdrHeader(20000, 20000), many(20000, 20000)},
        // At the limit, but far more than the file can hold even at the
        // densest its format allows.
        {"PNG at the limit, header only", pngHeader(16384, 8192, 8, PNG_COLOR_TYPE_RGB), tooShort(16384, 8192)},
        {"1-bit PNG, header only", pngHeader(8192, 8192, 1, PNG_COLOR_TYPE_GRAY), tooShort(8192, 8192)},
        {"JPEG of 4096 x 4096 in a few hundred bytes", withJpegSize(jpg, 4096, 4096), tooShort(4096, 4096)},
        {"TGA of 4096 x 4096, header only", tgaHeader(4096, 4096), tooShort(4096, 4096)},
        {"HDR of 4096 x 4096, header only", hdrHeader(4096, 4096), tooShort(4096, 4096)},
    };
    TempDir dir;
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("huge.img", c.bytes);
        Bitmap image;
        Load r = load(image, path);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.out, expand(c.message, path));
        EXPECT_FALSE(image.isOK());
    }
    getrusage(RUSAGE_SELF, &after);
    // Peak resident size in KiB: the smallest of these images would take
    // 192 MiB as colours.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 48 * 1024);
}

// Bytes held in memory (an image stored in a model file) read as the same
// bytes in a file do: the same result, size and pixels, also where a
// header sends the reader past the end (a file lets it seek there and then
// comes up short; memory must come up short as well).
TEST(ImageReader, BytesInMemoryReadAsTheFile) {
    using namespace imagefiles;
    // A 4-bit BMP whose rows start 32 MiB into a file of 142 bytes.
    const unsigned char farRows[] = {
        0x42, 0x4d, 0x8e, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x76, 0x0, 0x0, 0x2, 0x28, 0x0, 0x0, 0x0, 0xc, 0x0,
        0x0, 0x0, 0x3, 0x0, 0x0, 0x0, 0x1, 0x0, 0x4, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0,
        0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x10, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x10, 0x0, 0x11, 0x28,
        0x10, 0x0, 0x22, 0x50, 0x10, 0x0, 0x33, 0x78, 0x10, 0x0, 0x44, 0xa0, 0x10, 0x0, 0x55, 0xc8, 0x10, 0x0, 0x66, 0xf0,
        0x10, 0x0, 0x77, 0x18, 0x10, 0x0, 0x88, 0x40, 0x10, 0x0, 0x99, 0x68, 0x10, 0x0, 0xaa, 0x90, 0x10, 0x0, 0xbb, 0xb8,
        0x10, 0x0, 0xcc, 0xe0, 0x10, 0x0, 0xdd, 0x8, 0x10, 0x0, 0xee, 0x30, 0x10, 0x0, 0xff, 0x58, 0x10, 0x0, 0x5a, 0x5b,
        0x58, 0x59, 0x5e, 0x5f, 0x5c, 0x5d, 0x69, 0x68, 0x6b, 0x6a, 0x6d, 0x6c, 0x6f, 0x6e, 0x3c, 0x3d, 0x3e, 0x3f, 0x38, 0x39,
        0x3a, 0x3b};
    // The same with an info header that claims to end 32 MiB in.
    std::string farPalette(reinterpret_cast<const char*>(farRows), sizeof(farRows));
    farPalette[10] = 0x76, farPalette[13] = 0;
    farPalette[14] = 0, farPalette[17] = 0x02;
    const std::string jpg = jpegFixture("reference_q90.jpg");
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"BMP", bmp(16, 16, 24, false, reference)},
        {"BMP whose rows lie beyond its end", std::string(reinterpret_cast<const char*>(farRows), sizeof(farRows))},
        {"BMP whose palette lies beyond its end", farPalette},
        {"PNG", png(16, 16, PNG_COLOR_TYPE_RGB, 8, reference)},
        {"JPEG", jpg},
        {"JPEG cut in half", jpg.substr(0, jpg.size() / 2)},
        {"TGA", tga(16, 16, 24, false, false, reference)},
        {"HDR", hdr(16, 16, true, [](int x, int y, int c) { return unit8(reference(x, y, c)); })},
        {"nothing known", "GIF89a"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("image", c.bytes);
        Bitmap fromFile, fromMemory;
        Load file = load(fromFile, path);
        testing::internal::CaptureStdout();
        const bool memory = loadImageData(fromMemory, reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                          c.bytes.size(), path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), file.out);
        ASSERT_EQ(memory, file.ok);
        ASSERT_EQ(fromMemory.getWidth(), fromFile.getWidth());
        ASSERT_EQ(fromMemory.getHeight(), fromFile.getHeight());
        for (int y = 0; y < fromFile.getHeight(); y++)
            for (int x = 0; x < fromFile.getWidth(); x++)
                ASSERT_EQ(fromMemory.getPixel(x, y).toRGB32(), fromFile.getPixel(x, y).toRGB32()) << x << "," << y;
    }
}

// The size a file declares, for every format, without decoding it.
TEST(ImageReader, SizeFromTheHeaderOfEveryFormat) {
    using namespace imagefiles;
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe.png").c_str(), 0600), 0);
    auto asFloat = [](int x, int y, int c) { return unit8(reference(x, y, c)); };
    struct Case {
        const char* name;
        std::string path;
        bool ok;
        int width, height;
    } cases[] = {
        {"BMP", dir.write("a.bmp", bmp(5, 3, 24, false, reference)), true, 5, 3},
        {"BMP, rows top down", dir.write("b.bmp", bmp(5, 3, 24, true, reference)), true, 5, 3},
        {"PNG", dir.write("a.png", png(7, 2, PNG_COLOR_TYPE_GRAY, 16, reference)), true, 7, 2},
        {"PNG header only", dir.write("b.png", pngHeader(8192, 8192, 8, PNG_COLOR_TYPE_RGB)), true, 8192, 8192},
        {"JPEG", dir.write("a.jpg", jpegFixture("odd_9x4.jpg")), true, 9, 4},
        {"TGA", dir.write("a.tga", tga(3, 11, 24, true, true, reference)), true, 3, 11},
        {"HDR", dir.write("a.hdr", hdr(10, 2, true, asFloat)), true, 10, 2},
        {"text", dir.write("a.txt", "no image"), false, 0, 0},
        {"empty", dir.write("empty", ""), false, 0, 0},
        {"missing", dir.file("nowhere.png"), false, 0, 0},
        {"FIFO", dir.file("pipe.png"), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int w = 0, h = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(readImageFileSize(c.path.c_str(), w, h), c.ok);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

// ---------------------------------------------------------------------------
// Every user of images

struct ParseResult {
    bool ok;
    std::string out, err;
};

ParseResult parse(Scene& scene, const std::string& file) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = loadScene(scene, file.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    return {ok, testing::internal::GetCapturedStdout(), err};
}

// Textures, the six faces of a cube map, spherical environments, bump maps
// and heightfields all read every format; a file that fails leaves the
// element without its image (black), with the loader's message and the
// scene's warning.
TEST(ImageReader, EveryUserOfImagesReadsEveryFormat) {
    using namespace imagefiles;
    TempDir dir;
    auto asFloat = [](int x, int y, int c) { return unit8(reference(x, y, c)); };
    std::vector<uint32_t> palette;
    for (int i = 0; i < 256; i++) palette.push_back(uint32_t(i) * 0x010101);
    dir.write("tex.jpg.png", png(16, 16, PNG_COLOR_TYPE_RGB, 8, reference));
    dir.write("posx.tga", tga(16, 16, 24, false, false, reference));
    dir.write("negx.jpg", jpegFixture("reference_q100.jpg"));
    dir.write("posy.hdr", hdr(16, 16, true, asFloat));
    dir.write("negy.bmp", bmpRle8(16, 16, palette, [](int x, int y) { return x + y; }));
    dir.write("posz.png",
              png(16, 16, PNG_COLOR_TYPE_RGB, 16, [](int x, int y, int c) { return reference(x, y, c) * 257; }));
    dir.write("negz.bmp", bmp(16, 16, 16, true, reference));
    dir.write("bump.png", png(8, 8, PNG_COLOR_TYPE_GRAY, 8, [](int x, int y, int) { return 30 * ((x + y) % 3); }));
    dir.write("height.png", png(32, 32, PNG_COLOR_TYPE_GRAY, 16, [](int x, int y, int) { return 60 * (x * 32 + y); }));
    dir.write("sky.hdr", hdr(8, 4, true, [](int, int, int c) { return c == 0 ? 4.0f : c == 1 ? 2.0f : 1.0f; }));
    dir.write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n");
    const std::string cut = png(16, 16, PNG_COLOR_TYPE_RGB, 8, reference);
    dir.write("cut.png", cut.substr(0, cut.size() / 2));

    Scene scene;
    ParseResult r = parse(scene, dir.write("scene.quorin",
                                           "BitmapTexture t {\nfile tex.jpg.png\n}\n"
                                           "BitmapTexture broken {\nfile cut.png\n}\n"
                                           "CubemapEnvironment e {\nposx posx.tga\nnegx negx.jpg\nposy posy.hdr\n"
                                           "negy negy.bmp\nposz posz.png\nnegz negz.bmp\n}\n"
                                           "Mesh m {\nfile tri.obj\nbump bump.png\n}\n"
                                           "Heightfield h {\nfile height.png\n}\n"
                                           "Camera {\n}\n"));
    ASSERT_TRUE(r.ok) << r.err;
    const std::string scenePath = dir.file("scene.quorin");
    EXPECT_EQ(r.err, scenePath + ":5: Warning: the image `" + dir.file("cut.png") + "' could not be loaded\n");
    EXPECT_EQ(r.out.find("loadImage: cannot read `" + dir.file("cut.png") + "': the file ends before the image does\n"),
              0u)
        << r.out;
    EXPECT_EQ(r.out.find("loadBMP"), std::string::npos) << r.out;

    auto* texture = dynamic_cast<BitmapTexture*>(scene.textures.at(0));
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->bitmap, nullptr);
    EXPECT_EQ(worstDifference(*texture->bitmap), 0.0f);
    auto* broken = dynamic_cast<BitmapTexture*>(scene.textures.at(1));
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->bitmap, nullptr);
    IntersectionInfo info;
    info.u = info.v = 0.5;
    Color black = broken->getColor(Ray(Vector(0, 0, 0), Vector(0, 0, 1)), info);
    EXPECT_EQ(black.r + black.g + black.b, 0.0f);

    auto* cube = dynamic_cast<CubemapEnvironment*>(scene.environment);
    ASSERT_NE(cube, nullptr);
    for (const auto* face : {&cube->posx, &cube->negx, &cube->posy, &cube->negy, &cube->posz, &cube->negz}) {
        ASSERT_NE(*face, nullptr);
        EXPECT_EQ((*face)->getWidth(), 16);
        EXPECT_EQ((*face)->getHeight(), 16);
    }
    EXPECT_EQ(worstDifference(*cube->posx), 0.0f);
    EXPECT_EQ(worstDifference(*cube->posz), 0.0f);
    EXPECT_LE(worstDifference(*cube->negx), 3.0f / 255);
    EXPECT_LE(worstDifference(*cube->posy), 1.0f / 128);
    EXPECT_LE(worstDifference(*cube->negz), 0.5f / 31 + 1e-6f);
    EXPECT_FLOAT_EQ(cube->negy->getPixel(5, 7).r, unit8(12));

    auto* mesh = dynamic_cast<Mesh*>(scene.geometries.at(0));
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(mesh->bump.isOK());
    EXPECT_EQ(mesh->bump.getWidth(), 8);
    auto* field = dynamic_cast<Heightfield*>(scene.geometries.at(1));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->hasGrid());
    EXPECT_EQ(field->W, 32);

    // An environment brighter than 1, from an HDR file.
    Scene sky;
    r = parse(sky, dir.write("sky.quorin", "SphericalEnvironment s {\ntexture sky.hdr\n}\nCamera {\n}\n"));
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.out, "");
    ASSERT_NE(sky.environment, nullptr);
    for (const Vector& d : {Vector(0, 0, 1), Vector(1, 0.3, 0), Vector(-0.5, -0.5, 0.7)}) {
        Vector dir1 = d;
        dir1.normalize();
        Color c = sky.environment->getEnvironment(dir1);
        EXPECT_FLOAT_EQ(c.r, 4.0f);
        EXPECT_FLOAT_EQ(c.g, 2.0f);
        EXPECT_FLOAT_EQ(c.b, 1.0f);
    }
}

}  // namespace
