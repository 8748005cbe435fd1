// Shaders: direct lighting with shadows (Flat, Phong), mirror and glossy
// reflection, refraction and the layered shader with its "layer" lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "app/application.h"
#include "geometry/geometry.h"
#include "geometry/node.h"
#include "geometry/primitives.h"
#include "lights/lights.h"
#include "math/test_random_stream.h"
#include "render/frame_renderer.h"
#include "render/tracer.h"
#include "scene/scene.h"
#include "shading/shading.h"

namespace {

// Serves both as the distance NaNGeometry returns and as the marker in FlatCase::walls that asks
// for such a node. NaN is not equal even to itself, so code that looks for the marker has to use
// std::isnan.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The plane z = zWall, hit from either side at t > 0. Records the last ray it
// was asked about (in its object space, which is the world for an untouched
// node). With `transparent` it reports no hit at all.
class WallZ : public Geometry {
  public:
    // A transparent wall still counts calls and records rays. Tests use it as a probe that sees a
    // secondary ray and then lets it go on to the environment.
    explicit WallZ(double z, bool transparent = false) : zWall(z), transparent_(transparent) {}
    double zWall;
    int calls = 0;
    Ray lastRay;

    // Solves start.z + t * dir.z = zWall for t: a ray from z = 0.05 straight up meets the plane z
    // = 50 at t = 49.95. The call and the ray are recorded before any early return, so rays that
    // miss are counted as well.
    double intersect(Ray ray, IntersectionInfo* info) override {
        calls++;
        lastRay = ray;
        // A ray parallel to the plane has dir.z 0 and would divide by zero below, so it counts as
        // a miss.
        if (transparent_ || ray.dir.z == 0) return MISS_DIST;
        double t = (zWall - ray.start.z) / ray.dir.z;
        // Written as a negated comparison so that a NaN t is a miss too, along with planes behind
        // the start and a plane the ray starts on.
        if (!(t > 1e-9)) return MISS_DIST;
        // The record is filled only on a hit and only when one is passed, so a miss leaves the
        // caller's record as it was.
        if (info) {
            info->p = ray.start + ray.dir * t;
            info->dist = t;
            // The normal is +z from whichever side the ray comes; it is not turned to face the
            // ray.
            info->norm = Vector(0, 0, 1);
            info->geometry = this;
            info->u = info->p.x;
            info->v = info->p.y;
        }
        return t;
    }
    std::string getName() const override { return "wall"; }

  private:
    bool transparent_;
};

// A geometry whose every distance is NaN.
class NaNGeometry : public Geometry {
  public:
    // Returns NaN without touching the record. Every ordered comparison with NaN is false, so a
    // shadow test of the form "nearer than the light" cannot take this node for a blocker.
    double intersect(Ray, IntersectionInfo*) override { return kNaN; }
    std::string getName() const override { return "nan"; }
};

// Environment with a scripted colour per call (the last one repeats), or the
// escaping direction as a colour when no script is given. Counts its calls,
// which with no node hit are exactly the rays traced.
class ScriptedEnvironment : public Environment {
  public:
    // Read by call number, not by direction. An empty script switches to the direction-as-colour
    // mode.
    std::vector<Color> script;
    std::vector<Vector> dirs;
    int calls = 0;
    // The call is counted before the lookup, so the first ray reads index 0. With a script of 3
    // colours the fifth ray reads min(3, 5) - 1 = 2, the last one.
    Color getEnvironment(const Vector& dir) override {
        calls++;
        // Kept in call order, so a test can measure the spread of the rays after shading.
        dirs.push_back(dir);
        // Has to come before the index is computed, because with size 0 the unsigned subtraction
        // would wrap around. Components may be negative, which the mirror test relies on for a ray
        // going down.
        if (script.empty()) return Color(float(dir.x), float(dir.y), float(dir.z));
        size_t i = std::min(script.size(), size_t(calls)) - 1;
        return script[i];
    }
};

// Every scripted colour differs from the previous ones: the glossy average
// never settles.
class RisingEnvironment : public Environment {
  public:
    int calls = 0;
    // Returns 1, 2, 3 and so on. The mean after 8 rays is 4.5 and after 16 rays 8.5, so two
    // successive checks differ by 4, far above a threshold of 0.07.
    Color getEnvironment(const Vector&) override {
        calls++;
        float v = float(calls);
        return Color(v, v, v);
    }
};

// Shared by ConstShader and ConstTexture, which append to it as they are evaluated, so the order
// of entries is the order of evaluation. ShadingSceneTest::SetUp empties it before each of its
// tests.
std::vector<std::string> callLog;

class ConstShader : public Shader {
  public:
    // The colour is an inherited member, so it is assigned in the body; the initializer list can
    // only name members of this class.
    ConstShader(const char* tag, Color c) : tag_(tag) { color = c; }
    // The result ignores the ray, the hit and the lights, so a blended result depends on the layer
    // opacities alone.
    Color computeColor(Ray, IntersectionInfo&, SampleContext&) override {
        callLog.push_back(std::string("shader ") + tag_);
        return color;
    }

  private:
    std::string tag_;
};

// The same colour everywhere, with each read noted in callLog.
class ConstTexture : public Texture {
  public:
    explicit ConstTexture(Color c) : c_(c) {}
    Color getColor(Ray, IntersectionInfo&) override {
        callLog.push_back("texture");
        return c_;
    }

  private:
    Color c_;
};

// The tolerance is absolute and applies to each channel separately. These are EXPECT checks, so
// one failure does not stop a table loop, and `what` tells which case failed.
void expectColorNear(const Color& actual, const Color& expected, float tol, const std::string& what) {
    EXPECT_NEAR(actual.r, expected.r, tol) << what;
    EXPECT_NEAR(actual.g, expected.g, tol) << what;
    EXPECT_NEAR(actual.b, expected.b, tol) << what;
}

// For results that must come out exactly, such as untouched black or values that floats represent
// without rounding. A NaN channel fails here.
void expectColorEq(const Color& actual, const Color& expected, const std::string& what) {
    EXPECT_EQ(actual.r, expected.r) << what;
    EXPECT_EQ(actual.g, expected.g) << what;
    EXPECT_EQ(actual.b, expected.b) << what;
}

// Builds by hand the record a trace would have filled, so a shader can be called directly. The
// normal is stored as given and must already have unit length. The distance is 1 whatever ray is
// shaded, so it does not match the ray's start.
IntersectionInfo hitAt(const Vector& p, const Vector& norm) {
    IntersectionInfo info;
    info.p = p;
    info.norm = norm;
    info.dist = 1;
    info.geometry = nullptr;
    info.u = info.v = 0;
    return info;
}

// The start lies 10 times the unnormalized `dir` before the origin, while the ray's direction is
// normalized: (1, 0, -1) gives start (-10, 0, 10) and direction (0.707, 0, -0.707).
Ray rayAlong(const Vector& dir) { return Ray(Vector(0, 0, 0) - dir * 10, normalized(dir)); }

// The draw that follows `n` draws of a fresh test stream.
int drawAfter(int n) {
    // The count begins at a fresh sequence. The sequence is rewound again at the end, which loses
    // the caller's position, so a test must take its own next draw before it calls this.
    resetRandomSequence();
    for (int i = 0; i < n; i++) randomInt15();
    int next = randomInt15();
    resetRandomSequence();
    return next;
}

// Every test starts from an empty scene with default settings and a fresh
// random sequence, and leaves the scene empty.
class ShadingSceneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // `scene` is a global that every test of this fixture works on. The table loops below also
        // clear it per case, so that lights, nodes and changed settings do not carry over.
        scene.clear();
        resetRandomSequence();
        callLog.clear();
    }
    void TearDown() override { scene.clear(); }

    // Puts the geometry and a node for it into the scene. The fixture never deletes either, and
    // the returned pointer is meant to be used only until the next scene.clear(). The shader may
    // stay null where a test shades by a direct call.
    template <class T>
    T* addGeometryNode(T* geometry, Shader* shader = nullptr) {
        scene.geometries.push_back(geometry);
        Node* node = new Node;
        node->geometry = geometry;
        node->shader = shader;
        // Prepares this node alone. Most tests never call scene.beginFrame(), which would also set
        // up the node hierarchy.
        node->beginFrame();
        scene.nodes.push_back(node);
        return geometry;
    }
    // The default of 10000 per channel is chosen to give round numbers: at distance 100 the light
    // delivers 10000 / 100^2 = 1, and at distance 50 it delivers 4.
    PointLight* addPointLight(const Vector& pos, Color col = Color(10000, 10000, 10000)) {
        PointLight* light = new PointLight;
        light->pos = pos;
        light->col = col;
        scene.lights.push_back(light);
        return light;
    }
    template <class T>
    T* addShader(T* shader) {
        scene.shaders.push_back(shader);
        return shader;
    }
    template <class T>
    T* addTexture(T* texture) {
        scene.textures.push_back(texture);
        return texture;
    }
    // Plain pointer assignment that does nothing with an environment already set, so it belongs
    // once after each scene.clear().
    template <class T>
    T* setEnvironment(T* env) {
        scene.environment = env;
        return env;
    }
};

