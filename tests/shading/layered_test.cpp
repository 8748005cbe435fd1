// The layered shader: how it blends the colours of its layers, and the
// "layer" lines that name them, with the limits on what a layer may lead to.
#include <gtest/gtest.h>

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

using LayeredTest = ShadingSceneTest;

TEST_F(LayeredTest, LayeredBlending) {
    Shader* a = addShader(new ConstShader("A", Color(1, 0.5f, 0.25f)));
    Shader* b = addShader(new ConstShader("B", Color(0, 1, 2)));
    IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
    Ray ray = rayAlong(Vector(0, 0, -1));
    struct LayerSetup {
        Shader* shader;
        Color blend;
    };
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
        Layered layered;
        for (const LayerSetup& layer : tc.layers) layered.addLayer(layer.shader, layer.blend, nullptr);
        expectColorNear(layered.computeColor(ray, info, testCtx), tc.expected, 1e-6f, tc.name);
    }
}

TEST_F(LayeredTest, LayeredBlendTextureIsReadBeforeTheLayerShader) {
    Shader* a = addShader(new ConstShader("A", Color(1, 1, 1)));
    Shader* b = addShader(new ConstShader("B", Color(0, 0, 0)));
    Texture* tex = addTexture(new ConstTexture(Color(0.25f, 0.5f, 1)));
    Layered layered;
    layered.addLayer(a, Color(1, 1, 1), nullptr);
    layered.addLayer(b, Color(0, 0, 0), tex);  // the texture replaces the fixed opacity
    IntersectionInfo info = hitAt(Vector(0, 0, 0), Vector(0, 0, 1));
    expectColorNear(layered.computeColor(rayAlong(Vector(0, 0, -1)), info, testCtx), Color(0.75f, 0.5f, 0), 1e-6f,
                    "blend");
    EXPECT_EQ(callLog, (std::vector<std::string>{"shader A", "texture", "shader B"}));
}

// The "layer" lines, read by the parser of a scene with shaders "base" (Flat)
// and "top" (Phong), a layered shader "self", a texture "fres" and whatever
// definitions a test adds: the parser finds the elements by the names the
// scene file gave them. Every test reads its scene first (define).
class LayerLineTest : public ::testing::Test {
  protected:
    // Reads the scene, with the definitions `more` after the common ones;
    // false (after reporting why) when it cannot be read.
    bool define(const std::string& more = "") {
        const std::string common = "Flat base {\n}\nPhong top {\n}\nLayered self {\n}\nFresnel fres {\n}\n";
        std::string path = dir.write("layers.quorin", common + more + "Camera {\n}\n");
        testing::internal::CaptureStderr();
        bool ok = parser.parse(path.c_str(), &local);
        std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors, "");
        if (!ok) {
            ADD_FAILURE() << "the scene was not read: " << errors;
            return false;
        }
        base = parser.findShaderByName("base");
        top = parser.findShaderByName("top");
        self = layered("self");
        fres = parser.findTextureByName("fres");
        return true;
    }
    // The layered shader the scene file defined under `name`.
    Layered* layered(const std::string& name) {
        Layered* found = dynamic_cast<Layered*>(parser.findShaderByName(name.c_str()));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Returns the SyntaxError message, or "" when the line was accepted.
    std::string layer(Layered& target, const char* text) {
        char value[MAX_LINE_LENGTH + 1];
        snprintf(value, sizeof(value), "%s", text);
        try {
            EXPECT_TRUE(target.setProperty(parser, "layer", value)) << text;
        } catch (const SyntaxError& e) {
            return e.msg;
        }
        return "";
    }

    TempDir dir;
    Scene local;
    DefaultSceneParser parser{createElement};
    Shader *base = nullptr, *top = nullptr;
    Layered* self = nullptr;
    Texture* fres = nullptr;
};

TEST_F(LayerLineTest, AcceptedLines) {
    ASSERT_TRUE(define());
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
        Layered layered;
        EXPECT_EQ(layer(layered, tc.line), "") << tc.line;
        ASSERT_EQ(layered.nrLayers, 1) << tc.line;
        EXPECT_EQ(layered.layers[0].shader, tc.shader) << tc.line;
        expectColorEq(layered.layers[0].blend, tc.blend, tc.line);
        EXPECT_EQ(layered.layers[0].blendTex, tc.withTexture ? fres : nullptr) << tc.line;
    }
}

TEST_F(LayerLineTest, RejectedLines) {
    ASSERT_TRUE(define());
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
        EXPECT_EQ(self->nrLayers, 0) << tc.line;
    }
    char value[] = "base, (1, 1, 1)";
    EXPECT_FALSE(self->setProperty(parser, "layers", value));
    EXPECT_EQ(self->nrLayers, 0);
}

