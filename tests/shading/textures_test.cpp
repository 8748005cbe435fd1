// Textures (checker, bitmap, Fresnel, water bumps): lookups, wrapping,
// missing images and the warnings about files that cannot be found.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "catalog/element_classes.h"
#include "io/bitmap.h"
#include "scene/scene.h"
#include "shading/shading_test_support.h"
#include "shading/textures.h"

namespace {

using namespace shadingtest;

// Builds a hit at the origin with an upward unit normal. Geometry stays null, so a lookup tested
// through this hit has to get by on the point, normal, u and v.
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

// Serves the tests whose expected colour depends on the hit alone. The Fresnel test makes its own
// rays, because there the direction decides the result.
const Ray kAnyRay(Vector(0, 5, 0), Vector(0, -1, 0));

// Image files in a scene folder of their own.
using TexturesFileTest = ImageFolderTest;

// ---------------------------------------------------------------------------
// Checker

TEST(TexturesChecker, Quadrants) {
    // The expected colour follows the parity of floor(u / size) + floor(v / size), even giving
    // col1. At size 1, (-0.5, 0.5) falls in cells -1 and 0, an odd sum, so col2; truncating toward
    // zero would give 0 and 0 and wrongly pick col1.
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
    // The two colours differ in every channel, so a lookup that picks the wrong cell cannot pass.
    Checker checker;
    checker.col1 = Color(0.25f, 0.5f, 0.75f);
    checker.col2 = Color(1, 0, 1);
    for (const auto& tc : cases) {
        checker.size = tc.size;
        IntersectionInfo info = hitUV(tc.u, tc.v);
        // to_string prints six decimals, so sizes 1e-300 and 1e-310 both show as 0.000000 in a
        // failure message; tell those cases apart by u and v.
        std::string what = "size " + std::to_string(tc.size) + " at " + std::to_string(tc.u) + ", " + std::to_string(tc.v);
        expectColorEq(checker.getColor(kAnyRay, info), tc.first ? checker.col1 : checker.col2, what);
    }
    // This pins the default size loosely as well as the colours: with size 2, both u = 0.5 and u =
    // 1.5 would fall in cell 0 and the second check would fail.
    Checker defaults;
    IntersectionInfo info = hitUV(0.5, 0.5);
    expectColorEq(defaults.getColor(kAnyRay, info), Color(1, 1, 1), "default col1");
    info = hitUV(1.5, 0.5);
    expectColorEq(defaults.getColor(kAnyRay, info), Color(0, 0, 0), "default col2");
}

// ---------------------------------------------------------------------------
// BitmapTexture

TEST_F(TexturesFileTest, BitmapTextureRepeatsWithPeriodOne) {
    // The image has to exist before the property is set, since the bitmap is expected to be loaded
    // right after. With 4 columns and 2 rows, steps of 0.25 in u and 0.5 in v land exactly on
    // pixels.
    writeImage("tex.bmp", 4, 2);
    BitmapTexture tex;
    ASSERT_TRUE(setProperty(tex, "file", "tex.bmp"));
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, "");
    ASSERT_NE(tex.bitmap, nullptr);
    ASSERT_EQ(tex.bitmap->getWidth(), 4);
    // Only the fractional part counts, also below zero: u = -0.75 wraps to 0.25, and 0.25 * 4 is
    // column 1; v = 3.5 wraps to 0.5, and 0.5 * 2 is row 1.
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
        // The reference comes from the loaded bitmap itself, so this checks which pixel is
        // addressed, not how file values are converted to colours.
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
    // A missing image is a warning, not a failure: the property still counts as set, and the
    // texture must cope with a null bitmap.
    EXPECT_TRUE(setProperty(missing, "file", "missing.bmp"));
    EXPECT_EQ(err, "Warning: cannot load image file `missing.bmp'\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(missing.bitmap, nullptr);
    expectColorEq(missing.getColor(kAnyRay, info), Color(0, 0, 0), "missing file");

    // A file that exists but is no BMP: handled without a warning of ours,
    // the texture stays black.
    std::string bogus = dir.write("bogus.bmp", "not an image");
    BitmapTexture broken;
    EXPECT_TRUE(setProperty(broken, "file", "bogus.bmp"));
    EXPECT_EQ(err.find("Warning: cannot load image file"), std::string::npos);
    // Here the message quotes the full path returned by dir.write, while the missing-file warning
    // quotes the name as given in the property.
    EXPECT_EQ(err, ":0: Warning: the image `" + bogus + "' could not be loaded\n");
    EXPECT_EQ(broken.bitmap, nullptr);
    expectColorEq(broken.getColor(kAnyRay, info), Color(0, 0, 0), "unreadable file");

    // Property names are case-sensitive. The previous call left a warning in err, so finding it
    // empty also shows that each call starts with fresh output.
    EXPECT_FALSE(setProperty(broken, "File", "tex.bmp"));
    EXPECT_EQ(err, "");
}

// ---------------------------------------------------------------------------
// Fresnel and WaterBumps

TEST(TexturesFresnel, SchlickWithSquaredIndex) {
    // Reflectance at head-on incidence is f15 squared. With the index squared, 1.5 becomes 2.25
    // and the result is about 0.148; the plain index would give 0.04.
    const double f15 = (1 - 1 / 2.25) / (1 + 1 / 2.25);
    const double c60 = 0.5, s60 = std::sqrt(0.75);
    // Expected values follow f + (1 - f)(1 - |cos|)^5. For glass at 60 degrees that is 0.148 +
    // 0.852 * 0.03125, about 0.175. The inside cases point along the normal and need the absolute
    // cosine to match.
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
        // The ray starts one direction length before the hit, so it reaches the origin at distance
        // 1, in agreement with info.dist.
        Color c = fresnel.getColor(Ray(Vector(0, 0, 0) - tc.dir, tc.dir), info);
        expectColorNear(c, Color(float(tc.expected), float(tc.expected), float(tc.expected)), 1e-6f, tc.name);
    }
    EXPECT_NEAR(f15 * f15, 0.148, 0.0005);
}

