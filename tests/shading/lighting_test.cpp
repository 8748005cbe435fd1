// Direct lighting: Flat and Phong shading under point and area lights, the
// shadow tests of the light samples, ambient light and the surface colour.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lights/lights.h"
#include "shading/lighting.h"
#include "shading/shaders.h"
#include "shading/shading_test_support.h"

namespace {

using namespace shadingtest;

using LightingTest = ShadingSceneTest;

struct FlatCase {
    const char* name;
    Vector rayDir;             // toward the surface point at the origin, normal +z
    std::vector<Vector> lights;  // point lights of 10000 per channel
    std::vector<double> walls;   // blocking planes z = value (NaN: a NaN-distance node)
    Color expected;
};

TEST_F(LightingTest, FlatLightingAndShadows) {
    const Vector down(0, 0, -1), up(0, 0, 1);
    const FlatCase cases[] = {
        {"light 100 along the normal", down, {{0, 0, 100}}, {}, Color(1, 1, 1)},
        {"no lights", down, {}, {}, Color(0, 0, 0)},
        {"light behind the surface", down, {{0, 0, -100}}, {}, Color(0, 0, 0)},
        {"light in the tangent plane", down, {{100, 0, 0}}, {}, Color(0, 0, 0)},
        {"light at 60 degrees from the normal", down, {{86.60254037844386, 0, 50}}, {}, Color(0.5f, 0.5f, 0.5f)},
        {"two lights add", down, {{0, 0, 100}, {0, 0, 50}}, {}, Color(5, 5, 5)},
        {"blocker between", down, {{0, 0, 100}}, {50}, Color(0, 0, 0)},
        {"blocker beyond the light", down, {{0, 0, 100}}, {150}, Color(1, 1, 1)},
        {"blocker below the surface", down, {{0, 0, 100}}, {-5}, Color(1, 1, 1)},
        {"only the farther of two lights blocked", down, {{0, 0, 100}, {0, 0, 50}}, {75}, Color(4, 4, 4)},
        {"NaN distance never shadows", down, {{0, 0, 100}}, {kNaN}, Color(1, 1, 1)},
        // Seen from behind, the surface is lit from the viewer's side ...
        {"back side lit from the viewer's side", up, {{0, 0, -100}}, {}, Color(1, 1, 1)},
        {"back side, light on the far side", up, {{0, 0, 100}}, {}, Color(0, 0, 0)},
        // ... but its shadow ray still leaves 0.05 along the stored normal,
        // so a plane at z = 0.02 lies between it and the light.
        {"back side shadow ray starts on the far side", up, {{0, 0, -100}}, {0.02}, Color(0, 0, 0)},
        {"front side shadow ray skips a plane just below the offset", down, {{0, 0, 100}}, {0.02}, Color(1, 1, 1)},
    };
    for (const FlatCase& tc : cases) {
        scene.clear();
        Flat* flat = addShader(new Flat);
        flat->color = Color(1, 1, 1);
        for (const Vector& pos : tc.lights) addPointLight(pos);
        for (double z : tc.walls) {
            if (std::isnan(z))
                addGeometryNode(new NaNGeometry);
            else
                addGeometryNode(new WallZ(z));
        }
        IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
        Color c = flat->computeColor(rayAlong(tc.rayDir), info, testCtx);
        expectColorNear(c, tc.expected, 1e-6f, tc.name);
    }
}

TEST_F(LightingTest, LightingFallsOffFromTheHitPointExactly) {
    // Not from the start of the shadow ray, which lies 0.05 closer.
    addPointLight(Vector(0, 0, 100));
    Flat* flat = addShader(new Flat);
    flat->color = Color(1, 1, 1);
    IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
    expectColorEq(flat->computeColor(rayAlong(Vector(0, 0, -1)), info, testCtx), Color(1, 1, 1), "exact");

    Vector l;
    Color delivered = getLighting(frame, info, l, Vector(0, 0, 200), Color(40000, 20000, 0));
    expectColorEq(delivered, Color(1, 0.5f, 0), "getLighting");
    EXPECT_EQ(l.x, 0);
    EXPECT_EQ(l.y, 0);
    EXPECT_EQ(l.z, 1);
}

TEST_F(LightingTest, ShadowTestStopsAtTheFirstBlocker) {
    addPointLight(Vector(0, 0, 100));
    WallZ* first = addGeometryNode(new WallZ(30));
    WallZ* second = addGeometryNode(new WallZ(60));
    Flat* flat = addShader(new Flat);
    flat->color = Color(1, 1, 1);
    IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
    expectColorEq(flat->computeColor(rayAlong(Vector(0, 0, -1)), info, testCtx), Color(0, 0, 0), "shadowed");
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(second->calls, 0);
    // The shadow ray: from 0.05 along the stored normal, unit direction.
    EXPECT_NEAR(first->lastRay.start.z, 0.05, 1e-12);
    EXPECT_NEAR(first->lastRay.dir.z, 1, 1e-12);
}

// A sample at NdotL 0 contributes lightCol * 0 whether shadowed or not, so
// its shadow ray is not traced; except while the click diagnostic is on
// (it prints what every shadow ray meets), or when the unshadowed light is
// not finite (inf * 0 is NaN, which the shadow decides). Each case runs on
// the plain node loop and on the node hierarchy (after the frame is prepared).
TEST_F(LightingTest, ShadowRaysOfSamplesAtNdotLZero) {
    const float inf = std::numeric_limits<float>::infinity();
    struct {
        const char* name;
        Vector light;
        float intensity;
        bool dbg;
        bool blocker;
        int shadowCalls;
        bool nanResult;
    } cases[] = {
        {"light behind the surface", {0, 0, -100}, 10000, false, true, 0, false},
        {"light in the tangent plane", {100, 0, 0}, 10000, false, true, 0, false},
        {"diagnostic on: traced", {0, 0, -100}, 10000, true, true, 1, false},
        {"infinite light, blocked: traced, black", {0, 0, -100}, inf, false, true, 1, false},
        {"infinite light, open: traced, NaN", {0, 0, -100}, inf, false, false, 1, true},
        {"lit side: traced", {0, 0, 100}, 10000, false, true, 1, false},
    };
    for (const auto& tc : cases) {
        for (bool hierarchy : {false, true}) {
            // Prepared for the emptied scene, the frame keeps no hierarchy or
            // shadow aid of the last case: a new node could take the address
            // of one deleted with it.
            scene.clear();
            frame.prepare(640, 480);
            scene.settings.dbg = tc.dbg;
            frame.setDiagnostics(tc.dbg);
            addPointLight(tc.light, Color(tc.intensity, tc.intensity, tc.intensity));
            // A wall between the point and the light (or one far behind everything).
            const double wallZ = tc.blocker ? tc.light.z * 0.5 + (tc.light.z == 0 ? 0.5 : 0) : -1000;
            WallZ* wall = addGeometryNode(new WallZ(wallZ));
            Flat* flat = addShader(new Flat);
            flat->color = Color(1, 1, 1);
            if (hierarchy) frame.prepare(640, 480);
            IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
            Color c = flat->computeColor(rayAlong(Vector(0, 0, -1)), info, testCtx);
            std::string name = std::string(tc.name) + (hierarchy ? " (hierarchy)" : " (plain)");
            EXPECT_EQ(wall->calls, tc.shadowCalls) << name;
            EXPECT_EQ(std::isnan(c.r), tc.nanResult) << name;
            if (!tc.nanResult && tc.light.z <= 0) expectColorEq(c, Color(0, 0, 0), name.c_str());
        }
    }
}

TEST_F(LightingTest, SurfaceColourAndAmbient) {
    scene.settings.ambientLight = Color(0.1f, 0.2f, 0.3f);
    Flat* plain = addShader(new Flat);
    plain->color = Color(0.5f, 0.5f, 0.5f);
    IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
    Ray ray = rayAlong(Vector(0, 0, -1));
    expectColorNear(plain->computeColor(ray, info, testCtx), Color(0.05f, 0.1f, 0.15f), 1e-7f,
                    "no lights: c x ambient");

    addPointLight(Vector(0, 0, 100));
    expectColorNear(plain->computeColor(ray, info, testCtx), Color(0.55f, 0.6f, 0.65f), 1e-6f, "ambient plus light");

    // With a texture, "color" plays no part.
    Flat* textured = addShader(new Flat);
    textured->color = Color(1, 1, 1);
    textured->texture = addTexture(new ConstTexture(Color(0.25f, 0.5f, 0.75f)));
    expectColorNear(textured->computeColor(ray, info, testCtx), Color(0.275f, 0.6f, 0.975f), 1e-6f, "texture");
}

TEST_F(LightingTest, AreaLightSamplesAreAveraged) {
    // A tiny 2 x 2 sampled rectangle 100 above the point, turned to face it.
    RectLight* rect = new RectLight;
    rect->width = rect->height = 1e-4f;
    rect->xSubd = rect->ySubd = 2;
    rect->T.rotate(0, M_PI, 0);
    rect->T.translate(Vector(0, 0, 100));
    rect->IT = inverseTransform(rect->T);
    scene.add(rect);
    Flat* flat = addShader(new Flat);
    flat->color = Color(1, 1, 1);
    IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
    expectColorNear(flat->computeColor(rayAlong(Vector(0, 0, -1)), info, testCtx), Color(1, 1, 1), 1e-5f, "mean of 4");
    // Lights draw their samples in order: 2 draws per sample, 4 samples.
    int nextDraw = randomInt15();
    EXPECT_EQ(nextDraw, drawAfter(8));
}

// A rectangle shines toward +z of its own space only: a point exactly in its
// plane gets nothing from it, even on a surface that faces it squarely, and
// the same whether the light has one sample (taken on its own) or several
// (taken in batches).
TEST_F(LightingTest, PointInARectLightsPlaneIsUnlit) {
    struct {
        const char* name;
        double z;  // of the shaded point; the light lies in the plane z = 5
        bool lit;
    } cases[] = {
        {"in the plane", 5, false},
        {"just in front", 5.001, true},
        {"just behind", 4.999, false},
    };
    for (const auto& tc : cases) {
        for (int subd : {1, 2}) {
            scene.clear();
            RectLight* rect = scene.add(new RectLight);
            rect->xSubd = rect->ySubd = subd;
            rect->T.translate(Vector(0, 0, 5));
            rect->IT = inverseTransform(rect->T);
            Flat* flat = addShader(new Flat);
            flat->color = Color(1, 1, 1);
            // A wall at x = 10 whose normal points back at the rectangle.
            IntersectionInfo info = hitAt(Vector(10, 0, tc.z), Vector(-1, 0, 0));
            Color c = flat->computeColor(rayAlong(Vector(1, 0, 0)), info, testCtx);
            std::string name = std::string(tc.name) + (subd == 1 ? ", one sample" : ", 2 x 2 samples");
            if (tc.lit)
                EXPECT_GT(c.r, 50) << name;  // about 10000 / 10^2
            else
                expectColorEq(c, Color(0, 0, 0), name);
        }
    }
}

TEST_F(LightingTest, LightWithoutSamplesContributesNothing) {
    SphereLight* empty = new SphereLight;  // "samples" never given
    empty->pos = Vector(0, 0, 100);
    scene.add(empty);
    scene.settings.ambientLight = Color(0.25f, 0.25f, 0.25f);
    Flat* flat = addShader(new Flat);
    flat->color = Color(1, 1, 1);
    Phong* phong = addShader(new Phong);
    phong->color = Color(1, 1, 1);
    IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
    Ray ray = rayAlong(Vector(0, 0, -1));
    for (Shader* shader : {static_cast<Shader*>(flat), static_cast<Shader*>(phong)}) {
        expectColorEq(shader->computeColor(ray, info, testCtx), Color(0.25f, 0.25f, 0.25f), "zero-sample light only");
    }
    empty->samples = -2;
    addPointLight(Vector(0, 0, 100));
    expectColorEq(flat->computeColor(ray, info, testCtx), Color(1.25f, 1.25f, 1.25f), "with a point light");
}

struct PhongCase {
    const char* name;
    float exponent, specularMultiplier;
    Color color;
    Vector lightPos;
    Vector rayDir;  // toward the origin, normal +z
    Color expected;
};

TEST_F(LightingTest, PhongHighlight) {
    const Vector down(0, 0, -1);
    const Vector slanted(1, 0, -1);  // 45 degrees off the reflected light direction
    const PhongCase cases[] = {
        {"viewer on the reflected ray", 20, 1, Color(1, 1, 1), {0, 0, 100}, down, Color(2, 2, 2)},
        {"specular multiplier", 20, 0.25f, Color(1, 1, 1), {0, 0, 100}, down, Color(1.25f, 1.25f, 1.25f)},
        {"exponent 2 at 45 degrees", 2, 1, Color(1, 1, 1), {0, 0, 100}, slanted, Color(1.5f, 1.5f, 1.5f)},
        {"exponent 0 where RdotV is 0", 0, 0.5f, Color(1, 1, 1), {0, 0, 100}, Vector(1, 0, 0), Color(1.5f, 1.5f, 1.5f)},
        {"exponent 0, light behind", 0, 1, Color(1, 1, 1), {0, 0, -100}, down, Color(0, 0, 0)},
        {"exponent 0, light tangent", 0, 1, Color(1, 1, 1), {100, 0, 0}, down, Color(0, 0, 0)},
        {"highlight takes the surface hue", 20, 1, Color(1, 0.5f, 0), {0, 0, 100}, down, Color(2, 1, 0)},
        {"black surface has no highlight", 20, 1, Color(0, 0, 0), {0, 0, 100}, down, Color(0, 0, 0)},
    };
    for (const PhongCase& tc : cases) {
        scene.clear();
        Phong* phong = addShader(new Phong);
        phong->exponent = tc.exponent;
        phong->specularMultiplier = tc.specularMultiplier;
        phong->color = tc.color;
        addPointLight(tc.lightPos);
        IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
        expectColorNear(phong->computeColor(rayAlong(tc.rayDir), info, testCtx), tc.expected, 1e-6f, tc.name);
    }
}


}  // namespace