TEST_F(LayerLineTest, LayerLeadingBackThroughAnotherLayeredShader) {
    ASSERT_TRUE(define("Layered outer {\n}\nLayered middle {\n}\n"));
    Layered* outer = layered("outer");
    Layered* middle = layered("middle");
    middle->addLayer(base, Color(1, 1, 1), nullptr);
    middle->addLayer(outer, Color(1, 1, 1), nullptr);
    EXPECT_EQ(layer(*outer, "middle, (1, 1, 1)"), "Layered shader cannot contain itself: outer");
    EXPECT_EQ(outer->nrLayers, 0);
    EXPECT_EQ(layer(*self, "middle, (1, 1, 1)"), "") << "middle does not lead to self";
    EXPECT_TRUE(outer->reachedFrom(self)) << "self -> middle -> outer";
    EXPECT_FALSE(self->reachedFrom(base));
}

// Each level layers the one below twice: the figures double per level, and
// the containment check still visits each shader once (a walk of every path
// would take 2^60 steps here).
TEST_F(LayerLineTest, SharedSubShadersAreVisitedOnce) {
    ASSERT_TRUE(define());
    Shader* below = base;
    for (int level = 1; level <= 60; level++) {
        Layered* l = local.add(new Layered);
        l->addLayer(below, Color(0.5f, 0.5f, 0.5f), nullptr);
        l->addLayer(below, Color(0.5f, 0.5f, 0.5f), nullptr);
        EXPECT_EQ(l->nestingDepth(), level);
        if (level <= 12) {
            EXPECT_EQ(l->evaluations(), (2LL << level) - 1) << level;
        }
        below = l;
    }
    // Evaluations stop counting just above the limit instead of overflowing.
    EXPECT_EQ(static_cast<Layered*>(below)->evaluations(), Layered::MAX_EVALUATIONS + 1);
    EXPECT_FALSE(self->reachedFrom(below));
    EXPECT_TRUE(static_cast<Layered*>(below)->reachedFrom(below));
}

TEST_F(LayerLineTest, NestingDepthAndCostLimits) {
    std::string chain;
    for (int level = 1; level <= Layered::MAX_NESTING_DEPTH; level++)
        chain += "Layered chain" + std::to_string(level) + " {\n}\n";
    ASSERT_TRUE(define(chain + "Layered tooDeep {\n}\nLayered a {\n}\nLayered b {\n}\nLayered c {\n}\n"));
    // A chain of 32 levels is accepted, a 33rd level is not.
    for (int level = 1; level <= Layered::MAX_NESTING_DEPTH; level++) {
        Layered* l = layered("chain" + std::to_string(level));
        ASSERT_EQ(layer(*l, ((level == 1 ? std::string("base") : "chain" + std::to_string(level - 1)) +
                             ", (1, 1, 1)").c_str()),
                  "")
            << level;
    }
    Layered* tooDeep = layered("tooDeep");
    EXPECT_EQ(layer(*tooDeep, "chain32, (1, 1, 1)"), "Layered shaders nested too deeply (at most 32 levels)");
    EXPECT_EQ(tooDeep->nrLayers, 0);
    EXPECT_EQ(layer(*tooDeep, "chain31, (1, 1, 1)"), "");

    // Exactly 10000 evaluations per hit are accepted; one more is not.
    Layered* a = layered("a");
    for (int i = 0; i < 31; i++) ASSERT_EQ(layer(*a, "base, (1, 1, 1)"), "");
    Layered* b = layered("b");
    for (int i = 0; i < 31; i++) ASSERT_EQ(layer(*b, "a, (1, 1, 1)"), "");
    ASSERT_EQ(a->evaluations(), 32);
    ASSERT_EQ(b->evaluations(), 993);
    Layered* c = layered("c");
    for (int i = 0; i < 10; i++) ASSERT_EQ(layer(*c, "b, (1, 1, 1)"), "");
    for (int i = 0; i < 2; i++) ASSERT_EQ(layer(*c, "a, (1, 1, 1)"), "");
    for (int i = 0; i < 5; i++) ASSERT_EQ(layer(*c, "base, (1, 1, 1)"), "");
    EXPECT_EQ(c->evaluations(), 10000);
    EXPECT_EQ(layer(*c, "base, (1, 1, 1)"), "Layered shader too costly (more than 10000 shader evaluations per hit)");
    EXPECT_EQ(c->nrLayers, 17);
    EXPECT_EQ(c->evaluations(), 10000);
}

TEST_F(LayerLineTest, AtMost32Layers) {
    ASSERT_TRUE(define());
    for (int i = 0; i < Layered::MAX_LAYERS; i++) ASSERT_EQ(layer(*self, "base, (1, 1, 1)"), "") << i;
    EXPECT_EQ(layer(*self, "base, (1, 1, 1)"), "Too many layers (at most 32)");
    EXPECT_EQ(self->nrLayers, Layered::MAX_LAYERS);
}

}  // namespace