// ---------------------------------------------------------------------------
// Direct lighting

struct FlatCase {
    const char* name;
    Vector rayDir;             // toward the surface point at the origin, normal +z
    std::vector<Vector> lights;  // point lights of 10000 per channel
    std::vector<double> walls;   // blocking planes z = value (NaN: a NaN-distance node)
    // Computed for a white surface and no ambient light.
    Color expected;
};

// Each light that is not blocked adds 10000 / distance^2 * cos(angle to the normal). The light at
// (86.6, 0, 50) is 100 away at 60 degrees and gives 1 * 0.5. Lights at 100 and 50 give 1 + 4 = 5,
// and a plane at 75 blocks only the farther one, leaving 4.
TEST_F(ShadingSceneTest, FlatLightingAndShadows) {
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
    // Each case starts from a cleared scene, since one leftover light or wall would change the
    // next sum.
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
        // The stored normal stays +z even for rays coming from below; turning it to the viewer is
        // left to the shader.
        IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
        Color c = flat->computeColor(rayAlong(tc.rayDir), info, testCtx);
        expectColorNear(c, tc.expected, 1e-6f, tc.name);
    }
}

TEST_F(ShadingSceneTest, LightingFallsOffFromTheHitPointExactly) {
    // Not from the start of the shadow ray, which lies 0.05 closer.
    addPointLight(Vector(0, 0, 100));
    // 10000 / 100^2 is exactly 1, whereas a distance measured from the shadow ray's start would
    // give 10000 / 99.95^2, about 1.001. The exact comparison below catches that difference.
    Flat* flat = addShader(new Flat);
    flat->color = Color(1, 1, 1);
    IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
    expectColorEq(flat->computeColor(rayAlong(Vector(0, 0, -1)), info, testCtx), Color(1, 1, 1), "exact");

    Vector l;
    // getLighting returns the light after falloff and writes the unit direction to the light into
    // `l`. At distance 200 the divisor is 40000, so 40000 becomes 1 and 20000 becomes 0.5.
    Color delivered = getLighting(info, l, Vector(0, 0, 200), Color(40000, 20000, 0));
    expectColorEq(delivered, Color(1, 0.5f, 0), "getLighting");
    EXPECT_EQ(l.x, 0);
    EXPECT_EQ(l.y, 0);
    EXPECT_EQ(l.z, 1);
}

// Both walls lie between the point and the light, so either one would do as a blocker.
// scene.beginFrame() is not called, so the nodes are asked in the order they were added and the
// wall at 60 must never be reached.
TEST_F(ShadingSceneTest, ShadowTestStopsAtTheFirstBlocker) {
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
    // Positive z means the ray runs from the surface to the light, not the other way round.
    EXPECT_NEAR(first->lastRay.dir.z, 1, 1e-12);
}

// A sample at NdotL 0 contributes lightCol * 0 whether shadowed or not, so
// its shadow ray is not traced; except while the click diagnostic is on
// (it prints what every shadow ray meets), or when the unshadowed light is
// not finite (inf * 0 is NaN, which the shadow decides). Each case runs on
// the plain node loop and on the node hierarchy (after beginFrame).
TEST_F(ShadingSceneTest, ShadowRaysOfSamplesAtNdotLZero) {
    // Infinity times an NdotL of 0 is NaN, while a blocked light counts as black. The result
    // therefore depends on the shadow ray, which cannot be skipped here.
    const float inf = std::numeric_limits<float>::infinity();
    struct {
        const char* name;
        Vector light;
        float intensity;
        bool dbg;
        bool blocker;
        // How often the wall is asked, which equals the number of shadow rays traced, as there is
        // one wall and one light.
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
            scene.clear();
            // Set after scene.clear(), which puts the settings back to their defaults.
            scene.settings.dbg = tc.dbg;
            addPointLight(tc.light, Color(tc.intensity, tc.intensity, tc.intensity));
            // A wall between the point and the light (or one far behind everything).
            const double wallZ = tc.blocker ? tc.light.z * 0.5 + (tc.light.z == 0 ? 0.5 : 0) : -1000;
            // The blocking wall stands halfway to the light: light z -100 gives -50, light z 100
            // gives 50. For the tangent light the halfway plane would be z = 0, through the hit
            // point itself, so it is moved to 0.5. The wall at -1000 lies beyond the light at -100
            // and is asked without blocking.
            WallZ* wall = addGeometryNode(new WallZ(wallZ));
            Flat* flat = addShader(new Flat);
            flat->color = Color(1, 1, 1);
            // Comes after the light, wall and shader are added, so that the hierarchy is set up
            // over the complete scene.
            if (hierarchy) scene.beginFrame();
            IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
            Color c = flat->computeColor(rayAlong(Vector(0, 0, -1)), info, testCtx);
            std::string name = std::string(tc.name) + (hierarchy ? " (hierarchy)" : " (plain)");
            EXPECT_EQ(wall->calls, tc.shadowCalls) << name;
            // The NaN case is checked only here, because NaN would fail any comparison with an
            // expected colour.
            EXPECT_EQ(std::isnan(c.r), tc.nanResult) << name;
            // The lit case only checks that its ray is traced; the colours of blocked lit surfaces
            // are covered by FlatLightingAndShadows.
            if (!tc.nanResult && tc.light.z <= 0) expectColorEq(c, Color(0, 0, 0), name.c_str());
        }
    }
    // The last table entry already leaves the diagnostic off; this keeps it off after the test
    // even if the entries are reordered.
    scene.settings.dbg = false;
}

