// Bitmap: pixel access, the bilinear lookup and the BMP reader and writer,
// including the files a damaged or hostile header describes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include "io/bitmap.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

void putLE16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void putLE32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}
uint32_t getLE32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t getLE16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Builds a BMP file field by field, so that tests can describe broken ones.
struct BmpFile {
    int32_t width = 1, height = 1;
    uint16_t channels = 1, bitsPerPixel = 24;
    uint32_t compression = 0;
    int32_t colors = 0;
    std::optional<int32_t> imgOffset;  // default: right after the palette and gap
    Bytes infoExtra;                // later header versions: bytes after the first 40 of the info header
    std::vector<uint32_t> palette;  // 0x00RRGGBB entries, written as B, G, R, 0
    Bytes gap;                      // bytes between the palette and the pixels
    Bytes pixels;                   // the rows as stored, bottom row first

    Bytes build() const {
        Bytes b(54, 0);
        b[0] = 'B';
        b[1] = 'M';
        int32_t offset =
            imgOffset ? *imgOffset : int32_t(54 + infoExtra.size() + 4 * palette.size() + gap.size());
        putLE32(b, 10, uint32_t(offset));
        putLE32(b, 14, uint32_t(40 + infoExtra.size()));
        putLE32(b, 18, uint32_t(width));
        putLE32(b, 22, uint32_t(height));
        putLE16(b, 26, channels);
        putLE16(b, 28, bitsPerPixel);
        putLE32(b, 30, compression);
        putLE32(b, 46, uint32_t(colors));
        for (uint8_t v : infoExtra) b.push_back(v);
        for (uint32_t entry : palette) {
            b.push_back(uint8_t(entry));
            b.push_back(uint8_t(entry >> 8));
            b.push_back(uint8_t(entry >> 16));
            b.push_back(0xEE);  // reserved byte, must not leak into the colour
        }
        b.insert(b.end(), gap.begin(), gap.end());
        b.insert(b.end(), pixels.begin(), pixels.end());
        putLE32(b, 2, uint32_t(b.size()));
        return b;
    }
};

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Loads with standard output captured; returns what was printed.
std::string loadCapturing(Bitmap& bmp, const std::string& path, bool& result) {
    testing::internal::CaptureStdout();
    result = bmp.loadBMP(path.c_str());
    return testing::internal::GetCapturedStdout();
}

void expectColor(const Color& c, float r, float g, float b, const std::string& where = "") {
    EXPECT_FLOAT_EQ(c.r, r) << where;
    EXPECT_FLOAT_EQ(c.g, g) << where;
    EXPECT_FLOAT_EQ(c.b, b) << where;
}

float c8(int v) { return float(v / 255.0); }

// ---------------------------------------------------------------------------
// Pixel access

TEST(BitmapPixels, EmptyBitmapHasNoImage) {
    Bitmap bmp;
    EXPECT_FALSE(bmp.isOK());
    EXPECT_EQ(bmp.getWidth(), -1);
    EXPECT_EQ(bmp.getHeight(), -1);
    expectColor(bmp.getPixel(0, 0), 0, 0, 0);
    expectColor(bmp.getFilteredPixel(0, 0), 0, 0, 0);
    bmp.setPixel(0, 0, Color(1, 1, 1));  // must not crash or create anything
    EXPECT_FALSE(bmp.isOK());
}

TEST(BitmapPixels, GenerateEmptyImage) {
    struct Case {
        int w, h;
        bool ok;
    } cases[] = {{3, 2, true}, {1, 1, true}, {0, 5, false}, {5, 0, false}, {-1, 3, false}, {3, -2, false}};
    for (const Case& c : cases) {
        Bitmap bmp;
        bmp.generateEmptyImage(4, 4);
        bmp.setPixel(0, 0, Color(1, 1, 1));
        bmp.generateEmptyImage(c.w, c.h);
        std::string where = std::to_string(c.w) + "x" + std::to_string(c.h);
        EXPECT_EQ(bmp.isOK(), c.ok) << where;
        EXPECT_EQ(bmp.getWidth(), c.ok ? c.w : -1) << where;
        EXPECT_EQ(bmp.getHeight(), c.ok ? c.h : -1) << where;
        // The new image is black, the old one is gone.
        if (c.ok)
            for (int y = 0; y < c.h; y++)
                for (int x = 0; x < c.w; x++) expectColor(bmp.getPixel(x, y), 0, 0, 0, where);
    }
}

TEST(BitmapPixels, AccessOutsideIsBlackAndWritesNothing) {
    Bitmap bmp;
    bmp.generateEmptyImage(3, 2);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) bmp.setPixel(x, y, Color(0.5f, 0.25f, float(x + 3 * y)));
    const int outside[][2] = {{-1, 0}, {3, 0}, {0, -1}, {0, 2}, {-1, -1}, {3, 2}, {100000, 0}};
    for (const auto& p : outside) {
        std::string where = std::to_string(p[0]) + "," + std::to_string(p[1]);
        expectColor(bmp.getPixel(p[0], p[1]), 0, 0, 0, where);
        bmp.setPixel(p[0], p[1], Color(9, 9, 9));
    }
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) expectColor(bmp.getPixel(x, y), 0.5f, 0.25f, float(x + 3 * y));
}

