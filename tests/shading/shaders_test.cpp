// The plain shaders that trace further: mirror and glossy reflection and
// refraction, the bounce limits they keep, and the shader lines of a scene
// file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/element_classes.h"
#include "scene/scene.h"
#include "scene/scene_parser.h"
#include "shading/layered.h"
#include "shading/shaders.h"
#include "shading/shading_test_support.h"
#include "support/temp_dir.h"

namespace {

using namespace shadingtest;

// ---------------------------------------------------------------------------
// Reflection

class ReflectionTest : public ShadingSceneTest {
  protected:
    // Goes through setProperty instead of assigning glossiness, because the property line also
    // derives strength, which the reflection tests depend on. The text is first copied into a
    // local array, as setProperty is handed a modifiable char buffer and not a literal.
    Reflection* glossy(const char* glossiness) {
        Reflection* refl = addShader(new Reflection);
        char value[64];
        snprintf(value, sizeof(value), "%s", glossiness);
        EXPECT_TRUE(refl->setProperty(parser, "glossiness", value));
        return refl;
    }
    // The ray meets the surface head-on, so the unperturbed mirror ray is (0, 0, 1), straight back
    // toward the viewer.
    Color shadeStraightDown(Shader* shader) {
        IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
        return shader->computeColor(rayAlong(Vector(0, 0, -1)), info, testCtx);
    }
    // Reads no scene in these tests; it is there to be passed to setProperty.
    DefaultSceneParser parser{createElement};
};

TEST_F(ReflectionTest, MirrorReflectsAndFiltersByColour) {
    setEnvironment(new ScriptedEnvironment);  // colour = escaping direction
    // The probe records the reflected ray in lastRay but does not stop it: the expected colours
    // below still come from the environment behind it.
    WallZ* probe = addGeometryNode(new WallZ(0, true));
    struct {
        const char* name;
        // The expected colour is the unit mirror direction. For (1, 0, -1) the unit ray is (0.707,
        // 0, -0.707), the reflection flips z, and the environment returns (0.707, 0, 0.707); the
        // red filter then keeps just the first channel.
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
        // A hit away from the origin shows that the reflected ray starts at the hit point: x and y
        // must stay 2 and 3 while z alone moves.
        IntersectionInfo info = hitAt(Vector(2, 3, 0), Vector(0, 0, 1));
        expectColorNear(mirror->computeColor(rayAlong(tc.rayDir), info, testCtx), tc.expected, 1e-6f, tc.name);
        // The reflected ray leaves 1e-6 along the normal turned to the viewer.
        double side = tc.rayDir.z < 0 ? 1 : -1;
        EXPECT_NEAR(probe->lastRay.start.x, 2, 1e-12) << tc.name;
        EXPECT_NEAR(probe->lastRay.start.y, 3, 1e-12) << tc.name;
        // The hit lies at z = 0, so the tolerance can be far below the 1e-6 offset, and a missing
        // offset or one to the wrong side fails.
        EXPECT_NEAR(probe->lastRay.start.z, side * 1e-6, 1e-15) << tc.name;
    }
}

TEST_F(ReflectionTest, ReflectedRayRaisesOnlyTheReflectionLevel) {
    ScriptedEnvironment* env = setEnvironment(new ScriptedEnvironment);
    env->script = {Color(1, 1, 1)};
    Reflection* mirror = addShader(new Reflection);
    IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
    Ray ray = rayAlong(Vector(0, 0, -1));
    ray.reflectionLevel = 2;
    // Refraction already stands at its limit of 3. If the mirror raised this level too, the new
    // ray would be at 4 and the first check would see black.
    ray.refractionLevel = 3;
    scene.settings.maxReflectionLevel = 3;
    scene.settings.maxRefractionLevel = 3;
    expectColorEq(mirror->computeColor(ray, info, testCtx), Color(1, 1, 1), "level 3 is still traced");
    scene.settings.maxReflectionLevel = 2;
    expectColorEq(mirror->computeColor(ray, info, testCtx), Color(0, 0, 0), "level 3 beyond a limit of 2");
    // The single call belongs to the first shading. The second comes out black because the ray at
    // level 3 never reaches the environment, not because of the colour found there.
    EXPECT_EQ(env->calls, 1);
}

TEST_F(ReflectionTest, GlossinessProperty) {
    struct {
        const char* value;
        double glossiness, strength;
    } cases[] = {
        {"1", 1, 0},
        {"0.5", 0.5, 1},
        {"0.75 trailing words", 0.75, std::tan(0.125 * M_PI)},
        {"-1", -1, std::tan(M_PI)},
    };
    // The expected strengths follow tan((1 - glossiness) * pi / 2): 1 gives tan(0) = 0, 0.5 gives
    // tan(pi / 4) = 1 and 0.75 gives tan(pi / 8). Values below 0 are accepted and not clamped, and
    // text after the number is ignored.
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
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const SyntaxError& e) {
            EXPECT_STREQ(e.msg, "Invalid double value");
        }
        // A rejected value must leave the shader as it was, here at the default glossiness of 1.
        EXPECT_EQ(refl.glossiness, 1);
    }
    // A name that setProperty does not handle gives false instead of an exception. Names are
    // case-sensitive, and "color" is not handled here either, although a scene file can set it on
    // a Reflection (see ShaderPropertiesAreRegistered).
    Reflection refl;
    char value[] = "0.5";
    EXPECT_FALSE(refl.setProperty(parser, "Glossiness", value));
    EXPECT_FALSE(refl.setProperty(parser, "color", value));
}