TEST_F(ShadingSceneTest, SurfaceColourAndAmbient) {
    // Ambient light is multiplied by the surface colour like direct light: 0.5 * (0.1, 0.2, 0.3).
    // The light added later delivers 1, which adds 0.5 to each channel.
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
    // White, so that a wrong use of "color" would show. The texture gives 0.25 * (1 + 0.1) =
    // 0.275, 0.5 * 1.2 = 0.6 and 0.75 * 1.3 = 0.975.
    textured->color = Color(1, 1, 1);
    textured->texture = addTexture(new ConstTexture(Color(0.25f, 0.5f, 0.75f)));
    expectColorNear(textured->computeColor(ray, info, testCtx), Color(0.275f, 0.6f, 0.975f), 1e-6f, "texture");
}

TEST_F(ShadingSceneTest, AreaLightSamplesAreAveraged) {
    // A tiny 2 x 2 sampled rectangle 100 above the point, turned to face it.
    RectLight* rect = new RectLight;
    // So small a side puts every sample at practically the same distance of 100 and straight
    // overhead, which makes the tight tolerance below possible.
    rect->width = rect->height = 1e-4f;
    rect->xSubd = rect->ySubd = 2;
    // Half a turn about one axis makes the light face down to the point. The rotation comes before
    // the translation, so the light turns about its own centre.
    rect->T.rotate(0, M_PI, 0);
    rect->T.translate(Vector(0, 0, 100));
    // The inverse is set by hand and has to be computed after the last change to T, or the two
    // would disagree.
    rect->IT = inverseTransform(rect->T);
    scene.lights.push_back(rect);
    Flat* flat = addShader(new Flat);
    flat->color = Color(1, 1, 1);
    IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
    // The four samples have to be averaged; adding them up would give 4.
    expectColorNear(flat->computeColor(rayAlong(Vector(0, 0, -1)), info, testCtx), Color(1, 1, 1), 1e-5f, "mean of 4");
    // Lights draw their samples in order: 2 draws per sample, 4 samples.
    int nextDraw = randomInt15();
    // The next draw was stored in a variable first because drawAfter rewinds the sequence, and the
    // order in which macro arguments are evaluated is not something to rely on. Equality means
    // exactly 8 numbers were used.
    EXPECT_EQ(nextDraw, drawAfter(8));
}

// Averaging over no samples would divide by zero and turn the pixel into NaN. The exact 0.25 shows
// that only the ambient light is left, for both shaders.
TEST_F(ShadingSceneTest, LightWithoutSamplesContributesNothing) {
    SphereLight* empty = new SphereLight;  // "samples" never given
    empty->pos = Vector(0, 0, 100);
    scene.lights.push_back(empty);
    scene.settings.ambientLight = Color(0.25f, 0.25f, 0.25f);
    Flat* flat = addShader(new Flat);
    flat->color = Color(1, 1, 1);
    Phong* phong = addShader(new Phong);
    phong->color = Color(1, 1, 1);
    IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
    Ray ray = rayAlong(Vector(0, 0, -1));
    // The casts give the list one element type; a braced list of Flat* and Phong* could not be
    // deduced.
    for (Shader* shader : {static_cast<Shader*>(flat), static_cast<Shader*>(phong)}) {
        expectColorEq(shader->computeColor(ray, info, testCtx), Color(0.25f, 0.25f, 0.25f), "zero-sample light only");
    }
    // A negative count has to behave like zero and must not disturb the other lights: 0.25 ambient
    // plus 1 from the point light gives 1.25.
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
    // With light 1 straight above this is colour * (1 + specularMultiplier * RdotV^exponent).
    Color expected;
};

