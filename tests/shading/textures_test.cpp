// Textures (checker, bitmap, Fresnel, water bumps) and environments (cube
// map, spherical map): lookups, wrapping, face selection, missing images and
// the warnings about files that cannot be found.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/bitmap.h"
#include "scene/scene.h"
#include "shading/shading.h"

namespace {

IntersectionInfo hitUV(double u, double v) {
    IntersectionInfo info;
    info.p = Vector(0, 0, 0);
    info.norm = Vector(0, 1, 0);
    info.dist = 1;
    info.geometry = nullptr;
    info.u = u;
    info.v = v;
    return info;
}

const Ray kAnyRay(Vector(0, 5, 0), Vector(0, -1, 0));

void expectColorEq(const Color& actual, const Color& expected, const std::string& what) {
    EXPECT_EQ(actual.r, expected.r) << what;
    EXPECT_EQ(actual.g, expected.g) << what;
    EXPECT_EQ(actual.b, expected.b) << what;
}

void expectColorNear(const Color& actual, const Color& expected, float tol, const std::string& what) {
    EXPECT_NEAR(actual.r, expected.r, tol) << what;
    EXPECT_NEAR(actual.g, expected.g, tol) << what;
    EXPECT_NEAR(actual.b, expected.b, tol) << what;
}

// A temporary directory that serves as the scene folder of a parser, with
// BMP files written into it.
class TexturesFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char dirTemplate[] = "/tmp/quorin_textures_XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
        snprintf(parser.sceneRootDir, sizeof(parser.sceneRootDir), "%s/", dirTemplate);
    }
    void TearDown() override {
        for (const std::string& f : files) remove(f.c_str());
        rmdir(dir.c_str());
    }
    // Writes a w x h image whose pixel (x, y) is (x / 8, y / 8, 1) in 8-bit steps.
    void writeImage(const char* name, int w, int h) {
        Bitmap bmp;
        bmp.generateEmptyImage(w, h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) bmp.setPixel(x, y, Color(x * 32 / 255.0f, y * 32 / 255.0f, 1));
        std::string path = dir + "/" + name;
        ASSERT_TRUE(bmp.saveBMP(path.c_str()));
        files.push_back(path);
    }
    // Calls setProperty with a writable copy of `text`; stdout and stderr are
    // captured into out and err.
    bool setProperty(SceneElement& element, const char* name, const char* text) {
        char value[MAX_LINE_LENGTH + 1];
        snprintf(value, sizeof(value), "%s", text);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool handled = element.setProperty(parser, name, value);
        err = testing::internal::GetCapturedStderr();
        out = testing::internal::GetCapturedStdout();
        return handled;
    }

    std::string dir, out, err;
    std::vector<std::string> files;
    DefaultSceneParser parser;
};

// ---------------------------------------------------------------------------
// Checker

TEST(TexturesChecker, Quadrants) {
    struct {
        double size, u, v;
        bool first;
    } cases[] = {
        {1, 0.5, 0.5, true},    {1, -0.5, 0.5, false},  {1, -0.5, -0.5, true},  {1, 0.5, -0.5, false},
        {1, 0, 0, true},        {1, 1, 0, false},       {1, 1.999, 1, true},    {1, -1, 0, false},
        {1, -1.5, -0.5, false}, {1, -2.5, -0.5, true},   {2, 1.9, 0.5, true},    {2, 2.1, 0.5, false},
        {2, -0.1, -0.1, true},  {0.5, 0.6, 0.1, false}, {0.5, 0.6, 0.6, true},  {1, 1e6 + 0.5, 0.5, true},
        // Cell indices beyond every integer type stay exact doubles (all even
        // beyond 2^53); an infinite or undefined index gives col1.
        {1, -3, 0.5, false},    {1, 1e20, 0.5, true},   {1e-300, 0.5, 0.25, true}, {1, 9007199254740991.0, 0, false},
        {1e-310, 0.5, 0.5, true}, {1e-310, 0.5, -3, true}, {1, NAN, 0.5, true},  {NAN, 0.5, 0.5, true},
        {-1, 0.5, 0.5, true},   {-1, 1.5, 0.5, false},  {1, INFINITY, 0, true},
    };
    Checker checker;
    checker.col1 = Color(0.25f, 0.5f, 0.75f);
    checker.col2 = Color(1, 0, 1);
    for (const auto& tc : cases) {
        checker.size = tc.size;
        IntersectionInfo info = hitUV(tc.u, tc.v);
        std::string what = "size " + std::to_string(tc.size) + " at " + std::to_string(tc.u) + ", " + std::to_string(tc.v);
        expectColorEq(checker.getColor(kAnyRay, info), tc.first ? checker.col1 : checker.col2, what);
    }
    Checker defaults;
    IntersectionInfo info = hitUV(0.5, 0.5);
    expectColorEq(defaults.getColor(kAnyRay, info), Color(1, 1, 1), "default col1");
    info = hitUV(1.5, 0.5);
    expectColorEq(defaults.getColor(kAnyRay, info), Color(0, 0, 0), "default col2");
}