TEST_F(ReflectionTest, GlossyRayCounts) {
    const Color grey(0.5f, 0.5f, 0.5f);
    // The script's last colour repeats once the script runs out. Rays 17 to 24 therefore see grey
    // and keep the mean at (8 * 0 + 8 * 1 + 8 * 0.5) / 24 = 0.5, equal to the mean after 16.
    std::vector<Color> zerosOnesHalf(8, Color(0, 0, 0));
    zerosOnesHalf.insert(zerosOnesHalf.end(), 8, Color(1, 1, 1));
    zerosOnesHalf.push_back(grey);
    struct {
        const char* name;
        const char* glossiness;
        // After each `check` rays the running mean is compared with the mean at the previous
        // check. The first check has nothing to compare with, so even a constant colour needs 2 *
        // 8 = 16 rays.
        int samples, check;
        // The change must be strictly below the threshold: constant grey changes the mean by 0,
        // and with a threshold of 0 that still does not end the loop.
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
        scene.settings.GLOSSINESS_SAMPLES = tc.samples;
        scene.settings.CHECK_SAMPLES = tc.check;
        scene.settings.GLOSSY_THRESHOLD = tc.threshold;
        int calls = 0;
        // Colours that keep changing move the mean at each check, at 8, 16, 24 and 32 rays, so the
        // loop runs to the full 35.
        if (tc.script.empty()) {
            RisingEnvironment* env = setEnvironment(new RisingEnvironment);
            shadeStraightDown(glossy(tc.glossiness));
            calls = env->calls;
        } else {
            ScriptedEnvironment* env = setEnvironment(new ScriptedEnvironment);
            env->script = tc.script;
            Color c = shadeStraightDown(glossy(tc.glossiness));
            calls = env->calls;
            // With no rays there is nothing to average, and the result must be black and not the
            // NaN of 0 / 0.
            if (tc.expectedRays == 0) expectColorEq(c, Color(0, 0, 0), tc.name);
        }
        EXPECT_EQ(calls, tc.expectedRays) << tc.name;
    }
}

TEST_F(ReflectionTest, GlossyAverageAndRandomDraws) {
    // Without a check, every iteration draws two numbers, angle first.
    scene.settings.CHECK_SAMPLES = 1000;
    // Five samples stay below the check interval of 1000, so no early stop can change the number
    // of rays or random draws.
    scene.settings.GLOSSINESS_SAMPLES = 5;
    ScriptedEnvironment* env = setEnvironment(new ScriptedEnvironment);
    // Each channel sums to 1 + 0 + 0 + 1 + 2 = 4 over its five rays, in some order, a mean of 0.8.
    // The shader's colour then scales it to (0.8, 0.4, 0.2).
    env->script = {Color(1, 0, 0), Color(0, 1, 0), Color(0, 0, 1), Color(1, 1, 1), Color(2, 2, 2)};
    Reflection* refl = glossy("0.8");
    refl->color = Color(1, 0.5f, 0.25f);
    Color c = shadeStraightDown(refl);
    expectColorNear(c, Color(0.8f, 0.4f, 0.2f), 1e-6f, "mean of five, filtered");
    int nextDraw = randomInt15();
    // Five iterations of two draws use up ten numbers, so the next one must match the draw that
    // follows ten. An extra or missing draw would shift the sequence for all later sampling.
    EXPECT_EQ(nextDraw, drawAfter(10));
}