// The highlight is added to the diffuse part and scaled by the surface colour. With exponent 0 the
// power is 1 even where RdotV is 0, so a multiplier of 0.5 gives 1.5. A light behind or in the
// tangent plane must still give black, so the highlight depends on the surface being lit at all.
TEST_F(ShadingSceneTest, PhongHighlight) {
    const Vector down(0, 0, -1);
    // Cos 45 degrees squared is 0.5, so exponent 2 gives 1 + 0.5 = 1.5.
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

// ---------------------------------------------------------------------------
// Reflection

class ShadingReflectionTest : public ShadingSceneTest {
  protected:
    // Goes through setProperty instead of assigning the field, because setProperty also derives
    // `strength`, which sets the width of the cone. The text is handed over in a writable local
    // buffer.
    Reflection* glossy(const char* glossiness) {
        Reflection* refl = addShader(new Reflection);
        char value[64];
        snprintf(value, sizeof(value), "%s", glossiness);
        EXPECT_TRUE(refl->setProperty(parser, "glossiness", value));
        return refl;
    }
    // Shades the origin from straight above, so the mirror direction is straight back up along the
    // normal.
    Color shadeStraightDown(Shader* shader) {
        IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
        return shader->computeColor(rayAlong(Vector(0, 0, -1)), info, testCtx);
    }
    DefaultSceneParser parser;
};

TEST_F(ShadingReflectionTest, MirrorReflectsAndFiltersByColour) {
    // With the direction as colour, the shaded result directly shows where the reflected ray went.
    // (1, 0, -1) normalized is reflected to (0.707, 0, 0.707), and a red filter keeps only the
    // first component.
    setEnvironment(new ScriptedEnvironment);  // colour = escaping direction
    // Lets the ray through to the environment and only records where it started.
    WallZ* probe = addGeometryNode(new WallZ(0, true));
    struct {
        const char* name;
        Vector rayDir;
        bool redOnly;
        Color expected;
    } cases[] = {
        {"default colour", Vector(1, 0, -1), false, Color(float(M_SQRT1_2), 0, float(M_SQRT1_2))},
        {"red filter", Vector(1, 0, -1), true, Color(float(M_SQRT1_2), 0, 0)},
        {"from the back side", Vector(0, 1, 1), false, Color(0, float(M_SQRT1_2), -float(M_SQRT1_2))},
    };
    for (const auto& tc : cases) {
        Reflection* mirror = addShader(new Reflection);
        if (tc.redOnly) mirror->color = Color(1, 0, 0);
        // A hit point away from the origin lets the checks below tell a ray that starts at the hit
        // from one that starts at zero.
        IntersectionInfo info = hitAt(Vector(2, 3, 0), Vector(0, 0, 1));
        expectColorNear(mirror->computeColor(rayAlong(tc.rayDir), info, testCtx), tc.expected, 1e-6f, tc.name);
        // The reflected ray leaves 1e-6 along the normal turned to the viewer.
        double side = tc.rayDir.z < 0 ? 1 : -1;
        EXPECT_NEAR(probe->lastRay.start.x, 2, 1e-12) << tc.name;
        EXPECT_NEAR(probe->lastRay.start.y, 3, 1e-12) << tc.name;
        EXPECT_NEAR(probe->lastRay.start.z, side * 1e-6, 1e-15) << tc.name;
    }
}

TEST_F(ShadingReflectionTest, ReflectedRayRaisesOnlyTheReflectionLevel) {
    ScriptedEnvironment* env = setEnvironment(new ScriptedEnvironment);
    env->script = {Color(1, 1, 1)};
    Reflection* mirror = addShader(new Reflection);
    IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
    Ray ray = rayAlong(Vector(0, 0, -1));
    // The reflected ray gets level 3, which is traced at a limit of 3 and dropped at a limit of 2,
    // so the limit itself is still allowed.
    ray.reflectionLevel = 2;
    // Already at its own limit. If reflection raised this level as well, the first result would be
    // black.
    ray.refractionLevel = 3;
    scene.settings.maxReflectionLevel = 3;
    scene.settings.maxRefractionLevel = 3;
    expectColorEq(mirror->computeColor(ray, info, testCtx), Color(1, 1, 1), "level 3 is still traced");
    scene.settings.maxReflectionLevel = 2;
    expectColorEq(mirror->computeColor(ray, info, testCtx), Color(0, 0, 0), "level 3 beyond a limit of 2");
    // The ray beyond the limit is never traced, so it does not even reach the environment.
    EXPECT_EQ(env->calls, 1);
}

// The strength is tan((1 - glossiness) * pi / 2): 0.5 gives tan(45 degrees) = 1, and 1 gives 0, a
// perfect mirror. Text after the number is ignored, and values below 0 are accepted and not
// clamped.
TEST_F(ShadingReflectionTest, GlossinessProperty) {
    struct {
        const char* value;
        double glossiness, strength;
    } cases[] = {
        {"1", 1, 0},
        {"0.5", 0.5, 1},
        {"0.75 trailing words", 0.75, std::tan(0.125 * M_PI)},
        {"-1", -1, std::tan(M_PI)},
    };
    for (const auto& tc : cases) {
        Reflection* r = glossy(tc.value);
        EXPECT_DOUBLE_EQ(r->glossiness, tc.glossiness) << tc.value;
        EXPECT_NEAR(r->strength, tc.strength, 1e-12) << tc.value;
    }
    for (const char* bad : {"abc", "", "  "}) {
        Reflection refl;
        char value[16];
        snprintf(value, sizeof(value), "%s", bad);
        try {
            refl.setProperty(parser, "glossiness", value);
            // Reached only when setProperty did not throw.
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const SyntaxError& e) {
            EXPECT_STREQ(e.msg, "Invalid double value");
        }
        // A rejected value leaves the default of 1 in place, so nothing may be stored before the
        // text has been parsed.
        EXPECT_EQ(refl.glossiness, 1);
    }
    Reflection refl;
    char value[] = "0.5";
    // A false result means that the property is not handled here, which is different from the
    // SyntaxError for a bad value. Names are matched with their case, and "color" is not read by
    // this method.
    EXPECT_FALSE(refl.setProperty(parser, "Glossiness", value));
    EXPECT_FALSE(refl.setProperty(parser, "color", value));
}

// The running mean is compared with the previous check's mean every CHECK_SAMPLES rays, and
// sampling stops once they are close enough. The first check has nothing to compare with, so a
// constant colour needs two checks of 8, or 16 rays. A difference of 0 does not count as below a
// threshold of 0, so that case uses all 35.
TEST_F(ShadingReflectionTest, GlossyRayCounts) {
    const Color grey(0.5f, 0.5f, 0.5f);
    std::vector<Color> zerosOnesHalf(8, Color(0, 0, 0));
    // Eight black, then eight white, then grey for good. The first two checks see different means,
    // and grey leaves the mean of 0.5 unchanged.
    zerosOnesHalf.insert(zerosOnesHalf.end(), 8, Color(1, 1, 1));
    zerosOnesHalf.push_back(grey);
    struct {
        const char* name;
        const char* glossiness;
        int samples, check;
        float threshold;
        std::vector<Color> script;  // empty: every ray sees a new colour
        int expectedRays;
    } cases[] = {
        {"settled after the second check", "0.9", 35, 8, 0.07f, {grey}, 16},
        {"never settles", "0.9", 35, 8, 0.07f, {}, 35},
        {"glossiness 1 is a mirror", "1", 35, 8, 0.07f, {grey}, 1},
        {"just above 0.999 is a mirror", "0.9995", 35, 8, 0.07f, {grey}, 1},
        {"threshold 0 never settles", "0.9", 35, 8, 0, {grey}, 35},
        // Averages 0 after 8, 0.5 after 16 and 24: settles at the third check.
        {"check compares with the previous check", "0.9", 35, 8, 0.07f, zerosOnesHalf, 24},
        {"CHECK_SAMPLES 0 disables the check", "0.9", 35, 0, 0.07f, {grey}, 35},
        {"negative CHECK_SAMPLES disables the check", "0.9", 35, -4, 0.07f, {grey}, 35},
        {"GLOSSINESS_SAMPLES 0 traces nothing", "0.9", 0, 8, 0.07f, {grey}, 0},
        {"negative GLOSSINESS_SAMPLES traces nothing", "0.9", -3, 8, 0.07f, {grey}, 0},
    };
    for (const auto& tc : cases) {
        scene.clear();
        // Written after scene.clear(), which would otherwise put the defaults back.
        scene.settings.GLOSSINESS_SAMPLES = tc.samples;
        scene.settings.CHECK_SAMPLES = tc.check;
        scene.settings.GLOSSY_THRESHOLD = tc.threshold;
        int calls = 0;
        // The two environments count their calls in separate classes, so each branch reads its own
        // counter.
        if (tc.script.empty()) {
            RisingEnvironment* env = setEnvironment(new RisingEnvironment);
            shadeStraightDown(glossy(tc.glossiness));
            calls = env->calls;
        } else {
            ScriptedEnvironment* env = setEnvironment(new ScriptedEnvironment);
            env->script = tc.script;
            Color c = shadeStraightDown(glossy(tc.glossiness));
            calls = env->calls;
            // With no rays there is no mean to form; the result must be exactly black and not 0 /
            // 0.
            if (tc.expectedRays == 0) expectColorEq(c, Color(0, 0, 0), tc.name);
        }
        EXPECT_EQ(calls, tc.expectedRays) << tc.name;
    }
}

TEST_F(ShadingReflectionTest, GlossyAverageAndRandomDraws) {
    // Without a check, every iteration draws two numbers, angle first.
    scene.settings.CHECK_SAMPLES = 1000;
    // Far fewer than the check interval, so no check can end the loop early and all five colours
    // are used.
    scene.settings.GLOSSINESS_SAMPLES = 5;
    ScriptedEnvironment* env = setEnvironment(new ScriptedEnvironment);
    // Each channel adds up to 4, so the mean is 0.8. The filter is applied afterwards: 0.8 * (1,
    // 0.5, 0.25) = (0.8, 0.4, 0.2).
    env->script = {Color(1, 0, 0), Color(0, 1, 0), Color(0, 0, 1), Color(1, 1, 1), Color(2, 2, 2)};
    Reflection* refl = glossy("0.8");
    refl->color = Color(1, 0.5f, 0.25f);
    Color c = shadeStraightDown(refl);
    expectColorNear(c, Color(0.8f, 0.4f, 0.2f), 1e-6f, "mean of five, filtered");
    int nextDraw = randomInt15();
    // Five iterations of two draws each. A change in the number of draws would shift every later
    // random value of an image.
    EXPECT_EQ(nextDraw, drawAfter(10));
}

TEST_F(ShadingReflectionTest, GlossyReflectionsIntoTheSurfaceAreDroppedButCounted) {
    // A ray along the surface: about half the perturbed mirror directions
    // would enter it. Those iterations trace nothing but still count.
    scene.settings.CHECK_SAMPLES = 1000;
    ScriptedEnvironment* env = setEnvironment(new ScriptedEnvironment);
    env->script = {Color(0.5f, 0.5f, 0.5f)};
    // So low a glossiness opens the cone very wide, so many directions around a grazing mirror ray
    // point below the surface.
    Reflection* refl = glossy("0.01");
    IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
    Color c = refl->computeColor(Ray(Vector(-1, 0, 0), Vector(1, 0, 0)), info, testCtx);
    EXPECT_GT(env->calls, 0);
    // At the default of 35 samples, fewer calls show that some iterations traced nothing, and the
    // check above shows that not all were dropped.
    EXPECT_LT(env->calls, 35);
    // Dividing by all 35 iterations would darken the result; dividing by the traced rays keeps the
    // full 0.5.
    expectColorNear(c, Color(0.5f, 0.5f, 0.5f), 1e-6f, "mean of the traced rays only");
    int nextDraw = randomInt15();
    // A dropped iteration still uses its two draws, so the total is 35 * 2 whatever the geometry.
    EXPECT_EQ(nextDraw, drawAfter(70));
}

TEST_F(ShadingReflectionTest, GlossyRaysLeaveOnTheViewersSide) {
    // Hit from behind the stored normal: the rays start 1e-6 toward the
    // viewer and all head back that way.
    ScriptedEnvironment* env = setEnvironment(new ScriptedEnvironment);
    // A constant colour lets the average settle, so shading stops at 16 rays.
    env->script = {Color(1, 1, 1)};
    WallZ* probe = addGeometryNode(new WallZ(0, true));
    Reflection* refl = glossy("0.9");
    IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
    refl->computeColor(Ray(Vector(0, 0, -10), Vector(0, 0, 1)), info, testCtx);
    ASSERT_EQ(env->calls, 16);
    // Each ray passes the probe once before it escapes, so both counters must agree.
    EXPECT_EQ(probe->calls, 16);
    EXPECT_NEAR(probe->lastRay.start.z, -1e-6, 1e-15);
    // Glossiness 0.9 allows a tilt of up to 18 degrees from straight down. Cos 18 degrees is about
    // 0.951, so each z lies below -0.9 with some margin.
    for (const Vector& dir : env->dirs) EXPECT_LT(dir.z, -0.9);
}

TEST_F(ShadingReflectionTest, GlossyDirectionsFillAConeAroundTheMirrorRay) {
    // Every reflected ray lies within 2 atan(strength) of the mirror ray, the
    // cone is filled out to its rim, and the spread is the same across both
    // tangent directions, whichever axis dominates the normal.
    struct {
        Vector normal;
        const char* glossiness;
    } cases[] = {
        {Vector(0, 0, 1), "0.9"},
        {Vector(1, 0, 0), "0.9"},
        {Vector(0, -1, 0), "0.95"},
        {normalized(Vector(1, 2, 3)), "0.8"},
    };
    for (const auto& tc : cases) {
        scene.clear();
        scene.settings.CHECK_SAMPLES = 1000;
        // Enough rays to reach close to the rim and to make the two tangent spreads comparable.
        scene.settings.GLOSSINESS_SAMPLES = 400;
        // No script is set; the directions recorded in `dirs` are what the test reads, and the
        // colours do not matter.
        ScriptedEnvironment* env = setEnvironment(new ScriptedEnvironment);
        Reflection* refl = glossy(tc.glossiness);
        // As the strength is tan((1 - glossiness) * pi / 2), this equals (1 - glossiness) * pi: 18
        // degrees for 0.9 and 36 degrees for 0.8.
        const double maxTilt = 2 * std::atan(refl->strength);
        IntersectionInfo info = hitAt(Vector(0, 0, 0), tc.normal);
        refl->computeColor(Ray(tc.normal * 10, -tc.normal), info, testCtx);  // mirror ray: the normal
        ASSERT_EQ(env->dirs.size(), 400u);

        // Two unit tangents at right angles to measure the spread along. The fixed vector must not
        // be parallel to any normal in the table, or the cross product would be zero.
        Vector a = normalized(cross(tc.normal, Vector(0.3, 0.5, 0.7)));
        Vector b = cross(tc.normal, a);
        double widest = 0, spreadA = 0, spreadB = 0;
        for (const Vector& dir : env->dirs) {
            // Rounding can push the dot product just above 1, where acos would return NaN.
            double tilt = std::acos(std::min(1.0, dot(dir, tc.normal)));
            EXPECT_LE(tilt, maxTilt + 1e-6) << tc.glossiness;
            widest = std::max(widest, tilt);
            spreadA += std::fabs(dot(dir, a));
            spreadB += std::fabs(dot(dir, b));
        }
        // Without a lower bound, a cone far too narrow, even a plain mirror, would pass the check
        // above.
        EXPECT_GT(widest, 0.85 * maxTilt) << tc.glossiness;
        // Equal spread in both directions means the cone is round; an ellipse would move the ratio
        // away from 1.
        EXPECT_NEAR(spreadA / spreadB, 1.0, 0.2) << tc.glossiness;
    }
}

// ---------------------------------------------------------------------------
// Refraction

TEST_F(ShadingSceneTest, RefractionBendsOrStops) {
    // Sine and cosine of 30 degrees. Sin 45 and cos 45 are equal, so one constant serves both
    // there.
    const double s30 = 0.5, c30 = std::sqrt(0.75);
    const double s45 = M_SQRT1_2;
    // The sine of the angle is divided by the index on entry and multiplied by it on exit: 0.5 *
    // 1.5 = 0.75 when leaving at 30 degrees. For 1.5 the limit of total reflection is asin(1 /
    // 1.5), about 41.8 degrees, so the cases at 41.5 and 42 degrees lie just on either side of it.
    struct {
        const char* name;
        float ior;
        Vector rayDir;  // normal (0, 0, 1) at the origin
        bool black;
        Vector expectedDir;
    } cases[] = {
        {"ior 1 head-on", 1, Vector(0, 0, -1), false, Vector(0, 0, -1)},
        {"ior 1 oblique", 1, Vector(s30, 0, -c30), false, Vector(s30, 0, -c30)},
        {"entering glass at 45 degrees", 1.5f, Vector(s45, 0, -s45), false,
         Vector(s45 / 1.5, 0, -std::sqrt(1 - 0.5 / 2.25))},
        {"leaving glass at 30 degrees", 1.5f, Vector(s30, 0, c30), false, Vector(0.75, 0, std::sqrt(1 - 0.5625))},
        {"leaving glass at 45 degrees: total internal reflection", 1.5f, Vector(s45, 0, s45), true, Vector(0, 0, 0)},
        {"leaving glass at 42 degrees", 1.5f, Vector(std::sin(0.733), 0, std::cos(0.733)), true, Vector(0, 0, 0)},
        {"leaving glass at 41.5 degrees", 1.5f, Vector(std::sin(0.7243), 0, std::cos(0.7243)), false,
         Vector(1.5 * std::sin(0.7243), 0, std::sqrt(1 - 2.25 * std::sin(0.7243) * std::sin(0.7243)))},
    };
    for (const auto& tc : cases) {
        scene.clear();
        ScriptedEnvironment* env = setEnvironment(new ScriptedEnvironment);
        env->script = {Color(0.25f, 0.5f, 0.75f)};
        WallZ* probe = addGeometryNode(new WallZ(0, true));
        Refraction* refr = addShader(new Refraction);
        refr->ior = tc.ior;
        // A strong red that must leave the result unchanged; the environment's colour is expected
        // to come through exactly.
        refr->color = Color(1, 0, 0);  // no tint
        IntersectionInfo info = hitAt(Vector(1, 2, 0), Vector(0, 0, 1));
        // The ray starts one unit before the hit point. The sign of its z decides whether it
        // enters or leaves, since the normal is fixed at +z.
        Color c = refr->computeColor(Ray(Vector(1, 2, 0) - tc.rayDir, tc.rayDir), info, testCtx);
        if (tc.black) {
            expectColorEq(c, Color(0, 0, 0), tc.name);
            // Black alone could also come from a ray that found nothing bright; zero calls show
            // that no ray was traced.
            EXPECT_EQ(env->calls, 0) << tc.name << ": no reflected ray instead";
            continue;
        }
        expectColorEq(c, Color(0.25f, 0.5f, 0.75f), tc.name);
        // The new ray starts 1e-6 onward along the incoming direction.
        Vector expectedStart = Vector(1, 2, 0) + tc.rayDir * 1e-6;
        // The offset follows the incoming ray and not the normal, so an oblique ray shifts in x as
        // well.
        EXPECT_NEAR(probe->lastRay.start.x, expectedStart.x, 1e-12) << tc.name;
        EXPECT_NEAR(probe->lastRay.start.z, expectedStart.z, 1e-15) << tc.name;
        EXPECT_NEAR(probe->lastRay.dir.x, tc.expectedDir.x, 1e-6) << tc.name;
        EXPECT_NEAR(probe->lastRay.dir.y, tc.expectedDir.y, 1e-6) << tc.name;
        EXPECT_NEAR(probe->lastRay.dir.z, tc.expectedDir.z, 1e-6) << tc.name;
    }
}

TEST_F(ShadingSceneTest, RefractedRayRaisesOnlyTheRefractionLevel) {
    ScriptedEnvironment* env = setEnvironment(new ScriptedEnvironment);
    env->script = {Color(1, 1, 1)};
    Refraction* refr = addShader(new Refraction);
    IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
    Ray ray = rayAlong(Vector(0, 0, -1));
    // Already at its limit, so a refraction that also raised the reflection level would come out
    // black.
    ray.reflectionLevel = 3;
    ray.refractionLevel = 1;
    scene.settings.maxReflectionLevel = 3;
    scene.settings.maxRefractionLevel = 2;
    expectColorEq(refr->computeColor(ray, info, testCtx), Color(1, 1, 1), "refraction level 2 is traced");
    scene.settings.maxRefractionLevel = 1;
    expectColorEq(refr->computeColor(ray, info, testCtx), Color(0, 0, 0), "beyond the refraction limit");
    // Only the first shading traced a ray; the second stopped at the limit.
    EXPECT_EQ(env->calls, 1);
}

// ---------------------------------------------------------------------------
// Layered

TEST_F(ShadingSceneTest, LayeredBlending) {
    // Fixed colours in which each channel differs between A and B, so mixed-up channels or layers
    // would show.
    Shader* a = addShader(new ConstShader("A", Color(1, 0.5f, 0.25f)));
    Shader* b = addShader(new ConstShader("B", Color(0, 1, 2)));
    IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
    Ray ray = rayAlong(Vector(0, 0, -1));
    struct LayerSetup {
        Shader* shader;
        Color blend;
    };
    // Blending starts from black and goes in the order of adding, each channel as below * (1 -
    // opacity) + layer * opacity. For B at 0.25 over A the green channel is 0.5 * 0.75 + 1 * 0.25
    // = 0.625. An opacity of 2 gives 2 * B - A, hence -1 in red.
    struct {
        const char* name;
        std::vector<LayerSetup> layers;
        Color expected;
    } cases[] = {
        {"no layers", {}, Color(0, 0, 0)},
        {"one opaque layer", {{a, Color(1, 1, 1)}}, Color(1, 0.5f, 0.25f)},
        {"one half-opaque layer over black", {{a, Color(0.5f, 0.5f, 0.5f)}}, Color(0.5f, 0.25f, 0.125f)},
        {"B at 0.25 over A", {{a, Color(1, 1, 1)}, {b, Color(0.25f, 0.25f, 0.25f)}},
         Color(0.75f, 0.625f, 0.6875f)},
        {"opacity per channel", {{a, Color(1, 1, 1)}, {b, Color(1, 0, 0.5f)}}, Color(0, 0.5f, 1.125f)},
        {"opacity above 1 is not clamped", {{a, Color(1, 1, 1)}, {b, Color(2, 2, 2)}}, Color(-1, 1.5f, 3.75f)},
    };
    for (const auto& tc : cases) {
        // Kept on the stack and never added to the scene, because it is only called directly.
        Layered layered;
        for (const LayerSetup& layer : tc.layers) layered.addLayer(layer.shader, layer.blend, nullptr);
        expectColorNear(layered.computeColor(ray, info, testCtx), tc.expected, 1e-6f, tc.name);
    }
}

TEST_F(ShadingSceneTest, LayeredBlendTextureIsReadBeforeTheLayerShader) {
    Shader* a = addShader(new ConstShader("A", Color(1, 1, 1)));
    Shader* b = addShader(new ConstShader("B", Color(0, 0, 0)));
    Texture* tex = addTexture(new ConstTexture(Color(0.25f, 0.5f, 1)));
    Layered layered;
    layered.addLayer(a, Color(1, 1, 1), nullptr);
    // The fixed opacity of 0 would leave A's white untouched, so the darker result proves that the
    // texture was used: 1 - 0.25, 1 - 0.5 and 1 - 1.
    layered.addLayer(b, Color(0, 0, 0), tex);  // the texture replaces the fixed opacity
    IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
    expectColorNear(layered.computeColor(rayAlong(Vector(0, 0, -1)), info, testCtx), Color(0.75f, 0.5f, 0), 1e-6f,
                    "blend");
    // The first layer has no texture and leaves only its shader entry.
    EXPECT_EQ(callLog, (std::vector<std::string>{"shader A", "texture", "shader B"}));
}

// The "layer" lines, read against a scene with shaders "base" and "top", a
// layered shader "self" and a texture "fres".
class ShadingLayerLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The parser looks up shader and texture names in this scene, so the tests stay
        // independent of the global one.
        parser.s = &local;
        base = add(new Flat, "base");
        top = add(new Phong, "top");
        self = add(new Layered, "self");
        fres = new Fresnel;
        strcpy(fres->name, "fres");
        local.textures.push_back(fres);
    }
    // The name is copied into the shader and the pointer stored in the scene, from where the
    // parser can find it by name.
    template <class T>
    T* add(T* shader, const char* name) {
        strcpy(shader->name, name);
        local.shaders.push_back(shader);
        return shader;
    }
    // Returns the SyntaxError message, or "" when the line was accepted.
    std::string layer(Layered& target, const char* text) {
        // setProperty gets a writable copy. Text longer than MAX_LINE_LENGTH would be cut off by
        // snprintf.
        char value[MAX_LINE_LENGTH + 1];
        snprintf(value, sizeof(value), "%s", text);
        try {
            // A rejected line throws before the expectation is evaluated, so this only catches a
            // "layer" line that is not recognized as a property.
            EXPECT_TRUE(target.setProperty(parser, "layer", value)) << text;
        } catch (const SyntaxError& e) {
            return e.msg;
        }
        return "";
    }

    // Declared before the parser, so it is destroyed after it and the parser's pointer to it stays
    // valid for the parser's lifetime.
    Scene local;
    DefaultSceneParser parser;
    Shader *base, *top;
    Layered* self;
    Texture* fres;
};

