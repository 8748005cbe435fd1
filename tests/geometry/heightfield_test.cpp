// Heightfields: loading, normals, the pyramid, both marches and their
// agreement, the hit record, and the refusals of bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalog/element_classes.h"
#include "render/traceable_scene.h"
#include "geometry/box_ray.h"
#include "geometry/direction_buffer.h"
#include "geometry/heightfield.h"
#include "geometry/node.h"
#include "geometry/node_hierarchy.h"
#include "geometry/primitives.h"
#include "io/bitmap.h"
#include "scene/scene.h"
#include "support/image_files.h"
#include "support/temp_dir.h"

namespace {

void expectVectorNear(const Vector& actual, const Vector& expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// A directory of height images, removed afterwards.
class ImageDir : public TempDir {
  public:
    // A grey image whose pixel (x, y) has the byte value byteAt(x, y) in
    // every channel; returns its path.
    std::string image(const std::string& name, int w, int h, const std::function<int(int, int)>& byteAt) const {
        Bitmap bmp;
        bmp.generateEmptyImage(w, h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // Half a step up, so that the truncation to 8 bits keeps the byte.
                float c = (byteAt(x, y) + 0.5f) / 255.0f;
                bmp.setPixel(x, y, Color(c, c, c));
            }
        std::string full = file(name);
        EXPECT_TRUE(bmp.saveBMP(full.c_str()));
        return full;
    }
};

// Loads `path` into a new heightfield; what it printed goes to `out`.
std::unique_ptr<Heightfield> loadField(const std::string& path, float scale, bool pyramid, std::string* out = nullptr) {
    auto hf = std::make_unique<Heightfield>();
    hf->scale = scale;
    hf->useOptimization = pyramid;
    testing::internal::CaptureStdout();
    hf->load(path.c_str());
    std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return hf;
}

// With scale 255 a byte value b gives a height of b (up to float rounding).
const float BYTE_SCALE = 255.0f;

// ---------------------------------------------------------------------------
// Loading

TEST(HeightfieldLoad, HeightsAndWrappedNormals) {
    ImageDir images;
    const int bytes[3][4] = {{10, 20, 40, 80}, {5, 0, 60, 30}, {100, 90, 70, 0}};
    auto hf = loadField(images.image("grid.bmp", 4, 3, [&](int x, int y) { return bytes[y][x]; }), BYTE_SCALE, false);
    ASSERT_TRUE(hf->hasGrid());
    EXPECT_EQ(hf->W, 4);
    EXPECT_EQ(hf->H, 3);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) {
            SCOPED_TRACE("cell " + std::to_string(x) + ", " + std::to_string(y));
            Color c = hf->heightMap().getPixel(x, y);
            EXPECT_NEAR(c.r, bytes[y][x], 1e-4);
            EXPECT_EQ(c.g, c.r);
            EXPECT_EQ(c.b, c.r);
            // Right and bottom neighbours wrap to the first column and row.
            double h00 = c.r;
            double h10 = hf->heightMap().getPixel((x + 1) % 4, y).r;
            double h01 = hf->heightMap().getPixel(x, (y + 1) % 3).r;
            Vector expected = normalized(Vector(-(h10 - h00), 1, -(h01 - h00)));
            Color n = hf->normalMap().getPixel(x, y);
            expectVectorNear(Vector(n.r, n.g, n.b), expected, 1e-6);
        }
    // The last column's right neighbour is the first column: 80 -> 10.
    Color corner = hf->normalMap().getPixel(3, 0);
    expectVectorNear(Vector(corner.r, corner.g, corner.b), normalized(Vector(70, 1, 50)), 1e-5);
}

// The size an image declares is checked from its headers before the image
// loader runs: the BMP headers up to the height field are enough, anything
// shorter or not an image is left to the loader, which reports it. (Other
// formats: see HeightfieldLoad.DeclaredSizeOfOtherFormats.)
TEST(HeightfieldLoad, DeclaredSizeRefusedFromTheHeaders) {
    ImageDir images;
    // BMP headers declaring `w` x `h` pixels at 24 bits, cut to `keep` bytes.
    auto headers = [](uint32_t w, uint32_t h, size_t keep) {
        std::string b(54, '\0');
        b[0] = 'B';
        b[1] = 'M';
        b[10] = 54;
        b[14] = 40;
        for (int i = 0; i < 4; i++) {
            b[18 + i] = static_cast<char>(w >> (8 * i));
            b[22 + i] = static_cast<char>(h >> (8 * i));
        }
        b[26] = 1;
        b[28] = 24;
        return b.substr(0, keep);
    };
    const std::string tooLarge = "Heightfield: `@' is 8192 x 8192 pixels, more than 16777216 cells\n";
    const std::string shortRead = "loadBMP: short read while opening `@', file is probably incomplete!\n";
    struct Case {
        const char* label;
        std::string bytes;
        std::string out;  // '@' stands for the file's path
    };
    const Case cases[] = {
        {"whole headers", headers(8192, 8192, 54), tooLarge},
        {"headers up to the height field", headers(8192, 8192, 26), tooLarge},
        {"cut inside the height field: the loader's turn", headers(8192, 8192, 25), shortRead},
        {"not an image: the loader's turn", "BN" + headers(8192, 8192, 54).substr(2),
         "loadImage: `@' is not an image in a format Quorin reads (BMP, PNG, JPEG, TGA, HDR).\n"},
        {"within the cell limit: the loader's turn", headers(4096, 4096, 54), shortRead},
        // Rows stored top down: the height is the size of the negative one.
        {"top-down rows", headers(8192, 0xFFFFE000u, 54), tooLarge},
        {"the most negative height: the loader's turn", headers(8192, 0x80000000u, 54),
         "loadBMP: cannot allocate memory for bitmap! Check file integrity!\n"},
        // The product is taken in 64 bits: 65536 x 65536 does not wrap to 0.
        {"a product beyond 32 bits", headers(65536, 65536, 54),
         "Heightfield: `@' is 65536 x 65536 pixels, more than 16777216 cells\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = images.write("size.bmp", c.bytes);
        std::string out;
        auto hf = loadField(path, 1, false, &out);
        EXPECT_FALSE(hf->hasGrid());
        std::string expected = c.out + "Warning: cannot load heightfield bitmap (@)!\n";
        for (size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, path);
        EXPECT_EQ(out, expected);
    }
}

// Every format the image reader takes has its size checked from its header
// before the reader decodes it.
TEST(HeightfieldLoad, DeclaredSizeOfOtherFormats) {
    ImageDir images;
    const std::string tooLarge = "Heightfield: `@' is 8192 x 8192 pixels, more than 16777216 cells\n";
    std::ifstream jpegFile(std::string(QUORIN_SOURCE_DIR) + "/tests/io/fixtures/reference_q90.jpg", std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(jpegFile)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(jpeg.empty());
    std::string tga(18, '\0');
    tga[2] = 2;                      // true colour
    tga[13] = tga[15] = 0x20;        // 8192 x 8192
    tga[16] = 24;
    struct Case {
        const char* label;
        std::string bytes;
        std::string out;  // '@' stands for the file's path
    };
    const Case cases[] = {
        {"PNG", imagefiles::pngHeader(8192, 8192, 16, PNG_COLOR_TYPE_GRAY), tooLarge},
        {"JPEG", imagefiles::withJpegSize(jpeg, 8192, 8192), tooLarge},
        {"TGA", tga + std::string(16, '\0'), tooLarge},
        {"HDR", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8192 +X 8192\n", tooLarge},
        // Within the cell limit: the reader's turn, which finds the file too
        // short for its size.
        {"PNG within the limit", imagefiles::pngHeader(4096, 4096, 16, PNG_COLOR_TYPE_GRAY),
         "loadImage: cannot read `@': the file is too short for a 4096 x 4096 image\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = images.write("size.img", c.bytes);
        std::string out;
        auto hf = loadField(path, 1, false, &out);
        EXPECT_FALSE(hf->hasGrid());
        std::string expected = c.out + "Warning: cannot load heightfield bitmap (@)!\n";
        for (size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, path);
        EXPECT_EQ(out, expected);
    }
}

// A 16-bit height image gives heights in 65536 steps, not 256: a gentle
// slope stays a slope instead of becoming terraces.
TEST(HeightfieldLoad, SixteenBitImageGivesSmoothHeights) {
    ImageDir images;
    // 64 x 64 pixels rising by 15 of 65535 per pixel along x and y.
    auto value = [](int x, int y) { return 15 * (x + 64 * y); };
    std::string path = images.write("slope.png", imagefiles::png(64, 64, PNG_COLOR_TYPE_GRAY, 16,
                                                                [&](int x, int y, int) { return value(x, y); }));
    std::string out;
    auto hf = loadField(path, 100, false, &out);
    EXPECT_EQ(out, "");
    ASSERT_TRUE(hf->hasGrid());
    std::set<float> levels;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            float h = hf->heightMap().getPixel(x, y).r;
            EXPECT_NEAR(h, value(x, y) / 65535.0 * 100, 1e-4) << x << "," << y;
            levels.insert(h);
        }
    EXPECT_EQ(levels.size(), 4096u);
}

TEST(HeightfieldLoad, ScaleZeroNegativeAndNotFinite) {
    ImageDir images;
    std::string path = images.image("bumps.bmp", 8, 8, [](int x, int y) { return (x * 37 + y * 11) % 200 + 20; });

    // Scale 0: flat at height 0, every normal straight up; hit 1 above it.
    auto flat = loadField(path, 0, true);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            EXPECT_EQ(flat->heightMap().getPixel(x, y).r, 0.0f);
            Color n = flat->normalMap().getPixel(x, y);
            EXPECT_EQ(Vector(n.r, n.g, n.b).y, 1.0);
        }
    auto flatPlain = loadField(path, 0, false);
    for (Heightfield* hf : {flat.get(), flatPlain.get()}) {
        IntersectionInfo info;
        EXPECT_NEAR(hf->intersect(Ray(Vector(2.5, 10, 3.5), Vector(0, -1, 0)), nullptr), 9, 1e-9);
        Ray slanted(Vector(2.5, 10, 3.5), normalized(Vector(0.3, -1, 0.2)));
        double d = hf->intersect(slanted, &info);
        ASSERT_LT(d, MISS_DIST);
        expectVectorNear(info.p, slanted.start + slanted.dir * d);
        expectVectorNear(info.norm, Vector(0, 1, 0));
    }

    // Negative scale: the terrain hangs below y = 0 and is still met.
    auto hanging = loadField(path, -BYTE_SCALE / 10, false);
    float h = hanging->heightMap().getPixel(2, 3).r;
    ASSERT_LT(h, -1);
    double d = hanging->intersect(Ray(Vector(2.5, 40, 3.5), Vector(0, -1, 0)), nullptr);
    EXPECT_NEAR(d, 40 - (h + 1), 1e-4);

    // NaN or infinite scales are refused: no grid, nothing hit.
    std::string out;
    auto broken = loadField(path, NAN, false, &out);
    EXPECT_EQ(out, "Heightfield: the scale must be a finite number\nWarning: cannot load heightfield bitmap (" + path +
                       ")!\n");
    EXPECT_FALSE(broken->hasGrid());
    EXPECT_EQ(broken->intersect(Ray(Vector(2.5, 10, 3.5), Vector(0, -1, 0)), nullptr), MISS_DIST);
    EXPECT_FALSE(loadField(path, INFINITY, false)->hasGrid());
}

// Scene files: the two warnings, the size limit, and the order of the
// properties.
class HeightfieldScene : public testing::Test {
  protected:
    // Parses a scene of `body` and a camera; returns the result with what
    // went to standard output and standard error.
    bool parse(const std::string& body, Scene& sc) {
        std::string path = images.write("scene.quorin", body + "Camera {\n}\n");
        scenePath = path;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool ok = loadScene(sc, path.c_str());
        err = testing::internal::GetCapturedStderr();
        out = testing::internal::GetCapturedStdout();
        return ok;
    }
    Heightfield* field(Scene& sc) { return dynamic_cast<Heightfield*>(sc.geometries.at(0)); }

    ImageDir images;
    std::string scenePath, out, err;
};

TEST_F(HeightfieldScene, FilesThatDoNotLoadLeaveAFieldThatHitsNothing) {
    images.write("notes.bmp", "this is no image");
    // 8192 x 8192 pixels declared in a file of 54 bytes.
    std::string header(54, '\0');
    header[0] = 'B';
    header[1] = 'M';
    header[10] = 54;
    header[14] = 40;
    header[19] = 0x20;  // width 0x2000
    header[23] = 0x20;  // height 0x2000
    header[26] = 1;
    header[28] = 24;
    images.write("huge.bmp", header);

    struct FileCase {
        const char* label;
        const char* file;
        std::string out;  // '@' stands for the image directory
        std::string err;  // before the parser's report of the refused property
    };
    const FileCase cases[] = {
        {"missing", "nowhere.bmp", "Warning: cannot get heightmap bitmap (nowhere.bmp)!\n", ""},
        // Loaded through the scene's image cache, which names the file too.
        {"not an image", "notes.bmp",
         "loadImage: `@/notes.bmp' is not an image in a format Quorin reads (BMP, PNG, JPEG, TGA, HDR).\n"
         "Warning: cannot load heightfield bitmap (@/notes.bmp)!\n",
         "%:2: Warning: the image `@/notes.bmp' could not be loaded\n"},
        // Refused from its header, before the image loader allocates.
        {"too many cells", "huge.bmp",
         "Heightfield: `@/huge.bmp' is 8192 x 8192 pixels, more than 16777216 cells\nWarning: cannot load "
         "heightfield bitmap (@/huge.bmp)!\n",
         ""},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.label);
        Scene sc;
        EXPECT_TRUE(parse(std::string("Heightfield h {\n file \"") + c.file + "\"\n}\n", sc)) << err;
        auto expand = [&](const std::string& text) {
            std::string result;
            for (char ch : text) result += ch == '@' ? images.path : ch == '%' ? scenePath : std::string(1, ch);
            return result;
        };
        EXPECT_EQ(out, expand(c.out));
        // The refused property is also reported by the parser.
        EXPECT_EQ(err, expand(c.err) + scenePath + ":2: Warning: the property `file' isn't recognized!\n");
        Heightfield* hf = field(sc);
        ASSERT_NE(hf, nullptr);
        EXPECT_FALSE(hf->hasGrid());
        EXPECT_EQ(hf->intersect(Ray(Vector(0.5, 10, 0.5), Vector(0, -1, 0)), nullptr), MISS_DIST);
    }
}

TEST_F(HeightfieldScene, PropertiesBeforeAndAfterFile) {
    images.image("hill.bmp", 16, 16, [](int x, int y) { return 40 + 5 * std::min(x, y); });
    {
        // scale and useOptimization before file: both applied at once.
        Scene sc;
        ASSERT_TRUE(parse("Heightfield h {\n scale 2\n useOptimization true\n file \"hill.bmp\"\n}\n", sc)) << err;
        Heightfield* hf = field(sc);
        EXPECT_TRUE(std::regex_match(out, std::regex("Heightfield acceleration struct built in [0-9]+ms\n"))) << out;
        EXPECT_TRUE(hf->hasPyramid());
        EXPECT_EQ(hf->maxK, 4);
        EXPECT_NEAR(hf->heightMap().getPixel(0, 0).r, 2 * 40 / 255.0, 1e-4);
    }
    {
        // After file: scale changes nothing; the pyramid waits for the frame.
        Scene sc;
        ASSERT_TRUE(parse("Heightfield h {\n file \"hill.bmp\"\n scale 2\n useOptimization true\n}\n", sc)) << err;
        Heightfield* hf = field(sc);
        EXPECT_EQ(out, "");
        EXPECT_NEAR(hf->heightMap().getPixel(0, 0).r, 40 / 255.0, 1e-4);
        EXPECT_FALSE(hf->hasPyramid());
        Ray ray(Vector(-5, 1, 3.5), normalized(Vector(1, -0.05, 0.1)));
        const double before = hf->intersect(ray, nullptr);
        EXPECT_LT(before, MISS_DIST);
        TraceableScene frame(sc);
        testing::internal::CaptureStdout();
        frame.prepare(64, 48);
        std::string built = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(std::regex_match(built, std::regex("Heightfield acceleration struct built in [0-9]+ms\n")));
        EXPECT_TRUE(hf->hasPyramid());
        EXPECT_EQ(hf->maxK, 4);
        EXPECT_EQ(hf->intersect(ray, nullptr), before);
        // Built once, not on every frame.
        testing::internal::CaptureStdout();
        frame.prepare(64, 48);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

// ---------------------------------------------------------------------------
// The pyramid

TEST(HeightfieldPyramid, LevelCount) {
    struct SizeCase {
        int w, h, maxK;
    };
    const SizeCase cases[] = {{1, 1, 0},        {2, 2, 1},      {3, 5, 3},      {4, 4, 2},
                              {1024, 1024, 10}, {1024, 1, 10}, {1025, 3, 11}};
    ImageDir images;
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        auto hf = loadField(images.image("size.bmp", c.w, c.h, [](int x, int y) { return (x + y) % 256; }), 1, true);
        ASSERT_TRUE(hf->hasPyramid());
        EXPECT_EQ(hf->maxK, c.maxK);
    }
}

// Level k of a cell bounds every height within 2^k - 1 cells in x and z,
// cells beyond the grid counting as 0: levels 1 and 2 exactly, each cell its
// own; from level 3 on, the highest cell of the 9 x 9 blocks of 2^(k - 2)
// cells around the cell's block (blocks aligned to the grid's corner), so
// that a level takes a quarter of the room of the one below.
TEST(HeightfieldPyramid, LevelsHoldLocalMaxima) {
    ImageDir images;
    std::mt19937 rng(7);
    const int W = 37, H = 21;
    std::vector<int> bytes(W * H);
    for (int& b : bytes) b = static_cast<int>(rng() % 256);
    std::string path = images.image("random.bmp", W, H, [&](int x, int y) { return bytes[y * W + x]; });
    // With a negative scale the cells beyond the grid (0) are the highest.
    for (float scale : {1.0f, -1.0f}) {
        SCOPED_TRACE(scale);
        auto hf = loadField(path, scale, true);
        ASSERT_EQ(hf->maxK, 6);
        // The highest height over the cells x0 ... x1, y0 ... y1.
        auto highest = [&](int x0, int x1, int y0, int y1) {
            float m = -1e30f;
            for (int y = y0; y <= y1; y++)
                for (int x = x0; x <= x1; x++) {
                    bool in = x >= 0 && x < W && y >= 0 && y < H;
                    m = std::max(m, in ? hf->heightMap().getPixel(x, y).r : 0.0f);
                }
            return m;
        };
        for (int k = 0; k < hf->maxK; k++)
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    const int reach = (1 << k) - 1;
                    float expected = highest(x - reach, x + reach, y - reach, y + reach);
                    if (k >= 3) {
                        const int block = 1 << (k - 2);
                        const int bx = x / block * block, by = y / block * block;
                        expected = highest(bx - 4 * block, bx + 5 * block - 1, by - 4 * block, by + 5 * block - 1);
                    }
                    ASSERT_EQ(hf->getHeight(x, y, k), expected) << "level " << k << " cell " << x << ", " << y;
                }
        EXPECT_EQ(hf->getHeight(-1, 0, 1), 0.0f);
        EXPECT_EQ(hf->getHeight(W, 0, 4), 0.0f);
    }
}

// ---------------------------------------------------------------------------
// The marches

struct MarchCase {
    const char* label;
    bool pyramid;
    Vector start, dir;
    bool hit;
    int cellX, cellZ;  // the cell of a hit
};

TEST(HeightfieldMarch, VerticalRays) {
    ImageDir images;
    std::string path = images.image("steps.bmp", 6, 6, [](int x, int y) { return 10 * (x + y); });
    const MarchCase cases[] = {
        // Without the pyramid one huge step lands under the start.
        {"down, plain", false, Vector(2.5, 200, 3.5), Vector(0, -1, 0), true, 2, 3},
        {"down from inside the box, plain", false, Vector(4.5, 90, 4.5), Vector(0, -1, 0), true, 4, 4},
        {"up, plain", false, Vector(2.5, 60, 3.5), Vector(0, 1, 0), false, 0, 0},
        // The pyramid march tests its first point like the plain one, so it
        // sees the same cell, although that point lies below the box.
        {"down, pyramid", true, Vector(2.5, 200, 3.5), Vector(0, -1, 0), true, 2, 3},
        {"up, pyramid", true, Vector(2.5, 60, 3.5), Vector(0, 1, 0), false, 0, 0},
        {"beside the grid", false, Vector(-0.5, 200, 3.5), Vector(0, -1, 0), false, 0, 0},
        // A horizontal part below 1e-9 counts as vertical.
        {"almost vertical, plain", false, Vector(2.5, 200, 3.5), normalized(Vector(1e-10, -1, 0)), true, 2, 3},
    };
    auto plain = loadField(path, BYTE_SCALE, false);
    auto pyramid = loadField(path, BYTE_SCALE, true);
    for (const MarchCase& c : cases) {
        SCOPED_TRACE(c.label);
        Heightfield& hf = c.pyramid ? *pyramid : *plain;
        IntersectionInfo info;
        double d = hf.intersect(Ray(c.start, c.dir), &info);
        if (!c.hit) {
            EXPECT_EQ(d, MISS_DIST);
            continue;
        }
        float h = hf.heightMap().getPixel(c.cellX, c.cellZ).r;
        EXPECT_NEAR(d, c.start.y - (h + 1), 1e-6);
        EXPECT_NEAR(info.p.y, h + 1, 1e-6);
    }
}

// One tall cell in a flat grid: the hit is reported 1 above its top, and the
// distance is measured to that point.
TEST(HeightfieldMarch, HitOneUnitAboveTheCell) {
    ImageDir images;
    std::string path = images.image("tower.bmp", 12, 12, [](int x, int y) { return x == 5 && y == 5 ? 10 : 0; });
    for (bool pyramid : {false, true}) {
        SCOPED_TRACE(pyramid ? "pyramid" : "plain");
        auto hf = loadField(path, BYTE_SCALE, pyramid);
        float h = hf->heightMap().getPixel(5, 5).r;
        ASSERT_NEAR(h, 10, 1e-4);
        Ray ray(Vector(0.5, 5, 5.5), Vector(1, 0, 0));
        IntersectionInfo info;
        double d = hf->intersect(ray, &info);
        // The march reaches x = 5.5 in the tower's column; the point is
        // lifted to y = h + 1.
        double expected = std::sqrt(5.0 * 5.0 + (h + 1 - 5) * (h + 1 - 5));
        EXPECT_NEAR(d, expected, 1e-9);
        EXPECT_EQ(info.dist, d);
        // The record's point lies on the ray at that distance.
        expectVectorNear(info.p, Vector(0.5 + expected, 5, 5.5));
        EXPECT_NEAR(info.u, 5.5 / 12, 1e-9);
        EXPECT_NEAR(info.v, 5.5 / 12, 1e-9);
        EXPECT_EQ(info.geometry, hf.get());
        EXPECT_EQ(hf->intersect(ray, nullptr), d);
        // Just above the tower's top the ray passes.
        EXPECT_EQ(hf->intersect(Ray(Vector(0.5, h + 0.01, 5.5), Vector(1, 0, 0)), nullptr), MISS_DIST);
    }
}

// Beyond the far faces the hit test reads height 0; the normal of that flat
// ground faces up (the normals image is black there).
TEST(HeightfieldMarch, GroundBeyondTheImage) {
    ImageDir images;
    std::string path = images.image("plateau.bmp", 4, 4, [](int, int) { return 5; });
    auto hf = loadField(path, BYTE_SCALE, false);
    // Steeply down through the far x face: the first step lands at x = 4.5,
    // far below the box, in a column beyond the image.
    IntersectionInfo info;
    double d = hf->intersect(Ray(Vector(3.5, 5, 1.5), normalized(Vector(1, -20, 0))), &info);
    ASSERT_LT(d, MISS_DIST);
    EXPECT_NEAR(info.u, 4.5 / 4, 1e-9);
    expectVectorNear(info.norm, Vector(0, 1, 0));
    EXPECT_FALSE(std::isnan(info.norm.x));
}

TEST(HeightfieldMarch, TinyGrids) {
    ImageDir images;
    for (int size : {1, 2}) {
        SCOPED_TRACE(size);
        std::string path = images.image("tiny.bmp", size, size, [](int x, int y) { return 50 + 20 * (x + y); });
        auto plain = loadField(path, BYTE_SCALE, false);
        auto pyramid = loadField(path, BYTE_SCALE, true);
        ASSERT_TRUE(pyramid->hasPyramid());
        for (double z = 0.1; z < size; z += 0.3) {
            Ray ray(Vector(-3, 100, z), normalized(Vector(1, -15, 0.1)));
            IntersectionInfo a, b;
            double da = plain->intersect(ray, &a), db = pyramid->intersect(ray, &b);
            EXPECT_EQ(da, db);
            if (da < MISS_DIST) expectVectorNear(a.norm, b.norm);
        }
        // 1 x 1: the only normal is straight up (its neighbours are itself).
        if (size == 1) {
            Color n = plain->normalMap().getPixel(0, 0);
            EXPECT_EQ(n.g, 1.0f);
        }
    }
}

// A rolling terrain with noise, generated here.
int terrainByte(int x, int y) {
    unsigned hsh = static_cast<unsigned>(x) * 374761393u + static_cast<unsigned>(y) * 668265263u;
    hsh = (hsh ^ (hsh >> 13)) * 1274126177u;
    double noise = ((hsh ^ (hsh >> 16)) & 0xff) / 255.0;
    double v = 110 + 70 * std::sin(x * 0.09) * std::cos(y * 0.07) + 40 * std::sin((x + 2 * y) * 0.031) + 25 * noise;
    return std::min(255, std::max(0, static_cast<int>(v)));
}

// Both marches visit the same points; the pyramid only skips points proven
// to lie above the terrain. So every ray gets the same hit from both.
TEST(HeightfieldMarch, PyramidAgreesWithThePlainMarch) {
    ImageDir images;
    const int W = 200, H = 150;
    std::string path = images.image("terrain.bmp", W, H, terrainByte);
    // A negative scale hangs the terrain below 0, where the ground beyond the
    // grid (height 0) stands above it.
    for (float scale : {BYTE_SCALE / 4, -BYTE_SCALE / 4}) {
        SCOPED_TRACE(scale);
        auto plain = loadField(path, scale, false);
        auto pyramid = loadField(path, scale, true);
        ASSERT_EQ(pyramid->maxK, 8);
        const double top = scale > 0 ? 64 : 0, bottom = scale > 0 ? 0 : -64;

        std::mt19937 rng(20261215);
        std::uniform_real_distribution<double> unit(0, 1);
        int hits = 0, mismatches = 0;
        const int RAYS = 30000;
        for (int i = 0; i < RAYS; i++) {
            Vector start, dir;
            if (i % 3 == 0) {
                // Anywhere around the grid, in any direction.
                start = Vector(-30 + unit(rng) * (W + 60), bottom + unit(rng) * 120, -30 + unit(rng) * (H + 60));
                double zc = 2 * unit(rng) - 1, phi = 2 * PI * unit(rng), r = std::sqrt(1 - zc * zc);
                dir = Vector(r * std::cos(phi), zc, r * std::sin(phi));
            } else {
                // From above toward a point of the terrain's box, some
                // shallow, some steep; many start inside the box.
                Vector target(unit(rng) * W, bottom + unit(rng) * (top - bottom), unit(rng) * H);
                double reach = 5 + unit(rng) * 300;
                double angle = 2 * PI * unit(rng);
                double rise = i % 3 == 1 ? unit(rng) * 0.6 : unit(rng) * 4;
                start = target + Vector(std::cos(angle) * reach, rise * reach, std::sin(angle) * reach);
                dir = normalized(target - start);
            }
            Ray ray(start, dir);
            IntersectionInfo a, b;
            double da = plain->intersect(ray, &a);
            double db = pyramid->intersect(ray, &b);
            if (da < MISS_DIST) hits++;
            bool same = (da == MISS_DIST) == (db == MISS_DIST);
            if (same && da < MISS_DIST)
                same = std::fabs(da - db) < 1e-9 && (a.norm - b.norm).length() < 1e-9 && (a.p - b.p).length() < 1e-9;
            if (!same && ++mismatches <= 5)
                ADD_FAILURE() << "ray " << i << " from (" << start.x << ", " << start.y << ", " << start.z
                              << ") along (" << dir.x << ", " << dir.y << ", " << dir.z << "): plain " << da
                              << ", pyramid " << db;
        }
        EXPECT_EQ(mismatches, 0);
        // The comparison means something only when many rays hit.
        EXPECT_GT(hits, RAYS / 3);
    }
}

// Low ground by the border and one peak far off: pyramid jumps cross the
// side of the box, and the plain march stops at the first point beyond it.
TEST(HeightfieldMarch, PyramidAgreesWhereRaysLeaveThroughTheSides) {
    ImageDir images;
    std::string path = images.image("peak.bmp", 64, 64, [](int x, int y) { return x == 60 && y == 60 ? 250 : 0; });
    auto plain = loadField(path, BYTE_SCALE / 10, false);
    auto pyramid = loadField(path, BYTE_SCALE / 10, true);
    int mismatches = 0, hits = 0;
    for (int i = 0; i < 4000; i++) {
        double startY = 0.05 + (i % 400) * 0.01;
        double slope = 0.05 + (i / 400) * 0.03;
        Ray ray(Vector(20.5, startY, 32.5), normalized(Vector(-1, -slope, 0.01 * (i % 7))));
        double a = plain->intersect(ray, nullptr), b = pyramid->intersect(ray, nullptr);
        if (a < MISS_DIST) hits++;
        if (a != b && ++mismatches <= 5) ADD_FAILURE() << "ray " << i << ": plain " << a << ", pyramid " << b;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(hits, 0);
    EXPECT_LT(hits, 4000);
}

// Low ground with tall posts now and then: rays along a long grid cross
// thousands of cells between hits.
int sparsePosts(int x, int y) {
    unsigned hsh = static_cast<unsigned>(x) * 2654435761u ^ static_cast<unsigned>(y) * 40503u;
    hsh = (hsh ^ (hsh >> 15)) * 2246822519u;
    hsh ^= hsh >> 13;
    // Regular posts on the first 40000 cells, rare ones beyond: long
    // stretches where the highest levels are what the march jumps with.
    if ((x < 40000 && x % 9973 == 4000) || (y < 40000 && y % 9973 == 4000) || hsh % 40000 == 0) return 250;
    return 10 + static_cast<int>(hsh % 20);
}

// Grids of every shape the loader takes have the pyramid, long ones too
// (sides beyond 2^16 cells need levels above 16), and its march gives the
// plain march's hits: along long strips in both directions, and on odd
// sizes.
TEST(HeightfieldMarch, PyramidAgreesOnLongAndOddGrids) {
    struct Shape {
        int w, h, maxK;
    };
    const Shape shapes[] = {{65537, 1, 17}, {3, 70001, 17}, {131075, 2, 18}, {300, 257, 9}, {5, 3, 3}};
    ImageDir images;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.w) + " x " + std::to_string(shape.h));
        std::string path = images.image("long.bmp", shape.w, shape.h, sparsePosts);
        for (float scale : {BYTE_SCALE / 8, -BYTE_SCALE / 8}) {
            SCOPED_TRACE(scale);
            auto plain = loadField(path, scale, false);
            auto pyramid = loadField(path, scale, true);
            ASSERT_TRUE(pyramid->hasPyramid());
            ASSERT_EQ(pyramid->maxK, shape.maxK);
            const bool alongX = shape.w >= shape.h;
            const double length = std::max(shape.w, shape.h), width = std::min(shape.w, shape.h);
            const double low = scale > 0 ? 0 : -32, high = scale > 0 ? 32 : 0;
            std::mt19937 rng(shape.w * 31 + shape.h);
            std::uniform_real_distribution<double> unit(0, 1);
            int hits = 0, mismatches = 0, far = 0;
            const int RAYS = 1500;
            for (int i = 0; i < RAYS; i++) {
                // Along the strip (a along it, b across it), from anywhere
                // on it or before it, almost level; or anywhere in any
                // direction.
                double a = -2 + unit(rng) * (length + 4), b = unit(rng) * width;
                double y = low + unit(rng) * (high - low + 10);
                double da = unit(rng) < 0.5 ? 1 : -1, db = (unit(rng) - 0.5) * 2 * width / length;
                double dy = -3 * (high - low + 10) / length * unit(rng) + 0.0005;
                if (i % 4 == 3) {
                    da = 2 * unit(rng) - 1;
                    db = 2 * unit(rng) - 1;
                    dy = 2 * unit(rng) - 1;
                }
                Vector start = alongX ? Vector(a, y, b) : Vector(b, y, a);
                Vector dir = normalized(alongX ? Vector(da, dy, db) : Vector(db, dy, da));
                Ray ray(start, dir);
                IntersectionInfo ia, ib;
                const double da0 = plain->intersect(ray, &ia), db0 = pyramid->intersect(ray, &ib);
                if (da0 < MISS_DIST) hits++;
                if (da0 < MISS_DIST && da0 > 1000) far++;
                bool same = da0 == db0;
                if (same && da0 < MISS_DIST) same = (ia.p - ib.p).length() == 0 && (ia.norm - ib.norm).length() == 0;
                if (!same && ++mismatches <= 5)
                    ADD_FAILURE() << "ray " << i << " from (" << start.x << ", " << start.y << ", " << start.z
                                  << ") along (" << dir.x << ", " << dir.y << ", " << dir.z << "): plain " << da0
                                  << ", pyramid " << db0;
            }
            EXPECT_EQ(mismatches, 0);
            EXPECT_GT(hits, RAYS / 4);
            // On the long strips many hits lie thousands of cells away.
            if (length > 60000) {
                EXPECT_GT(far, RAYS / 20);
            }
        }
    }
}