TEST(TexturesWaterBumps, EncodesTheUnitNormal) {
    // The colour carries the normal's x, y and z as red, green and blue, so an undisturbed surface
    // reads as pure green.
    WaterBumps flat;
    IntersectionInfo info = hitUV(0, 0);
    expectColorEq(flat.getColor(kAnyRay, info), Color(0, 1, 0), "u = v = 0");

    // One wave per axis with amplitude 1: at its crest the normal tilts 45
    // degrees toward that axis.
    WaterBumps wave;
    // Setting scale1 to zero silences the second wave. At u = pi / 2 the first adds sin = 1 to x,
    // and (1, 1, 0) normalised is (h, h, 0).
    wave.freqx0 = wave.freqy0 = 1;
    wave.scale0 = 1;
    wave.scale1 = 0;
    const float h = float(M_SQRT1_2);
    info = hitUV(M_PI / 2, 0);
    expectColorNear(wave.getColor(kAnyRay, info), Color(h, h, 0), 1e-6f, "crest in u");
    info = hitUV(0, -M_PI / 2);
    // The negative blue is intended: normal components are stored signed, without clamping or
    // shifting into 0 ... 1.
    expectColorNear(wave.getColor(kAnyRay, info), Color(0, h, -h), 1e-6f, "trough in v");

    WaterBumps defaults;
    for (double u : {0.013, 0.4, -2.2}) {
        info = hitUV(u, u * 1.7);
        Color c = defaults.getColor(kAnyRay, info);
        EXPECT_NEAR(c.r * c.r + c.g * c.g + c.b * c.b, 1, 1e-6) << u;
        // Green above 0.99 means the default waves tilt the normal by less than about 8 degrees.
        EXPECT_GT(c.g, 0.99) << u;
    }
}

TEST_F(TexturesFileTest, TexturePropertiesAreRegistered) {
    // The two colours are written with and without parentheses and commas to cover both notations.
    // The wave values all differ, so properties bound to the wrong field would show.
    std::string path = dir.write("tex.quorin",
                                 "Checker c {\n col1 0.5 0 0\n col2 (0, 0.5, 0)\n size 0.25\n}\n"
                                 "Fresnel f {\n ior 1.33\n}\n"
                                 "WaterBumps w {\n freqx0 1\n freqy0 2\n freqx1 3\n freqy1 4\n scale0 5\n scale1 6\n}\n"
                                 "Camera {\n}\n");
    Scene local;
    testing::internal::CaptureStderr();
    bool ok = loadScene(local, path.c_str());
    // Capture ends before the first assertion, so that a failed load can print what was reported.
    std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << errors;
    EXPECT_EQ(errors, "");
    // The size check guards the indexing below, which relies on textures keeping their order in
    // the file.
    ASSERT_EQ(local.textures.size(), 3u);
    Checker* c = dynamic_cast<Checker*>(local.textures[0]);
    Fresnel* fr = dynamic_cast<Fresnel*>(local.textures[1]);
    WaterBumps* w = dynamic_cast<WaterBumps*>(local.textures[2]);
    // A cast gives null for a texture of another class; stopping here keeps the checks below from
    // dereferencing it.
    ASSERT_TRUE(c && fr && w);
    expectColorEq(c->col1, Color(0.5f, 0, 0), "col1");
    expectColorEq(c->col2, Color(0, 0.5f, 0), "col2");
    EXPECT_EQ(c->size, 0.25);
    // 1.33 has no exact binary form, so this holds only for a value rounded to float; 0.25 above
    // is exact in either type.
    EXPECT_EQ(fr->ior, 1.33f);
    EXPECT_EQ(w->freqx0, 1);
    EXPECT_EQ(w->freqy0, 2);
    EXPECT_EQ(w->freqx1, 3);
    EXPECT_EQ(w->freqy1, 4);
    EXPECT_EQ(w->scale0, 5);
    EXPECT_EQ(w->scale1, 6);
}


}  // namespace