// The colour may be written with or without parentheses, extra blanks and tabs are allowed around
// the commas, and NULL in place of a texture means none.
TEST_F(ShadingLayerLineTest, AcceptedLines) {
    struct {
        const char* line;
        Shader* shader;
        Color blend;
        bool withTexture;
    } cases[] = {
        {"base, (1, 1, 1)", base, Color(1, 1, 1), false},
        {"top, (0.5, 0.25, 2), fres", top, Color(0.5f, 0.25f, 2), true},
        {"base, (1,1,1), NULL", base, Color(1, 1, 1), false},
        {"base, 0.1 0.2 0.3, fres", base, Color(0.1f, 0.2f, 0.3f), true},
        {"top,\t(0.125 , 0.5 , 1) ,  fres", top, Color(0.125f, 0.5f, 1), true},
    };
    for (const auto& tc : cases) {
        // A fresh shader per line, so the parsed layer is always at index 0.
        Layered layered;
        EXPECT_EQ(layer(layered, tc.line), "") << tc.line;
        // ASSERT, because the lines below read layer 0.
        ASSERT_EQ(layered.nrLayers, 1) << tc.line;
        EXPECT_EQ(layered.layers[0].shader, tc.shader) << tc.line;
        expectColorEq(layered.layers[0].blend, tc.blend, tc.line);
        EXPECT_EQ(layered.layers[0].blendTex, tc.withTexture ? fres : nullptr) << tc.line;
    }
}