TEST(BitmapPixels, FilteredLookup) {
    // Columns 0..3 carry red 0, 1, 2, 3 in row 0 and 10, 11, 12, 13 in row 1.
    Bitmap bmp;
    bmp.generateEmptyImage(4, 2);
    for (int x = 0; x < 4; x++) {
        bmp.setPixel(x, 0, Color(float(x), 0, 0));
        bmp.setPixel(x, 1, Color(float(10 + x), 0, 0));
    }
    struct Case {
        float fx, fy, red;
    } cases[] = {
        {0, 0, 0},         // integer positions are the pixel itself
        {2, 1, 12},        //
        {1.5f, 0, 1.5f},   // horizontal blend
        {1, 0.5f, 6},      // vertical blend
        {1.25f, 0.5f, 6.25f},
        {3.5f, 0, 1.5f},   // width - 0.5: last column blended with the first
        {0, 1.5f, 5},      // height - 0.5: last row blended with the first
        {3.5f, 1.5f, 0.25f * 13 + 0.25f * 10 + 0.25f * 3 + 0.25f * 0},
        {-0.1f, 0, 0},     // outside: black
        {0, -0.1f, 0},
        {4, 0, 0},
        {0, 2, 0},
        {1e30f, 0, 0},
        {NAN, 0, 0},
        {0, NAN, 0},
    };
    for (const Case& c : cases) {
        Color got = bmp.getFilteredPixel(c.fx, c.fy);
        EXPECT_FLOAT_EQ(got.r, c.red) << "at " << c.fx << "," << c.fy;
        EXPECT_FLOAT_EQ(got.g, 0) << "at " << c.fx << "," << c.fy;
    }
}

// ---------------------------------------------------------------------------
// Writing

TEST(BitmapSave, ThreeByTwoFileLayout) {
    TempDir tmp;
    Bitmap bmp;
    bmp.generateEmptyImage(3, 2);
    bmp.setPixel(0, 0, Color(1.5f, 0.5f, -0.2f));  // clamped and truncated: 255, 127, 0
    bmp.setPixel(2, 0, Color(0, 0, 1));
    bmp.setPixel(1, 1, Color(0.2f, 0.4f, 0.6f));   // 51, 102, 153
    std::string path = tmp.file("shot.bmp");
    ASSERT_TRUE(bmp.saveBMP(path.c_str()));

    Bytes f = readFile(path);
    ASSERT_EQ(f.size(), 78u);  // 54 + 2 rows of 9 bytes padded to 12
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(getLE32(f, 2), 78u);   // fs
    EXPECT_EQ(getLE32(f, 6), 0u);    // lzero
    EXPECT_EQ(getLE32(f, 10), 54u);  // bfImgOffset
    EXPECT_EQ(getLE32(f, 14), 40u);  // ihdrsize
    EXPECT_EQ(getLE32(f, 18), 3u);
    EXPECT_EQ(getLE32(f, 22), 2u);
    EXPECT_EQ(getLE16(f, 26), 1u);   // channels
    EXPECT_EQ(getLE16(f, 28), 24u);  // bitsperpixel
    for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(getLE32(f, at), 0u) << "field at " << at;

    // Bottom row (y = 1) first, pixels blue, green, red, then 3 zero bytes.
    const Bytes rows = {0,   0,   0,   153, 102, 51, 0, 0, 0, 0, 0, 0,
                        0, 127, 255, 0,   0,   0,  255, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(f.begin() + 54, f.end()), rows);

    Bitmap back;
    ASSERT_TRUE(back.loadBMP(path.c_str()));
    ASSERT_EQ(back.getWidth(), 3);
    ASSERT_EQ(back.getHeight(), 2);
    expectColor(back.getPixel(0, 0), 1.0f, 127 / 255.0f, 0.0f);
    expectColor(back.getPixel(2, 0), 0, 0, 1);
    expectColor(back.getPixel(1, 1), c8(51), c8(102), c8(153));
    expectColor(back.getPixel(1, 0), 0, 0, 0);
}

TEST(BitmapSave, WideImageRoundTrips) {
    // Wider than 1024 pixels (a row of 4500 bytes), and a width whose rows
    // need padding (1501 * 3 = 4503, padded to 4504).
    for (int width : {1500, 1501}) {
        TempDir tmp;
        const int height = 3;
        Bitmap bmp;
        bmp.generateEmptyImage(width, height);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) bmp.setPixel(x, y, Color(c8(x % 256), c8((x / 256) % 256), c8(y * 40)));
        std::string path = tmp.file("wide.bmp");
        ASSERT_TRUE(bmp.saveBMP(path.c_str()));
        size_t rowSize = (3 * size_t(width) + 3) / 4 * 4;
        Bytes f = readFile(path);
        ASSERT_EQ(f.size(), 54 + rowSize * height);
        EXPECT_EQ(getLE32(f, 2), f.size());
        for (int y = 0; y < height; y++)
            for (size_t pad = 3 * size_t(width); pad < rowSize; pad++) EXPECT_EQ(f[54 + y * rowSize + pad], 0);

        Bitmap back;
        ASSERT_TRUE(back.loadBMP(path.c_str()));
        ASSERT_EQ(back.getWidth(), width);
        ASSERT_EQ(back.getHeight(), height);
        int mismatches = 0;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                Color c = back.getPixel(x, y);
                if (c.r != c8(x % 256) || c.g != c8((x / 256) % 256) || c.b != c8(y * 40)) mismatches++;
            }
        EXPECT_EQ(mismatches, 0) << "width " << width;
    }
}