TEST_F(ReflectionTest, GlossyReflectionsIntoTheSurfaceAreDroppedButCounted) {
    // A ray along the surface: about half the perturbed mirror directions
    // would enter it. Those iterations trace nothing but still count.
    scene.settings.CHECK_SAMPLES = 1000;
    ScriptedEnvironment* env = setEnvironment(new ScriptedEnvironment);
    env->script = {Color(0.5f, 0.5f, 0.5f)};
    // Glossiness this low gives a strength of about 64, so the perturbed directions spread widely
    // to both sides of the surface.
    Reflection* refl = glossy("0.01");
    IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
    Color c = refl->computeColor(Ray(Vector(-1, 0, 0), Vector(1, 0, 0)), info, testCtx);
    // How many rays survive depends on the random sequence, so the bounds ask just that some were
    // traced and some dropped.
    EXPECT_GT(env->calls, 0);
    EXPECT_LT(env->calls, 35);
    // Dividing by all 35 iterations would darken the result: with 18 rays traced it would be 18 *
    // 0.5 / 35, about 0.26, instead of 0.5.
    expectColorNear(c, Color(0.5f, 0.5f, 0.5f), 1e-6f, "mean of the traced rays only");
    int nextDraw = randomInt15();
    // 35 iterations of two draws each: a dropped direction has used its two numbers as well.
    EXPECT_EQ(nextDraw, drawAfter(70));
}

TEST_F(ReflectionTest, GlossyRaysLeaveOnTheViewersSide) {
    // Hit from behind the stored normal: the rays start 1e-6 toward the
    // viewer and all head back that way.
    ScriptedEnvironment* env = setEnvironment(new ScriptedEnvironment);
    env->script = {Color(1, 1, 1)};
    WallZ* probe = addGeometryNode(new WallZ(0, true));
    Reflection* refl = glossy("0.9");
    IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
    refl->computeColor(Ray(Vector(0, 0, -10), Vector(0, 0, 1)), info, testCtx);
    // The constant colour settles at the second check, after 2 * 8 rays, under the scene's default
    // sampling settings.
    ASSERT_EQ(env->calls, 16);
    EXPECT_EQ(probe->calls, 16);
    EXPECT_NEAR(probe->lastRay.start.z, -1e-6, 1e-15);
    // Glossiness 0.9 gives a strength of tan(9 degrees), so no ray tilts more than 18 degrees from
    // (0, 0, -1). The largest possible z is then -cos(18 degrees), about -0.951, which leaves a
    // margin to -0.9.
    for (const Vector& dir : env->dirs) EXPECT_LT(dir.z, -0.9);
}

TEST_F(ReflectionTest, GlossyDirectionsFillAConeAroundTheMirrorRay) {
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
        scene.settings.GLOSSINESS_SAMPLES = 400;
        ScriptedEnvironment* env = setEnvironment(new ScriptedEnvironment);
        Reflection* refl = glossy(tc.glossiness);
        // A mirror ray turns by twice the tilt of the normal it is reflected about, hence the
        // factor 2. Glossiness 0.9 allows 18 degrees, 0.95 allows 9 and 0.8 allows 36.
        const double maxTilt = 2 * std::atan(refl->strength);
        IntersectionInfo info = hitAt(Vector(0, 0, 0), tc.normal);
        refl->computeColor(Ray(tc.normal * 10, -tc.normal), info, testCtx);  // mirror ray: the normal
        // Head-on, and with tilts of at most 36 degrees, no direction can enter the surface, so
        // none of the 400 iterations may be dropped.
        ASSERT_EQ(env->dirs.size(), 400u);

        // Two unit vectors spanning the tangent plane. The fixed vector is parallel to none of the
        // normals above; a parallel one would make the cross product zero and leave nothing to
        // normalize.
        Vector a = normalized(cross(tc.normal, Vector(0.3, 0.5, 0.7)));
        Vector b = cross(tc.normal, a);
        double widest = 0, spreadA = 0, spreadB = 0;
        for (const Vector& dir : env->dirs) {
            // Rounding can push the dot product of two unit vectors slightly above 1, where acos
            // returns NaN and the comparison below would fail.
            double tilt = std::acos(std::min(1.0, dot(dir, tc.normal)));
            EXPECT_LE(tilt, maxTilt + 1e-6) << tc.glossiness;
            widest = std::max(widest, tilt);
            spreadA += std::fabs(dot(dir, a));
            spreadB += std::fabs(dot(dir, b));
        }
        EXPECT_GT(widest, 0.85 * maxTilt) << tc.glossiness;
        // A round cone gives equal sums along a and b; a squashed one would not. The tolerance of
        // 0.2 leaves room for the scatter of 400 random samples.
        EXPECT_NEAR(spreadA / spreadB, 1.0, 0.2) << tc.glossiness;
    }
}