// A blank is needed after the comma that follows the shader name, so "base,(1,1,1)" is malformed.
// In an unparenthesized colour with no texture after it, the last number is taken for the texture
// name, which explains the message for "base, 1 1 1".
TEST_F(ShadingLayerLineTest, RejectedLines) {
    const std::string malformed = "Expected a line like `layer <shader>, <color>[, <texture>]'";
    struct {
        const char* line;
        std::string message;
    } cases[] = {
        {"base, 1 1 1", "No such texture: 1"},
        {"base,(1,1,1)", malformed},
        {"base", malformed},
        {"(1,1,1)", malformed},
        {"nosuch, (1, 1, 1)", "No such shader: nosuch"},
        {"base, (1, 1, 1), nosuch", "No such texture: nosuch"},
        {"base, (1, 1)", "Expected three double values"},
        {"base, (1, x, 1)", "Expected three double values"},
        {"self, (1, 1, 1)", "Layered shader cannot contain itself: self"},
        // The line's own errors come before the self-containment check.
        {"self, (1, 1, 1), nosuch", "No such texture: nosuch"},
        {"self, (1, 1)", "Expected three double values"},
        {"self, (1, 1, 1), fres", "Layered shader cannot contain itself: self"},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(layer(*self, tc.line), tc.message) << tc.line;
        // A rejected line must leave the layer list untouched. The same shader is used for all
        // cases, so one wrongly added layer would fail every case after it.
        EXPECT_EQ(self->nrLayers, 0) << tc.line;
    }
    char value[] = "base, (1, 1, 1)";
    // The property name has to match in full; another name is declined with false and no
    // exception.
    EXPECT_FALSE(self->setProperty(parser, "layers", value));
    EXPECT_EQ(self->nrLayers, 0);
}