// ---------------------------------------------------------------------------
// BitmapTexture

TEST_F(TexturesFileTest, BitmapTextureRepeatsWithPeriodOne) {
    writeImage("tex.bmp", 4, 2);
    BitmapTexture tex;
    ASSERT_TRUE(setProperty(tex, "file", "tex.bmp"));
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, "");
    ASSERT_NE(tex.bitmap, nullptr);
    ASSERT_EQ(tex.bitmap->getWidth(), 4);
    struct {
        double u, v;
        int px, py;
    } cases[] = {
        {0.25, 0, 1, 0}, {1.25, 0, 1, 0}, {-0.75, 0, 1, 0}, {0.75, 0, 3, 0}, {-0.25, 0, 3, 0},
        {0, 0.5, 0, 1},  {0, -0.5, 0, 1}, {2, 3.5, 0, 1},   {0.5, 1, 2, 0},
    };
    for (const auto& tc : cases) {
        IntersectionInfo info = hitUV(tc.u, tc.v);
        std::string what = "u " + std::to_string(tc.u) + " v " + std::to_string(tc.v);
        expectColorEq(tex.getColor(kAnyRay, info), tex.bitmap->getPixel(tc.px, tc.py), what);
    }
    // Between pixels the lookup is bilinear: u = 0.125 is halfway between
    // columns 0 and 1.
    IntersectionInfo info = hitUV(0.125, 0);
    Color mid = tex.getColor(kAnyRay, info);
    EXPECT_NEAR(mid.r, (tex.bitmap->getPixel(0, 0).r + tex.bitmap->getPixel(1, 0).r) / 2, 1e-6);
}