// ---------------------------------------------------------------------------
// Refraction

using RefractionTest = ShadingSceneTest;

TEST_F(RefractionTest, RefractionBendsOrStops) {
    const double s30 = 0.5, c30 = std::sqrt(0.75);
    const double s45 = M_SQRT1_2;
    struct {
        const char* name;
        float ior;
        // A negative z goes against the normal and enters the glass, dividing the sine by the ior:
        // 0.7071 / 1.5 = 0.4714. A positive z leaves it and multiplies: 0.5 * 1.5 = 0.75. Leaving,
        // the limit is a sine of 1 / 1.5, about 41.8 degrees, which the cases at 42 and 41.5
        // degrees enclose.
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
        // If the colour filtered the refracted light, the result would be (0.25, 0, 0) and not the
        // environment's full colour.
        refr->color = Color(1, 0, 0);  // no tint
        IntersectionInfo info = hitAt(Vector(1, 2, 0), Vector(0, 0, 1));
        // The ray starts one unit before the hit point, so it really passes through (1, 2, 0).
        Color c = refr->computeColor(Ray(Vector(1, 2, 0) - tc.rayDir, tc.rayDir), info, testCtx);
        if (tc.black) {
            expectColorEq(c, Color(0, 0, 0), tc.name);
            EXPECT_EQ(env->calls, 0) << tc.name << ": no reflected ray instead";
            // No ray was traced, so the probe has none of this case to compare.
            continue;
        }
        expectColorEq(c, Color(0.25f, 0.5f, 0.75f), tc.name);
        // The new ray starts 1e-6 onward along the incoming direction.
        Vector expectedStart = Vector(1, 2, 0) + tc.rayDir * 1e-6;
        EXPECT_NEAR(probe->lastRay.start.x, expectedStart.x, 1e-12) << tc.name;
        EXPECT_NEAR(probe->lastRay.start.z, expectedStart.z, 1e-15) << tc.name;
        EXPECT_NEAR(probe->lastRay.dir.x, tc.expectedDir.x, 1e-6) << tc.name;
        EXPECT_NEAR(probe->lastRay.dir.y, tc.expectedDir.y, 1e-6) << tc.name;
        EXPECT_NEAR(probe->lastRay.dir.z, tc.expectedDir.z, 1e-6) << tc.name;
    }
}

TEST_F(RefractionTest, RefractedRayRaisesOnlyTheRefractionLevel) {
    ScriptedEnvironment* env = setEnvironment(new ScriptedEnvironment);
    env->script = {Color(1, 1, 1)};
    Refraction* refr = addShader(new Refraction);
    IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
    Ray ray = rayAlong(Vector(0, 0, -1));
    // Reflection already stands at its limit of 3: raising it along with the refraction level
    // would turn the first result black.
    ray.reflectionLevel = 3;
    ray.refractionLevel = 1;
    scene.settings.maxReflectionLevel = 3;
    scene.settings.maxRefractionLevel = 2;
    expectColorEq(refr->computeColor(ray, info, testCtx), Color(1, 1, 1), "refraction level 2 is traced");
    // The new ray would again be at level 2, now one above the limit. The call count below shows
    // that it is not traced.
    scene.settings.maxRefractionLevel = 1;
    expectColorEq(refr->computeColor(ray, info, testCtx), Color(0, 0, 0), "beyond the refraction limit");
    EXPECT_EQ(env->calls, 1);
}