TEST_F(ShadingLayerLineTest, LayerLeadingBackThroughAnotherLayeredShader) {
    Layered* outer = add(new Layered, "outer");
    Layered* middle = add(new Layered, "middle");
    middle->addLayer(base, Color(1, 1, 1), nullptr);
    // addLayer takes the pointer directly, which lets the test prepare middle -> outer without
    // going through a "layer" line.
    middle->addLayer(outer, Color(1, 1, 1), nullptr);
    // Accepting this would close the loop outer -> middle -> outer, and shading would call itself
    // without end.
    EXPECT_EQ(layer(*outer, "middle, (1, 1, 1)"), "Layered shader cannot contain itself: outer");
    EXPECT_EQ(outer->nrLayers, 0);
    EXPECT_EQ(layer(*self, "middle, (1, 1, 1)"), "") << "middle does not lead to self";
    // a->reachedFrom(b) asks whether following the layers from b arrives at a. self holds middle
    // since the line above, and middle holds outer.
    EXPECT_TRUE(outer->reachedFrom(self)) << "self -> middle -> outer";
    EXPECT_FALSE(self->reachedFrom(base));
}

// Each level layers the one below twice: the figures double per level, and
// the containment check still visits each shader once (a walk of every path
// would take 2^60 steps here).
TEST_F(ShadingLayerLineTest, SharedSubShadersAreVisitedOnce) {
    Shader* below = base;
    for (int level = 1; level <= 60; level++) {
        // The repeated name does no harm, because these layers are linked by pointer and never
        // looked up.
        Layered* l = add(new Layered, "shared");
        l->addLayer(below, Color(0.5f, 0.5f, 0.5f), nullptr);
        l->addLayer(below, Color(0.5f, 0.5f, 0.5f), nullptr);
        // The plain base shader counts as depth 0. Levels above 32 can be built here because the
        // limits are applied to "layer" lines and not by addLayer.
        EXPECT_EQ(l->nestingDepth(), level);
        if (level <= 12) {
            // A level costs 1 for itself plus twice the one below: 3, 7, 15 and so on, or 2^(level
            // + 1) - 1. Level 12 gives 8191; level 13 would give 16383, beyond the limit of 10000,
            // where the count no longer follows the formula.
            EXPECT_EQ(l->evaluations(), (2LL << level) - 1) << level;
        }
        below = l;
    }
    // Evaluations stop counting just above the limit instead of overflowing.
    EXPECT_EQ(static_cast<Layered*>(below)->evaluations(), Layered::MAX_EVALUATIONS + 1);
    EXPECT_FALSE(self->reachedFrom(below));
    // The walk counts its starting shader, which is how a layer that names its own shader is
    // noticed.
    EXPECT_TRUE(static_cast<Layered*>(below)->reachedFrom(below));
}

