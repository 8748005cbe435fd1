// Environments (cube map, spherical map): face selection and coordinates,
// edges, missing images and the warnings about files that cannot be found.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "io/bitmap.h"
#include "shading/environments.h"
#include "shading/shading_test_support.h"

namespace {

using namespace shadingtest;

// Image files in a scene folder of their own.
using EnvironmentsFileTest = ImageFolderTest;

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

TEST(EnvironmentsCubemap, FaceSelectionAndCoordinates) {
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

TEST(EnvironmentsCubemap, EdgesAndTies) {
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

TEST(EnvironmentsCubemap, MissingFacesAreBlack) {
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
TEST(EnvironmentsCubemap, DirectionsWithoutAFace) {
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

TEST_F(EnvironmentsFileTest, CubemapFacesFromFiles) {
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

TEST(EnvironmentsSpherical, LongitudeAndLatitude) {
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

TEST_F(EnvironmentsFileTest, SphericalImageFromFile) {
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