// Intersection only reads the field: threads get what one thread gets.
TEST(HeightfieldMarch, ConcurrentCallsAgreeWithSerialOnes) {
    ImageDir images;
    std::string path = images.image("terrain.bmp", 64, 64, terrainByte);
    auto hf = loadField(path, BYTE_SCALE / 4, true);
    std::vector<Ray> rays;
    for (int i = 0; i < 500; i++)
        rays.push_back(Ray(Vector(-10 + i * 0.17, 90, -20), normalized(Vector(0.1 * std::sin(i), -0.7, 1))));
    std::vector<double> expected;
    for (const Ray& ray : rays) expected.push_back(hf->intersect(ray, nullptr));
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; round++)
                for (size_t i = 0; i < rays.size(); i++) {
                    IntersectionInfo info;
                    if (hf->intersect(rays[i], &info) != expected[i]) mismatches[t]++;
                }
        });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 4; t++) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace

namespace {

// The example scene: the generated 1024 x 1024 image with its pyramid.
TEST(HeightfieldExampleScene, TerrainLoadsWithItsPyramid) {
    Scene sc;
    std::string path = std::string(QUORIN_SOURCE_DIR) + "/data/terrain.quorin";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = loadScene(sc, path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(err, "");
    EXPECT_TRUE(std::regex_match(out, std::regex("Heightfield acceleration struct built in [0-9]+ms\n"))) << out;
    Heightfield* hills = nullptr;
    for (Geometry* g : sc.geometries)
        if (!hills) hills = dynamic_cast<Heightfield*>(g);
    ASSERT_NE(hills, nullptr);
    EXPECT_EQ(hills->W, 1024);
    EXPECT_EQ(hills->H, 1024);
    EXPECT_EQ(hills->maxK, 10);
    // Straight down onto a cell: 1 above its height.
    float h = hills->heightMap().getPixel(300, 700).r;
    EXPECT_GT(h, 10);
    EXPECT_NEAR(hills->intersect(Ray(Vector(300.5, 500, 700.5), Vector(0, -1, 0)), nullptr), 500 - (h + 1), 1e-4);
}

// A heightfield's distances lead to points above its cells, not along the
// ray, so it has no bounds; it is still missed by every ray that misses its
// box, and the structures over the nodes use that box as a guard. Their
// answers must stay those of the plain loops.
TEST(HeightfieldNodes, GuardedTerrainAnswersAsThePlainLoops) {
    ImageDir images;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::string path = images.image("hills.bmp", 16, 12, [&](int, int) { return byte(rng); });
    for (bool pyramid : {false, true}) {
        auto hf = loadField(path, BYTE_SCALE, pyramid);
        ASSERT_TRUE(hf->hasGrid());
        hf->beginFrame();
        Sphere sphere;
        sphere.R = 1.5;
        Plane ground;  // unlimited
        Node terrain, ball, floor;
        terrain.geometry = hf.get();
        terrain.T.scale(0.5, 0.02, 0.5);
        terrain.T.rotate(0.3, 0, 0);
        terrain.T.translate(Vector(-4, 0, -3));
        ball.geometry = &sphere;
        ball.T.translate(Vector(1, 2, 1));
        floor.geometry = &ground;
        floor.T.translate(Vector(0, -1, 0));
        for (Node* node : {&terrain, &ball, &floor}) node->beginFrame();
        BBox box;
        ASSERT_FALSE(terrain.getWorldBounds(box));
        ASSERT_TRUE(terrain.getWorldGuard(box));
        ASSERT_FALSE(floor.getWorldGuard(box));
        const std::vector<Node*> nodes = {&terrain, &ball, &floor};
        NodeHierarchy hierarchy;
        hierarchy.build(nodes);
        const Vector eye(0, 8, -14);
        DirectionBuffer fromEye;
        fromEye.build(eye, nodes, 32);
        DirectionBuffer toward;
        toward.build(eye, nodes, 32);

        std::uniform_real_distribution<double> unit(-1, 1);
        int terrainHits = 0, guardedOut = 0;
        for (int i = 0; i < 6000; i++) {
            Ray ray;
            ray.start = i % 2 ? eye : Vector(8 * unit(rng), 3 + 4 * unit(rng), 8 * unit(rng));
            // Aimed at the terrain's box, around it, or anywhere.
            const Vector aim(-4 + 6 * unit(rng), 2 * unit(rng), -3 + 6 * unit(rng));
            ray.dir = i % 3 == 2 ? Vector(unit(rng), unit(rng), unit(rng)) : aim - ray.start;
            ray.dir.normalize();
            IntersectionInfo plainInfo;
            Node* plainNode = nullptr;
            double plainDist = MISS_DIST;
            for (Node* node : nodes) {
                IntersectionInfo info;
                const double d = node->intersect(ray, &info);
                if (d < plainDist) {
                    plainDist = d;
                    plainNode = node;
                    plainInfo = info;
                }
            }
            terrainHits += plainNode == &terrain;
            guardedOut += !rayMeetsBox(box, ray);

            IntersectionInfo info;
            Node* node = nullptr;
            EXPECT_EQ(hierarchy.nearest(ray, info, node), plainDist) << "ray " << i;
            EXPECT_EQ(node, plainNode) << "ray " << i;
            EXPECT_EQ(hierarchy.closest(ray), plainDist) << "ray " << i;
            if (i % 2) {
                EXPECT_EQ(fromEye.nearestFrom(ray, info, node), plainDist) << "ray " << i;
                EXPECT_EQ(node, plainNode) << "ray " << i;
            }
            // Shadow rays toward the eye from a point along the ray.
            for (double limit : {plainDist, 3.0, 40.0}) {
                bool plain = false;
                for (Node* other : nodes) plain = plain || limit > other->intersect(ray, nullptr);
                EXPECT_EQ(hierarchy.blocked(ray, limit), plain) << "ray " << i << " limit " << limit;
            }
            Ray back;
            back.start = ray.start + ray.dir * (plainDist < MISS_DIST ? plainDist * 0.999 : 10.0);
            back.dir = eye - back.start;
            const double distance = back.dir.length();
            if (!(distance > 0)) continue;
            back.dir /= distance;
            bool plainBack = false;
            for (Node* other : nodes) plainBack = plainBack || distance > other->intersect(back, nullptr);
            EXPECT_EQ(toward.blockedToward(back, distance), plainBack) << "ray " << i;
        }
        EXPECT_GT(terrainHits, 500);
        EXPECT_GT(guardedOut, 500);
    }
}

}  // namespace