TEST_F(ShadingLayerLineTest, NestingDepthAndCostLimits) {
    // A chain of 32 levels is accepted, a 33rd level is not.
    for (int level = 1; level <= Layered::MAX_NESTING_DEPTH; level++) {
        // The temporary string lives until the end of the statement, which is long enough because
        // add copies the name.
        Layered* l = add(new Layered, ("chain" + std::to_string(level)).c_str());
        ASSERT_EQ(layer(*l, ((level == 1 ? std::string("base") : "chain" + std::to_string(level - 1)) +
                             ", (1, 1, 1)").c_str()),
                  "")
            << level;
    }
    Layered* tooDeep = add(new Layered, "tooDeep");
    EXPECT_EQ(layer(*tooDeep, "chain32, (1, 1, 1)"), "Layered shaders nested too deeply (at most 32 levels)");
    EXPECT_EQ(tooDeep->nrLayers, 0);
    // The refused line left the shader usable, and on top of chain31 it comes to exactly 32
    // levels.
    EXPECT_EQ(layer(*tooDeep, "chain31, (1, 1, 1)"), "");

    // Exactly 10000 evaluations per hit are accepted; one more is not.
    Layered* a = add(new Layered, "a");
    // ASSERT in these loops stops the test at the first refused line, since the totals below would
    // be meaningless after it.
    for (int i = 0; i < 31; i++) ASSERT_EQ(layer(*a, "base, (1, 1, 1)"), "");
    Layered* b = add(new Layered, "b");
    for (int i = 0; i < 31; i++) ASSERT_EQ(layer(*b, "a, (1, 1, 1)"), "");
    // a costs 1 + 31 * 1 = 32, and b costs 1 + 31 * 32 = 993.
    ASSERT_EQ(a->evaluations(), 32);
    ASSERT_EQ(b->evaluations(), 993);
    Layered* c = add(new Layered, "c");
    for (int i = 0; i < 10; i++) ASSERT_EQ(layer(*c, "b, (1, 1, 1)"), "");
    for (int i = 0; i < 2; i++) ASSERT_EQ(layer(*c, "a, (1, 1, 1)"), "");
    for (int i = 0; i < 5; i++) ASSERT_EQ(layer(*c, "base, (1, 1, 1)"), "");
    // 1 for c itself, 10 * 993 for b, 2 * 32 for a and 5 for base: 1 + 9930 + 64 + 5 = 10000.
    EXPECT_EQ(c->evaluations(), 10000);
    EXPECT_EQ(layer(*c, "base, (1, 1, 1)"), "Layered shader too costly (more than 10000 shader evaluations per hit)");
    // 10 + 2 + 5 layers, well below 32, so it was the cost limit and not the layer count that
    // refused the last line.
    EXPECT_EQ(c->nrLayers, 17);
    EXPECT_EQ(c->evaluations(), 10000);
}

// 32 plain layers cost only 33 evaluations at depth 1, so no other limit can come first.
TEST_F(ShadingLayerLineTest, AtMost32Layers) {
    for (int i = 0; i < Layered::MAX_LAYERS; i++) ASSERT_EQ(layer(*self, "base, (1, 1, 1)"), "") << i;
    EXPECT_EQ(layer(*self, "base, (1, 1, 1)"), "Too many layers (at most 32)");
    EXPECT_EQ(self->nrLayers, Layered::MAX_LAYERS);
}

// ---------------------------------------------------------------------------
// Scene files

class ShadingSceneFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array. Each
        // test gets its own directory, and parallel runs do not meet.
        char dirTemplate[] = "/tmp/quorin_shading_XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
    }
    void TearDown() override {
        // The file goes first, because rmdir only removes an empty directory.
        remove(path.c_str());
        rmdir(dir.c_str());
    }
    // Parses `text` into `local`; stderr is returned through `errors`.
    bool parse(const std::string& text, std::string& errors) {
        path = dir + "/scene.quorin";
        FILE* f = fopen(path.c_str(), "w");
        if (!f) return false;
        fputs(text.c_str(), f);
        // Closing flushes the text to disk before the parser opens the file.
        fclose(f);
        DefaultSceneParser parser;
        // Capturing wraps the parse call alone, so `errors` holds nothing but what the parser
        // printed. `local` is not cleared here; a test that parses more than once has to do that
        // itself.
        testing::internal::CaptureStderr();
        bool ok = parser.parse(path.c_str(), &local);
        errors = testing::internal::GetCapturedStderr();
        return ok;
    }

    std::string dir, path;
    Scene local;
};

TEST_F(ShadingSceneFileTest, ShaderPropertiesAreRegistered) {
    std::string errors;
    // Each shader and texture is defined before the line that refers to it by name.
    ASSERT_TRUE(parse("Checker chk {\n col1 1 0 0\n col2 (0, 1, 0)\n size 2.5\n}\n"
                      "Phong ph {\n color 1 0.5 0\n texture chk\n exponent 5\n specularMultiplier 0.25\n}\n"
                      "Refraction glass {\n ior 1.5\n color 0 0 1\n}\n"
                      "Reflection gl {\n glossiness 0.5\n color 0.5 0.5 0.5\n}\n"
                      "Layered lay {\n layer ph, (1, 1, 1)\n layer glass, (0.5, 0.5, 0.5), NULL\n}\n"
                      "Camera {\n}\n",
                      errors));
    EXPECT_EQ(errors, "");
    // The checker is stored with the textures, so four shaders remain, in the order of the file.
    ASSERT_EQ(local.shaders.size(), 4u);
    // dynamic_cast gives null for an unexpected type, and the ASSERT below stops the test before
    // such a pointer is used.
    Phong* ph = dynamic_cast<Phong*>(local.shaders[0]);
    Refraction* glass = dynamic_cast<Refraction*>(local.shaders[1]);
    Reflection* gl = dynamic_cast<Reflection*>(local.shaders[2]);
    Layered* lay = dynamic_cast<Layered*>(local.shaders[3]);
    ASSERT_TRUE(ph && glass && gl && lay);
    expectColorEq(ph->color, Color(1, 0.5f, 0), "phong colour");
    EXPECT_EQ(ph->texture, local.textures[0]);
    EXPECT_EQ(ph->exponent, 5);
    EXPECT_EQ(ph->specularMultiplier, 0.25f);
    EXPECT_EQ(glass->ior, 1.5f);
    expectColorEq(glass->color, Color(0, 0, 1), "refraction colour");
    EXPECT_EQ(gl->glossiness, 0.5);
    // Reading glossiness from a file also derives the strength: tan(45 degrees) = 1.
    EXPECT_NEAR(gl->strength, 1, 1e-12);
    ASSERT_EQ(lay->nrLayers, 2);
    EXPECT_EQ(lay->layers[1].shader, glass);
    // The word NULL in the file gives a null pointer and not a failed lookup.
    EXPECT_EQ(lay->layers[1].blendTex, nullptr);
}

TEST_F(ShadingSceneFileTest, SyntaxErrorsOfShaderLinesStopTheParse) {
    struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"Flat base {\n}\nLayered lay {\n layer base, (1, 1, 1)\n\n layer lay, (1, 1, 1)\n}\n",
         "Syntax error on line 6: Layered shader cannot contain itself: lay\n"},
        {"Reflection r {\n glossiness abc\n}\n", "Syntax error on line 2: Invalid double value\n"},
        {"Flat base {\n}\nLayered lay {\n layer base,(1,1,1)\n}\n",
         "Syntax error on line 4: Expected a line like `layer <shader>, <color>[, <texture>]'\n"},
    };
    for (const auto& tc : cases) {
        // Removes what the previous case had defined before it failed, including its shader
        // "base", which a later case defines again.
        local.clear();
        std::string errors;
        EXPECT_FALSE(parse(tc.text, errors)) << tc.text;
        // Compares everything printed, including the line end, so a second message would fail as
        // well.
        EXPECT_EQ(errors, tc.message);
    }
}

}  // namespace