// ---------------------------------------------------------------------------
// Scene files

class ShadersSceneFileTest : public ::testing::Test {
  protected:
    // Parses `text` into `local`; stderr is returned through `errors`.
    bool parse(const std::string& text, std::string& errors) {
        std::string path = dir.write("scene.quorin", text);
        // The capture must be closed on failure as well, so the result is kept in ok until the
        // captured text has been fetched.
        testing::internal::CaptureStderr();
        bool ok = loadScene(local, path.c_str());
        errors = testing::internal::GetCapturedStderr();
        return ok;
    }

    TempDir dir;
    Scene local;
};

TEST_F(ShadersSceneFileTest, ShaderPropertiesAreRegistered) {
    std::string errors;
    ASSERT_TRUE(parse("Checker chk {\n col1 1 0 0\n col2 (0, 1, 0)\n size 2.5\n}\n"
                      "Phong ph {\n color 1 0.5 0\n texture chk\n exponent 5\n specularMultiplier 0.25\n}\n"
                      "Refraction glass {\n ior 1.5\n color 0 0 1\n}\n"
                      "Reflection gl {\n glossiness 0.5\n color 0.5 0.5 0.5\n}\n"
                      "Layered lay {\n layer ph, (1, 1, 1)\n layer glass, (0.5, 0.5, 0.5), NULL\n}\n"
                      "Camera {\n}\n",
                      errors));
    EXPECT_EQ(errors, "");
    // The Checker is kept among the textures, so four shaders remain, in the order of the file;
    // the indices below rely on that order.
    ASSERT_EQ(local.shaders.size(), 4u);
    Phong* ph = dynamic_cast<Phong*>(local.shaders[0]);
    Refraction* glass = dynamic_cast<Refraction*>(local.shaders[1]);
    Reflection* gl = dynamic_cast<Reflection*>(local.shaders[2]);
    Layered* lay = dynamic_cast<Layered*>(local.shaders[3]);
    // A cast to the wrong class gives null, so this must stop the test before the pointers are
    // used.
    ASSERT_TRUE(ph && glass && gl && lay);
    expectColorEq(ph->color, Color(1, 0.5f, 0), "phong colour");
    EXPECT_EQ(ph->texture, local.textures[0]);
    EXPECT_EQ(ph->exponent, 5);
    EXPECT_EQ(ph->specularMultiplier, 0.25f);
    EXPECT_EQ(glass->ior, 1.5f);
    expectColorEq(glass->color, Color(0, 0, 1), "refraction colour");
    EXPECT_EQ(gl->glossiness, 0.5);
    // The strength shows that the line went through the conversion in setProperty: storing 0.5
    // alone would not give tan(pi / 4) = 1.
    EXPECT_NEAR(gl->strength, 1, 1e-12);
    // Stops the test before layers[1] is read if the second line was not taken.
    ASSERT_EQ(lay->nrLayers, 2);
    EXPECT_EQ(lay->layers[1].shader, glass);
    EXPECT_EQ(lay->layers[1].blendTex, nullptr);
}

TEST_F(ShadersSceneFileTest, SyntaxErrorsOfShaderLinesStopTheParse) {
    struct {
        const char* text;
        // Line numbers count from 1 and include blank lines: in the first case the empty line is
        // number 5 and the faulty layer line number 6. The last case fails for want of white space
        // after the comma.
        const char* message;
    } cases[] = {
        {"Flat base {\n}\nLayered lay {\n layer base, (1, 1, 1)\n\n layer lay, (1, 1, 1)\n}\n",
         "Syntax error on line 6: Layered shader cannot contain itself: lay\n"},
        {"Reflection r {\n glossiness abc\n}\n", "Syntax error on line 2: Invalid double value\n"},
        {"Flat base {\n}\nLayered lay {\n layer base,(1,1,1)\n}\n",
         "Syntax error on line 4: Expected a line like `layer <shader>, <color>[, <texture>]'\n"},
    };
    for (const auto& tc : cases) {
        // The cases share one scene, and the first and last both define base and lay, so what an
        // earlier parse left behind must go first.
        local.clear();
        std::string errors;
        EXPECT_FALSE(parse(tc.text, errors)) << tc.text;
        EXPECT_EQ(errors, tc.message);
    }
}

}  // namespace