TEST(BitmapSave, Failures) {
    TempDir tmp;
    Bitmap empty;
    std::string path = tmp.file("empty.bmp");
    EXPECT_FALSE(empty.saveBMP(path.c_str()));
    EXPECT_FALSE(fs::exists(path));

    Bitmap bmp;
    bmp.generateEmptyImage(2, 2);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(bmp.saveBMP(tmp.file("no/such/dir/x.bmp").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the writer reports nothing

    // Opening succeeds but every write fails: the result must say so.
    if (fs::exists("/dev/full")) {
        EXPECT_FALSE(bmp.saveBMP("/dev/full"));
    }
}

// ---------------------------------------------------------------------------
// Reading

TEST(BitmapLoad, Formats) {
    struct Case {
        const char* name;
        BmpFile file;
        int width, height;
        std::vector<Color> expected;  // row by row from the top
    };
    BmpFile bgr24;  // 2 x 2, rows of 6 bytes padded to 8 with junk
    bgr24.width = 2;
    bgr24.height = 2;
    bgr24.pixels = {/* bottom */ 10, 20, 30, 40, 50, 60, 0xAA, 0xAA,
                    /* top */ 255, 0, 0, 0, 0, 255, 0xAA, 0xAA};
    BmpFile bgrx32;  // 2 x 1, the fourth byte ignored
    bgrx32.width = 2;
    bgrx32.bitsPerPixel = 32;
    bgrx32.pixels = {1, 2, 3, 99, 200, 100, 50, 77};
    BmpFile gap24;  // pixels start at bfImgOffset, past some unrelated bytes
    gap24.width = 1;
    gap24.gap = {9, 9, 9, 9, 9, 9, 9};
    gap24.pixels = {30, 20, 10, 0};
    // bfImgOffset before the start of the file: the seek cannot go there,
    // so the rows are read from right after the headers.
    BmpFile unreachableOffset24;
    unreachableOffset24.width = 1;
    unreachableOffset24.imgOffset = -1000;
    unreachableOffset24.pixels = {30, 20, 10, 0};
    // Colour masks right after the info header; the usual ones read like
    // plain 32-bit rows.
    BmpFile bitfields32 = bgrx32;
    bitfields32.compression = 3;
    bitfields32.gap = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
    // A negative height: the rows are stored from the top.
    BmpFile topDown24 = bgr24;
    topDown24.height = -2;
    BmpFile topDown8;
    topDown8.width = 1;
    topDown8.height = -3;
    topDown8.bitsPerPixel = 8;
    topDown8.colors = 3;
    topDown8.palette = {0xFF0000, 0x00FF00, 0x0000FF};
    topDown8.pixels = {2, 0, 0, 0, /* */ 0, 0, 0, 0, /* */ 1, 0, 0, 0};
    // 16 bits without masks: 5 bits per channel, x-rrrrr-ggggg-bbbbb.
    BmpFile rgb555;
    rgb555.width = 3;
    rgb555.bitsPerPixel = 16;
    rgb555.pixels = {0xFF, 0x7F, /* */ 0x10, 0x7C, /* */ 0xE0, 0x03, 0, 0};
    // Masks 5-6-5 after the info header.
    BmpFile rgb565;
    rgb565.width = 2;
    rgb565.bitsPerPixel = 16;
    rgb565.compression = 3;
    rgb565.gap = {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
    const uint16_t mixed565 = 10 << 11 | 33 << 5 | 7;
    rgb565.pixels = {0xE0, 0x07, uint8_t(mixed565), uint8_t(mixed565 >> 8)};
    // Any masks at 16 bits, here 4 bits per channel in the low 12 and a
    // top nibble that belongs to no channel.
    BmpFile rgb444 = rgb565;
    rgb444.gap = {0, 0x0F, 0, 0, 0xF0, 0, 0, 0, 0x0F, 0, 0, 0};
    rgb444.pixels = {0x5F, 0xFA, /* */ 0x00, 0xF0};
    // 1 and 4 bits per pixel: indices packed from the high bits down.
    BmpFile mono;
    mono.width = 10;
    mono.bitsPerPixel = 1;
    mono.palette = {0x000000, 0xFFFFFF};
    mono.pixels = {0xA5, 0xC0, 0, 0};  // 1010 0101 11
    BmpFile nibbles;
    nibbles.width = 3;
    nibbles.bitsPerPixel = 4;
    nibbles.colors = 4;
    nibbles.palette = {0x000000, 0x102030, 0x405060, 0x708090};
    nibbles.pixels = {0x21, 0x30, 0, 0};
    // Later header versions (here the 124 bytes of the fifth) are longer:
    // the palette follows the whole info header.
    BmpFile longHeader8;
    longHeader8.width = 2;
    longHeader8.bitsPerPixel = 8;
    longHeader8.colors = 2;
    longHeader8.infoExtra = Bytes(84, 0x77);
    longHeader8.palette = {0x112233, 0x445566};
    longHeader8.pixels = {1, 0, 0, 0};
    const Color white(1, 1, 1), black(0, 0, 0);
    const Case cases[] = {
        {"24 bpp, padded rows, bottom-up",
         bgr24,
         2,
         2,
         {Color(0, 0, 1), Color(1, 0, 0), Color(c8(30), c8(20), c8(10)), Color(c8(60), c8(50), c8(40))}},
        {"32 bpp", bgrx32, 2, 1, {Color(c8(3), c8(2), c8(1)), Color(c8(50), c8(100), c8(200))}},
        {"24 bpp after a gap", gap24, 1, 1, {Color(c8(10), c8(20), c8(30))}},
        {"24 bpp, offset before the file start", unreachableOffset24, 1, 1, {Color(c8(10), c8(20), c8(30))}},
        {"32 bpp with the usual colour masks", bitfields32, 2, 1,
         {Color(c8(3), c8(2), c8(1)), Color(c8(50), c8(100), c8(200))}},
        {"24 bpp, top-down rows",
         topDown24,
         2,
         2,
         {Color(c8(30), c8(20), c8(10)), Color(c8(60), c8(50), c8(40)), Color(0, 0, 1), Color(1, 0, 0)}},
        {"8 bpp, top-down rows", topDown8, 1, 3, {Color(0, 0, 1), Color(1, 0, 0), Color(0, 1, 0)}},
        {"16 bpp, 5-5-5", rgb555, 3, 1, {white, Color(1, 0, 16 / 31.0f), Color(0, 1, 0)}},
        {"16 bpp, 5-6-5 masks", rgb565, 2, 1, {Color(0, 1, 0), Color(10 / 31.0f, 33 / 63.0f, 7 / 31.0f)}},
        {"16 bpp, 4-4-4 masks", rgb444, 2, 1, {Color(10 / 15.0f, 5 / 15.0f, 1), black}},
        {"1 bpp", mono, 10, 1, {white, black, white, black, black, white, black, white, white, white}},
        {"4 bpp", nibbles, 3, 1, {Color(0x40 / 255.0f, 0x50 / 255.0f, 0x60 / 255.0f),
                                  Color(0x10 / 255.0f, 0x20 / 255.0f, 0x30 / 255.0f),
                                  Color(0x70 / 255.0f, 0x80 / 255.0f, 0x90 / 255.0f)}},
        {"8 bpp after a 124-byte info header", longHeader8, 2, 1,
         {Color(0x44 / 255.0f, 0x55 / 255.0f, 0x66 / 255.0f), Color(0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f)}},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        std::string path = tmp.file("in.bmp");
        writeFile(path, c.file.build());
        Bitmap bmp;
        bool ok = false;
        EXPECT_EQ(loadCapturing(bmp, path, ok), "") << c.name;
        ASSERT_TRUE(ok) << c.name;
        ASSERT_EQ(bmp.getWidth(), c.width) << c.name;
        ASSERT_EQ(bmp.getHeight(), c.height) << c.name;
        for (int i = 0; i < c.width * c.height; i++) {
            const Color& e = c.expected[i];
            expectColor(bmp.getPixel(i % c.width, i / c.width), e.r, e.g, e.b,
                        std::string(c.name) + " pixel " + std::to_string(i));
        }
    }
}

TEST(BitmapLoad, EightBitPalettes) {
    auto entry = [](int i) { return uint32_t(((i * 7) & 0xff) << 16 | ((i * 13) & 0xff) << 8 | ((i * 29) & 0xff)); };
    auto entryColor = [&](int i) { return Color(entry(i)); };
    struct Case {
        const char* name;
        int32_t colors;       // declared count
        int entriesInFile;    // entries actually stored before bfImgOffset
        std::vector<uint8_t> indices;
        std::vector<int> expectedEntry;  // -1: black
    } cases[] = {
        // Exactly 16 entries read; pixel rows follow at bfImgOffset.
        {"colors 16", 16, 16, {0, 15, 7, 3}, {0, 15, 7, 3}},
        {"colors 0 means 256", 0, 256, {255, 0, 128, 1}, {255, 0, 128, 1}},
        // More than 256 declared: 256 read, the rest skipped by the seek.
        {"colors 300", 300, 300, {255, 254, 0, 9}, {255, 254, 0, 9}},
        {"negative colors", -5, 256, {200, 1, 2, 3}, {200, 1, 2, 3}},
        // Indices with no entry in the file show black.
        {"index beyond entries", 2, 2, {0, 1, 2, 255}, {0, 1, -1, -1}},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        BmpFile f;
        f.width = 4;  // one row of 4 indices, no padding needed
        f.bitsPerPixel = 8;
        f.colors = c.colors;
        for (int i = 0; i < c.entriesInFile; i++) f.palette.push_back(entry(i));
        f.gap = {1, 2, 3, 4};  // bfImgOffset lies beyond the palette
        f.pixels = c.indices;
        std::string path = tmp.file("pal.bmp");
        writeFile(path, f.build());
        Bitmap bmp;
        bool ok = false;
        EXPECT_EQ(loadCapturing(bmp, path, ok), "") << c.name;
        ASSERT_TRUE(ok) << c.name;
        for (int x = 0; x < 4; x++) {
            Color e = c.expectedEntry[x] < 0 ? Color(0, 0, 0) : entryColor(c.expectedEntry[x]);
            expectColor(bmp.getPixel(x, 0), e.r, e.g, e.b, std::string(c.name) + " x " + std::to_string(x));
        }
    }
}

TEST(BitmapLoad, Failures) {
    const std::string alloc = "loadBMP: cannot allocate memory for bitmap! Check file integrity!\n";
    const std::string shortRead = "loadBMP: short read while opening `%s', file is probably incomplete!\n";

    BmpFile good;  // 3 x 2 at 24 bits
    good.width = 3;
    good.height = 2;
    good.pixels = Bytes(24, 0x40);

    auto with = [&](auto change) {
        BmpFile f = good;
        change(f);
        return f.build();
    };
    Bytes truncatedRows = good.build();
    truncatedRows.resize(truncatedRows.size() - 5);
    Bytes truncatedHeader = good.build();
    truncatedHeader.resize(30);
    BmpFile pal;
    pal.bitsPerPixel = 8;
    pal.colors = 16;
    pal.palette = {1, 2, 3};  // 3 of the 16 declared entries
    Bytes truncatedPalette = pal.build();

    struct Case {
        const char* name;
        Bytes bytes;   // empty: no file at all
        std::string message;  // "%s" stands for the file name
    } cases[] = {
        {"missing file", {}, "loadBMP: Can't open file: `%s'\n"},
        {"empty file", Bytes{}, shortRead},
        {"one byte", {'B'}, shortRead},
        {"bad signature", {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}, "loadBMP: `%s' is not a BMP file.\n"},
        {"truncated header", truncatedHeader, shortRead},
        {"2 bpp", with([](BmpFile& f) { f.bitsPerPixel = 2; }), "loadBMP: Cannot handle file format at 2 bpp.\n"},
        {"64 bpp", with([](BmpFile& f) { f.bitsPerPixel = 64; }), "loadBMP: Cannot handle file format at 64 bpp.\n"},
        {"0 bpp", with([](BmpFile& f) { f.bitsPerPixel = 0; }), "loadBMP: Cannot handle file format at 0 bpp.\n"},
        {"two planes", with([](BmpFile& f) { f.channels = 2; }), "loadBMP: cannot load multichannel .bmp!\n"},
        {"truncated palette", truncatedPalette, shortRead},
        // Run-length encoding goes with its own depth only; other
        // compressed rows would be read as garbage pixels.
        {"RLE8 at 24 bpp", with([](BmpFile& f) { f.compression = 1; }),
         "loadBMP: Cannot handle compressed file `%s' (compression 1).\n"},
        {"RLE4 at 8 bpp", with([](BmpFile& f) { f.bitsPerPixel = 8; f.compression = 2; f.palette = {1}; }),
         "loadBMP: Cannot handle compressed file `%s' (compression 2).\n"},
        {"colour masks at 24 bpp", with([](BmpFile& f) { f.compression = 3; }),
         "loadBMP: Cannot handle compressed file `%s' (compression 3).\n"},
        {"embedded PNG", with([](BmpFile& f) { f.compression = 5; }),
         "loadBMP: Cannot handle compressed file `%s' (compression 5).\n"},
        {"unusual colour masks", with([](BmpFile& f) {
             f.bitsPerPixel = 32;
             f.compression = 3;
             f.gap = {0, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0};  // red in the top byte
             f.pixels = Bytes(12, 0);
         }),
         "loadBMP: Cannot handle the colour masks of `%s'.\n"},
        {"colour masks cut short", with([](BmpFile& f) {
             f.bitsPerPixel = 32;
             f.compression = 3;
             f.imgOffset = 60;
             f.pixels = {0, 0, 0xFF, 0};
         }),
         shortRead},
        // A top-down image of 2^31 rows has no positive height.
        {"the most negative height", with([](BmpFile& f) { f.height = INT32_MIN; }), alloc},
        {"absurd top-down pixel count", with([](BmpFile& f) { f.width = 100000; f.height = -100000; }), alloc},
        {"top-down rows cut short", with([](BmpFile& f) { f.height = -2; f.pixels.resize(20); }), shortRead},
        {"zero width", with([](BmpFile& f) { f.width = 0; }), alloc},
        {"negative width", with([](BmpFile& f) { f.width = -3; }), alloc},
        // Far more pixels than any image the loader accepts.
        {"absurd pixel count", with([](BmpFile& f) { f.width = 100000; f.height = 100000; }), alloc},
        {"int-overflowing size", with([](BmpFile& f) { f.width = 0x7fffffff; f.height = 0x7fffffff; }), alloc},
        // A plausible size, but rows the 78-byte file cannot possibly hold.
        {"rows far beyond the file", with([](BmpFile& f) { f.width = 2000; f.height = 2000; }), shortRead},
        {"rows start beyond the end of the file", with([](BmpFile& f) { f.imgOffset = 1000; }), shortRead},
        {"truncated rows", truncatedRows, shortRead},
        // However large the image, a file that cannot hold its rows is a
        // short read.
        {"no rows at all", with([](BmpFile& f) { f.pixels.clear(); }), shortRead},
        {"header only, 64 x 64", with([](BmpFile& f) { f.width = 64; f.height = 64; f.pixels.clear(); }), shortRead},
        {"header only, 16384 x 8192",
         with([](BmpFile& f) { f.width = 16384; f.height = 8192; f.pixels.clear(); }), shortRead},
        {"one byte of row data missing", with([](BmpFile& f) { f.pixels.resize(23); }), shortRead},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        std::string path = tmp.file("bad.bmp");
        if (!c.bytes.empty() || std::string(c.name) == "empty file") writeFile(path, c.bytes);
        Bitmap bmp;
        bmp.generateEmptyImage(2, 2);  // a previous image must be released
        bool ok = true;
        testing::internal::CaptureStderr();
        std::string out = loadCapturing(bmp, path, ok);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        std::string expected = c.message;
        size_t at = expected.find("%s");
        if (at != std::string::npos) expected.replace(at, 2, path);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(out, expected) << c.name;
        EXPECT_FALSE(bmp.isOK()) << c.name;
        EXPECT_EQ(bmp.getWidth(), -1) << c.name;
        EXPECT_EQ(bmp.getHeight(), -1) << c.name;
    }
}

// A truncated file is refused before its image is allocated: this one holds
// three quarters of its rows (18 MiB), the image would take 96 MiB.
TEST(BitmapLoad, TruncatedLargeImageAllocatesNothing) {
    TempDir tmp;
    BmpFile f;
    f.width = 4096;
    f.height = 2048;
    f.pixels = Bytes(size_t(4096) * 3 * 2048 / 4 * 3, 0x10);
    std::string path = tmp.file("cut.bmp");
    writeFile(path, f.build());
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    Bitmap bmp;
    bool ok = true;
    loadCapturing(bmp, path, ok);
    getrusage(RUSAGE_SELF, &after);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(bmp.isOK());
    // Peak resident size in KiB; the file's bytes are read by nothing.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 48 * 1024);
}

// Only regular files are read: a FIFO would block the open, a directory or
// a device would never yield an image.
TEST(BitmapLoad, NotARegularFile) {
    TempDir tmp;
    std::string fifo = tmp.file("pipe.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, tmp.file(""), std::string("/dev/zero")}) {
        Bitmap bmp;
        bool ok = true;
        EXPECT_EQ(loadCapturing(bmp, path, ok), "loadBMP: `" + path + "' is not a regular file.\n");
        EXPECT_FALSE(ok);
        EXPECT_FALSE(bmp.isOK());
    }
}

// The fixture files (also seeds of the BMP fuzzer): the smallest input of
// each kind, loaded or refused with the loader's message.
TEST(BitmapLoad, Fixtures) {
    const std::string dir = std::string(QUORIN_SOURCE_DIR) + "/tests/io/fixtures/";
    const std::string shortRead = "loadBMP: short read while opening `%s', file is probably incomplete!\n";
    struct {
        const char* file;
        int width, height;  // -1: refused
        std::string message;
    } cases[] = {
        {"rgb24_3x2.bmp", 3, 2, ""},
        {"palette8_16colors.bmp", 4, 2, ""},
        {"bitfields32_2x1.bmp", 2, 1, ""},
        {"rle8_2x2.bmp", 2, 2, ""},
        {"empty.bmp", -1, -1, shortRead},
        {"header_cut.bmp", -1, -1, shortRead},
        {"rows_cut.bmp", -1, -1, shortRead},
    };
    for (const auto& c : cases) {
        std::string path = dir + c.file;
        Bitmap bmp;
        bool ok = false;
        std::string expected = c.message;
        size_t at = expected.find("%s");
        if (at != std::string::npos) expected.replace(at, 2, path);
        EXPECT_EQ(loadCapturing(bmp, path, ok), expected) << c.file;
        EXPECT_EQ(ok, c.width > 0) << c.file;
        EXPECT_EQ(bmp.getWidth(), c.width) << c.file;
        EXPECT_EQ(bmp.getHeight(), c.height) << c.file;
    }
}

// ---------------------------------------------------------------------------
// Run-length encoded rows (RLE8 and RLE4)

// A run-length encoded file: `stream` at the pixel offset, palette entries
// 0x00RRGGBB.
BmpFile rleFile(int bits, int32_t width, int32_t height, const std::vector<uint32_t>& palette, const Bytes& stream) {
    BmpFile f;
    f.width = width;
    f.height = height;
    f.bitsPerPixel = uint16_t(bits);
    f.compression = bits == 8 ? 1 : 2;
    f.colors = int32_t(palette.size());
    f.palette = palette;
    f.pixels = stream;
    return f;
}

TEST(BitmapLoad, RunLengthEncoded) {
    // Entry i is a colour of its own; -1 below stands for black (a pixel
    // the stream never sets, or an index beyond the palette).
    const std::vector<uint32_t> palette = {0x010203, 0x102030, 0x203040, 0x304050,
                                           0x405060, 0x506070, 0x607080, 0x708090};
    struct Case {
        const char* name;
        int bits, width, height;
        Bytes stream;
        std::vector<int> expected;  // palette indices, row by row from the top
    } cases[] = {
        // Rows are stored from the bottom; 0 0 ends a row, 0 1 the image.
        {"RLE8 runs", 8, 3, 2, {3, 1, 0, 0, 1, 2, 2, 0, 0, 1}, {2, 0, 0, 1, 1, 1}},
        {"RLE8 literal of odd length, padded", 8, 5, 1, {0, 3, 5, 6, 7, 0, 2, 1, 0, 1}, {5, 6, 7, 1, 1}},
        {"RLE8 literal of even length", 8, 4, 1, {0, 4, 1, 2, 3, 4, 0, 1}, {1, 2, 3, 4}},
        // 0 2 dx dy jumps right and down (towards the top of the picture).
        {"RLE8 jump", 8, 4, 3, {1, 1, 0, 2, 2, 1, 1, 3, 0, 1}, {-1, -1, -1, -1, -1, -1, -1, 3, 1, -1, -1, -1}},
        {"early end of row and of image", 8, 3, 3, {1, 1, 0, 0, 2, 4, 0, 1}, {-1, -1, -1, 4, 4, -1, 1, -1, -1}},
        {"index beyond the palette", 8, 2, 1, {1, 7, 1, 9, 0, 1}, {7, -1}},
        // A stream that stops with the last row complete has set every pixel.
        {"no end mark after the last pixel", 8, 2, 1, {2, 6}, {6, 6}},
        {"no end mark after the last end of row", 8, 2, 2, {2, 6, 0, 0, 2, 5, 0, 0}, {5, 5, 6, 6}},
        {"ends of row beyond the last row", 8, 1, 1, {1, 3, 0, 0, 0, 0, 0, 0, 0, 1}, {3}},
        // RLE4: a run alternates the two nibbles of its byte; literals
        // pack two indices a byte and pad to an even number of bytes.
        {"RLE4 run", 4, 5, 1, {5, 0x12, 0, 1}, {1, 2, 1, 2, 1}},
        {"RLE4 literal, padded", 4, 5, 1, {0, 5, 0x12, 0x34, 0x50, 0, 0, 1}, {1, 2, 3, 4, 5}},
        {"RLE4 literal, even", 4, 3, 1, {0, 3, 0x34, 0x50, 0, 1}, {3, 4, 5}},
        {"RLE4 jump", 4, 2, 2, {0, 2, 1, 1, 1, 0x77, 0, 1}, {-1, 7, -1, -1}},
        // A negative height stores the top row first, here too.
        {"top-down rows", 8, 1, -2, {1, 1, 0, 0, 1, 2, 0, 1}, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        std::string path = tmp.file("rle.bmp");
        writeFile(path, rleFile(c.bits, c.width, c.height, palette, c.stream).build());
        Bitmap bmp;
        bool ok = false;
        EXPECT_EQ(loadCapturing(bmp, path, ok), "");
        ASSERT_TRUE(ok);
        const int height = std::abs(c.height);
        ASSERT_EQ(bmp.getWidth(), c.width);
        ASSERT_EQ(bmp.getHeight(), height);
        for (int i = 0; i < c.width * height; i++) {
            int index = c.expected[i];
            Color e = index < 0 ? Color(0, 0, 0) : Color(palette[index]);
            expectColor(bmp.getPixel(i % c.width, i / c.width), e.r, e.g, e.b, "pixel " + std::to_string(i));
        }
    }
}

// A damaged stream is refused, never drawn: data that would set a pixel
// outside the image, or a jump that leaves it, is damage; a stream that ends
// inside a command, or at the end of the file with rows still missing, is
// cut short. Nothing is allocated for such a file.
TEST(BitmapLoad, DamagedRunLength) {
    const std::string outside = "loadBMP: `%s' has damaged run-length data: pixels outside the image.\n";
    const std::string shortRead = "loadBMP: short read while opening `%s', file is probably incomplete!\n";
    struct Case {
        const char* name;
        int bits, width, height;
        Bytes stream;
        std::string message;
    } cases[] = {
        {"run past the end of the row", 8, 3, 1, {4, 1, 0, 1}, outside},
        {"run past the end after other pixels", 8, 3, 1, {2, 1, 2, 1, 0, 1}, outside},
        {"literal past the end of the row", 8, 3, 1, {0, 4, 1, 2, 3, 4, 0, 1}, outside},
        {"RLE4 run past the end of the row", 4, 3, 1, {4, 0x11, 0, 1}, outside},
        {"RLE4 literal past the end of the row", 4, 3, 1, {0, 4, 0x11, 0x11, 0, 1}, outside},
        {"jump below the last row", 8, 2, 2, {0, 2, 0, 2, 0, 1}, outside},
        {"jump past the end of the row", 8, 2, 2, {0, 2, 3, 0, 0, 1}, outside},
        {"pixels after the last row", 8, 1, 1, {1, 1, 0, 0, 1, 1, 0, 1}, outside},
        {"no stream at all", 8, 2, 2, {}, shortRead},
        {"cut after a count", 8, 2, 1, {2}, shortRead},
        {"cut inside a literal", 8, 3, 1, {0, 3, 1}, shortRead},
        {"cut before the padding of a literal", 8, 3, 1, {0, 3, 1, 2, 3}, shortRead},
        {"cut inside a jump", 8, 2, 2, {0, 2, 1}, shortRead},
        {"ends with rows missing", 8, 2, 2, {2, 1, 0, 0}, shortRead},
        {"ends inside the last row", 8, 2, 1, {1, 1}, shortRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        std::string path = tmp.file("rle.bmp");
        writeFile(path, rleFile(c.bits, c.width, c.height, {0x112233, 0x445566}, c.stream).build());
        Bitmap bmp;
        bmp.generateEmptyImage(2, 2);
        bool ok = true;
        std::string expected = c.message;
        expected.replace(expected.find("%s"), 2, path);
        EXPECT_EQ(loadCapturing(bmp, path, ok), expected);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(bmp.isOK());
    }
}

// The stream is checked before the image is allocated: a small damaged file
// declaring the largest image accepted costs no memory.
TEST(BitmapLoad, DamagedRunLengthAllocatesNothing) {
    TempDir tmp;
    const std::string path = tmp.file("big_rle.bmp");
    Bytes stream;
    for (int i = 0; i < 100; i++) stream.insert(stream.end(), {128, 1});  // cut off after 12800 pixels
    writeFile(path, rleFile(8, 16384, 8192, {0x112233, 0x445566}, stream).build());
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    Bitmap bmp;
    bool ok = true;
    EXPECT_EQ(loadCapturing(bmp, path, ok),
              "loadBMP: short read while opening `" + path + "', file is probably incomplete!\n");
    getrusage(RUSAGE_SELF, &after);
    EXPECT_FALSE(ok);
    // The image would take 1.5 GiB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 48 * 1024);
}

TEST(BitmapLoad, SuccessReplacesPreviousImage) {
    TempDir tmp;
    BmpFile f;
    f.width = 1;
    f.pixels = {0, 0, 255, 0};
    std::string path = tmp.file("one.bmp");
    writeFile(path, f.build());
    Bitmap bmp;
    bmp.generateEmptyImage(5, 5);
    ASSERT_TRUE(bmp.loadBMP(path.c_str()));
    EXPECT_EQ(bmp.getWidth(), 1);
    EXPECT_EQ(bmp.getHeight(), 1);
    expectColor(bmp.getPixel(0, 0), 1, 0, 0);
}

// ---------------------------------------------------------------------------
// The pixel size from the headers alone

TEST(BitmapHeaderSize, ReadFromTheHeadersOnly) {
    struct Case {
        const char* label;
        Bytes bytes;
        bool ok;
        int width, height;
    };
    // The 54 bytes of the headers, the first `keep` of them.
    auto headers = [](int32_t w, int32_t h, size_t keep) {
        BmpFile f;
        f.width = w;
        f.height = h;
        Bytes b = f.build();
        b.resize(keep);
        return b;
    };
    BmpFile whole;
    whole.width = 3;
    whole.height = 2;
    whole.pixels = Bytes(2 * 12, 0x40);
    Bytes otherSignature = whole.build();
    otherSignature[1] = 'A';
    const Case cases[] = {
        {"a whole file", whole.build(), true, 3, 2},
        {"headers up to the height only", headers(8192, 8192, 26), true, 8192, 8192},
        {"cut inside the height", headers(3, 2, 25), false, 0, 0},
        {"an empty file", Bytes(), false, 0, 0},
        {"another signature", otherSignature, false, 0, 0},
        {"sizes as written: negative and zero", headers(-5, 0, 54), true, -5, 0},
        {"sizes as written: the largest", headers(INT32_MAX, INT32_MIN, 54), true, INT32_MAX, INT32_MIN},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = tmp.file("size.bmp");
        writeFile(path, c.bytes);
        int w = 0, h = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(readBMPSize(path.c_str(), w, h), c.ok);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

// Files that cannot be opened, and files that are not regular (nothing is
// read from them, and nothing printed).
TEST(BitmapHeaderSize, FilesThatCannotBeRead) {
    TempDir tmp;
    std::string fifo = tmp.file("pipe.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, tmp.file(""), tmp.file("none.bmp"), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        int w = 7, h = 9;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(readBMPSize(path.c_str(), w, h));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(w, 7);
        EXPECT_EQ(h, 9);
    }
}

}  // namespace