TEST_F(TexturesFileTest, BitmapTextureWithoutImageIsBlack) {
    BitmapTexture never;
    IntersectionInfo info = hitUV(0.3, 0.6);
    expectColorEq(never.getColor(kAnyRay, info), Color(0, 0, 0), "no file given");

    BitmapTexture missing;
    EXPECT_TRUE(setProperty(missing, "file", "missing.bmp"));
    EXPECT_EQ(err, "Warning: cannot load image file `missing.bmp'\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(missing.bitmap, nullptr);
    expectColorEq(missing.getColor(kAnyRay, info), Color(0, 0, 0), "missing file");

    // A file that exists but is no BMP: handled without a warning of ours,
    // the texture stays black.
    std::string bogus = dir + "/bogus.bmp";
    FILE* f = fopen(bogus.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("not an image", f);
    fclose(f);
    files.push_back(bogus);
    BitmapTexture broken;
    EXPECT_TRUE(setProperty(broken, "file", "bogus.bmp"));
    EXPECT_EQ(err.find("Warning: cannot load image file"), std::string::npos);
    EXPECT_EQ(err, ":0: Warning: the image `" + bogus + "' could not be loaded\n");
    EXPECT_EQ(broken.bitmap, nullptr);
    expectColorEq(broken.getColor(kAnyRay, info), Color(0, 0, 0), "unreadable file");

    EXPECT_FALSE(setProperty(broken, "File", "tex.bmp"));
    EXPECT_EQ(err, "");
}

// ---------------------------------------------------------------------------
// Fresnel and WaterBumps

TEST(TexturesFresnel, SchlickWithSquaredIndex) {
    const double f15 = (1 - 1 / 2.25) / (1 + 1 / 2.25);
    const double c60 = 0.5, s60 = std::sqrt(0.75);
    struct {
        const char* name;
        float ior;
        Vector dir;  // normal (0, 0, 1)
        double expected;
    } cases[] = {
        {"glass head-on from outside", 1.5f, Vector(0, 0, -1), f15 * f15},
        {"glass head-on from inside", 1.5f, Vector(0, 0, 1), f15 * f15},
        {"ior 1 head-on", 1, Vector(0, 0, -1), 0},
        {"ior 1 at 60 degrees", 1, Vector(s60, 0, -c60), std::pow(0.5, 5)},
        {"ior 1 grazing", 1, Vector(1, 0, 0), 1},
        {"glass grazing", 1.5f, Vector(1, 0, 0), 1},
        {"glass at 60 degrees from inside", 1.5f, Vector(s60, 0, c60), f15 * f15 + (1 - f15 * f15) * std::pow(0.5, 5)},
    };
    for (const auto& tc : cases) {
        Fresnel fresnel;
        fresnel.ior = tc.ior;
        IntersectionInfo info = hitUV(0, 0);
        info.norm = Vector(0, 0, 1);
        Color c = fresnel.getColor(Ray(Vector(0, 0, 0) - tc.dir, tc.dir), info);
        expectColorNear(c, Color(float(tc.expected), float(tc.expected), float(tc.expected)), 1e-6f, tc.name);
    }
    EXPECT_NEAR(f15 * f15, 0.148, 0.0005);
}

TEST(TexturesWaterBumps, EncodesTheUnitNormal) {
    WaterBumps flat;
    IntersectionInfo info = hitUV(0, 0);
    expectColorEq(flat.getColor(kAnyRay, info), Color(0, 1, 0), "u = v = 0");

    // One wave per axis with amplitude 1: at its crest the normal tilts 45
    // degrees toward that axis.
    WaterBumps wave;
    wave.freqx0 = wave.freqy0 = 1;
    wave.scale0 = 1;
    wave.scale1 = 0;
    const float h = float(M_SQRT1_2);
    info = hitUV(M_PI / 2, 0);
    expectColorNear(wave.getColor(kAnyRay, info), Color(h, h, 0), 1e-6f, "crest in u");
    info = hitUV(0, -M_PI / 2);
    expectColorNear(wave.getColor(kAnyRay, info), Color(0, h, -h), 1e-6f, "trough in v");

    WaterBumps defaults;
    for (double u : {0.013, 0.4, -2.2}) {
        info = hitUV(u, u * 1.7);
        Color c = defaults.getColor(kAnyRay, info);
        EXPECT_NEAR(c.r * c.r + c.g * c.g + c.b * c.b, 1, 1e-6) << u;
        EXPECT_GT(c.g, 0.99) << u;
    }
}

TEST_F(TexturesFileTest, TexturePropertiesAreRegistered) {
    std::string path = dir + "/tex.quorin";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("Checker c {\n col1 0.5 0 0\n col2 (0, 0.5, 0)\n size 0.25\n}\n"
          "Fresnel f {\n ior 1.33\n}\n"
          "WaterBumps w {\n freqx0 1\n freqy0 2\n freqx1 3\n freqy1 4\n scale0 5\n scale1 6\n}\n"
          "Camera {\n}\n",
          f);
    fclose(f);
    files.push_back(path);
    Scene local;
    DefaultSceneParser fileParser;
    testing::internal::CaptureStderr();
    bool ok = fileParser.parse(path.c_str(), &local);
    std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << errors;
    EXPECT_EQ(errors, "");
    ASSERT_EQ(local.textures.size(), 3u);
    Checker* c = dynamic_cast<Checker*>(local.textures[0]);
    Fresnel* fr = dynamic_cast<Fresnel*>(local.textures[1]);
    WaterBumps* w = dynamic_cast<WaterBumps*>(local.textures[2]);
    ASSERT_TRUE(c && fr && w);
    expectColorEq(c->col1, Color(0.5f, 0, 0), "col1");
    expectColorEq(c->col2, Color(0, 0.5f, 0), "col2");
    EXPECT_EQ(c->size, 0.25);
    EXPECT_EQ(fr->ior, 1.33f);
    EXPECT_EQ(w->freqx0, 1);
    EXPECT_EQ(w->freqy0, 2);
    EXPECT_EQ(w->freqx1, 3);
    EXPECT_EQ(w->freqy1, 4);
    EXPECT_EQ(w->scale0, 5);
    EXPECT_EQ(w->scale1, 6);
}

// ---------------------------------------------------------------------------
// Cube map

// Six 16 x 16 faces whose pixel (x, y) is (x / 16, y / 16, face marker): a
// blended lookup returns its continuous face position in red and green.
void fillFaces(CubemapEnvironment& env) {
    std::shared_ptr<const Bitmap>* faces[6] = {&env.posx, &env.negx, &env.posy, &env.negy, &env.posz, &env.negz};
    for (int f = 0; f < 6; f++) {
        auto image = std::make_shared<Bitmap>();
        image->generateEmptyImage(16, 16);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) image->setPixel(x, y, Color(x / 16.0f, y / 16.0f, (f + 1) / 8.0f));
        *faces[f] = image;
    }
}

TEST(TexturesCubemap, FaceSelectionAndCoordinates) {
    CubemapEnvironment env;
    fillFaces(env);
    enum { POSX, NEGX, POSY, NEGY, POSZ, NEGZ };
    struct {
        const char* name;
        Vector dir;
        int face;
        double x, y;  // face coordinates in [-1, 1]
    } cases[] = {
        {"+x centre", Vector(1, 0, 0), POSX, 0, 0},
        {"+y centre", Vector(0, 1, 0), POSY, 0, 0},
        {"-z centre", Vector(0, 0, -1), NEGZ, 0, 0},
        {"(0.6, 0.8, 0)", Vector(0.6, 0.8, 0), POSY, 0.75, 0},
        {"+x off centre", Vector(1, 0.25, -0.5), POSX, 0.5, -0.25},
        {"-x off centre", Vector(-1, 0.25, -0.5), NEGX, -0.5, -0.25},
        {"+y off centre", Vector(0.25, 1, -0.5), POSY, 0.25, -0.5},
        {"-y off centre", Vector(0.25, -1, -0.5), NEGY, 0.25, 0.5},
        {"+z off centre", Vector(0.25, -0.5, 1), POSZ, 0.25, 0.5},
        {"-z off centre", Vector(0.25, -0.5, -1), NEGZ, -0.25, 0.5},
        {"x ahead of y", Vector(1.25, 1, 0), POSX, 0, -0.8},
        {"y ahead of x", Vector(1, 1.25, 0), POSY, 0.8, 0},
    };
    for (const auto& tc : cases) {
        Color c = env.getEnvironment(normalized(tc.dir));
        expectColorNear(c, Color(float((tc.x + 1) / 2), float((tc.y + 1) / 2), (tc.face + 1) / 8.0f), 2e-5f, tc.name);
    }
}

TEST(TexturesCubemap, EdgesAndTies) {
    CubemapEnvironment env;
    fillFaces(env);
    // A tie between x and y goes to y; its x coordinate is exactly 1, one
    // column beyond the image: black.
    expectColorEq(env.getEnvironment(normalized(Vector(1, 1, 0))), Color(0, 0, 0), "tie (1, 1, 0)");
    // A tie of all three goes to z.
    expectColorEq(env.getEnvironment(normalized(Vector(-1, -1, -1))), Color(0, 0, 0), "tie of three");
    // The last column is read unblended: 15.5 gives column 15 itself, not a
    // mix with the black beyond the edge.
    expectColorEq(env.getEnvironment(normalized(Vector(0.9375, 0, 1))), Color(15 / 16.0f, 0.5f, 5 / 8.0f),
                  "last column");
    expectColorEq(env.getEnvironment(normalized(Vector(0, -0.9375, 1))), Color(0.5f, 15 / 16.0f, 5 / 8.0f),
                  "last row");
    // Pixel centres elsewhere are exact.
    expectColorEq(env.getEnvironment(Vector(0, 0, 1)), Color(0.5f, 0.5f, 5 / 8.0f), "+z centre");
}

TEST(TexturesCubemap, MissingFacesAreBlack) {
    CubemapEnvironment env;
    auto white = std::make_shared<Bitmap>();
    white->generateEmptyImage(4, 4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) white->setPixel(x, y, Color(1, 1, 1));
    env.posx = white;
    expectColorEq(env.getEnvironment(Vector(1, 0, 0)), Color(1, 1, 1), "+x given");
    for (const Vector& dir : {Vector(-1, 0, 0), Vector(0, 1, 0), Vector(0, -1, 0), Vector(0, 0, 1), Vector(0, 0, -1)}) {
        expectColorEq(env.getEnvironment(dir), Color(0, 0, 0), "missing face");
    }
    expectColorEq(CubemapEnvironment::getSide(env.negx.get(), 0.3, -0.2), Color(0, 0, 0), "no image");
    Bitmap empty;
    expectColorEq(CubemapEnvironment::getSide(&empty, 0.3, -0.2), Color(0, 0, 0), "empty image");
}

// Directions that are not finite, or zero, reach no face position: black,
// without any out-of-range conversion to int.
TEST(TexturesCubemap, DirectionsWithoutAFace) {
    CubemapEnvironment env;
    fillFaces(env);
    for (const Vector& dir : {Vector(NAN, 0, 0), Vector(0, NAN, 1), Vector(INFINITY, 1, 0), Vector(1, -INFINITY, 0),
                              Vector(0, 0, 0), Vector(1e308, 1e-308, 0)}) {
        Color c = env.getEnvironment(dir);
        EXPECT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b));
    }
    expectColorEq(env.getEnvironment(Vector(NAN, 0, 0)), Color(0, 0, 0), "NaN");
    expectColorEq(env.getEnvironment(Vector(0, 0, 0)), Color(0, 0, 0), "zero");
    expectColorEq(CubemapEnvironment::getSide(env.posx.get(), 1e300, 0), Color(0, 0, 0), "far outside");
    expectColorEq(CubemapEnvironment::getSide(env.posx.get(), -1e300, NAN), Color(0, 0, 0), "far outside, NaN");
}

TEST_F(TexturesFileTest, CubemapFacesFromFiles) {
    writeImage("face.bmp", 4, 4);
    const char* names[6] = {"posx", "negx", "posy", "negy", "posz", "negz"};
    for (int i = 0; i < 6; i++) {
        CubemapEnvironment env;
        ASSERT_TRUE(setProperty(env, names[i], "face.bmp")) << names[i];
        EXPECT_EQ(out, "");
        const std::shared_ptr<const Bitmap>* faces[6] = {&env.posx, &env.negx, &env.posy,
                                                         &env.negy, &env.posz, &env.negz};
        for (int j = 0; j < 6; j++) EXPECT_EQ(*faces[j] != nullptr, i == j) << names[i] << " loads one face";
        ASSERT_NE(*faces[i], nullptr);
        EXPECT_EQ((*faces[i])->getWidth(), 4);
    }

    CubemapEnvironment env;
    EXPECT_TRUE(setProperty(env, "negy", "missing.bmp"));
    EXPECT_EQ(out, "Warning: cannot find texture file `missing.bmp'\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(env.negy, nullptr);
    for (const char* other : {"texture", "PosX", "posw", "pos"}) {
        EXPECT_FALSE(setProperty(env, other, "face.bmp")) << other;
        EXPECT_EQ(out, "");
    }
}

// ---------------------------------------------------------------------------
// Spherical map

TEST(TexturesSpherical, LongitudeAndLatitude) {
    SphericalEnvironment env;
    // 8 x 4 image whose pixel (x, y) is (x / 8, y / 4, 1): a blended lookup
    // returns (u, v).
    auto image = std::make_shared<Bitmap>();
    image->generateEmptyImage(8, 4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++) image->setPixel(x, y, Color(x / 8.0f, y / 4.0f, 1));
    env.texture = image;
    struct {
        const char* name;
        Vector dir;
        double u, v;
    } cases[] = {
        {"+x", Vector(1, 0, 0), 0.5, 0.5},
        {"+z", Vector(0, 0, 1), 0.75, 0.5},
        {"-z", Vector(0, 0, -1), 0.25, 0.5},
        {"-x with negative zero z: the seam at u = 0", Vector(-1, 0, -0.0), 0, 0.5},
        {"straight up", Vector(0, 1, 0), 0.5, 0},
        {"45 degrees up toward +x", normalized(Vector(1, 1, 0)), 0.5, 0.25},
        {"30 degrees down toward +z", Vector(0, -0.5, std::sqrt(0.75)), 0.75, 1 - 1 / 3.0},
    };
    for (const auto& tc : cases) {
        expectColorNear(env.getEnvironment(tc.dir), Color(float(tc.u), float(tc.v), 1), 1e-5f, tc.name);
    }
    // With a positive zero z the same direction maps to u = 1, one column
    // beyond the image; straight down lies one row beyond it.
    expectColorEq(env.getEnvironment(Vector(-1, 0, 0)), Color(0, 0, 0), "-x at u = 1");
    expectColorEq(env.getEnvironment(Vector(0, -1, 0)), Color(0, 0, 0), "straight down");

    SphericalEnvironment empty;
    expectColorEq(empty.getEnvironment(Vector(1, 0, 0)), Color(0, 0, 0), "no image");
}

TEST_F(TexturesFileTest, SphericalImageFromFile) {
    writeImage("sky.bmp", 8, 4);
    SphericalEnvironment env;
    ASSERT_TRUE(setProperty(env, "texture", "sky.bmp"));
    EXPECT_EQ(out, "");
    ASSERT_NE(env.texture, nullptr);
    EXPECT_EQ(env.texture->getWidth(), 8);
    expectColorEq(env.getEnvironment(Vector(1, 0, 0)), env.texture->getPixel(4, 2), "+x after loading");

    SphericalEnvironment missing;
    EXPECT_TRUE(setProperty(missing, "texture", "missing.bmp"));
    EXPECT_EQ(out, "Warning: cannot find texture file `missing.bmp\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(missing.texture, nullptr);
    EXPECT_FALSE(setProperty(missing, "file", "sky.bmp"));
    EXPECT_FALSE(setProperty(missing, "posx", "sky.bmp"));
    EXPECT_EQ(out, "");
}

}  // namespace
